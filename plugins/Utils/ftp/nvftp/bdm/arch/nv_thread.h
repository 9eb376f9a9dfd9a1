/* Stoppable threads. A thread is created stopped, set up (id, priority) and
 * then started; its manual-reset stop event is clear while it runs and set
 * by nv_thread_term. The thread function polls nv_thread_is_running or
 * sleeps through nv_thread_sleep, which ends early once stopping. */
#ifndef NV_BDM_ARCH_NV_THREAD_H
#define NV_BDM_ARCH_NV_THREAD_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NV_TH_PRIORITY_IDLE = -2,
    NV_TH_PRIORITY_LOW = -1,
    NV_TH_PRIORITY_DEFAULT = 0,
    NV_TH_PRIORITY_ABOVE_NORMAL = 1,
    NV_TH_PRIORITY_HIGHEST = 2
};

/* The stack argument is taken and not used: threads get the default. */
#define NV_TH_STACK_NORMAL 0u

struct nv_thread_t;
typedef void (*nv_thread__fn_t)(struct nv_thread_t* p_th, void* p_user);

typedef struct nv_thread_t {
    void* h_thread;     /* the system thread; null without one */
    uint64_t id;        /* the thread's id */
    void* p_user;       /* handed to fn */
    nv_thread__fn_t fn;
    void* h_stop;       /* manual-reset stop event */
} nv_thread_t;

/* NVR_ERROR on failure (the record is left cleared). */
nvr nv_thread_create(const char* p_name, nv_thread__fn_t fn, void* p_user, nv_thread_t* p_th, uint32_t sz_stack,
                     int priority);
/* Sets the stop event; with is_wait joins the thread (no limit), closes
 * both handles and clears the record. No thread: 0. */
nvr nv_thread_term(nv_thread_t* p_th, int is_wait);
/* True while the stop event is not set. */
int nv_thread_is_running(nv_thread_t* p_th);
/* Waits ms on the stop event (ends early when stopping); without a thread
 * it sleeps. */
void nv_thread_sleep(nv_thread_t* p_th, uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
