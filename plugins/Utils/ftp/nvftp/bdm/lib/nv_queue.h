/* The queue interface: a record of eight operations and the queue's private
 * data; nv_queue_* forward to them. Messages are fixed-size records with an
 * optional payload; a payload marked as owned belongs to the message and is
 * freed with nv_queue_msg__release. */
#ifndef NV_BDM_LIB_NV_QUEUE_H
#define NV_BDM_LIB_NV_QUEUE_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nv_queue_msg_t {
    uint32_t type;     /* what the message means to its queue's users */
    uint32_t sz_data;  /* payload size in bytes */
    void* p_data;      /* payload; null without one */
    uint8_t is_owned;  /* the payload is a copy from nv_malloc */
} nv_queue_msg_t;

struct nv_queue_t;
typedef struct nv_queue_t {
    nvr (*destroy)(struct nv_queue_t* p_q);
    nvr (*clear)(struct nv_queue_t* p_q);
    nvr (*push)(struct nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms);
    nvr (*push_copy)(struct nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms);
    nvr (*pop)(struct nv_queue_t* p_q, nv_queue_msg_t* p_msg, uint32_t ms);
    const char* (*name)(struct nv_queue_t* p_q);
    uint32_t (*count)(struct nv_queue_t* p_q);
    uint32_t (*free_count)(struct nv_queue_t* p_q);
    void* p_private;
} nv_queue_t;

/* NVR_INVARG without queue or argument, NVR_NOT_SUP without operation. */
nvr nv_queue_destroy(nv_queue_t* p_q);
nvr nv_queue_clear(nv_queue_t* p_q);
nvr nv_queue_push(nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms);
nvr nv_queue_push_copy(nv_queue_t* p_q, const nv_queue_msg_t* p_msg, uint32_t ms);
nvr nv_queue_pop(nv_queue_t* p_q, nv_queue_msg_t* p_msg, uint32_t ms);
/* Messages queued / places free; 0 without queue or operation. */
uint32_t nv_queue_get_size(nv_queue_t* p_q);
uint32_t nv_queue_get_free(nv_queue_t* p_q);
/* "?" without a queue. */
const char* nv_queue_name(nv_queue_t* p_q);

/* Builders: a message of a type with a copy of the payload (none when
 * p_data is null); of a type with a copy of a text (with its terminator);
 * of a type with one 32-bit value as its payload. */
nvr nv_queue_msg__make(nv_queue_msg_t* p_msg, uint32_t type, const void* p_data, uint32_t sz_data);
nvr nv_queue_msg__make_text(nv_queue_msg_t* p_msg, uint32_t type, const char* p_text);
nvr nv_queue_msg__make_u32(nv_queue_msg_t* p_msg, uint32_t type, uint32_t value);
/* Frees an owned payload and clears the message. */
void nv_queue_msg__release(nv_queue_msg_t* p_msg);

#ifdef __cplusplus
}
#endif

#endif
