/*
 * Supplies the millisecond tick, the time-outs computed from it, and sleep, yield and thread-id
 * helpers. A time-out stores only its start tick and length; elapsed and remaining time are worked
 * out anew at each query.
 */
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"

#include <errno.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static uint32_t g_tick_offset;

uint32_t nv_tick_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
    /* The cut to 32 bits and the addition both wrap modulo 2^32. */
    return (uint32_t)ms + __atomic_load_n(&g_tick_offset, __ATOMIC_RELAXED);
}

void nv_tick__offset_set(uint32_t offset)
{
    __atomic_store_n(&g_tick_offset, offset, __ATOMIC_RELAXED);
}

nvr nv_timeout_start(nv_timeout_t* p_tm, uint32_t ms)
{
    if (p_tm == NULL)
        return NVR_INVARG;
    p_tm->tm_start = nv_tick_ms();
    p_tm->tm_len = ms;
    return NVR_OK;
}

uint32_t nv_timeout_elapsed(const nv_timeout_t* p_tm)
{
    if (p_tm == NULL)
        return 0;
    /* Right across one wrap: start 0xFFFFFF00 and now 0x00000100 give 0x200, or 512 ms. */
    return nv_tick_ms() - p_tm->tm_start;
}

uint32_t nv_timeout_left(const nv_timeout_t* p_tm)
{
    if (p_tm == NULL)
        return 0;
    uint32_t elapsed = nv_tick_ms() - p_tm->tm_start;
    /* Compared before subtracting, so an expired time-out gives 0 and not a huge unsigned value. */
    return elapsed >= p_tm->tm_len ? 0 : p_tm->tm_len - elapsed;
}

void nv_sleep(uint32_t ms)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000u);
    ts.tv_nsec = (long)(ms % 1000u) * 1000000L;
    /* On a signal nanosleep writes the unslept rest back into ts, so the retry sleeps just the
       remainder. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void nv_thread_yield(void)
{
    sched_yield();
}

uint64_t nv_thread_id(void)
{
    return (uint64_t)syscall(SYS_gettid);
}

void nv_thread_placeholder(void)
{
}
