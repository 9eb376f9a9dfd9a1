/*
 * Implements a counting semaphore with a ceiling: a wait takes one unit, a post adds units or is
 * refused as a whole. No thread owns a unit, so one thread may post what another took. The public
 * struct also keeps the source position of the last successful wait, under the same mutex as the
 * count, so that a traced timeout can tell who took the last unit.
 */
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_semaphore.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"

/* The system side: a count with its maximum under a mutex, and a condition
 * variable on the monotonic clock so that waits ignore changes of the wall
 * clock. Kept on the process heap: it exists before and after any host
 * binding. */
typedef struct {
    pthread_mutex_t mtx;
    pthread_cond_t cond;
    /* Stays between 0 and max, so max - count cannot wrap. */
    uint32_t count;
    uint32_t max;
} nv_semaphore__sys_t;

/* A deadline ms from now on CLOCK_MONOTONIC. */
static void deadline__from_now(struct timespec* p_ts, uint32_t ms)
{
    clock_gettime(CLOCK_MONOTONIC, p_ts);
    p_ts->tv_sec += (time_t)(ms / 1000u);
    p_ts->tv_nsec += (long)(ms % 1000u) * 1000000L;
    /* Carries into the seconds, as a timed wait rejects nanoseconds of a full second or more: 10.7
       s plus 1500 ms gives 11 s and 1200000000 ns, then 12.2 s. */
    if (p_ts->tv_nsec >= 1000000000L) {
        p_ts->tv_sec += 1;
        p_ts->tv_nsec -= 1000000000L;
    }
}

nvr nv_semaphore_create(uint32_t cnt_initial, nv_semaphore_t* p_sem)
{
    if (p_sem == NULL)
        return NVR_INVARG;
    nv_semaphore__sys_t* p_sys = (nv_semaphore__sys_t*)calloc(1, sizeof *p_sys);
    if (p_sys == NULL)
        return NVR_SYS;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        free(p_sys);
        return NVR_SYS;
    }
    /* The clock must be set before the condition is created, or the monotonic deadlines would be
       measured against the wall clock. */
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(&p_sys->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        free(p_sys);
        return NVR_SYS;
    }
    if (pthread_mutex_init(&p_sys->mtx, NULL) != 0) {
        pthread_cond_destroy(&p_sys->cond);
        free(p_sys);
        return NVR_SYS;
    }
    p_sys->count = cnt_initial;
    /* A start of 0 still needs a ceiling of 1, or no post could ever succeed. */
    p_sys->max = cnt_initial ? cnt_initial : 1;
    p_sem->h = p_sys;
    p_sem->is_trace = 0;
    p_sem->p_src = NULL;
    p_sem->line = 0;
    return NVR_OK;
}

nvr nv_semaphore_wait(nv_semaphore_t* p_sem, uint32_t ms, const char* p_src, uint32_t line)
{
    if (p_sem == NULL || p_sem->h == NULL)
        return NVR_INVARG;
    nv_semaphore__sys_t* p_sys = (nv_semaphore__sys_t*)p_sem->h;
    struct timespec deadline;
    /* Fixed once as an absolute time, so repeated wakeups do not lengthen the wait. With ms 0 it
       has already passed, which turns the call into a poll. */
    if (ms != NV_WAIT_INFINITE)
        deadline__from_now(&deadline, ms);
    if (pthread_mutex_lock(&p_sys->mtx) != 0)
        return NVR_ERROR;
    int rc = 0;
    /* A wakeup proves nothing: it may be spurious, or another thread may have taken the unit
       first. */
    while (p_sys->count == 0 && rc == 0) {
        if (ms == NV_WAIT_INFINITE)
            rc = pthread_cond_wait(&p_sys->cond, &p_sys->mtx);
        else
            rc = pthread_cond_timedwait(&p_sys->cond, &p_sys->mtx, &deadline);
    }
    /* Tested before rc, so a unit that arrives just as the time runs out is still taken. */
    if (p_sys->count > 0) {
        p_sys->count -= 1;
        p_sem->p_src = p_src;
        p_sem->line = line;
        pthread_mutex_unlock(&p_sys->mtx);
        return NVR_OK;
    }
    /* Copied under the mutex because other threads change these fields; the logging then runs
       without holding it. */
    const char* p_last_src = p_sem->p_src;
    uint32_t last_line = p_sem->line;
    uint8_t is_trace = p_sem->is_trace;
    pthread_mutex_unlock(&p_sys->mtx);
    if (rc != ETIMEDOUT)
        return NVR_ERROR;
    if (is_trace)
        nv_log(NULL, NV_LOG_WARNING, "SEM: Can`t lock. Nvr: %s. Locked by fn: %s(%u).", nvr__name(NVR_TIMEOUT),
               p_last_src ? p_last_src : "", last_line);
    return NVR_TIMEOUT;
}

nvr nv_semaphore_post(nv_semaphore_t* p_sem, uint32_t count)
{
    if (p_sem == NULL || p_sem->h == NULL)
        return NVR_INVARG;
    nv_semaphore__sys_t* p_sys = (nv_semaphore__sys_t*)p_sem->h;
    if (pthread_mutex_lock(&p_sys->mtx) != 0)
        return NVR_ERROR;
    /* Compared by subtraction because a sum could overflow. With max 5 and count 3, a post of 3
       exceeds the 2 left and adds nothing. */
    if (count == 0 || count > p_sys->max - p_sys->count) {
        pthread_mutex_unlock(&p_sys->mtx);
        return NVR_ERROR;
    }
    p_sys->count += count;
    p_sem->p_src = NULL;
    p_sem->line = 0;
    /* One unit can satisfy one waiter; several units wake all, and those finding none wait again. */
    if (count == 1)
        pthread_cond_signal(&p_sys->cond);
    else
        pthread_cond_broadcast(&p_sys->cond);
    pthread_mutex_unlock(&p_sys->mtx);
    return NVR_OK;
}

void nv_semaphore_stat_info_enable(nv_semaphore_t* p_sem, uint8_t is_enable)
{
    if (p_sem == NULL || p_sem->h == NULL)
        return;
    nv_semaphore__sys_t* p_sys = (nv_semaphore__sys_t*)p_sem->h;
    pthread_mutex_lock(&p_sys->mtx);
    p_sem->is_trace = is_enable ? 1 : 0;
    pthread_mutex_unlock(&p_sys->mtx);
}

/* No thread may be waiting on it any more. A null handle is accepted, so a second call returns
   NVR_OK and frees nothing. */
nvr nv_semaphore_destroy(nv_semaphore_t* p_sem)
{
    if (p_sem == NULL)
        return NVR_INVARG;
    nv_semaphore__sys_t* p_sys = (nv_semaphore__sys_t*)p_sem->h;
    if (p_sys != NULL) {
        pthread_cond_destroy(&p_sys->cond);
        pthread_mutex_destroy(&p_sys->mtx);
        free(p_sys);
    }
    p_sem->h = NULL;
    p_sem->is_trace = 0;
    p_sem->p_src = NULL;
    p_sem->line = 0;
    return NVR_OK;
}
