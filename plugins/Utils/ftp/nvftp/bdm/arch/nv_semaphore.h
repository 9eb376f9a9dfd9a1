/* Counting semaphores with a maximum count, the only locks of the nv layer.
 * A post that would pass the maximum fails and leaves the count as it was.
 * With tracing on, a time-out names the function and line of the last
 * successful waiter. */
#ifndef NV_BDM_ARCH_NV_SEMAPHORE_H
#define NV_BDM_ARCH_NV_SEMAPHORE_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nv_semaphore_t {
    void* h;              /* the system semaphore; null when closed */
    uint8_t is_trace;     /* log the last waiter on a time-out */
    const char* p_src;    /* last successful waiter (cleared on post) */
    uint32_t line;
} nv_semaphore_t;

/* Maximum = the initial count, or 1 when it is 0. NVR_SYS on failure. */
nvr nv_semaphore_create(uint32_t cnt_initial, nv_semaphore_t* p_sem);
/* 0; NVR_TIMEOUT; NVR_ERROR on another failure; NVR_INVARG without record
 * or handle. ms may be NV_WAIT_INFINITE. */
nvr nv_semaphore_wait(nv_semaphore_t* p_sem, uint32_t ms, const char* p_src, uint32_t line);
/* NVR_ERROR when refused (beyond the maximum, count 0), else 0. */
nvr nv_semaphore_post(nv_semaphore_t* p_sem, uint32_t count);
void nv_semaphore_stat_info_enable(nv_semaphore_t* p_sem, uint8_t is_enable);
nvr nv_semaphore_destroy(nv_semaphore_t* p_sem);

#define NV_SEMAPHORE_WAIT(p_sem, ms) nv_semaphore_wait((p_sem), (ms), __func__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
