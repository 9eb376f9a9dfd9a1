/*
 * Routes the layer's allocations through one current function table, g_allocator. Binding points
 * it at the filled host table or the constant heap table, and each allocation or free loads it
 * afresh. Bind before allocating: without a table an allocation is refused, while nv_free falls
 * back to the C library's free.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

#include <stdlib.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"

typedef struct {
    rt_bool_t (*malloc)(unsigned int size, void** pp);
    rt_bool_t (*mallocz)(unsigned int size, void** pp);
    void (*free)(const void* p);
} nv_memory__allocator_t;

/* The host's table has the same three entries; the heap gets its own. */
static rt_bool_t heap__malloc(unsigned int size, void** pp)
{
    /* A pointer that still holds a block is refused, so the block is not lost; nv_malloc then
       reports NVR_MEM. Size 0 asks for one byte, since malloc(0) may return null and would look
       like a failure. */
    if (*pp != NULL)
        return RT_FALSE;
    *pp = malloc(size ? size : 1);
    return *pp != NULL ? RT_TRUE : RT_FALSE;
}

static rt_bool_t heap__mallocz(unsigned int size, void** pp)
{
    if (*pp != NULL)
        return RT_FALSE;
    *pp = calloc(1, size ? size : 1);
    return *pp != NULL ? RT_TRUE : RT_FALSE;
}

static void heap__free(const void* p)
{
    free((void*)p);
}

static const nv_memory__allocator_t g_heap = {heap__malloc, heap__mallocz, heap__free};
static nv_memory__allocator_t g_host;
static const nv_memory__allocator_t* g_allocator;

void nv_memory__bind_host(const rt_core_api_t* p_core)
{
    /* Withdrawn before g_host is rewritten, so a new load finds no table instead of a half-filled
       one; the last release store publishes it once all three entries are set. An incomplete
       p_core leaves the layer unbound. */
    __atomic_store_n(&g_allocator, NULL, __ATOMIC_RELEASE);
    if (p_core == NULL || p_core->malloc == NULL || p_core->mallocz == NULL || p_core->free == NULL)
        return;
    g_host.malloc = p_core->malloc;
    g_host.mallocz = p_core->mallocz;
    g_host.free = p_core->free;
    __atomic_store_n(&g_allocator, &g_host, __ATOMIC_RELEASE);
}

void nv_memory__bind_process_heap(void)
{
    __atomic_store_n(&g_allocator, &g_heap, __ATOMIC_RELEASE);
}

void nv_memory__unbind(void)
{
    __atomic_store_n(&g_allocator, NULL, __ATOMIC_RELEASE);
}

int nv_memory__is_bound(void)
{
    return __atomic_load_n(&g_allocator, __ATOMIC_ACQUIRE) != NULL;
}

static nvr memory__alloc(uint32_t size, void** pp, int zeroed)
{
    const nv_memory__allocator_t* p_alloc = __atomic_load_n(&g_allocator, __ATOMIC_ACQUIRE);
    /* Tested before pp, so an unbound call gives NVR_ASSERT even when pp is null. */
    if (p_alloc == NULL)
        return NVR_ASSERT;
    NV_CHECK(NULL, pp != NULL, NVR_INVARG);
    rt_bool_t ok = zeroed ? p_alloc->mallocz(size, pp) : p_alloc->malloc(size, pp);
    return ok == RT_TRUE ? NVR_OK : NVR_MEM;
}

nvr nv_malloc(uint32_t size, void** pp)
{
    return memory__alloc(size, pp, 0);
}

nvr nv_mallocz(uint32_t size, void** pp)
{
    return memory__alloc(size, pp, 1);
}

void nv_free(const void* p)
{
    if (p == NULL)
        return;
    const nv_memory__allocator_t* p_alloc = __atomic_load_n(&g_allocator, __ATOMIC_ACQUIRE);
    /* Host blocks come from the process heap too, so a block that outlives
     * the binding still goes back to where it came from. */
    if (p_alloc != NULL)
        p_alloc->free(p);
    else
        free((void*)p);
}
