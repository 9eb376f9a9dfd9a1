/*
 * Carries messages between threads by copying their raw bytes through a ring that sem_lock guards.
 * A push stores one message and then raises sem_has_data, which holds at most one unit and so says
 * "maybe not empty" rather than how many. A pop takes that unit, removes one message under the
 * lock and raises the signal again when more remain. The queue owns what it holds: clear and
 * destroy release the messages still inside.
 */
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_cross_queue.h"

#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_semaphore.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_buffer.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/str/nv_str.h"

typedef struct {
    char name[NV_CROSS_QUEUE__NAME_MAX];
    uint32_t quantity;
    /* Pushed and popped in steps of MSG_SZ, so its size stays a whole number of messages. */
    nv_buffer_t ring;
    nv_semaphore_t sem_lock;
    nv_semaphore_t sem_has_data;
} nv_cross_queue_t;

#define MSG_SZ ((uint32_t)sizeof(nv_queue_msg_t))

static nv_cross_queue_t* cq__get(nv_queue_t* p_q)
{
    return p_q != NULL ? (nv_cross_queue_t*)p_q->p_private : NULL;
}

/* ms bounds only the wait for the lock; there is no wait for room, and the result of the ring push
   is returned as it is. After a failure the message still belongs to the caller. */
static nvr cq__push(nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL || p_msg == NULL)
        return NVR_INVARG;
    nvr rc = NV_SEMAPHORE_WAIT(&p->sem_lock, ms);
    if (rc != NVR_OK)
        return rc;
    rc = nv_buffer_push(&p->ring, (const uint8_t*)p_msg, MSG_SZ, NULL);
    nv_semaphore_post(&p->sem_lock, 1);
    if (rc == NVR_OK)
        nv_semaphore_post(&p->sem_has_data, 1); /* already signalled: fine */
    return rc;
}

/* Builds the copy before taking the lock. Once queued, the copy belongs to whoever pops it; if the
   push fails, nobody else knows of it, so it is released here. */
static nvr cq__push_copy(nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL || p_msg == NULL)
        return NVR_INVARG;
    nv_queue_msg_t copy;
    nvr rc = nv_queue_msg__make(&copy, p_msg->type, p_msg->p_data, p_msg->p_data ? p_msg->sz_data : 0);
    if (rc == NVR_OK) {
        rc = cq__push(p_q, &copy, ms);
        if (rc != NVR_OK)
            nv_queue_msg__release(&copy);
    }
    nv_log(NULL, NV_LOG_DEBUG, "copy queue target:%s (%s)", p->name, nvr__name(rc));
    return rc;
}

static nvr cq__pop(nv_queue_t* p_q, nv_queue_msg_t* p_msg, uint32_t ms)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL || p_msg == NULL)
        return NVR_INVARG;
    nv_timeout_t tm;
    nv_timeout_start(&tm, ms);
    for (;;) {
        /* Both waits draw on the one budget started above, so ms limits the whole call and not
           each wait. */
        uint32_t left = ms == NV_WAIT_INFINITE ? NV_WAIT_INFINITE : nv_timeout_left(&tm);
        nvr rc = NV_SEMAPHORE_WAIT(&p->sem_has_data, left);
        if (rc != NVR_OK)
            return rc;
        left = ms == NV_WAIT_INFINITE ? NV_WAIT_INFINITE : nv_timeout_left(&tm);
        rc = NV_SEMAPHORE_WAIT(&p->sem_lock, left);
        if (rc != NVR_OK)
            return rc;
        uint32_t used = nv_buffer_get_size(&p->ring);
        if (used >= MSG_SZ) {
            rc = nv_buffer_pop(&p->ring, (uint8_t*)p_msg, MSG_SZ, NULL);
            int more = nv_buffer_get_size(&p->ring) >= MSG_SZ;
            nv_semaphore_post(&p->sem_lock, 1);
            /* Pushes made while the signal was up added no unit. After three pushes and one pop
               the signal is down with two messages left, and without this post the next pop would
               sleep beside them. */
            if (more)
                nv_semaphore_post(&p->sem_has_data, 1);
            return rc;
        }
        /* The signal can outlive its message, since cq__clear empties the ring without lowering
           it. An empty ring therefore means waiting again for the time left. */
        nv_semaphore_post(&p->sem_lock, 1);
        if (ms != NV_WAIT_INFINITE && nv_timeout_left(&tm) == 0)
            return NVR_TIMEOUT;
    }
}

static nvr cq__clear(nv_queue_t* p_q)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL)
        return NVR_INVARG;
    nvr rc = NV_SEMAPHORE_WAIT(&p->sem_lock, NV_WAIT_INFINITE);
    if (rc != NVR_OK)
        return rc;
    nv_queue_msg_t msg;
    while (nv_buffer_pop(&p->ring, (uint8_t*)&msg, MSG_SZ, NULL) == NVR_OK)
        nv_queue_msg__release(&msg);
    nv_semaphore_post(&p->sem_lock, 1);
    return NVR_OK;
}

/* No other thread may still be using the queue. Clearing comes first because it needs both the
   ring and the lock. */
static nvr cq__destroy(nv_queue_t* p_q)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL)
        return NVR_INVARG;
    cq__clear(p_q);
    nv_buffer_destroy(&p->ring);
    nv_semaphore_destroy(&p->sem_lock);
    nv_semaphore_destroy(&p->sem_has_data);
    nv_free(p);
    memset(p_q, 0, sizeof *p_q);
    return NVR_OK;
}

static const char* cq__name(nv_queue_t* p_q)
{
    nv_cross_queue_t* p = cq__get(p_q);
    return p != NULL ? p->name : "?";
}

/* A snapshot that may be outdated on return; 0 also stands for a missing queue or a failed lock. */
static uint32_t cq__count(nv_queue_t* p_q)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL || NV_SEMAPHORE_WAIT(&p->sem_lock, NV_WAIT_INFINITE) != NVR_OK)
        return 0;
    uint32_t n = nv_buffer_get_size(&p->ring) / MSG_SZ;
    nv_semaphore_post(&p->sem_lock, 1);
    return n;
}

static uint32_t cq__free_count(nv_queue_t* p_q)
{
    nv_cross_queue_t* p = cq__get(p_q);
    if (p == NULL || NV_SEMAPHORE_WAIT(&p->sem_lock, NV_WAIT_INFINITE) != NVR_OK)
        return 0;
    uint32_t n = nv_buffer_get_free(&p->ring) / MSG_SZ;
    nv_semaphore_post(&p->sem_lock, 1);
    return n;
}

nvr nv_cross_queue__create(uint32_t quantity, nv_queue_t* p_q, const char* p_name)
{
    /* The upper bound keeps quantity * MSG_SZ below within 32 bits. */
    NV_CHECK(NULL, p_q != NULL && quantity > 0 && quantity < UINT32_MAX / MSG_SZ, NVR_INVARG);
    memset(p_q, 0, sizeof *p_q);
    nv_cross_queue_t* p = NULL;
    nvr rc = nv_mallocz((uint32_t)sizeof *p, (void**)&p);
    if (rc != NVR_OK)
        return rc;
    nv_str__copy(p->name, p_name ? p_name : "", sizeof p->name);
    p->quantity = quantity;
    rc = nv_buffer_create(quantity * MSG_SZ, &p->ring);
    /* The lock starts at 1, free to take; the data signal starts at 0, so the first pop waits for
       a push. */
    if (rc == NVR_OK)
        rc = nv_semaphore_create(1, &p->sem_lock);
    if (rc == NVR_OK)
        rc = nv_semaphore_create(0, &p->sem_has_data);
    if (rc != NVR_OK) {
        nv_buffer_destroy(&p->ring);
        nv_semaphore_destroy(&p->sem_lock);
        nv_semaphore_destroy(&p->sem_has_data);
        nv_free(p);
        return rc;
    }
    /* The operations are set only after every resource exists; a failed creation leaves p_q
       zeroed. */
    p_q->destroy = cq__destroy;
    p_q->clear = cq__clear;
    p_q->push = cq__push;
    p_q->push_copy = cq__push_copy;
    p_q->pop = cq__pop;
    p_q->name = cq__name;
    p_q->count = cq__count;
    p_q->free_count = cq__free_count;
    p_q->p_private = p;
    return NVR_OK;
}
