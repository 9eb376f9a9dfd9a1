/* Memory of the nv layer. In a plug-in every block comes from the host
 * allocator (rt_core_api_t::malloc/mallocz/free) once nv_ftp__host_bind has
 * bound it; the main program, which has no host, binds the process heap at
 * start-up with nv_memory__bind_process_heap. Unbound, allocations fail
 * with NVR_ASSERT. */
#ifndef NV_BDM_LIB_NV_MEMORY_H
#define NV_BDM_LIB_NV_MEMORY_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"
#include "plugman/rt_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates through the host's core table; a null table unbinds. */
void nv_memory__bind_host(const rt_core_api_t* p_core);
/* Allocates from the process heap (malloc/calloc/free). */
void nv_memory__bind_process_heap(void);
void nv_memory__unbind(void);
int nv_memory__is_bound(void);

/* *pp must be null. 0, NVR_MEM when refused, NVR_ASSERT before binding,
 * NVR_INVARG without pp. */
nvr nv_malloc(uint32_t size, void** pp);
/* As nv_malloc, zero-filled. */
nvr nv_mallocz(uint32_t size, void** pp);
/* Null is ignored. */
void nv_free(const void* p);

#ifdef __cplusplus
}
#endif

#endif
