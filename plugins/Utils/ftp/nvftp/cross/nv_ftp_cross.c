/* The engine: pack builders, the task's life (creation, confirmation,
 * termination), the statistics and the parser and FSM threads. */
#include <stdio.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/str/nv_str.h"
#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

/* Creation as caller and termination take sem_task with these limits and give up when the wait
   fails. The failure logs further down spell the numbers out, so they change together with these. */
#define TASK_LOCK_WAIT 1000u
#define TASK_TERMINATE_WAIT 7000u

/* ---- builders (the caller holds sem_task) ---- */

/* Clears the transmit buffer over what a pack of this instance can take. */
static uint8_t* pack__begin(nv_ftp__cfg_t* p_cfg, uint32_t type, uint32_t transfer_id)
{
    /* There is one transmit buffer for all packs, so each call destroys the pack built before it.
       Clearing makes fields that a builder does not set go out as 0 instead of carrying bytes of
       an earlier pack. The length is capped at sz_pack_max, the largest pack this instance may
       send. */
    uint32_t sz_clear = p_cfg->transfer_cfg.frm_sz + NV_FTP__PACK_OVERHEAD;
    if (sz_clear > p_cfg->sz_pack_max)
        sz_clear = p_cfg->sz_pack_max;
    memset(p_cfg->p_pack_tx, 0, sz_clear);
    nv_ftp__le16_put(p_cfg->p_pack_tx, NV_FTP__OFF_TYPE, (uint16_t)type);
    nv_ftp__le32_put(p_cfg->p_pack_tx, NV_FTP__OFF_ID, transfer_id);
    return p_cfg->p_pack_tx;
}

/* Common precondition of the builders that speak for the current task.
   nv_ftp__pack__send__frm_abort does not use it, because a refusal is sent when no task exists. */
static nvr pack__task_check(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_pack_tx != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task != NULL, NVR_ERROR);
    return NVR_OK;
}

/* Serves both the first request and its repeats, so it can be called at any time while the
   confirmation is awaited. A call that comes too early sends nothing and reports the time left.
   When the attempts are used up it sets p_need_terminate and returns NVR_TIMEOUT, and ending the
   task is left to the caller. Both output pointers may be NULL. */
nvr nv_ftp__pack__send__rt(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action, uint8_t* p_need_terminate)
{
    nvr rc = pack__task_check(p_cfg);
    if (rc != NVR_OK)
        return rc;
    nv_ftp__task_t* t = p_cfg->p_task;
    uint32_t now = nv_ftp__tick(p_cfg);
    /* The count is compared before it is raised, so a configured 3 allows four sends in all: the
       first and three repeats. */
    if (t->cnt_request > p_cfg->cnt_request) {
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "Task. Transfer request attempts exceeded. Cnt: %u.", t->cnt_request);
        if (p_need_terminate)
            *p_need_terminate = 1;
        return NVR_TIMEOUT;
    }
    if (t->cnt_request) {
        /* With a wait of 500 and 200 elapsed, 300 is reported as the time until the next action. */
        uint32_t elapsed = now - t->tm_request;
        if (elapsed < p_cfg->transfer_tm_wait_ack) {
            uint32_t left = p_cfg->transfer_tm_wait_ack - elapsed;
            if (p_tm_next_action)
                *p_tm_next_action = left;
            nv_log(p_cfg->log_ctx, NV_LOG_DEBUG,
                   "Task. Will repeat transfer request send after tm: %u if still not receive confirm.", left);
            return NVR_OK;
        }
        /* The low 16 bits of the tick become the high half of the id, and the low half stays 0 for
           the peer to fill. A tick of 0x00012345 gives 0x23450000; a tick of 0x00030000 would give
           0 and is replaced. The new id also means that a late confirmation of an earlier request
           no longer matches in nv_ftp__task__on_confirm. */
        uint32_t id = now << 16;
        /* An id of 0 is refused by every peer. */
        t->transfer_id = id ? id : (1u << 16);
        nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Task. Transfer id updated on transfer request send repeat. Id: 0x%x.",
               t->transfer_id);
    }
    /* Counted before the send, so an attempt that fails on the pipe is used up as well and a dead
       pipe cannot keep the task waiting forever. */
    t->cnt_request += 1;
    /* The terminator is part of the name on the wire and of its declared size. The check below
       keeps the copy inside the transmit buffer. */
    uint32_t name_sz = (uint32_t)strlen(t->p_fn_remote) + 1u;
    NV_CHECK(p_cfg->log_ctx, NV_FTP__OFF_RT_NAME + name_sz <= p_cfg->sz_pack_max, NVR_ERROR);
    uint8_t* p = pack__begin(p_cfg, t->type, t->transfer_id);
    nv_ftp__transfer_cfg_t tc = t->transfer_cfg;
    tc.crc_calc_rate = p_cfg->transfer_cfg.crc_calc_rate;
    nv_ftp__transfer_cfg__put(p, &tc);
    nv_ftp__le32_put(p, NV_FTP__OFF_RT_FILE_SZ, t->file_sz);
    nv_ftp__le32_put(p, NV_FTP__OFF_RT_FILE_CRC, t->file_crc);
    p[NV_FTP__OFF_RT_MODE] = t->mode;
    nv_ftp__le32_put(p, NV_FTP__OFF_RT_NAME_SZ, name_sz);
    memcpy(p + NV_FTP__OFF_RT_NAME, t->p_fn_remote, name_sz);
    /* Uses the time read on entry, so the wait for the answer includes the time taken to build and
       write the pack. */
    t->tm_request = now;
    if (p_tm_next_action)
        *p_tm_next_action = p_cfg->transfer_tm_wait_ack;
    return nv_ftp__pack__send(p_cfg, p);
}

/* Confirms a request to the caller. A non-zero pending tells it that the CRC is still being
   computed, and the CRC field is then 0. nv_ftp__task__create sends such a confirmation first when
   it has to read an outgoing file, and a final one with pending 0 afterwards. */
nvr nv_ftp__pack__send__ct(nv_ftp__cfg_t* p_cfg, uint32_t pending)
{
    nvr rc = pack__task_check(p_cfg);
    if (rc != NVR_OK)
        return rc;
    nv_ftp__task_t* t = p_cfg->p_task;
    /* Relies on the confirmation types and the task types having the same order, the latter
       counted from 1. For WAM, task type 3, the result lies two after CTRAM, which is CTWAM. */
    uint8_t* p = pack__begin(p_cfg, NV_FTP__PACK__CTRAM + t->type - 1u, t->transfer_id);
    nv_ftp__transfer_cfg_t tc = t->transfer_cfg;
    /* The agreed rate in the task may be the peer's. What goes out is this side's own rate, from
       which the peer can estimate how long this side needs for a CRC. */
    tc.crc_calc_rate = p_cfg->transfer_cfg.crc_calc_rate;
    nv_ftp__transfer_cfg__put(p, &tc);
    nv_ftp__le32_put(p, NV_FTP__OFF_CT_PENDING, pending);
    nv_ftp__le32_put(p, NV_FTP__OFF_CT_FILE_SZ, t->file_sz);
    nv_ftp__le32_put(p, NV_FTP__OFF_CT_FILE_CRC, pending ? 0u : t->file_crc);
    return nv_ftp__pack__send(p_cfg, p);
}

/* Frame requests and acknowledgements have the same layout and differ only in the type, so both
   are built here. */
static nvr pack__send__pos(nv_ftp__cfg_t* p_cfg, uint32_t type, uint32_t file_position)
{
    nvr rc = pack__task_check(p_cfg);
    if (rc != NVR_OK)
        return rc;
    uint8_t* p = pack__begin(p_cfg, type, p_cfg->p_task->transfer_id);
    nv_ftp__le32_put(p, NV_FTP__OFF_POS, file_position);
    return nv_ftp__pack__send(p_cfg, p);
}

/* The master's next position from the map; when the map has none the
 * send is skipped (logged), which is not a failure. */
static int pack__master_position(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action, int level, const char* p_skipped,
                                 uint32_t* p_pos)
{
    /* Returns 1 when p_pos holds a position to send. The callers turn a 0 into NVR_OK, so having
       nothing to send at the moment does not look like a failed transfer. The time of the next
       action is passed through to the map, which may set it. */
    if (pack__task_check(p_cfg) != NVR_OK)
        return 0;
    if (nv_ftp__map__item__get(p_cfg, p_pos, p_tm_next_action) != NVR_OK) {
        nv_log(p_cfg->log_ctx, level, "%s", p_skipped);
        return 0;
    }
    return 1;
}

/* Used by the side that steers an incoming transfer: the map chooses the position and the peer
   answers with the data. */
nvr nv_ftp__pack__send__frm_rqst(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action)
{
    uint32_t pos = 0;
    if (!pack__master_position(p_cfg, p_tm_next_action, NV_LOG_PING, "Send request. Skipped by can`t get.", &pos))
        return NVR_OK;
    return pack__send__pos(p_cfg, NV_FTP__PACK__FRM_RQST, pos);
}

/* Builds and sends one data frame for either role; the callers have already checked the task. The
   transmit buffer is cleared first and the file is then read straight into it, so that order
   cannot be swapped. A failed read sends nothing. */
static nvr pack__send__dt(nv_ftp__cfg_t* p_cfg, uint32_t file_position)
{
    nv_ftp__task_t* t = p_cfg->p_task;
    /* Measures the pause from the end of the last data write to the start of this frame, leaving
       out the file read and the write that follow. */
    if (p_cfg->is_dt_prev)
        nv_stat__add(&p_cfg->stat[NV_FTP__STAT__BETWEEN_DT], nv_ftp__tick(p_cfg) - p_cfg->tm_dt_prev);
    uint8_t* p = pack__begin(p_cfg, NV_FTP__PACK__FRM_DT, t->transfer_id);
    uint32_t sz = t->transfer_cfg.frm_sz;
    if (NV_FTP__OFF_DT_DATA + sz > p_cfg->sz_pack_max)
        sz = p_cfg->sz_pack_max - NV_FTP__OFF_DT_DATA;
    /* Shortens the last frame. With a file of 1000 bytes, a frame size of 256 and position 960, 40
       bytes are read. The first comparison also protects the subtraction, which would wrap for a
       position past the end. */
    if (file_position < t->file_sz && t->file_sz - file_position < sz)
        sz = t->file_sz - file_position;
    uint32_t sz_read = 0;
    nvr rc = nv_ftp__file__read(p_cfg, file_position, p + NV_FTP__OFF_DT_DATA, sz, &sz_read);
    if (rc != NVR_OK)
        return rc;
    nv_ftp__le32_put(p, NV_FTP__OFF_POS, file_position);
    /* Declares what the read delivered, which may be less than what was asked for. The pack size
       and the CRC follow from this number. */
    nv_ftp__le32_put(p, NV_FTP__OFF_DT_SZ, sz_read);
    return nv_ftp__pack__send(p_cfg, p);
}

nvr nv_ftp__pack__send__frm_dt__as_master(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action)
{
    uint32_t pos = 0;
    if (!pack__master_position(p_cfg, p_tm_next_action, NV_LOG_DEBUG, "Send dt. Skipped by can`t get.", &pos))
        return NVR_OK;
    return pack__send__dt(p_cfg, pos);
}

/* Here the position comes from the caller and not from the map, so the task check that
   pack__master_position does for the master is made directly. */
nvr nv_ftp__pack__send__frm_dt__as_slave(nv_ftp__cfg_t* p_cfg, uint32_t file_position)
{
    nvr rc = pack__task_check(p_cfg);
    if (rc != NVR_OK)
        return rc;
    return pack__send__dt(p_cfg, file_position);
}

nvr nv_ftp__pack__send__frm_ack(nv_ftp__cfg_t* p_cfg, uint32_t file_position)
{
    return pack__send__pos(p_cfg, NV_FTP__PACK__FRM_ACK, file_position);
}

/* Closes a transfer with the CRC stored in the task, so that field must be final before the call. */
nvr nv_ftp__pack__send__frm_done(nv_ftp__cfg_t* p_cfg)
{
    nvr rc = pack__task_check(p_cfg);
    if (rc != NVR_OK)
        return rc;
    uint8_t* p = pack__begin(p_cfg, NV_FTP__PACK__DONE, p_cfg->p_task->transfer_id);
    nv_ftp__le32_put(p, NV_FTP__OFF_DONE_CRC, p_cfg->p_task->file_crc);
    return nv_ftp__pack__send(p_cfg, p);
}

/* The description with its terminator, cut to the frame size. */
static uint32_t dscr__put(nv_ftp__cfg_t* p_cfg, uint8_t* p_dst, const char* p_dscr)
{
    /* The text must fit the frame size of both the task and the instance, so the smaller one
       counts; a task value of 0 is taken as not set. With a frame size of 16 a text of 40
       characters is cut to 15 and the result is 16. A NULL text gives a single zero byte and the
       result 1. */
    uint32_t frm_sz = p_cfg->p_task ? p_cfg->p_task->transfer_cfg.frm_sz : p_cfg->transfer_cfg.frm_sz;
    if (frm_sz == 0 || frm_sz > p_cfg->transfer_cfg.frm_sz)
        frm_sz = p_cfg->transfer_cfg.frm_sz;
    uint32_t len = p_dscr ? (uint32_t)strlen(p_dscr) : 0u;
    if (len + 1u > frm_sz)
        len = frm_sz - 1u;
    if (len)
        memcpy(p_dst, p_dscr, len);
    p_dst[len] = 0;
    return len + 1u;
}

nvr nv_ftp__pack__send__frm_error(nv_ftp__cfg_t* p_cfg, const char* p_dscr)
{
    nvr rc = pack__task_check(p_cfg);
    if (rc != NVR_OK)
        return rc;
    uint8_t* p = pack__begin(p_cfg, NV_FTP__PACK__ERROR, p_cfg->p_task->transfer_id);
    nv_ftp__le32_put(p, NV_FTP__OFF_ERR_NVR, NVR_ERROR);
    /* dscr__put writes the text and returns its size including the terminator, so one statement
       fills both the body and its length field. */
    nv_ftp__le32_put(p, NV_FTP__OFF_ERR_DSCR_SZ, dscr__put(p_cfg, p + NV_FTP__OFF_ERR_DSCR, p_dscr));
    return nv_ftp__pack__send(p_cfg, p);
}

/* Takes the id as a parameter because it also answers requests that never became a task. It still
   needs sem_task, since it uses the shared transmit buffer. */
nvr nv_ftp__pack__send__frm_abort(nv_ftp__cfg_t* p_cfg, uint32_t transfer_id, const char* p_dscr)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_pack_tx != NULL, NVR_ERROR);
    uint8_t* p = pack__begin(p_cfg, NV_FTP__PACK__ABORT, transfer_id);
    nv_ftp__le32_put(p, NV_FTP__OFF_ABT_DSCR_SZ, dscr__put(p_cfg, p + NV_FTP__OFF_ABT_DSCR, p_dscr));
    return nv_ftp__pack__send(p_cfg, p);
}

/* ---- statistics ---- */

static const char* const g_stat_names[NV_FTP__STAT__QTY] = {
    "Stat. Pipe io. Wr rqst.", "Stat. Pipe io. Wr ack.",    "Stat. Pipe io. Wr dt.",
    "Stat. Pipe io. Period dt.", "Stat. Pipe io. Between dt(without wr).", "Stat. File io. Wr to queue.",
    "Stat. File io. Wr.",        "Stat. File io. Rd."};

/* Clearing is_dt_prev matters as much as clearing the series. Otherwise the first data frame of a
   new task would record the idle time since the previous task as a period. */
void nv_ftp__stat__reset(nv_ftp__cfg_t* p_cfg, const char* p_reason)
{
    for (int i = 0; i < NV_FTP__STAT__QTY; ++i)
        nv_stat__init(&p_cfg->stat[i]);
    p_cfg->is_dt_prev = 0;
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Stat. Pipe io. Inited. Reason: %s.", p_reason);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Stat. File io. Inited. Reason: %s.", p_reason);
}

void nv_ftp__stat__print(nv_ftp__cfg_t* p_cfg, int level, const char* p_reason)
{
    for (int i = 0; i < NV_FTP__STAT__QTY; ++i) {
        const nv_stat_t* s = &p_cfg->stat[i];
        int len = (int)strlen(g_stat_names[i]) - 1; /* without the closing dot */
        /* A series without samples has no minimum or average to show, so it gets its own line. */
        if (s->cnt == 0)
            nv_log(p_cfg->log_ctx, level, "%.*s. Empty.", len, g_stat_names[i]);
        else
            nv_log(p_cfg->log_ctx, level, "%.*s. Cnt/tm_min/tm_avg/tm_max/tm_sum: %u/%u/%u/%u/%u. Reason: %s", len,
                   g_stat_names[i], s->cnt, nv_stat__min(s), nv_stat__avg(s), s->max, s->sum, p_reason);
    }
}

/* ---- task ---- */

uint8_t nv_ftp__task__is_direction_in(const nv_ftp__task_t* p_task)
{
    /* A read brings the file to the caller, and a write brings it to the other side. So a caller
       of RAM receives, while the peer that serves the same RAM task sends. Only type and as_caller
       are used, which lets nv_ftp__task__create ask before a task exists. */
    uint8_t is_read = p_task->type == NV_FTP__TASK__TYPE__RAM || p_task->type == NV_FTP__TASK__TYPE__RAS;
    return p_task->as_caller ? is_read : (uint8_t)!is_read;
}

/* Does nothing without a task. The names are replaced by empty strings when NULL, so a task that
   is only partly set up can be printed too. */
void nv_ftp__task__print(nv_ftp__cfg_t* p_cfg, int level, const char* p_suffix)
{
    const nv_ftp__task_t* t = p_cfg->p_task;
    if (t == NULL)
        return;
    nv_log(p_cfg->log_ctx, level,
           "Task. Id: 0x%x. Type: %s. State: %s. As caller: %u. Mode: %s. Local/remote: '%s'/'%s'. File crc/sz: "
           "0x%x/%u. Frame sz/tm_gap/tm_wait_ack/qty/qty_resend: %u/%u/%u/%u/%u. Crc_calc rate: %u.%s",
           t->transfer_id, nv_ftp__task_type__name(t->type), nv_ftp__task_state__name(t->state), t->as_caller,
           nv_ftp__mode__name(t->mode), t->p_fn_local ? t->p_fn_local : "", t->p_fn_remote ? t->p_fn_remote : "",
           t->file_crc, t->file_sz, t->transfer_cfg.frm_sz, t->transfer_cfg.frm_tm_gap,
           t->transfer_cfg.frm_tm_wait_ack, t->transfer_cfg.frm_qty_at_once_max, t->transfer_cfg.frm_qty_resend_max,
           t->transfer_cfg.crc_calc_rate, p_suffix ? p_suffix : "");
}

/* Setting the state it already has is ignored, so repeated calls leave a single log line. The
   platform is not told here; the code that creates or ends the task does that itself. */
void nv_ftp__task__state__set(nv_ftp__cfg_t* p_cfg, uint8_t state)
{
    if (p_cfg->p_task == NULL || p_cfg->p_task->state == state)
        return;
    p_cfg->p_task->state = state;
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Task. State became: %s.", nv_ftp__task_state__name(state));
}

static uint32_t min_u32(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}
static uint32_t max_u32(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

/* Frees the task record and its names. */
static void task__free(nv_ftp__cfg_t* p_cfg)
{
    /* Does not close the file, so that must have happened before. The map is also released when
       only its table was allocated, which covers an initialisation that stopped halfway. p_task is
       cleared at the end, and from then on the rest of the engine sees no task. */
    nv_ftp__task_t* t = p_cfg->p_task;
    if (t == NULL)
        return;
    if (t->map.is_inited || t->map.p_tbl__frame_file)
        nv_ftp__map__deinit(p_cfg);
    nv_free(t->p_fn_local);
    nv_free(t->p_fn_remote);
    nv_free(t);
    p_cfg->p_task = NULL;
}

/* A NULL name is stored as an empty string, so once creation has succeeded both names of a task
   can be used without a test. */
static nvr str__dup(const char* p_src, char** pp_dst)
{
    return nv_str__dup(p_src ? p_src : "", pp_dst);
}

/* Creates the task for either role. A caller takes sem_task here, and each later exit of that
   branch releases it. For an incoming request the lock is neither taken nor released, so the code
   that handles the pack must hold it already. On failure the peer of an incoming request gets an
   abort. */
nvr nv_ftp__task__create(nv_ftp__cfg_t* p_cfg, uint8_t as_caller, uint8_t type, uint32_t transfer_id, uint8_t mode,
                         const nv_ftp__transfer_cfg_t* p_transfer_cfg, const char* p_fn_local,
                         const char* p_fn_remote, uint32_t file_sz, uint32_t file_crc)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_transfer_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, type >= NV_FTP__TASK__TYPE__RAM && type <= NV_FTP__TASK__TYPE__WAS, NVR_ERROR);
    /* The direction is needed for the arbiter and the size check, before there is a task record. A
       temporary one with just the two fields that decide the direction is enough. */
    nv_ftp__task_t probe;
    memset(&probe, 0, sizeof probe);
    probe.type = type;
    probe.as_caller = as_caller;
    uint8_t is_in = nv_ftp__task__is_direction_in(&probe);
    nv_log(p_cfg->log_ctx, NV_LOG_PING, "Task. Got creation request. Id: 0x%x. Direction is in: %u. p_fn_local: %s.",
           transfer_id, is_in, p_fn_local ? p_fn_local : "");

    if (as_caller) {
        nvr rc = NV_SEMAPHORE_WAIT(&p_cfg->sem_task, TASK_LOCK_WAIT);
        if (rc != NVR_OK) {
            NV_LOG__API_FAIL(p_cfg->log_ctx, rc, NV_SEMAPHORE_WAIT( &p_cfg->sem_task, 1000 ));
            return rc;
        }
    }
    /* Receives the arbiter's reason, which goes to the peer in the abort. It starts out empty so
       that the abort carries valid text even when the arbiter writes nothing. */
    char dscr[NV_FTP__PLATFORM__ARBITER_DSCR_SZ];
    dscr[0] = 0;
    nvr rc = nv_ftp__platform__ask_arbiter(p_cfg, as_caller, p_fn_local, p_fn_remote, is_in, dscr, sizeof dscr);
    if (rc != NVR_OK) {
        nv_log(p_cfg->log_ctx, NV_LOG_WARNING, "Task. Creation aborted by arbiter.");
        nv_ftp__pack__send__frm_abort(p_cfg, transfer_id, dscr);
        if (as_caller)
            nv_semaphore_post(&p_cfg->sem_task, 1);
        return NVR_ERROR;
    }
    /* An incoming file is refused above the size cap before anything is
     * allocated for it. */
    if (!as_caller && is_in && file_sz > p_cfg->sz_file_max) {
        /* As caller the size of an incoming file is not known yet at this point. It arrives with
           the confirmation, where nv_ftp__task__on_confirm makes the same check. */
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "Task. File is too large. Sz max/file: %u/%u.", p_cfg->sz_file_max,
               file_sz);
        nv_ftp__pack__send__frm_abort(p_cfg, transfer_id, "Task creation failed.");
        return NVR_ERROR;
    }

    nv_ftp__task_t* t = NULL;
    /* The record has to start out zeroed, because the failure path below looks at the file flag,
       the map and the names whatever step was reached. */
    rc = nv_mallocz((uint32_t)sizeof *t, (void**)&t);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_mallocz( sizeof( nv_ftp__task_t ), (void**)&p_task ));
        if (!as_caller)
            nv_ftp__pack__send__frm_abort(p_cfg, transfer_id, "Task creation failed.");
        else
            nv_semaphore_post(&p_cfg->sem_task, 1);
        return rc;
    }
    /* Set this early because the file, map and pack functions called below get only p_cfg and find
       the task through it. */
    p_cfg->p_task = t;
    t->type = type;
    t->as_caller = as_caller;
    t->mode = mode;
    t->file_sz = file_sz;
    t->file_crc = file_crc;
    if (p_cfg->use_file_writer) {
        p_cfg->qty_pushed = 0;
        p_cfg->qty_writed = 0;
    }
    uint32_t now = nv_ftp__tick(p_cfg);
    if (as_caller) {
        /* Only the high half is used, as in nv_ftp__pack__send__rt, and an id of 0 is avoided in
           the same way. */
        t->transfer_id = now << 16;
        if (t->transfer_id == 0)
            t->transfer_id = 1u << 16;
        t->transfer_cfg = p_cfg->transfer_cfg;
    } else {
        /* Fills the low half left free by the caller. A request with 0x23450000 at a tick ending
           in 0x0777 becomes 0x23450777, and the caller recognises its own high half in the answer. */
        t->transfer_id = transfer_id + (now & 0xFFFFu);
        const nv_ftp__transfer_cfg_t* own = &p_cfg->transfer_cfg;
        /* The terms are settled so that both sides can keep them: frame size and frames at once
           take the smaller value, repeats and times the larger. 1024 against 512 gives frames of
           512, and waits of 200 against 500 give 500. nv_ftp__task__on_confirm tests the same
           directions, so a changed rule here would make callers refuse the answer. */
        t->transfer_cfg.frm_sz = min_u32(p_transfer_cfg->frm_sz, own->frm_sz);
        /* For an outgoing file the number of frames at once has a limit of its own in p_cfg.
           Taking the minimum still keeps the result within what the caller offered. */
        t->transfer_cfg.frm_qty_at_once_max =
            min_u32(p_transfer_cfg->frm_qty_at_once_max, is_in ? own->frm_qty_at_once_max : p_cfg->frm_qty_at_once_max__out);
        t->transfer_cfg.frm_qty_resend_max = max_u32(p_transfer_cfg->frm_qty_resend_max, own->frm_qty_resend_max);
        t->transfer_cfg.frm_tm_gap = max_u32(p_transfer_cfg->frm_tm_gap, own->frm_tm_gap);
        t->transfer_cfg.frm_tm_wait_ack = max_u32(p_transfer_cfg->frm_tm_wait_ack, own->frm_tm_wait_ack);
        t->transfer_cfg.crc_calc_rate = max_u32(p_transfer_cfg->crc_calc_rate, own->crc_calc_rate);
    }
    if (str__dup(p_fn_local, &t->p_fn_local) != NVR_OK || str__dup(p_fn_remote, &t->p_fn_remote) != NVR_OK)
        goto fail;

    /* The way the file is opened depends on direction and role. An incoming file is opened for
       writing. A caller that sends needs the CRC before its request goes out, since the request
       carries it. A peer that sends opens the file without the CRC, confirms with pending set, and
       only then computes the CRC, so the caller hears from it before that work is done. */
    if (is_in) {
        rc = nv_ftp__file__open_and_store_attributes(p_cfg, NV_FTP__FILE_OPEN__WRITE);
    } else if (as_caller) {
        rc = nv_ftp__file__open_and_store_attributes(p_cfg, NV_FTP__FILE_OPEN__READ__WITH_CRC_CALC);
    } else {
        rc = nv_ftp__file__open_and_store_attributes(p_cfg, NV_FTP__FILE_OPEN__READ__SKIP_CRC_CALC);
        if (rc == NVR_OK)
            rc = nv_ftp__pack__send__ct(p_cfg, 1);
        if (rc == NVR_OK)
            rc = nv_ftp__file__open_and_store_attributes(p_cfg, NV_FTP__FILE_OPEN__READ__ONLY_CRC_CALC);
    }
    if (rc != NVR_OK)
        goto fail;
    /* The serving side already knows the final terms and the file size. A caller does not, so its
       map is built in nv_ftp__task__on_confirm. */
    if (!as_caller && nv_ftp__map__init(p_cfg) != NVR_OK)
        goto fail;
    nv_ftp__task__state__set(p_cfg, as_caller ? NV_FTP__TASK__STATE__WAIT_CONFIRM : NV_FTP__TASK__STATE__IN_PROGRESS);
    nv_ftp__task__print(p_cfg, NV_LOG_TRACE, " Created.");
    nv_ftp__platform__task__on_state(p_cfg, t->state);
    if (as_caller) {
        /* The FSM thread reads the next action without the task lock. */
        uint32_t next = p_cfg->transfer_tm_wait_ack;
        /* cnt_request is still 0 in the new record, so this call sends at once and cannot end in
           the exceeded-attempts branch. That is why no terminate flag is passed. */
        rc = nv_ftp__pack__send__rt(p_cfg, &next, NULL);
        __atomic_store_n(&p_cfg->tm_fsm_next_action, next, __ATOMIC_RELAXED);
    } else
        rc = nv_ftp__pack__send__ct(p_cfg, 0);
    /* Done after the first packs and the file opening, so whatever they recorded stays out of the
       transfer's figures. */
    nv_ftp__stat__reset(p_cfg, "Task create");
    if (as_caller)
        nv_semaphore_post(&p_cfg->sem_task, 1);
    /* A lost request or confirmation is made good by the repeats and the
     * inactivity limit. */
    (void)rc;
    return NVR_OK;

fail:
    /* The order matters: the file is closed before it is deleted, and the record is freed last
       because it holds the name. Only an incoming file is deleted; an outgoing one is the user's
       source. Whatever step failed, the result is NVR_ERROR. */
    if (t->is_file_open)
        nv_ftp__file__close(p_cfg);
    if (is_in)
        nv_ftp__platform__file__delete(p_cfg, t->p_fn_local);
    task__free(p_cfg);
    if (!as_caller)
        nv_ftp__pack__send__frm_abort(p_cfg, transfer_id, "Task creation failed.");
    else
        nv_semaphore_post(&p_cfg->sem_task, 1);
    return NVR_ERROR;
}

/* The zeroed terms only satisfy the NULL check, as a caller starts from the instance's own
   configuration. The id is made during creation, and the size and CRC come from opening the file
   or from the confirmation. */
nvr nv_ftp__task__create__as_caller(nv_ftp__cfg_t* p_cfg, uint8_t type, uint8_t mode, const char* p_fn_local,
                                    const char* p_fn_remote)
{
    nv_ftp__transfer_cfg_t zero;
    memset(&zero, 0, sizeof zero);
    return nv_ftp__task__create(p_cfg, 1, type, 0, mode, &zero, p_fn_local, p_fn_remote, 0, 0);
}

/* Takes over the terms the peer settled on, provided they fit what this side asked for. Every
   check comes before the first change, so a refused confirmation leaves the task as it was. The
   caller must hold sem_task. */
nvr nv_ftp__task__on_confirm(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack)
{
    nv_ftp__task_t* t = p_cfg->p_task;
    NV_CHECK(p_cfg->log_ctx, t != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, t->as_caller, NVR_ERROR);
    uint32_t id = nv_ftp__le32_get(p_pack, NV_FTP__OFF_ID);
    /* Only the high half is compared, since the peer filled the low one: 0x23450777 matches a
       stored 0x23450000. The full id is stored on acceptance, so a second confirmation with a
       non-zero low half fails here. */
    NV_CHECK(p_cfg->log_ctx, ( id & 0xFFFF0000u ) == t->transfer_id, NVR_ERROR);
    nv_ftp__transfer_cfg_t offered;
    nv_ftp__transfer_cfg__get(p_pack, &offered);
    const nv_ftp__transfer_cfg_t* own = &t->transfer_cfg;
    /* The peer may make frames smaller and fewer, and repeats and waits larger, but not the
       reverse. A frame size or frame count of 0 is refused separately, because it would pass the
       comparison and yet allow no progress. */
    NV_CHECK(p_cfg->log_ctx, own->frm_sz >= offered.frm_sz, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, offered.frm_sz, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, own->frm_qty_at_once_max >= offered.frm_qty_at_once_max, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, offered.frm_qty_at_once_max, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, own->frm_qty_resend_max <= offered.frm_qty_resend_max, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, own->frm_tm_gap <= offered.frm_tm_gap, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, own->frm_tm_wait_ack <= offered.frm_tm_wait_ack, NVR_ERROR);
    uint8_t is_read = t->type == NV_FTP__TASK__TYPE__RAM || t->type == NV_FTP__TASK__TYPE__RAS;
    uint32_t file_sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CT_FILE_SZ);
    /* An incoming file is refused above the size cap before anything is
     * allocated for it. */
    if (is_read && file_sz > p_cfg->sz_file_max) {
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "Task. File is too large. Sz max/file: %u/%u.", p_cfg->sz_file_max,
               file_sz);
        return NVR_ERROR;
    }
    nv_ftp__task__print(p_cfg, NV_LOG_PING, " Before update.");
    t->transfer_id = id;
    t->transfer_cfg = offered;
    nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__IN_PROGRESS);
    /* When reading, the peer owns the file and its size and CRC are authoritative. When writing,
       this side measured them itself and keeps its own values. */
    if (is_read) {
        t->file_sz = file_sz;
        t->file_crc = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CT_FILE_CRC);
    }
    /* The map gets only p_cfg, so the agreed terms and the file size must be in the task before
       this call. */
    nvr rc = nv_ftp__map__init(p_cfg);
    if (rc != NVR_OK)
        return rc;
    nv_ftp__task__print(p_cfg, NV_LOG_DEBUG, " Updated.");
    return NVR_OK;
}

/* Ends the task and releases all it holds; the caller must own sem_task. The state is made final
   first, because the platform notice and the decision to delete the file both depend on it.
   Without a task it returns NVR_EXIST and does nothing. */
nvr nv_ftp__task__terminate__internal(nv_ftp__cfg_t* p_cfg, uint8_t need_send_abort)
{
    nv_ftp__task_t* t = p_cfg->p_task;
    if (t == NULL)
        return NVR_EXIST;
    /* This replaces DONE as well, so ending a completed incoming transfer with need_send_abort set
       deletes its file further down. */
    if (need_send_abort && t->state != NV_FTP__TASK__STATE__ABORT)
        nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__ABORT);
    /* A task that is still waiting or running cannot count as finished, so it ends as ERROR. This
       is what later removes a half-received file. */
    if (t->state == NV_FTP__TASK__STATE__WAIT_CONFIRM || t->state == NV_FTP__TASK__STATE__IN_PROGRESS) {
        nv_log(p_cfg->log_ctx, NV_LOG_DEBUG,
               "nv_ftp__task__terminate__internal. Got task state: %s. Must be DONE, ABORT or ERROR. Change it to "
               "ERROR.",
               nv_ftp__task_state__name(t->state));
        nv_ftp__task__state__set(p_cfg, NV_FTP__TASK__STATE__ERROR);
    }
    nv_ftp__task__print(p_cfg, NV_LOG_PING, " Terminate. Try.");
    nv_ftp__stat__print(p_cfg, NV_LOG_DEBUG, "Terminate.");
    /* Sent while the record still exists, since the id and the frame size that limits the text are
       taken from it. */
    if (need_send_abort)
        nv_ftp__pack__send__frm_abort(p_cfg, t->transfer_id, "By task terminate.");
    nv_ftp__platform__task__on_state(p_cfg, t->state);
    nv_ftp__file__close(p_cfg);
    /* An incomplete incoming file is removed so that it cannot be mistaken for a whole one. The
       file has just been closed, and an outgoing file is never touched. A failed delete is logged
       and does not stop the termination. */
    if (t->state != NV_FTP__TASK__STATE__DONE && nv_ftp__task__is_direction_in(t)) {
        if (nv_ftp__platform__file__delete(p_cfg, t->p_fn_local) == NVR_OK)
            nv_log(p_cfg->log_ctx, NV_LOG_DEBUG,
                   "nv_ftp__task__terminate__internal. File: %s. Delete incoming due to transfer failed. Done.",
                   t->p_fn_local);
        else
            nv_log(p_cfg->log_ctx, NV_LOG_ERROR,
                   "nv_ftp__task__terminate__internal. File: %s. Delete incoming due to transfer failed. Failed.",
                   t->p_fn_local);
    }
    nv_ftp__map__deinit(p_cfg);
    nv_ftp__task__print(p_cfg, NV_LOG_TRACE, " Terminated.");
    /* From here t points to freed memory. The completion call gets only p_cfg and finds p_task
       already NULL. */
    task__free(p_cfg);
    nv_ftp__platform__task__complete(p_cfg);
    return NVR_OK;
}

/* Ends whichever task is current, while nv_ftp__task__terminate__task can be tied to one
   particular task. */
nvr nv_ftp__task__terminate(nv_ftp__cfg_t* p_cfg, uint8_t need_send_abort)
{
    return nv_ftp__task__terminate__task(p_cfg, NULL, need_send_abort);
}

/* p_task is only compared and never read through, so it may point to a task that has been freed. A
   NULL means the current task, whichever it is. The function takes sem_task itself, so code that
   holds the lock has to use the internal variant; here it would wait for a lock it owns. */
nvr nv_ftp__task__terminate__task(nv_ftp__cfg_t* p_cfg, const nv_ftp__task_t* p_task, uint8_t need_send_abort)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    nvr rc = NV_SEMAPHORE_WAIT(&p_cfg->sem_task, TASK_TERMINATE_WAIT);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, NV_SEMAPHORE_WAIT( &p_cfg->sem_task, 7000 ));
        return rc;
    }
    /* The task that asked to end may have ended already, and a new one
     * (another run) taken its place: that one lives on. */
    if (p_task != NULL && p_cfg->p_task != p_task) {
        nv_semaphore_post(&p_cfg->sem_task, 1);
        return NVR_EXIST;
    }
    if (p_cfg->p_task != NULL)
        nv_log(p_cfg->log_ctx, NV_LOG_PING,
               "nv_ftp__task__terminate. Id: 0x%x. Direction is in: %u. p_fn_local: %s. Try.",
               p_cfg->p_task->transfer_id, nv_ftp__task__is_direction_in(p_cfg->p_task),
               p_cfg->p_task->p_fn_local);
    rc = nv_ftp__task__terminate__internal(p_cfg, need_send_abort);
    nv_semaphore_post(&p_cfg->sem_task, 1);
    return rc;
}

/* The figure comes from the map, and the other statistics are not requested. sem_task is not taken
   here. */
nvr nv_ftp__task__get_percent_finished(nv_ftp__cfg_t* p_cfg, uint32_t* p_percent)
{
    NV_CHECK(NULL, p_cfg != NULL && p_percent != NULL, NVR_ERROR);
    return nv_ftp__map__stat__get(p_cfg, NULL, NULL, NULL, p_percent, NULL, NULL);
}

/* ---- threads ---- */

static void parser__reset(nv_ftp__cfg_t* p_cfg)
{
    /* Zeroing alone is not enough: sz_wait is the number of bytes the next read asks for, so it
       has to start at the size of a head. */
    memset(&p_cfg->parser, 0, sizeof p_cfg->parser);
    p_cfg->parser.sz_wait = NV_FTP__HEAD_SZ;
}

/* One round of receiving: reserve room, read, then handle every pack the bytes contain. Between
   rounds the parser state holds the partial pack, its length and the bytes still missing. The
   result is that of the read, which the thread uses to pace itself; parsing trouble is not
   reported through it. */
nvr nv_ftp__parser__pass(nv_ftp__cfg_t* p_cfg)
{
    nv_ftp__parser_t* ps = &p_cfg->parser;
    uint32_t now = nv_ftp__tick(p_cfg);
    /* Garbage is summed up and logged at most once per period, so a noisy line cannot flood the
       log. */
    if (p_cfg->garbage_cnt && now - p_cfg->tm_garbage_log_last >= p_cfg->tm_garbage_log_period) {
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "Parser. Got garbage. Sz: %u.", p_cfg->garbage_cnt);
        p_cfg->garbage_cnt = 0;
        p_cfg->tm_garbage_log_last = now;
    }
    uint8_t* p_region = NULL;
    uint32_t sz_region = 0;
    uint32_t wait = NV_FTP__PLATFORM__PIPE_WAIT;
    /* The kept bytes are named together with the new total, so the buffer can provide one
       continuous region for both. With 30 bytes kept and 70 missing it asks for 100, and the new
       bytes are read in behind the first 30. */
    nvr rc = nv_bip_buffer__reserve(&p_cfg->h_bip_buf, ps->p_pack, ps->sz_data, ps->sz_data + ps->sz_wait, &p_region,
                                    &sz_region, &wait);
    /* Without room nothing is read and the parser state stays as it is, so the next round tries
       again with the same partial pack. */
    if (rc != NVR_OK)
        return NVR_OK;
    ps->p_reserved = p_region;
    ps->sz_reserved = sz_region;
    ps->p_pack = p_region;
    uint32_t got = 0;
    const nvr rc_read =
        nv_ftp__platform__pipe__read(p_cfg, p_region + ps->sz_data, ps->sz_wait, &got, NV_FTP__PLATFORM__PIPE_WAIT);
    /* A failed read counts as no new bytes. If a partial pack is being kept the parser still runs,
       which is what lets it expire. */
    if (rc_read != NVR_OK)
        got = 0;
    if (got == 0 && ps->sz_data == 0)
        return rc_read;
    uint8_t* p = p_region;
    uint32_t n = ps->sz_data + got;
    while (n > 0) {
        uint8_t* p_pack = NULL;
        uint32_t sz_pack = 0;
        uint8_t is_ready = 0;
        uint32_t sz_remain = 0;
        uint32_t sz_wait = 0;
        if (nv_ftp__parser(p_cfg, p, n, &p_pack, &sz_pack, &is_ready, &sz_remain, &sz_wait) != NVR_OK)
            break;
        if (!is_ready) {
            /* The partial pack becomes the start of the next round's data, and anything in front
               of it is dropped. When the parser found nothing, p_pack is NULL and no bytes are
               kept. */
            ps->p_pack = p_pack;
            ps->sz_data = p_pack ? sz_remain : 0;
            ps->sz_wait = sz_wait;
            return rc_read;
        }
        uint8_t* p_next = p_pack + sz_pack;
        uint8_t* p_rest = NULL;
        /* Hands the finished pack over to the reading side of the buffer. p_rest reports where the
           part that stays reserved begins. */
        if (nv_bip_buffer__fix(&p_cfg->h_bip_buf, p_pack, sz_pack, &p_rest, NULL) != NVR_OK)
            break;
        /* The buffer starts what it keeps reserved at an aligned place, which
         * may lie a few bytes past this pack's end: the bytes not parsed yet
         * move into the reservation, or the next pack would be refused. */
        if (sz_remain > 0 && p_rest > p_next) {
            uint8_t* p_moved = NULL;
            uint32_t sz_moved = 0;
            uint32_t wait_move = NV_FTP__PLATFORM__PIPE_WAIT;
            if (nv_bip_buffer__reserve(&p_cfg->h_bip_buf, p_next, sz_remain, sz_remain, &p_moved, &sz_moved,
                                       &wait_move) != NVR_OK)
                break;
            ps->p_reserved = p_moved;
            ps->sz_reserved = sz_moved;
            p_next = p_moved;
        }
        /* In this mode the parser's caller also handles the pack, so it is taken out again right
           after it was put in, without waiting. The pack is released only after nv_ftp__fsm
           returns, because p_item points into the buffer. */
        if (p_cfg->fsm_in_parser) {
            uint32_t next = __atomic_load_n(&p_cfg->tm_fsm_next_action, __ATOMIC_RELAXED);
            uint8_t* p_item = NULL;
            uint32_t sz_item = 0;
            if (nv_bip_buffer__peek(&p_cfg->h_bip_buf, &p_item, &sz_item, 0) == NVR_OK) {
                nv_ftp__fsm(p_cfg, p_item, &next);
                nv_bip_buffer__unfix(&p_cfg->h_bip_buf);
            }
            __atomic_store_n(&p_cfg->tm_fsm_next_action, next, __ATOMIC_RELAXED);
        }
        p = p_next;
        n = sz_remain;
    }
    /* Reached when all bytes were used up or a buffer step failed. In both cases nothing is
       carried over and the next round begins with a new head. */
    ps->p_pack = NULL;
    ps->sz_data = 0;
    ps->sz_wait = NV_FTP__HEAD_SZ;
    return rc_read;
}

/* Runs receive rounds until it is told to stop. While the pipe is not connected it sleeps between
   checks, so the loop does not spin. */
static void thread_func__parser(nv_thread_t* p_th, void* p_user)
{
    nv_ftp__cfg_t* p_cfg = (nv_ftp__cfg_t*)p_user;
    while (nv_thread_is_running(p_th)) {
        if (!nv_ftp__platform__pipe__is_connected(p_cfg)) {
            nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "thread_func__parser. Pipe is not connected. Wait for connection.");
            nv_thread_sleep(p_th, 100);
            continue;
        }
        const nvr rc = nv_ftp__parser__pass(p_cfg);
        /* A pipe that fails at once (its device closed or gone) would be
         * read again and again without a pause, a core kept busy until
         * the unit is released: a failed read waits the read's own time
         * before the next, and a stop ends the wait. */
        if (rc != NVR_OK && rc != NVR_TIMEOUT) {
            nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "thread_func__parser. Pipe read failed. Wait %u ms.",
                   NV_FTP__PLATFORM__PIPE_WAIT);
            nv_thread_sleep(p_th, NV_FTP__PLATFORM__PIPE_WAIT);
        }
    }
}

/* Waits for the next pack, but no longer than until the next timed action is due. A pack is passed
   to nv_ftp__fsm as it arrives, and an expired wait calls it with NULL so that timed work gets
   done. */
static void thread_func__fsm(nv_thread_t* p_th, void* p_user)
{
    nv_ftp__cfg_t* p_cfg = (nv_ftp__cfg_t*)p_user;
    while (nv_thread_is_running(p_th)) {
        if (!nv_ftp__platform__pipe__is_connected(p_cfg)) {
            nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "thread_func__fsm. Pipe is not connected. Wait for connection.");
            nv_thread_sleep(p_th, 100);
            continue;
        }
        uint32_t next = __atomic_load_n(&p_cfg->tm_fsm_next_action, __ATOMIC_RELAXED);
        /* The cap makes the thread look at tm_fsm_next_action again in time, since creating a task
           may bring the next action forward while it waits. */
        uint32_t wait = next < p_cfg->tm_fsm_wait_max ? next : p_cfg->tm_fsm_wait_max;
        uint32_t tm_wait_start = nv_ftp__tick(p_cfg);
        uint8_t* p_item = NULL;
        uint32_t sz_item = 0;
        nvr rc = nv_bip_buffer__peek(&p_cfg->h_bip_buf, &p_item, &sz_item, wait);
        if (rc == NVR_OK) {
            /* A skipped pack keeps the time the next action was due. */
            if (nv_ftp__fsm(p_cfg, p_item, &next) == NVR_SKIPPED) {
                /* With an action due in 500 and 120 spent waiting, 380 remain. Without this, a
                   stream of skipped packs would push the action back again and again. Once more
                   time has passed than was left, the action is due at once. */
                uint32_t spent = nv_ftp__tick(p_cfg) - tm_wait_start;
                next = spent < next ? next - spent : 0;
            }
            nv_bip_buffer__unfix(&p_cfg->h_bip_buf);
        } else {
            /* Passes in the time really waited. With an action due in 800 and a cap of 200 the
               call gets 200, and whatever it leaves in next sets the following wait. */
            next = wait;
            /* The wait may have ended because of a stop, and then no further timed action should
               be started. */
            if (!nv_thread_is_running(p_th))
                break;
            nv_ftp__fsm(p_cfg, NULL, &next);
        }
        __atomic_store_n(&p_cfg->tm_fsm_next_action, next, __ATOMIC_RELAXED);
    }
}

/* Begins from an empty buffer and a reset parser, which has to happen before any thread runs
   because neither step takes a lock here. A second start without a stop in between is refused with
   NVR_EXIST. */
nvr nv_ftp__threads__start(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_pack_tx != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, !__atomic_load_n(&p_cfg->is_threads_running, __ATOMIC_ACQUIRE), NVR_EXIST);
    /* A new binding starts without bytes or packs of the last one. */
    nv_bip_buffer__clear(&p_cfg->h_bip_buf);
    parser__reset(p_cfg);
    p_cfg->garbage_cnt = 0;
    nv_bip_buffer__start(&p_cfg->h_bip_buf);
    nvr rc = NVR_OK;
    if (p_cfg->use_file_writer) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, !p_cfg->use_file_writer);
        return NVR_NOT_SUP;
    }
    /* Packs have one consumer: either this thread or, with fsm_in_parser set, the parser's own
       round. */
    if (!p_cfg->fsm_in_parser) {
        rc = nv_thread_create("FTP_THREAD__FSM", thread_func__fsm, p_cfg, &p_cfg->h_thread__fsm, NV_TH_STACK_NORMAL,
                              NV_TH_PRIORITY_DEFAULT);
        if (rc != NVR_OK) {
            NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_thread_create( "FTP_THREAD__FSM", thread_func__fsm, p_cfg, &p_cfg->h_thread__fsm, NV_TH_STACK_NORMAL, NV_TH_PRIORITY_DEFAULT ));
            return rc;
        }
    }
    rc = nv_thread_create("FTP_THREAD__PARSER", thread_func__parser, p_cfg, &p_cfg->h_thread__parser,
                          NV_TH_STACK_NORMAL, NV_TH_PRIORITY_DEFAULT);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_thread_create( "FTP_THREAD__PARSER", thread_func__parser, p_cfg, &p_cfg->h_thread__parser, NV_TH_STACK_NORMAL, NV_TH_PRIORITY_DEFAULT ));
        /* The buffer is stopped before the FSM thread is ended, in the same order as in
           nv_ftp__threads__stop, because that thread may be waiting on the buffer. */
        nv_bip_buffer__stop(&p_cfg->h_bip_buf);
        nv_thread_term(&p_cfg->h_thread__fsm, 1);
        return rc;
    }
    /* Set only when everything is running, so a failed start can be repeated. The release store
       pairs with the acquire load at the top of this function. */
    __atomic_store_n(&p_cfg->is_threads_running, 1, __ATOMIC_RELEASE);
    return NVR_OK;
}

/* Stops the buffer first, then the thread that fills it, then the one that empties it. Each part
   is tested before it is touched, so the call also works when only some of the threads were
   created. */
nvr nv_ftp__threads__stop(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Terminate threads. Try.");
    if (p_cfg->h_bip_buf.p_buf != NULL)
        nv_bip_buffer__stop(&p_cfg->h_bip_buf);
    if (p_cfg->h_thread__file_writer.h_thread != NULL) {
        nv_thread_term(&p_cfg->h_thread__file_writer, 1);
        nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Terminate threads. h_thread__file_writer terminated.");
    }
    if (p_cfg->h_thread__parser.h_thread != NULL) {
        nv_thread_term(&p_cfg->h_thread__parser, 1);
        nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Terminate threads. h_thread__parser terminated.");
    }
    if (p_cfg->h_thread__fsm.h_thread != NULL) {
        nv_thread_term(&p_cfg->h_thread__fsm, 1);
        nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Terminate threads. h_thread__fsm terminated.");
    }
    /* Cleared last, so that a new start is refused until the old threads are gone. */
    __atomic_store_n(&p_cfg->is_threads_running, 0, __ATOMIC_RELEASE);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "Terminate threads. Called.");
    return NVR_OK;
}
