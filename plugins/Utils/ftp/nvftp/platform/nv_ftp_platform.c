/*
 * Gives the transfer engine a file held in memory, a host port as its pipe, and a blocking run on
 * top of its tasks. Init fills in the settings and creates the buffers, CRC contexts and
 * semaphores that deinit releases. A run creates a task and sleeps on a semaphore; state changes
 * leave the outcome in run_result and the completion call wakes the run. File calls work on one
 * buffer in platform_specific, and is_file_buff_owned decides whether it may be freed here. Tasks
 * started by the peer get their file from p_callee and hand a received one back to it.
 */
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_host.h"

/* Guards file calls that need a current task. The first check logs with a null context because
   p_cfg cannot be read before it has passed. */
#define PLATFORM_CHECK(p_cfg)                                                     \
    do {                                                                          \
        NV_CHECK(NULL, (p_cfg) != NULL, NVR_ERROR);                               \
        NV_CHECK((p_cfg)->log_ctx, (p_cfg)->p_task != NULL, NVR_ERROR);            \
    } while (0)

/* Overwrites the transfer settings whatever they held, so changes to them must follow init. Only
   tm_fsm_wait_max, p_port and p_flow keep a value set beforehand. */
static void platform__defaults(nv_ftp__cfg_t* p_cfg)
{
    p_cfg->transfer_cfg.frm_sz = 16000;
    p_cfg->transfer_cfg.frm_qty_at_once_max = 20;
    p_cfg->transfer_cfg.frm_qty_resend_max = 1;
    p_cfg->transfer_cfg.frm_tm_gap = 0;
    p_cfg->transfer_cfg.frm_tm_wait_ack = 0;
    p_cfg->transfer_cfg.crc_calc_rate = 0xFFFFFFFFu;
    p_cfg->transfer_tm_wait_ack = 10000;
    p_cfg->cnt_request = 7;
    p_cfg->frm_qty_at_once_max__out = 20;
    p_cfg->sz_pack_min = 16;
    p_cfg->sz_pack_max = 16057;
    p_cfg->tm_fsm_next_action = 10000;
    p_cfg->tm_pack_receive_threshold = 1000;
    p_cfg->tm_garbage_log_period = 1000;
    p_cfg->use_file_writer = 0;
    p_cfg->fsm_in_parser = 0;
    p_cfg->rqst_after_write = 0;
    p_cfg->sz_file_max = NV_FTP__SZ_FILE_MAX_DEFAULT;
    /* Zero counts as not set and becomes an endless wait. */
    if (p_cfg->tm_fsm_wait_max == 0)
        p_cfg->tm_fsm_wait_max = NV_WAIT_INFINITE;
    p_cfg->p_task = NULL;
    p_cfg->parser.sz_wait = NV_FTP__HEAD_SZ;
    /* A buffer attached before init is forgotten here, so a file to send has to be attached
       afterwards. */
    p_cfg->platform_specific.p_file_buff = NULL;
    p_cfg->platform_specific.sz_file_buff = 0;
    p_cfg->platform_specific.sz_file_data = 0;
    p_cfg->platform_specific.is_file_buff_owned = 0;
    /* Tables already in the config win over the host's. If the host is not bound either, p_port
       stays null: pipe reads then time out and pipe writes fail. */
    if (p_cfg->platform_specific.p_port == NULL)
        p_cfg->platform_specific.p_port = nv_ftp__host()->p_port;
    if (p_cfg->platform_specific.p_flow == NULL)
        p_cfg->platform_specific.p_flow = nv_ftp__host()->p_flow;
}

/* On failure the half-built config goes to deinit and the code of the failed step is returned, not
   that of deinit. Deinit tests handles for null and the defaults do not clear them, so the
   structure must arrive zeroed. */
#define INIT_STEP(call)                                   \
    do {                                                  \
        nvr rc_ = (call);                                 \
        if (rc_ != NVR_OK) {                              \
            NV_LOG__API_FAIL(p_cfg->log_ctx, rc_, call);  \
            nv_ftp_platform__deinit(p_cfg);               \
            return rc_;                                   \
        }                                                 \
    } while (0)

nvr nv_ftp_platform__init(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    /* Comes first because the packet buffer and the ring below take their sizes from these values. */
    platform__defaults(p_cfg);
    nv_log(p_cfg->log_ctx, NV_LOG_TRACE,
           "Config. Frm. Sz: %u. Qty_at_once_max: %u. Qty_resend_max: %u. Tm_gap: %u. Tm_wait_ack: %u. "
           "Crc_calc_rate: %u. Transfer. Tm_wait_ack: %u. Cnt_request: %u. Sz_pack min/max: %u/%u. "
           "Tm_pack_receive_threshold: %u. Use_file_writer: %u.",
           p_cfg->transfer_cfg.frm_sz, p_cfg->transfer_cfg.frm_qty_at_once_max,
           p_cfg->transfer_cfg.frm_qty_resend_max, p_cfg->transfer_cfg.frm_tm_gap, p_cfg->transfer_cfg.frm_tm_wait_ack,
           p_cfg->transfer_cfg.crc_calc_rate, p_cfg->transfer_tm_wait_ack, p_cfg->cnt_request, p_cfg->sz_pack_min,
           p_cfg->sz_pack_max, p_cfg->tm_pack_receive_threshold, p_cfg->use_file_writer);
    INIT_STEP(nv_mallocz( p_cfg->sz_pack_max, (void**)&p_cfg->p_pack_tx ));
    INIT_STEP(nv_bip_buffer__init( &p_cfg->h_bip_buf, p_cfg->transfer_cfg.frm_qty_at_once_max, p_cfg->sz_pack_min, p_cfg->sz_pack_max, 1, 1, 0, 0, p_cfg->log_ctx ));
    /* The polynomial and start value are those of the common CRC-32. The parameters match those in
       nv_ftp__platform__file__crc; change them together, and only along with the peer. */
    INIT_STEP(nv_crc__init( &p_cfg->crc_tx, 32, 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 1 ));
    INIT_STEP(nv_crc__init( &p_cfg->crc_rx, 32, 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 1 ));
    /* Starts at 1, which stands for no run in progress: a run takes it on entry and then waits for
       it again as the sign of completion. */
    INIT_STEP(nv_semaphore_create( 1, &p_cfg->platform_specific.sem__task__wait_complete ));
    INIT_STEP(nv_semaphore_create( 1, &p_cfg->sem_task ));
    nv_semaphore_stat_info_enable(&p_cfg->sem_task, 1);
    return NVR_OK;
}

/* The order matters: threads stop first so that they no longer use the buffers, the task is
   terminated while its semaphores still exist, and only then are memory and semaphores released.
   It also cleans up after an init that stopped halfway. */
nvr nv_ftp_platform__deinit(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    if (p_cfg->is_threads_running)
        nv_ftp__threads__stop(p_cfg);
    /* A null sem_task handle means init did not get as far as creating it, so there is nothing to
       terminate a task with. */
    if (p_cfg->p_task != NULL && p_cfg->sem_task.h != NULL)
        nv_ftp__task__terminate(p_cfg, 0);
    nv_free(p_cfg->p_pack_tx);
    p_cfg->p_pack_tx = NULL;
    if (p_cfg->h_bip_buf.p_buf != NULL)
        nv_bip_buffer__deinit(&p_cfg->h_bip_buf);
    nv_crc__deinit(&p_cfg->crc_tx);
    nv_crc__deinit(&p_cfg->crc_rx);
    if (p_cfg->platform_specific.sem__task__wait_complete.h != NULL)
        nv_semaphore_destroy(&p_cfg->platform_specific.sem__task__wait_complete);
    if (p_cfg->sem_task.h != NULL)
        nv_semaphore_destroy(&p_cfg->sem_task);
    return NVR_OK;
}

/* A missing flow table or callback counts as not terminated, so such a run cannot be cancelled
   from the host. */
static int run__is_terminated(nv_ftp__cfg_t* p_cfg)
{
    const rt_flow_api_t* p_flow = p_cfg->platform_specific.p_flow;
    return p_flow != NULL && p_flow->is_terminated != NULL && p_flow->is_terminated(p_cfg->platform_specific.flow_ctx);
}

/* Blocks until the task has ended. The first wait claims the semaphore, the waits in the loop look
   for the completion post, and the last post gives the claim back. Runs on one config must not
   overlap, since a second waiter could take the completion meant for the first. */
nvr nv_ftp_platform__task__run(nv_ftp__cfg_t* p_cfg, uint8_t type, uint8_t mode, const char* p_fn_local,
                               const char* p_fn_remote)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    nvr rc = NV_SEMAPHORE_WAIT(&ps->sem__task__wait_complete, NV_FTP__PLATFORM__RUN_WAIT);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, NV_SEMAPHORE_WAIT( &p_cfg->platform_specific.sem__task__wait_complete, 1000 ));
        return rc;
    }
    /* Set before the task exists, because engine threads may store the real result as soon as it
       does. A task that ends without a final state is thus reported as an error. */
    __atomic_store_n(&ps->run_result, NVR_ERROR, __ATOMIC_RELEASE);
    /* The caller's buffer of a write run stays the caller's. */
    ps->is_file_buff_owned = 0;
    rc = nv_ftp__task__create__as_caller(p_cfg, type, mode, p_fn_local, p_fn_remote);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_ftp__task__create__as_caller( p_cfg, type, mode, p_fn_local, p_fn_remote ));
        /* No task will post the completion, so the claim is returned here; otherwise the next run
           would time out on its first wait. */
        nv_semaphore_post(&ps->sem__task__wait_complete, 1);
        return rc;
    }
    /* Each wait is limited so that a cancel or stopped threads are noticed between waits; a plain
       timeout only starts another round. */
    for (;;) {
        rc = NV_SEMAPHORE_WAIT(&ps->sem__task__wait_complete, NV_FTP__PLATFORM__RUN_WAIT);
        /* A wait that fails for another reason also ends the loop, and run_result then still holds
           the preset error unless a final state was stored. */
        if (rc != NVR_TIMEOUT) {
            rc = __atomic_load_n(&ps->run_result, __ATOMIC_ACQUIRE);
            break;
        }
        const int is_terminated = run__is_terminated(p_cfg);
        /* Threads stopped under a running task (the unit released) would
         * leave the run waiting for ever. */
        const int is_stopped = !__atomic_load_n(&p_cfg->is_threads_running, __ATOMIC_ACQUIRE);
        if (is_terminated || is_stopped) {
            nv_ftp__task__terminate(p_cfg, 1);
            /* The termination posted the completion. */
            NV_SEMAPHORE_WAIT(&ps->sem__task__wait_complete, 0);
            /* A cancel is reported as NVR_TIMEOUT whatever the task stored. With stopped threads
               the stored result stands, for example NVR_UNPLUG if the task reached the abort
               state. */
            rc = is_terminated ? NVR_TIMEOUT : __atomic_load_n(&ps->run_result, __ATOMIC_ACQUIRE);
            break;
        }
    }
    /* The completion was consumed above, so this post restores the count of 1 that the next run
       expects. */
    nv_semaphore_post(&ps->sem__task__wait_complete, 1);
    return rc;
}

nvr nv_ftp__platform__task__terminate(nv_ftp__cfg_t* p_cfg)
{
    return nv_ftp__task__terminate(p_cfg, 1);
}

/* ---- file ---- */

static uint32_t platform__percent(nv_ftp__cfg_t* p_cfg)
{
    /* The result of the stat call is ignored, so 0 stands if it leaves the value untouched. */
    uint32_t percent = 0;
    nv_ftp__map__stat__get(p_cfg, NULL, NULL, NULL, &percent, NULL, NULL);
    return percent;
}

/* Reports progress only for a task this side started; a transfer run for the peer stays silent
   towards the host. */
static void platform__progress(nv_ftp__cfg_t* p_cfg, uint32_t percent)
{
    const rt_flow_api_t* p_flow = p_cfg->platform_specific.p_flow;
    if (p_flow != NULL && p_flow->progress != NULL && p_cfg->p_task != NULL && p_cfg->p_task->as_caller)
        p_flow->progress((uint8_t)percent, p_cfg->platform_specific.flow_ctx);
}

/* A callee lends the file a peer reads, or starts a received one empty. */
static nvr platform__callee_file(nv_ftp__cfg_t* p_cfg, const char* p_fn, uint8_t is_write)
{
    nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    /* With the pointer cleared, nv_ftp__platform__file__open allocates a new block, so a received
       file does not land in one lent for an earlier read. */
    if (is_write) {
        ps->p_file_buff = NULL;
        ps->sz_file_buff = 0;
        ps->sz_file_data = 0;
        ps->is_file_buff_owned = 0;
        return NVR_OK;
    }
    const uint8_t* p_data = NULL;
    uint32_t sz = 0;
    /* A failure is passed on before the buffer fields are touched. */
    nvr rc = ps->p_callee->file_get(ps->p_callee->p_user, p_fn, &p_data, &sz);
    if (rc != NVR_OK)
        return rc;
    /* The cast drops const only to fit the shared field. The block is read directly during the
       transfer, so the callee has to keep it valid until the task ends. */
    ps->p_file_buff = (uint8_t*)p_data;
    ps->sz_file_buff = sz;
    ps->sz_file_data = sz;
    ps->is_file_buff_owned = 0;
    return NVR_OK;
}

/* For a task of this side the buffer must already be attached: reading needs one with data, while
   writing may use a lent one or have one allocated. For a peer's task the callee step sets the
   fields first. */
nvr nv_ftp__platform__file__open(nv_ftp__cfg_t* p_cfg, const char* p_fn, uint8_t is_write)
{
    PLATFORM_CHECK(p_cfg);
    nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    const char* mode = is_write ? "write" : "read";
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "nv_ftp__platform__file__open. Fn: '%s'. Mode: %s. Try.", p_fn, mode);
    if (!p_cfg->p_task->as_caller) {
        NV_CHECK(p_cfg->log_ctx, ps->p_callee != NULL, NVR_ERROR);
        nvr rc = platform__callee_file(p_cfg, p_fn, is_write);
        if (rc != NVR_OK)
            return rc;
    }
    if (is_write) {
        /* Reached with a usable buffer only when the caller of a run lent it, as the callee step
           clears the pointer for writes. It is taken as it stands, sz_file_data included. */
        if (ps->p_file_buff != NULL && ps->sz_file_buff != 0 && ps->sz_file_buff >= ps->sz_file_data) {
            nv_log(p_cfg->log_ctx, NV_LOG_DEBUG,
                   "nv_ftp__platform__file__open. Fn: '%s'. Mode: %s. Done. Already opened. Sz buf/data: %u/%u.", p_fn,
                   mode, ps->sz_file_buff, ps->sz_file_data);
            return NVR_OK;
        }
        ps->p_file_buff = NULL;
        ps->sz_file_buff = NV_FTP__PLATFORM__FILE_BUFF_INITIAL;
        if (nv_mallocz(ps->sz_file_buff, (void**)&ps->p_file_buff) != NVR_OK) {
            NV_LOG__COND_FALSE(p_cfg->log_ctx, m_app->malloc( p_cfg->platform_specific.sz_file_buff, (void**)&p_cfg->platform_specific.p_file_buff ));
            /* Size and pointer must agree: with a size left over, nv_ftp__platform__file__write
               would see enough room and copy to a null pointer. */
            ps->sz_file_buff = 0;
            return NVR_ERROR;
        }
        /* From here on growing or deleting the file may free the block. */
        ps->is_file_buff_owned = 1;
        ps->sz_file_data = 0;
    } else {
        NV_CHECK(p_cfg->log_ctx, ps->p_file_buff != NULL, NVR_ERROR);
        NV_CHECK(p_cfg->log_ctx, ps->sz_file_buff != 0, NVR_ERROR);
        /* An empty file is refused, so a transfer of zero bytes cannot be opened for reading. */
        NV_CHECK(p_cfg->log_ctx, ps->sz_file_data != 0, NVR_ERROR);
        NV_CHECK(p_cfg->log_ctx, ps->sz_file_data <= ps->sz_file_buff, NVR_ERROR);
    }
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "nv_ftp__platform__file__open. Fn: '%s'. Mode: %s. Done. Sz buf/data: %u/%u.",
           p_fn, mode, ps->sz_file_buff, ps->sz_file_data);
    return NVR_OK;
}

/* Releases nothing, because the buffer is the file itself and may still be wanted by the callee or
   by the caller of the run. */
nvr nv_ftp__platform__file__close(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "nv_ftp__platform__file__close. Done. Sz buf/data: %u/%u.",
           p_cfg->platform_specific.sz_file_buff, p_cfg->platform_specific.sz_file_data);
    return NVR_OK;
}

/* Gives the length of the data, not the capacity of the buffer, which is larger once a write has
   grown it. */
nvr nv_ftp__platform__file__get_size(nv_ftp__cfg_t* p_cfg, uint32_t* p_sz)
{
    PLATFORM_CHECK(p_cfg);
    NV_CHECK(p_cfg->log_ctx, p_sz != NULL, NVR_ERROR);
    *p_sz = p_cfg->platform_specific.sz_file_data;
    return NVR_OK;
}

/* Runs over the whole file on every call, with a context of its own so that crc_tx and crc_rx are
   not disturbed. */
nvr nv_ftp__platform__file__crc(nv_ftp__cfg_t* p_cfg, uint32_t* p_crc)
{
    PLATFORM_CHECK(p_cfg);
    NV_CHECK(p_cfg->log_ctx, p_crc != NULL, NVR_ERROR);
    const nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    /* A null buffer is accepted for an empty file; the update is then skipped and the result comes
       from start and finish alone. */
    NV_CHECK(p_cfg->log_ctx, ps->p_file_buff != NULL || ps->sz_file_data == 0, NVR_ERROR);
    nv_crc_t crc;
    memset(&crc, 0, sizeof crc);
    nvr rc = nv_crc__init(&crc, 32, 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 1);
    if (rc != NVR_OK)
        return rc;
    uint32_t value = 0;
    nv_crc__start(&crc, &value);
    if (ps->sz_file_data)
        nv_crc__update(&crc, ps->p_file_buff, ps->sz_file_data, &value);
    nv_crc__finish(&crc, &value);
    nv_crc__deinit(&crc);
    *p_crc = value;
    return NVR_OK;
}

/* Copies at most sz bytes and may return fewer near the end. With 40000 bytes of data and sz
   16000, reads at 0, 16000 and 32000 give 16000, 16000 and 8000 bytes, and a read at 40000 gives
   NVR_EOF with a count of 0. */
nvr nv_ftp__platform__file__read(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_dst, uint32_t sz,
                                 uint32_t* p_sz_read)
{
    PLATFORM_CHECK(p_cfg);
    NV_CHECK(p_cfg->log_ctx, p_dst != NULL && p_sz_read != NULL, NVR_ERROR);
    const nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    NV_CHECK(p_cfg->log_ctx, ps->p_file_buff != NULL, NVR_ERROR);
    *p_sz_read = 0;
    /* This test also keeps the unsigned subtraction below from wrapping. */
    if (file_position >= ps->sz_file_data)
        return NVR_EOF;
    uint32_t n = ps->sz_file_data - file_position;
    if (n > sz)
        n = sz;
    memcpy(p_dst, ps->p_file_buff + file_position, n);
    *p_sz_read = n;
    uint32_t percent = platform__percent(p_cfg);
    platform__progress(p_cfg, percent);
    nv_log(p_cfg->log_ctx, NV_LOG_PING,
           "nv_ftp__platform__file__read. Sz file buf/data: %u/%u. Pos: %u. Sz readed: %u. Percent: %u.",
           ps->sz_file_buff, ps->sz_file_data, file_position, n, percent);
    return NVR_OK;
}

/* Places data at a given position and enlarges the buffer when needed. A refused or failed write
   leaves the file as it was. */
nvr nv_ftp__platform__file__write(nv_ftp__cfg_t* p_cfg, uint32_t file_position, const uint8_t* p_src, uint32_t sz)
{
    PLATFORM_CHECK(p_cfg);
    NV_CHECK(p_cfg->log_ctx, p_src != NULL || sz == 0, NVR_ERROR);
    nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    /* Added in 64 bits: in 32 bits 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and slip under the
       limit below. */
    uint64_t end = (uint64_t)file_position + sz;
    NV_CHECK(p_cfg->log_ctx, end <= p_cfg->sz_file_max, NVR_ERROR);
    if (end > ps->sz_file_buff) {
        /* The extra room lets following writes fit without another allocation and copy. An end of
           16000 asks for 16000 plus NV_FTP__PLATFORM__FILE_BUFF_GROW bytes, whatever the old size
           was. */
        uint32_t sz_buf_tmp = (uint32_t)end + NV_FTP__PLATFORM__FILE_BUFF_GROW;
        /* A separate pointer keeps the old block and its data in place if the allocation fails. */
        uint8_t* p_buf_tmp = NULL;
        if (nv_mallocz(sz_buf_tmp, (void**)&p_buf_tmp) != NVR_OK) {
            NV_LOG__COND_FALSE(p_cfg->log_ctx, m_app->malloc( sz_buf_tmp, (void**)&p_buf_tmp ));
            return NVR_ERROR;
        }
        if (ps->p_file_buff != NULL && ps->sz_file_data)
            memcpy(p_buf_tmp, ps->p_file_buff, ps->sz_file_data);
        nv_log(p_cfg->log_ctx, NV_LOG_DEBUG,
               "nv_ftp__platform__file__write. Buffer reallocated. Sz file buf_old/buf_new/data: %u/%u/%u.",
               ps->sz_file_buff, sz_buf_tmp, ps->sz_file_data);
        /* Only a block of our own is freed; a buffer lent by the caller
         * stays the caller's. */
        if (ps->is_file_buff_owned)
            nv_free(ps->p_file_buff);
        ps->p_file_buff = p_buf_tmp;
        ps->sz_file_buff = sz_buf_tmp;
        /* Growth replaces a lent buffer with an own one, so whoever lent it must look for the
           result in p_file_buff and not at the old address. */
        ps->is_file_buff_owned = 1;
    }
    if (sz)
        memcpy(ps->p_file_buff + file_position, p_src, sz);
    /* The length only grows: writing 16000 bytes again at position 16000 of a 48000-byte file
       leaves it at 48000. */
    if (end > ps->sz_file_data)
        ps->sz_file_data = (uint32_t)end;
    uint32_t percent = platform__percent(p_cfg);
    platform__progress(p_cfg, percent);
    nv_log(p_cfg->log_ctx, NV_LOG_PING,
           "nv_ftp__platform__file__write. Sz file buf/data: %u/%u. Pos: %u. Sz written: %u. Percent: %u.",
           ps->sz_file_buff, ps->sz_file_data, file_position, sz, percent);
    return NVR_OK;
}

nvr nv_ftp__platform__file__delete(nv_ftp__cfg_t* p_cfg, const char* p_fn)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    (void)p_fn;
    /* An in-memory file of our own is released, so a failed receive leaves
     * nothing behind; a lent buffer is only forgotten. */
    nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    if (ps->is_file_buff_owned)
        nv_free(ps->p_file_buff);
    /* A lent buffer is dropped only when the task receives. While sending, or with no task, it
       stays attached, so the source file is not lost. */
    if (ps->is_file_buff_owned || (p_cfg->p_task != NULL && nv_ftp__task__is_direction_in(p_cfg->p_task))) {
        ps->p_file_buff = NULL;
        ps->sz_file_buff = 0;
        ps->sz_file_data = 0;
        ps->is_file_buff_owned = 0;
    }
    return NVR_OK;
}

nvr nv_ftp__platform__file__flush(nv_ftp__cfg_t* p_cfg)
{
    (void)p_cfg;
    /* Writes go straight to memory, so nothing is pending. */
    return NVR_OK;
}

/* ---- pipe ---- */

int nv_ftp__platform__pipe__is_connected(nv_ftp__cfg_t* p_cfg)
{
    (void)p_cfg;
    /* Holds even without a handle; a missing pipe shows up as NVR_TIMEOUT from the read and
       NVR_ERROR from the write. */
    return 1;
}

/* NVR_OK means at least one byte, possibly fewer than sz; NVR_TIMEOUT means a quiet or absent
   pipe; NVR_ERROR means the read failed. With a pipe present, a wait_ms of 0 does not poll but
   selects NV_FTP__PLATFORM__PIPE_WAIT. */
nvr nv_ftp__platform__pipe__read(nv_ftp__cfg_t* p_cfg, uint8_t* p_dst, uint32_t sz, uint32_t* p_sz_read,
                                 uint32_t wait_ms)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_dst != NULL && p_sz_read != NULL, NVR_ERROR);
    const rt_port_api_t* p_port = p_cfg->platform_specific.p_port;
    *p_sz_read = 0;
    /* Loaded once, so the check and the read use the same handle even if another thread replaces
       it meanwhile. */
    rt_handle_t h = __atomic_load_n(&p_cfg->platform_specific.h_pipe, __ATOMIC_ACQUIRE);
    if (p_port == NULL || p_port->read_any == NULL || h == NULL) {
        /* Nothing blocks without a pipe, so the sleep keeps a reading loop from spinning. The cap
           lets a new handle be noticed soon: a wait of 1000 sleeps 100, a wait of 30 sleeps 30. */
        nv_sleep(wait_ms < 100u ? wait_ms : 100u);
        return NVR_TIMEOUT;
    }
    int got = 0;
    /* A failed read (the pipe's device closed or gone) is not a quiet
     * pipe: the caller must not read again at once. */
    if (p_port->read_any(h, (char*)p_dst, (int)sz, &got, (int)(wait_ms ? wait_ms : NV_FTP__PLATFORM__PIPE_WAIT)) !=
        RT_TRUE)
        return NVR_ERROR;
    /* Also keeps a negative count from turning into a huge unsigned size. */
    if (got <= 0)
        return NVR_TIMEOUT;
    *p_sz_read = (uint32_t)got;
    return NVR_OK;
}

/* Unlike the read, a missing pipe is an error here, because the packet cannot be delivered. */
nvr nv_ftp__platform__pipe__write(nv_ftp__cfg_t* p_cfg, const uint8_t* p_buf, uint32_t sz_buf)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    const rt_port_api_t* p_port = p_cfg->platform_specific.p_port;
    rt_handle_t h = __atomic_load_n(&p_cfg->platform_specific.h_pipe, __ATOMIC_ACQUIRE);
    NV_CHECK(p_cfg->log_ctx, p_port != NULL && p_port->write != NULL && h != NULL, NVR_ERROR);
    int sz_written = 0;
    if (p_port->write(h, (const char*)p_buf, (int)sz_buf, &sz_written) != RT_TRUE) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, m_serial->write( p_cfg->platform_specific.h_pipe, p_buf, sz_buf, &sz_written ));
        return NVR_ERROR;
    }
    /* The rest is not retried, so part of the packet may already be on the line when this fails. */
    if ((uint32_t)sz_written != sz_buf) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, sz_written == sz_buf);
        return NVR_ERROR;
    }
    return NVR_OK;
}

/* ---- arbiter and task states ---- */

nvr nv_ftp__platform__ask_arbiter(nv_ftp__cfg_t* p_cfg, uint8_t as_caller, const char* p_fn_local,
                                  const char* p_fn_remote, uint8_t is_direction_in, char* p_dscr, uint32_t sz_dscr)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    (void)p_fn_local;
    (void)p_fn_remote;
    (void)is_direction_in;
    (void)p_dscr;
    (void)sz_dscr;
    /* One config carries one task at a time, so a request from either side is refused while
       another task is set. */
    NV_CHECK(p_cfg->log_ctx, !p_cfg->p_task, NVR_BUSY);
    /* This side serves transfers the peer starts only when armed for it. */
    NV_CHECK(p_cfg->log_ctx, as_caller || p_cfg->platform_specific.p_callee, NVR_EACCESS);
    return NVR_OK;
}

/* For a task of this side, only the three final states change run_result; others are just logged.
   A null task is handled like the caller's own, so its final state still reaches the run. */
void nv_ftp__platform__task__on_state(nv_ftp__cfg_t* p_cfg, uint8_t state)
{
    nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "Got task state: %s.", nv_ftp__task_state__name(state));
    nv_ftp__platform_t* ps = &p_cfg->platform_specific;
    nv_ftp__task_t* t = p_cfg->p_task;
    if (t != NULL && !t->as_caller) {
        /* The unit's side keeps a received file in its own area. */
        if (state == NV_FTP__TASK__STATE__DONE && nv_ftp__task__is_direction_in(t) && ps->p_callee != NULL &&
            ps->is_file_buff_owned) {
            ps->p_callee->file_put(ps->p_callee->p_user, t->p_fn_local, ps->p_file_buff, ps->sz_file_data);
            /* The block is not freed after file_put, so its release is left to the callee.
               Clearing the fields keeps a later delete from freeing it too. */
            ps->p_file_buff = NULL;
            ps->sz_file_buff = 0;
            ps->sz_file_data = 0;
            ps->is_file_buff_owned = 0;
        }
        /* No run waits for a peer's task, so run_result is left alone. */
        return;
    }
    /* The release stores pair with the acquire loads in nv_ftp_platform__task__run, which reads
       the result from another thread. */
    if (state == NV_FTP__TASK__STATE__DONE)
        __atomic_store_n(&ps->run_result, NVR_OK, __ATOMIC_RELEASE);
    else if (state == NV_FTP__TASK__STATE__ERROR)
        __atomic_store_n(&ps->run_result, NVR_ERROR, __ATOMIC_RELEASE);
    else if (state == NV_FTP__TASK__STATE__ABORT)
        __atomic_store_n(&ps->run_result, NVR_UNPLUG, __ATOMIC_RELEASE);
}

/* Wakes nv_ftp_platform__task__run, which then reads run_result at once. The final state must
   therefore be reported before this call, or the run returns the preset error. */
void nv_ftp__platform__task__complete(nv_ftp__cfg_t* p_cfg)
{
    /* Only a run of the caller waits for the completion. */
    nv_semaphore_post(&p_cfg->platform_specific.sem__task__wait_complete, 1);
}
