/* Ring buffers of bytes (nv_buffer_*) and of 32-bit words (nv_buffer32_*,
 * the same operations). One slot always stays empty, so a ring created for
 * n elements holds n. Not thread-safe: callers lock. Counts are elements.
 * Out counts are optional; given one, push/pop/peek/skip take as many as
 * there are instead of refusing with NVR_NO_ROOM. */
#ifndef NV_BDM_LIB_NV_BUFFER_H
#define NV_BDM_LIB_NV_BUFFER_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nv_buffer_t {
    uint8_t* p_buf;  /* storage */
    uint32_t sz;     /* capacity in elements: requested size + 1 */
    uint32_t head;   /* read position */
    uint32_t tail;   /* write position */
    uint32_t peek;   /* where the last peek ended */
    uint8_t* p_end;  /* one past the storage */
    uint8_t is_user; /* storage supplied by the user */
} nv_buffer_t;

typedef struct nv_buffer32_t {
    uint32_t* p_buf;
    uint32_t sz;
    uint32_t head;
    uint32_t tail;
    uint32_t peek;
    uint32_t* p_end;
    uint8_t is_user;
} nv_buffer32_t;

#define NV_BUFFER__DECLARE(prefix, ring_t, elem_t)                                                         \
    nvr prefix##_create(uint32_t size, ring_t* p_ring);                                                    \
    nvr prefix##_attach(elem_t* p_storage, uint32_t size, ring_t* p_ring);                                 \
    nvr prefix##_destroy(ring_t* p_ring);                                                                  \
    nvr prefix##_resize(ring_t* p_ring, uint32_t size);                                                    \
    nvr prefix##_clear(ring_t* p_ring);                                                                    \
    nvr prefix##_push(ring_t* p_ring, const elem_t* p_data, uint32_t count, uint32_t* p_written);          \
    nvr prefix##_push_one(ring_t* p_ring, elem_t value);                                                   \
    nvr prefix##_push_front(ring_t* p_ring, const elem_t* p_data, uint32_t count);                         \
    nvr prefix##_push_front_one(ring_t* p_ring, elem_t value);                                             \
    nvr prefix##_pop(ring_t* p_ring, elem_t* p_dst, uint32_t count, uint32_t* p_read);                     \
    nvr prefix##_pop_one(ring_t* p_ring, elem_t* p_dst);                                                   \
    nvr prefix##_pop_back(ring_t* p_ring, elem_t* p_dst, uint32_t count, uint32_t* p_read);                \
    nvr prefix##_pop_back_one(ring_t* p_ring, elem_t* p_dst);                                              \
    nvr prefix##_peek(ring_t* p_ring, elem_t* p_dst, uint32_t count, uint32_t* p_read);                    \
    nvr prefix##_peek_next(ring_t* p_ring, elem_t* p_dst, uint32_t count, uint32_t* p_read);               \
    nvr prefix##_peek_back(ring_t* p_ring, elem_t* p_dst, uint32_t count, uint32_t* p_read);               \
    nvr prefix##_skip(ring_t* p_ring, uint32_t count, uint32_t* p_skipped);                                \
    nvr prefix##_skip_back(ring_t* p_ring, uint32_t count, uint32_t* p_skipped);                           \
    uint32_t prefix##_get_free(const ring_t* p_ring);                                                      \
    uint32_t prefix##_get_size(const ring_t* p_ring);                                                      \
    uint32_t prefix##_get_peek_size(const ring_t* p_ring);                                                 \
    nvr prefix##_has(const ring_t* p_ring, elem_t value, int* p_found);

NV_BUFFER__DECLARE(nv_buffer, nv_buffer_t, uint8_t)
NV_BUFFER__DECLARE(nv_buffer32, nv_buffer32_t, uint32_t)

#undef NV_BUFFER__DECLARE

#ifdef __cplusplus
}
#endif

#endif
