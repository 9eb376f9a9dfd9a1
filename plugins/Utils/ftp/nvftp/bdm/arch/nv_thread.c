/*
 * Runs stoppable threads on top of pthreads. Creation pairs a start gate with a stop event: the
 * new thread reports its id and waits at the gate, the creator fills the caller's record and sets
 * the priority, then opens the gate and the thread function runs. Stopping is cooperative:
 * termination sets the event, which the thread function sees by polling or through an interrupted
 * sleep. The record holds both objects as untyped handles, and only a termination that waits frees
 * them, after the join.
 */
#define _GNU_SOURCE /* pthread_setname_np */
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_thread.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Manual-reset event: once set it stays set and releases every waiter. */
typedef struct {
    pthread_mutex_t mtx;
    pthread_cond_t cond;
    /* Guarded by mtx; event__create clears it through calloc and no function here resets it once
       set. */
    int is_set;
} nv_thread__event_t;

/* The thread with its start gate: the entry waits at the gate until the
 * creator has filled the record, as a thread created suspended would. */
typedef struct {
    pthread_t th;
    pthread_mutex_t mtx;
    pthread_cond_t cond;
    /* Set by the new thread once tid is valid; the creator waits for it. */
    int has_tid;
    /* Set by the creator once the record is complete; the new thread waits for it. Both directions
       share cond, so each side rechecks its own flag after waking. */
    int is_go;
    uint64_t tid;
    /* The caller's own record, not a copy: it must stay at the same address for as long as the
       thread function may use it. */
    nv_thread_t* p_rec;
    nv_thread__fn_t fn;
    void* p_user;
} nv_thread__sys_t;

static nv_thread__event_t* event__create(void)
{
    nv_thread__event_t* p_ev = (nv_thread__event_t*)calloc(1, sizeof *p_ev);
    if (p_ev == NULL)
        return NULL;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    /* Must be the clock event__wait reads for its deadline. With the default realtime clock, the
       monotonic deadline would be compared against wall time. */
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&p_ev->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0 || pthread_mutex_init(&p_ev->mtx, NULL) != 0) {
        /* rc is 0 here only when the mutex failed, so the condition variable exists and has to be
           undone. */
        if (rc == 0)
            pthread_cond_destroy(&p_ev->cond);
        free(p_ev);
        return NULL;
    }
    return p_ev;
}

static void event__destroy(nv_thread__event_t* p_ev)
{
    if (p_ev == NULL)
        return;
    pthread_cond_destroy(&p_ev->cond);
    pthread_mutex_destroy(&p_ev->mtx);
    free(p_ev);
}

static void event__set(nv_thread__event_t* p_ev)
{
    /* Flag and broadcast change under the mutex, so a waiter cannot test the flag, miss the
       wake-up and then block. */
    pthread_mutex_lock(&p_ev->mtx);
    p_ev->is_set = 1;
    pthread_cond_broadcast(&p_ev->cond);
    pthread_mutex_unlock(&p_ev->mtx);
}

static int event__is_set(nv_thread__event_t* p_ev)
{
    pthread_mutex_lock(&p_ev->mtx);
    int is_set = p_ev->is_set;
    pthread_mutex_unlock(&p_ev->mtx);
    return is_set;
}

/* Waits until the event is set or ms have passed. */
static void event__wait(nv_thread__event_t* p_ev, uint32_t ms)
{
    /* An absolute deadline keeps the total wait at ms however often the loop wakes early. From 10
       s and 700,000,000 ns, 1500 ms gives 11 s and 1,200,000,000 ns, which is normalised to 12 s
       and 200,000,000 ns. */
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(ms / 1000u);
    deadline.tv_nsec += (long)(ms % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&p_ev->mtx);
    int rc = 0;
    /* Rechecks the flag after each wake-up, since condition variables may wake spuriously. An
       event that is already set skips the wait altogether. */
    while (!p_ev->is_set && rc != ETIMEDOUT) {
        if (ms == NV_WAIT_INFINITE)
            rc = pthread_cond_wait(&p_ev->cond, &p_ev->mtx);
        else
            rc = pthread_cond_timedwait(&p_ev->cond, &p_ev->mtx, &deadline);
    }
    pthread_mutex_unlock(&p_ev->mtx);
}

static void sys__destroy(nv_thread__sys_t* p_sys)
{
    pthread_cond_destroy(&p_sys->cond);
    pthread_mutex_destroy(&p_sys->mtx);
    free(p_sys);
}

static void* thread__entry(void* p_arg)
{
    nv_thread__sys_t* p_sys = (nv_thread__sys_t*)p_arg;
    /* First half of the handshake with nv_thread_create: publish the id, then block until is_go. */
    pthread_mutex_lock(&p_sys->mtx);
    p_sys->tid = (uint64_t)syscall(SYS_gettid);
    p_sys->has_tid = 1;
    pthread_cond_broadcast(&p_sys->cond);
    while (!p_sys->is_go)
        pthread_cond_wait(&p_sys->cond, &p_sys->mtx);
    /* Copied under the lock, after the gate opened; the thread does not touch p_sys again once it
       unlocks. */
    nv_thread_t* p_rec = p_sys->p_rec;
    nv_thread__fn_t fn = p_sys->fn;
    void* p_user = p_sys->p_user;
    pthread_mutex_unlock(&p_sys->mtx);
    /* No component model to initialise here. */
    fn(p_rec, p_user);
    return NULL;
}

/* The nearest POSIX setting of the thread priority: the thread's nice
 * value. Raising it needs privileges; a refusal leaves it normal. */
static void thread__priority_set(uint64_t tid, int priority)
{
    int nice_value;
    /* Lower nice values mean more processor time. NV_TH_PRIORITY_DEFAULT and unknown values leave
       the nice value as inherited. */
    switch (priority) {
    case NV_TH_PRIORITY_HIGHEST:
        nice_value = -10;
        break;
    case NV_TH_PRIORITY_ABOVE_NORMAL:
        nice_value = -5;
        break;
    case NV_TH_PRIORITY_LOW:
        nice_value = 5;
        break;
    case NV_TH_PRIORITY_IDLE:
        nice_value = 19;
        break;
    default:
        return;
    }
    (void)setpriority(PRIO_PROCESS, (id_t)tid, nice_value);
}

nvr nv_thread_create(const char* p_name, nv_thread__fn_t fn, void* p_user, nv_thread_t* p_th, uint32_t sz_stack,
                     int priority)
{
    (void)sz_stack;
    if (p_th == NULL || fn == NULL)
        return NVR_ERROR;
    /* Clears the record before anything can fail, so a failed call leaves null handles that
       nv_thread_term and nv_thread_is_running accept. The record must not hold a live thread, as
       its handles would be lost. */
    memset(p_th, 0, sizeof *p_th);
    nv_thread__event_t* p_stop = event__create();
    if (p_stop == NULL)
        return NVR_ERROR;
    nv_thread__sys_t* p_sys = (nv_thread__sys_t*)calloc(1, sizeof *p_sys);
    if (p_sys == NULL) {
        event__destroy(p_stop);
        return NVR_ERROR;
    }
    /* Default attributes suffice, because the gate is waited on without a time limit. */
    pthread_mutex_init(&p_sys->mtx, NULL);
    pthread_cond_init(&p_sys->cond, NULL);
    p_sys->p_rec = p_th;
    p_sys->fn = fn;
    p_sys->p_user = p_user;
    if (pthread_create(&p_sys->th, NULL, thread__entry, p_sys) != 0) {
        sys__destroy(p_sys);
        event__destroy(p_stop);
        return NVR_ERROR;
    }
    /* The buffer is cut by hand because pthread_setname_np refuses a longer name instead of
       shortening it. */
    if (p_name != NULL) {
        char name[16]; /* the system keeps 15 characters */
        strncpy(name, p_name, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        pthread_setname_np(p_sys->th, name);
    }
    pthread_mutex_lock(&p_sys->mtx);
    /* Only the new thread can ask for its own kernel id, so the creator waits until it is
       published. */
    while (!p_sys->has_tid)
        pthread_cond_wait(&p_sys->cond, &p_sys->mtx);
    p_th->h_thread = p_sys;
    p_th->id = p_sys->tid;
    p_th->p_user = p_user;
    p_th->fn = fn;
    p_th->h_stop = p_stop;
    /* Applied while the thread is held at the gate, so the thread function starts with its
       priority in place. */
    thread__priority_set(p_sys->tid, priority);
    /* Last step: the record is complete before the gate opens, so the thread function can use
       nv_thread_is_running and nv_thread_sleep from its first line. */
    p_sys->is_go = 1;
    pthread_cond_broadcast(&p_sys->cond);
    pthread_mutex_unlock(&p_sys->mtx);
    return NVR_OK;
}

nvr nv_thread_term(nv_thread_t* p_th, int is_wait)
{
    if (p_th == NULL || p_th->h_thread == NULL)
        return NVR_OK;
    if (p_th->h_stop != NULL)
        event__set((nv_thread__event_t*)p_th->h_stop);
    /* Without waiting, the record keeps both handles, and a later call with is_wait can still join
       and free them. */
    if (!is_wait)
        return NVR_OK;
    nv_thread__sys_t* p_sys = (nv_thread__sys_t*)p_th->h_thread;
    /* Has to run on another thread than the one being stopped. The event and the gate are freed
       only after the join, since the thread function may read the event until it returns. */
    pthread_join(p_sys->th, NULL);
    sys__destroy(p_sys);
    event__destroy((nv_thread__event_t*)p_th->h_stop);
    /* Makes a repeated call return early at the null check, and nv_thread_is_running report 0. */
    memset(p_th, 0, sizeof *p_th);
    return NVR_OK;
}

int nv_thread_is_running(nv_thread_t* p_th)
{
    if (p_th == NULL || p_th->h_stop == NULL)
        return 0;
    return !event__is_set((nv_thread__event_t*)p_th->h_stop);
}

void nv_thread_sleep(nv_thread_t* p_th, uint32_t ms)
{
    if (p_th == NULL || p_th->h_stop == NULL) {
        nv_sleep(ms);
        return;
    }
    event__wait((nv_thread__event_t*)p_th->h_stop, ms);
}
