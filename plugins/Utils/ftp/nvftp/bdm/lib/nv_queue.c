/*
 * Forwards queue calls to the operations stored in the queue record, checking pointers first and
 * answering for operations the queue lacks. The message builders share nv_queue_msg__make, which
 * copies the payload into a block the message owns. Such a message needs nv_queue_msg__release
 * once its holder is done with it, unless ownership has moved on.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_queue.h"

#include <stddef.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

nvr nv_queue_destroy(nv_queue_t* p_q)
{
    if (p_q == NULL)
        return NVR_INVARG;
    return p_q->destroy ? p_q->destroy(p_q) : NVR_NOT_SUP;
}

nvr nv_queue_clear(nv_queue_t* p_q)
{
    if (p_q == NULL)
        return NVR_INVARG;
    return p_q->clear ? p_q->clear(p_q) : NVR_NOT_SUP;
}

nvr nv_queue_push(nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms)
{
    if (p_q == NULL || p_msg == NULL)
        return NVR_INVARG;
    return p_q->push ? p_q->push(p_q, p_msg, ms) : NVR_NOT_SUP;
}

nvr nv_queue_push_copy(nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms)
{
    if (p_q == NULL || p_msg == NULL)
        return NVR_INVARG;
    return p_q->push_copy ? p_q->push_copy(p_q, p_msg, ms) : NVR_NOT_SUP;
}

nvr nv_queue_pop(nv_queue_t* p_q, nv_queue_msg_t* p_msg, uint32_t ms)
{
    if (p_q == NULL || p_msg == NULL)
        return NVR_INVARG;
    return p_q->pop ? p_q->pop(p_q, p_msg, ms) : NVR_NOT_SUP;
}

uint32_t nv_queue_get_size(nv_queue_t* p_q)
{
    /* A result of 0 can mean an empty queue or a queue that cannot count. */
    return (p_q != NULL && p_q->count != NULL) ? p_q->count(p_q) : 0;
}

uint32_t nv_queue_get_free(nv_queue_t* p_q)
{
    return (p_q != NULL && p_q->free_count != NULL) ? p_q->free_count(p_q) : 0;
}

const char* nv_queue_name(nv_queue_t* p_q)
{
    if (p_q == NULL || p_q->name == NULL)
        return "?";
    /* The operation itself may return null, so its result is tested too and callers can print the
       name directly. */
    const char* p_name = p_q->name(p_q);
    return p_name ? p_name : "?";
}

nvr nv_queue_msg__make(nv_queue_msg_t* p_msg, uint32_t type, const void* p_data, uint32_t sz_data)
{
    /* Null data with size 0 is a valid message that carries only its type. */
    if (p_msg == NULL || (p_data == NULL && sz_data != 0))
        return NVR_INVARG;
    /* Cleared before allocating, so after a refused allocation the message has no payload and
       releasing it frees nothing. */
    memset(p_msg, 0, sizeof *p_msg);
    p_msg->type = type;
    if (p_data == NULL)
        return NVR_OK;
    void* p_copy = NULL;
    nvr rc = nv_malloc(sz_data, &p_copy);
    if (rc != NVR_OK)
        return rc;
    if (sz_data)
        memcpy(p_copy, p_data, sz_data);
    p_msg->p_data = p_copy;
    p_msg->sz_data = sz_data;
    p_msg->is_owned = 1;
    return NVR_OK;
}

nvr nv_queue_msg__make_text(nv_queue_msg_t* p_msg, uint32_t type, const char* p_text)
{
    if (p_text == NULL)
        return NVR_INVARG;
    /* The terminator is counted in the size: "abc" gives a payload of 4 bytes. */
    return nv_queue_msg__make(p_msg, type, p_text, (uint32_t)strlen(p_text) + 1);
}

nvr nv_queue_msg__make_u32(nv_queue_msg_t* p_msg, uint32_t type, uint32_t value)
{
    /* Passing the address of a parameter works because the builder copies the bytes before
       returning. */
    return nv_queue_msg__make(p_msg, type, &value, (uint32_t)sizeof value);
}

void nv_queue_msg__release(nv_queue_msg_t* p_msg)
{
    if (p_msg == NULL)
        return;
    if (p_msg->is_owned)
        nv_free(p_msg->p_data);
    /* Clearing drops the pointer and the ownership mark, so a second release does not free the
       payload again. */
    memset(p_msg, 0, sizeof *p_msg);
}
