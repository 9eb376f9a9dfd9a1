/* The millisecond tick and time-outs. The tick is CLOCK_MONOTONIC in
 * milliseconds, cut to 32 bits: it wraps after about 49.7 days, and all
 * tick arithmetic is unsigned so that differences stay right across the
 * wrap. */
#ifndef NV_BDM_ARCH_NV_TIME_H
#define NV_BDM_ARCH_NV_TIME_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An infinite wait. */
#define NV_WAIT_INFINITE 0xFFFFFFFFu

typedef struct nv_timeout_t {
    uint32_t tm_start; /* tick at the start */
    uint32_t tm_len;   /* length in ms */
} nv_timeout_t;

/* The millisecond tick. */
uint32_t nv_tick_ms(void);
/* Adds a fixed offset to the tick, so that a run can start just before the
 * 32-bit wrap (tests). */
void nv_tick__offset_set(uint32_t offset);

nvr nv_timeout_start(nv_timeout_t* p_tm, uint32_t ms);
/* Remaining ms, 0 once expired. */
uint32_t nv_timeout_left(const nv_timeout_t* p_tm);
/* ms since the start. */
uint32_t nv_timeout_elapsed(const nv_timeout_t* p_tm);

void nv_sleep(uint32_t ms);
void nv_thread_yield(void);
/* The calling thread's id. */
uint64_t nv_thread_id(void);
/* Does nothing; kept for the callers of the original layer. */
void nv_thread_placeholder(void);

#ifdef __cplusplus
}
#endif

#endif
