/* A queue of fixed-size messages (nv_queue_msg_t) between threads: a byte
 * ring of quantity messages under a lock semaphore, and a has-data
 * semaphore that wakes the popping side. */
#ifndef NV_BDM_ARCH_NV_CROSS_QUEUE_H
#define NV_BDM_ARCH_NV_CROSS_QUEUE_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_queue.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NV_CROSS_QUEUE__NAME_MAX 64 /* the name keeps 63 characters */

/* Fills the eight operations of p_q. The queue is released with
 * nv_queue_destroy. */
nvr nv_cross_queue__create(uint32_t quantity, nv_queue_t* p_q, const char* p_name);

#ifdef __cplusplus
}
#endif

#endif
