/* The state machine: checks each received pack against the task, creates a
 * callee's task from a request, and runs the role of this side (master or
 * slave, receiver or sender) on packs and on time. */
#include <stddef.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

#define FSM_LOCK_WAIT 1000u

static int is_rt(uint32_t type)
{
    return type >= NV_FTP__PACK__RTRAM && type <= NV_FTP__PACK__RTWAS;
}

static int is_ct(uint32_t type)
{
    return type >= NV_FTP__PACK__CTRAM && type <= NV_FTP__PACK__CTWAS;
}

static int is_frm(uint32_t type)
{
    return type == NV_FTP__PACK__FRM_RQST || type == NV_FTP__PACK__FRM_DT || type == NV_FTP__PACK__FRM_ACK;
}

/* Null when the pack may be worked on, else the reason it is skipped. The
 * caller holds sem_task. */
static const char* fsm__check_pack(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack)
{
    uint32_t type = nv_ftp__le16_get(p_pack, NV_FTP__OFF_TYPE);
    uint32_t id = nv_ftp__le32_get(p_pack, NV_FTP__OFF_ID);
    nv_ftp__task_t* t = p_cfg->p_task;
    if (is_rt(type)) {
        if (id == 0 || (id & 0xFFFFu) != 0)
            return " Skipped due to bad transfer id. Request id mask must be: 0xFFFF0000.";
        uint32_t name_sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_NAME_SZ);
        if (name_sz == 0 || p_pack[NV_FTP__OFF_RT_NAME + name_sz - 1u] != 0)
            return " Skipped due to bad file_name. It must be 0-terminated. Symbol 0 must be included in "
                   "file_name_sz.";
        if (t != NULL) {
            /* A request never ends a transfer this side started; only the
             * unit's side replaces its current task with a new one. */
            /* The same request again (the link repeated it) is not a new
             * transfer: the one it started goes on. */
            if (!t->as_caller && (t->transfer_id & 0xFFFF0000u) == id)
                return " Skipped due to repeated transfer request.";
            if (t->as_caller || p_cfg->platform_specific.p_callee == NULL) {
                nv_ftp__pack__send__frm_abort(p_cfg, id, "Busy.");
                return " Skipped due to own task in progress.";
            }
            nv_ftp__task__terminate__internal(p_cfg, 1);
        }
        return NULL;
    }
    if (t == NULL)
        return " Skipped due to no task.";
    if (is_ct(type)) {
        if (t->state != NV_FTP__TASK__STATE__WAIT_CONFIRM)
            return " Skipped due to not wait confirm.";
        /* A confirmation of a request sent before the last repeat (the unit
         * took it late) answers no request still waiting: taken, it would
         * end the task that the repeat's own confirmation is about to start. */
        if ((id & 0xFFFF0000u) != t->transfer_id)
            return " Skipped due to bad transfer id in state WAIT_CONFIRM.";
        return NULL;
    }
    if (t->state == NV_FTP__TASK__STATE__WAIT_CONFIRM) {
        if ((id & 0xFFFF0000u) != t->transfer_id)
            return " Skipped due to bad transfer id in state WAIT_CONFIRM.";
        if (is_frm(type))
            return " Skipped due to not in progress.";
        return NULL;
    }
    if (id != t->transfer_id)
        return " Skipped due to bad transfer id.";
    if (is_frm(type)) {
        if (t->state != NV_FTP__TASK__STATE__IN_PROGRESS)
            return " Skipped due to not in progress.";
        uint32_t pos = nv_ftp__le32_get(p_pack, NV_FTP__OFF_POS);
        if (t->transfer_cfg.frm_sz == 0 || pos % t->transfer_cfg.frm_sz)
            return " Skipped due to bad file position.";
        if (type == NV_FTP__PACK__FRM_DT) {
            uint32_t sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_DT_SZ);
            if (sz > t->transfer_cfg.frm_sz)
                return " Skipped due to bad frame data size.";
            if ((uint64_t)pos + sz > t->file_sz)
                return " Skipped due to bad frame data size and position.";
        }
    }
    return NULL;
}

typedef struct fsm_step_t {
    const uint8_t* p_pack; /* null on a timer step */
    uint32_t type;
    uint32_t next;
    uint8_t need_terminate;
    uint8_t is_done;
} fsm_step_t;

static void fsm__fail(nv_ftp__cfg_t* p_cfg, fsm_step_t* s, uint8_t state)
{
    nv_ftp__task__state__set(p_cfg, state);
    s->need_terminate = 1;
}

/* ERROR and ABORT from the peer end the task in every role. */
static int fsm__on_peer_end(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    if (s->type == NV_FTP__PACK__ERROR) {
        fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ERROR);
        return 1;
    }
    if (s->type == NV_FTP__PACK__ABORT) {
        fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ABORT);
        return 1;
    }
    return 0;
}

/* A timer step of a caller still waiting for the confirmation. */
static int fsm__wait_confirm(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    nv_ftp__task_t* t = p_cfg->p_task;
    if (!t->as_caller || t->state != NV_FTP__TASK__STATE__WAIT_CONFIRM)
        return 0;
    uint8_t need_terminate = 0;
    nv_ftp__pack__send__rt(p_cfg, &s->next, &need_terminate);
    if (need_terminate)
        fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ERROR);
    return 1;
}

/* A confirmation: pending only moves the next action; the final one
 * settles the task. 0 when settled. */
static nvr fsm__confirm(nv_ftp__cfg_t* p_cfg, fsm_step_t* s, uint32_t type_expected)
{
    if (s->type != type_expected) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, p_pack->pack_type == type_expected);
        return NVR_ERROR;
    }
    if (nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_CT_PENDING)) {
        nv_ftp__transfer_cfg_t tc;
        nv_ftp__transfer_cfg__get(s->p_pack, &tc);
        uint32_t rate = tc.crc_calc_rate ? tc.crc_calc_rate : 0xFFFFFFFFu;
        s->next = nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_CT_FILE_SZ) / rate + p_cfg->transfer_tm_wait_ack;
        return NVR_PENDING;
    }
    nvr rc = nv_ftp__task__on_confirm(p_cfg, s->p_pack);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_ftp__task__on_confirm( p_cfg, p_pack ));
        fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ERROR);
    }
    return rc;
}

static void fsm__stat_period_rx(nv_ftp__cfg_t* p_cfg)
{
    uint32_t now = nv_ftp__tick(p_cfg);
    if (p_cfg->is_dt_prev)
        nv_stat__add(&p_cfg->stat[NV_FTP__STAT__PERIOD_DT], now - p_cfg->tm_dt_prev);
    p_cfg->tm_dt_prev = now;
    p_cfg->is_dt_prev = 1;
}

/* The received file's CRC decides between DONE and ERROR "Bad CRC."; 1
 * when it was right. */
static int fsm__finish_receive(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    s->need_terminate = 1;
    if (nv_ftp__file__crc_check(p_cfg) == NVR_OK) {
        nv_ftp__pack__send__frm_done(p_cfg);
        nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__DONE);
        return 1;
    }
    nv_ftp__pack__send__frm_error(p_cfg, "Bad CRC.");
    nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__ERROR);
    return 0;
}

typedef nvr (*fsm__master_send_t)(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action);

/* What every role does on time and on the peer's ERROR or ABORT: request
 * repeats while unconfirmed, the inactivity limit, and a master's next
 * send (null for a slave). 1 when the step is handled. */
static int fsm__common(nv_ftp__cfg_t* p_cfg, fsm_step_t* s, fsm__master_send_t master_send)
{
    if (s->p_pack != NULL)
        return fsm__on_peer_end(p_cfg, s);
    if (fsm__wait_confirm(p_cfg, s))
        return 1;
    uint8_t inited = 0, done = 0, need_terminate = 0;
    nv_ftp__map__stat__get(p_cfg, &inited, &done, &need_terminate, NULL, NULL, NULL);
    if (need_terminate)
        fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ERROR);
    else if (master_send && inited && !done && p_cfg->p_task->state == NV_FTP__TASK__STATE__IN_PROGRESS)
        master_send(p_cfg, &s->next);
    return 1;
}

static void role__master_receiver(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    if (fsm__common(p_cfg, s, nv_ftp__pack__send__frm_rqst))
        return;
    if (is_ct(s->type)) {
        if (fsm__confirm(p_cfg, s, NV_FTP__PACK__CTRAM) == NVR_OK)
            nv_ftp__pack__send__frm_rqst(p_cfg, &s->next);
        return;
    }
    if (s->type != NV_FTP__PACK__FRM_DT) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, p_pack->pack_type == NV_FTP__PACK__FRM_DT);
        return;
    }
    fsm__stat_period_rx(p_cfg);
    uint32_t pos = nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_POS);
    uint32_t sz = nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_DT_SZ);
    uint8_t earlier = 0;
    uint8_t done = 0;
    if (nv_ftp__map__item__ack(p_cfg, pos, &earlier, &done) != NVR_OK)
        return;
    if (!done && !p_cfg->rqst_after_write)
        nv_ftp__pack__send__frm_rqst(p_cfg, &s->next);
    if (!earlier && nv_ftp__file__write(p_cfg, pos, s->p_pack + NV_FTP__OFF_DT_DATA, sz) != NVR_OK) {
        fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ABORT);
        return;
    }
    if (!done && p_cfg->rqst_after_write)
        nv_ftp__pack__send__frm_rqst(p_cfg, &s->next);
    nv_ftp__pack__send__frm_ack(p_cfg, pos);
    if (done) {
        fsm__finish_receive(p_cfg, s);
        /* The map's word that every frame arrived: a finished transfer is
         * not turned into an ABORT that deletes its file. */
        s->is_done = done;
    }
}

static void role__slave_sender(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    if (fsm__common(p_cfg, s, NULL))
        return;
    uint32_t pos = s->type == NV_FTP__PACK__FRM_RQST || s->type == NV_FTP__PACK__FRM_ACK
                       ? nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_POS)
                       : 0;
    switch (s->type) {
    case NV_FTP__PACK__CTRAM:
    case NV_FTP__PACK__CTRAS:
    case NV_FTP__PACK__CTWAM:
    case NV_FTP__PACK__CTWAS: fsm__confirm(p_cfg, s, NV_FTP__PACK__CTWAS); break;
    case NV_FTP__PACK__FRM_RQST:
        if (pos >= p_cfg->p_task->file_sz) {
            NV_LOG__COND_FALSE(p_cfg->log_ctx, file_position < p_cfg->p_task->file_sz);
            break;
        }
        if (nv_ftp__pack__send__frm_dt__as_slave(p_cfg, pos) == NVR_OK)
            nv_ftp__map__item__getted(p_cfg, pos);
        break;
    case NV_FTP__PACK__FRM_ACK: nv_ftp__map__item__ack(p_cfg, pos, NULL, NULL); break;
    case NV_FTP__PACK__DONE:
        nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__DONE);
        s->is_done = 1;
        s->need_terminate = 1;
        break;
    default: NV_LOG__COND_FALSE(p_cfg->log_ctx, pack type expected); break;
    }
}

static void role__master_sender(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    nv_ftp__task_t* t = p_cfg->p_task;
    if (fsm__common(p_cfg, s, nv_ftp__pack__send__frm_dt__as_master))
        return;
    switch (s->type) {
    case NV_FTP__PACK__CTRAM:
    case NV_FTP__PACK__CTRAS:
    case NV_FTP__PACK__CTWAM:
    case NV_FTP__PACK__CTWAS:
        if (fsm__confirm(p_cfg, s, NV_FTP__PACK__CTWAM) == NVR_OK)
            nv_ftp__pack__send__frm_dt__as_master(p_cfg, &s->next);
        break;
    case NV_FTP__PACK__FRM_ACK: {
        uint8_t done = 0;
        if (nv_ftp__map__item__ack(p_cfg, nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_POS), NULL, &done) != NVR_OK)
            break;
        if (done) {
            nv_ftp__pack__send__frm_done(p_cfg);
            uint32_t rate = t->transfer_cfg.crc_calc_rate ? t->transfer_cfg.crc_calc_rate : 0xFFFFFFFFu;
            s->next = p_cfg->transfer_tm_wait_ack + t->file_sz / rate;
        } else {
            nv_ftp__pack__send__frm_dt__as_master(p_cfg, &s->next);
        }
        break;
    }
    case NV_FTP__PACK__DONE:
        nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__DONE);
        s->is_done = 1;
        s->need_terminate = 1;
        break;
    default: NV_LOG__COND_FALSE(p_cfg->log_ctx, pack type expected); break;
    }
}

static void role__slave_receiver(nv_ftp__cfg_t* p_cfg, fsm_step_t* s)
{
    if (fsm__common(p_cfg, s, NULL))
        return;
    switch (s->type) {
    case NV_FTP__PACK__CTRAM:
    case NV_FTP__PACK__CTRAS:
    case NV_FTP__PACK__CTWAM:
    case NV_FTP__PACK__CTWAS: fsm__confirm(p_cfg, s, NV_FTP__PACK__CTRAS); break;
    case NV_FTP__PACK__FRM_DT: {
        fsm__stat_period_rx(p_cfg);
        uint32_t pos = nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_POS);
        uint32_t sz = nv_ftp__le32_get(s->p_pack, NV_FTP__OFF_DT_SZ);
        if (nv_ftp__map__item__pre_ack(p_cfg, pos, NULL, NULL) != NVR_OK)
            break;
        if (nv_ftp__file__write(p_cfg, pos, s->p_pack + NV_FTP__OFF_DT_DATA, sz) != NVR_OK) {
            fsm__fail(p_cfg, s, NV_FTP__TASK__STATE__ABORT);
            break;
        }
        nv_ftp__map__item__ack(p_cfg, pos, NULL, NULL);
        nv_ftp__pack__send__frm_ack(p_cfg, pos);
        break;
    }
    case NV_FTP__PACK__DONE: s->is_done = (uint8_t)fsm__finish_receive(p_cfg, s); break;
    default: NV_LOG__COND_FALSE(p_cfg->log_ctx, pack type expected); break;
    }
}

/* Creates the callee's task from a request. A master callee's first frame
 * sets when the FSM acts next, so that it fills its window (or resends a
 * lost first frame) without waiting for the peer. */
static nvr fsm__callee_create(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack, uint32_t type, uint32_t* p_next)
{
    nv_ftp__transfer_cfg_t tc;
    nv_ftp__transfer_cfg__get(p_pack, &tc);
    nvr rc = nv_ftp__task__create(p_cfg, 0, (uint8_t)type, nv_ftp__le32_get(p_pack, NV_FTP__OFF_ID),
                                  p_pack[NV_FTP__OFF_RT_MODE], &tc, (const char*)p_pack + NV_FTP__OFF_RT_NAME, "",
                                  nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_FILE_SZ),
                                  nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_FILE_CRC));
    if (rc != NVR_OK)
        return rc;
    if (type == NV_FTP__TASK__TYPE__RAS)
        nv_ftp__pack__send__frm_dt__as_master(p_cfg, p_next);
    else if (type == NV_FTP__TASK__TYPE__WAS)
        nv_ftp__pack__send__frm_rqst(p_cfg, p_next);
    return NVR_OK;
}

nvr nv_ftp__fsm(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack, uint32_t* p_tm_next_action)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    nvr rc = NV_SEMAPHORE_WAIT(&p_cfg->sem_task, FSM_LOCK_WAIT);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, NV_SEMAPHORE_WAIT( &p_cfg->sem_task, 1000 ));
        return rc;
    }
    fsm_step_t s;
    memset(&s, 0, sizeof s);
    s.p_pack = p_pack;
    s.next = p_cfg->transfer_tm_wait_ack;
    rc = NVR_OK;
    if (p_pack != NULL) {
        s.type = nv_ftp__le16_get(p_pack, NV_FTP__OFF_TYPE);
        const char* p_reason = fsm__check_pack(p_cfg, p_pack);
        if (p_reason != NULL) {
            nv_ftp__pack__print(p_cfg, NV_LOG_ERROR, p_pack, p_reason);
            rc = NVR_SKIPPED;
            goto out;
        }
        nv_ftp__pack__print(p_cfg, NV_LOG_DEBUG, p_pack, " Wrk.");
        if (p_cfg->p_task == NULL) {
            rc = fsm__callee_create(p_cfg, p_pack, s.type, &s.next);
            goto out;
        }
    } else if (p_cfg->p_task == NULL) {
        rc = NVR_ERROR;
        goto out;
    }
    {
        nv_ftp__task_t* t = p_cfg->p_task;
        uint8_t is_in = nv_ftp__task__is_direction_in(t);
        uint8_t is_master = t->type == NV_FTP__TASK__TYPE__RAM || t->type == NV_FTP__TASK__TYPE__WAM
                                ? t->as_caller
                                : (uint8_t)!t->as_caller;
        if (is_in && is_master)
            role__master_receiver(p_cfg, &s);
        else if (is_in)
            role__slave_receiver(p_cfg, &s);
        else if (is_master)
            role__master_sender(p_cfg, &s);
        else
            role__slave_sender(p_cfg, &s);
        nv_ftp__stat__print(p_cfg, NV_LOG_PING, "Action.");
    }
out:;
    const nv_ftp__task_t* p_ended = s.need_terminate ? p_cfg->p_task : NULL;
    nv_semaphore_post(&p_cfg->sem_task, 1);
    /* An ignored pack leaves the next action where it was: a stale pack
     * must not put off a master's resends until the inactivity limit. */
    if (p_tm_next_action && rc != NVR_SKIPPED)
        *p_tm_next_action = s.next;
    if (p_ended != NULL) {
        if (p_tm_next_action)
            *p_tm_next_action = p_cfg->transfer_tm_wait_ack;
        nv_ftp__task__terminate__task(p_cfg, p_ended, (uint8_t)!s.is_done);
    }
    return rc;
}
