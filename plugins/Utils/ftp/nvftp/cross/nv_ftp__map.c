/* The frame map of the current task: one mark per frame of the file and a
 * window of active slots for the frames in flight. The caller holds
 * sem_task for every operation. */
#include <stdio.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"

/* Keeps the progress of a transfer: which frames were handed out, pre-acknowledged and
   acknowledged, and which are in flight since when. Init sizes the tables from the task; after
   that item__get chooses the next frame, or item__getted records one the peer asked for, and an
   acknowledgement raises the frame's mark and frees its slot. The counters must agree with the
   tables, because the searches for a free frame or slot rely on them to end. stat__get turns the
   counters and the last acknowledgement time into progress and an inactivity verdict. */
#define MAP_CHECK(p_cfg)                                                          \
    do {                                                                          \
        NV_CHECK(NULL, (p_cfg) != NULL, NVR_ERROR);                               \
        NV_CHECK((p_cfg)->log_ctx, (p_cfg)->p_task != NULL, NVR_ERROR);            \
        NV_CHECK((p_cfg)->log_ctx, (p_cfg)->p_task->map.p_tbl__frame_file != NULL, NVR_ERROR); \
    } while (0)

/* Reads the counters without taking a lock of its own. The other operations pass their outcome as
   p_suffix; null adds nothing to the line. */
void nv_ftp__map__stat__print(nv_ftp__cfg_t* p_cfg, int level, const char* p_suffix)
{
    if (p_cfg == NULL || p_cfg->p_task == NULL)
        return;
    const nv_ftp__map_t* m = &p_cfg->p_task->map;
    nv_log(p_cfg->log_ctx, level,
           "Map. Stat. Frm(getted/pre_acked/acked)/active(curr): %u(%u/%u/%u)/%u(%u). Repeat get/ack: %u/%u. "
           "Cnt/min/avg/max: Tm pre_ack: %u/%u/%u/%u. Tm ack: %u/%u/%u/%u. Tm from start: %u.%s",
           m->sz_tbl__frame_file, m->qty_getted, m->qty_pre_acked, m->qty_acked, m->sz_tbl__frame_active,
           m->qty_active, m->cnt_repeat_get, m->cnt_repeat_ack, m->stat_pre_ack.cnt, nv_stat__min(&m->stat_pre_ack),
           nv_stat__avg(&m->stat_pre_ack), m->stat_pre_ack.max, m->stat_ack.cnt, nv_stat__min(&m->stat_ack),
           nv_stat__avg(&m->stat_ack), m->stat_ack.max, nv_ftp__tick(p_cfg) - m->tm_start,
           p_suffix ? p_suffix : "");
}

nvr nv_ftp__map__deinit(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task != NULL, NVR_ERROR);
    nv_ftp__map_t* m = &p_cfg->p_task->map;
    if (m->is_inited)
        nv_ftp__map__stat__print(p_cfg, NV_LOG_DEBUG, " On deinit.");
    nv_free(m->p_tbl__frame_file);
    nv_free(m->p_tbl__frame_active);
    nv_free(m->p_str_log);
    if (m->sem.h != NULL)
        nv_semaphore_destroy(&m->sem);
    /* Zeroing leaves null pointers and is_inited at 0, so later operations stop at MAP_CHECK
       instead of using freed tables. */
    memset(m, 0, sizeof *m);
    return NVR_OK;
}

nvr nv_ftp__map__init(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task != NULL, NVR_ERROR);
    /* An empty file has no frames and is refused here; the next check also keeps the division
       below from a zero frm_sz. */
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task->file_sz, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task->transfer_cfg.frm_sz, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task->transfer_cfg.frm_qty_at_once_max, NVR_ERROR);
    nv_ftp__task_t* t = p_cfg->p_task;
    /* Releases the tables of an earlier init, whose pointers would otherwise be overwritten and
       lost. */
    if (t->map.is_inited)
        nv_ftp__map__deinit(p_cfg);
    nv_ftp__map_t* m = &t->map;
    /* Rounds up without a sum that could overflow: 2500 bytes in frames of 1000 give 2 + 1 = 3
       frames, 2000 bytes give 2. */
    uint32_t frames = t->file_sz / t->transfer_cfg.frm_sz + (t->file_sz % t->transfer_cfg.frm_sz ? 1u : 0u);
    /* One byte per frame. Nothing else writes NV_FTP__FRM__FREE, so the zero fill has to read as
       that mark for item__get to find frames. */
    nvr rc = nv_mallocz(frames, (void**)&m->p_tbl__frame_file);
    if (rc == NVR_OK)
        rc = nv_mallocz(t->transfer_cfg.frm_qty_at_once_max * (uint32_t)sizeof(nv_ftp__frame_t),
                        (void**)&m->p_tbl__frame_active);
    if (rc == NVR_OK)
        rc = nv_mallocz(NV_FTP__MAP__SZ_STR_LOG, (void**)&m->p_str_log);
    if (rc == NVR_OK)
        rc = nv_semaphore_create(1, &m->sem);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_ftp__map__init);
        nv_free(m->p_tbl__frame_file);
        nv_free(m->p_tbl__frame_active);
        nv_free(m->p_str_log);
        /* Drops the pointers just freed, so a later deinit cannot free them again. */
        memset(m, 0, sizeof *m);
        return rc;
    }
    m->sz_tbl__frame_file = frames;
    m->sz_tbl__frame_active = t->transfer_cfg.frm_qty_at_once_max;
    m->sz_str_log = NV_FTP__MAP__SZ_STR_LOG;
    nv_stat__init(&m->stat_pre_ack);
    nv_stat__init(&m->stat_ack);
    /* The inactivity limit is measured from tm_last_ack, so it has to start at the present tick,
       not at zero. */
    m->tm_start = m->tm_last_rqst = m->tm_last_ack = nv_ftp__tick(p_cfg);
    m->is_inited = 1;
    nv_ftp__map__stat__print(p_cfg, NV_LOG_DEBUG, " On init.");
    return NVR_OK;
}

static uint32_t max_u32(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

/* Prefers a frame never handed out while the window has room, otherwise resends the oldest one in
   flight once it has waited frm_tm_wait_ack. NVR_OK comes with a position, NVR_BUSY means nothing
   may go out yet, NVR_EOF means every frame is acknowledged. Either output pointer may be null. */
nvr nv_ftp__map__item__get(nv_ftp__cfg_t* p_cfg, uint32_t* p_file_position, uint32_t* p_tm_next_action)
{
    MAP_CHECK(p_cfg);
    nv_ftp__task_t* t = p_cfg->p_task;
    nv_ftp__map_t* m = &t->map;
    uint32_t now = nv_ftp__tick(p_cfg);
    uint32_t threshold = t->transfer_cfg.frm_tm_wait_ack;
    uint32_t gap = t->transfer_cfg.frm_tm_gap;
    uint32_t next = threshold;
    uint32_t pos = 0;
    uint32_t repeat = 0;
    nvr rc = NVR_OK;
    int taken_free = 0;
    const char* p_reason = "";

    if (m->qty_acked == m->sz_tbl__frame_file) {
        rc = NVR_EOF;
        p_reason = " Reason: All file frames acked.";
        goto out;
    }
    /* These two conditions are what end the unbounded loops below: some frame is still free, and
       so is some slot. */
    if (m->qty_getted < m->sz_tbl__frame_file && m->qty_active < m->sz_tbl__frame_active) {
        uint32_t slot = 0;
        while (m->p_tbl__frame_active[slot].is_used)
            ++slot;
        uint32_t idx = 0;
        /* The lowest free frame wins, so the file goes out from its start: with frames 0 to 2
           taken and frm_sz 1000, idx 3 gives position 3000. */
        while (m->p_tbl__frame_file[idx] != NV_FTP__FRM__FREE)
            ++idx;
        m->p_tbl__frame_file[idx] = NV_FTP__FRM__GETTED;
        m->qty_getted += 1;
        pos = idx * t->transfer_cfg.frm_sz;
        m->p_tbl__frame_active[slot].file_position = pos;
        m->p_tbl__frame_active[slot].tm = now;
        m->p_tbl__frame_active[slot].repeat = 0;
        m->p_tbl__frame_active[slot].is_used = 1;
        m->qty_active += 1;
        /* While slots remain, the next call is due after the short gap to go on filling the
           window; once the last slot is taken, waiting for an acknowledgement is enough. */
        next = m->qty_active == m->sz_tbl__frame_active ? threshold : gap;
        taken_free = 1;
    } else if (m->qty_active == 0) {
        rc = NVR_BUSY;
        p_reason = " Reason: All active frames used.";
        goto out;
    }
    {
        /* The oldest and the second oldest occupied slots (the later slot
         * wins a tie). */
        int oldest = -1;
        int second = -1;
        uint32_t age_oldest = 0;
        uint32_t age_second = 0;
        for (uint32_t i = 0; i < m->sz_tbl__frame_active; ++i) {
            const nv_ftp__frame_t* f = &m->p_tbl__frame_active[i];
            if (!f->is_used)
                continue;
            /* Unsigned subtraction gives the right age across one wrap of the tick counter. */
            uint32_t age = now - f->tm;
            nv_log(p_cfg->log_ctx, NV_LOG_PING, "nv_ftp__map__item__get. Active frame. Idx: %u. Pos: %u. Tm diff: %u.",
                   i, f->file_position, age);
            /* The former oldest moves down to second. Ages 30, 50, 40 in slot order give oldest
               30, then 50 with second 30, and finally second 40. */
            if (oldest < 0 || age >= age_oldest) {
                second = oldest;
                age_second = age_oldest;
                oldest = (int)i;
                age_oldest = age;
            } else if (second < 0 || age >= age_second) {
                second = (int)i;
                age_second = age;
            }
        }
        nv_log(p_cfg->log_ctx, NV_LOG_PING, "nv_ftp__map__item__get. Oldest. Idx: %d. Tm diff: %u.", oldest,
               age_oldest);
        nv_log(p_cfg->log_ctx, NV_LOG_PING, "nv_ftp__map__item__get. Second oldest. Idx: %d. Tm diff: %u.", second,
               age_second);
        if (age_oldest < threshold) {
            /* Time left until the oldest may be resent, but at least the gap: with threshold 500
               and gap 20, age 450 gives 50 and age 490 gives 20. The minimum below keeps an
               earlier time already chosen. */
            uint32_t wait = max_u32(gap, threshold - age_oldest);
            next = wait < next ? wait : next;
            p_reason = " It`s too early for resend.";
            if (!taken_free)
                rc = NVR_BUSY;
        } else {
            /* The oldest is due now, so the second oldest sets the following action. If that one
               is due as well, or there is none, the gap alone applies. */
            uint32_t wait = (second >= 0 && age_second < threshold) ? max_u32(gap, threshold - age_second) : gap;
            next = wait < next ? wait : next;
            p_reason = " May resend if no free slot.";
            /* A new frame was already chosen if taken_free is set; the overdue one then waits for
               a later call, as one call yields one position. */
            if (!taken_free) {
                nv_ftp__frame_t* f = &m->p_tbl__frame_active[oldest];
                f->repeat += 1;
                /* Restarting the age makes this slot the youngest, so the next resend turns to
                   another frame instead of repeating this one. */
                f->tm = now;
                m->cnt_repeat_get += 1;
                pos = f->file_position;
                repeat = f->repeat;
            }
        }
    }
out:
    if (rc == NVR_OK)
        m->tm_last_rqst = now;
    snprintf(m->p_str_log, m->sz_str_log, " Rslt: %s%s. Pos: %u. Repeat: %u. Tm_next_action: %u.%s",
             rc == NVR_OK ? "Get " : "Can`t get ", taken_free ? "free" : "oldest", pos, repeat, next, p_reason);
    /* Having to wait is an ordinary outcome, so NVR_BUSY is logged as quietly as success. */
    nv_ftp__map__stat__print(p_cfg, rc == NVR_OK || rc == NVR_BUSY ? NV_LOG_PING : NV_LOG_ERROR, m->p_str_log);
    if (p_file_position)
        *p_file_position = pos;
    if (p_tm_next_action)
        *p_tm_next_action = next;
    return rc;
}

/* Records a frame sent at the peer's request. It touches only the slots: the frame's mark and
   qty_getted are brought up to date when the acknowledgement arrives. */
nvr nv_ftp__map__item__getted(nv_ftp__cfg_t* p_cfg, uint32_t file_position)
{
    MAP_CHECK(p_cfg);
    nv_ftp__map_t* m = &p_cfg->p_task->map;
    uint32_t now = nv_ftp__tick(p_cfg);
    if (m->sz_tbl__frame_active == 0) {
        snprintf(m->p_str_log, m->sz_str_log, " Rslt: %s%s. Pos: %u. Repeat: %u.%s", "Can`t getted ", "free",
                 file_position, 0u, " Reason: All active frames used.");
        nv_ftp__map__stat__print(p_cfg, NV_LOG_ERROR, m->p_str_log);
        return NVR_BUSY;
    }
    nv_ftp__frame_t* f = NULL;
    int is_free = 0;
    if (m->qty_active < m->sz_tbl__frame_active) {
        /* qty_active below the window size guarantees that this search finds a slot, so f is not
           null after it. */
        for (uint32_t i = 0; i < m->sz_tbl__frame_active && f == NULL; ++i)
            if (!m->p_tbl__frame_active[i].is_used)
                f = &m->p_tbl__frame_active[i];
        f->file_position = file_position;
        f->repeat = 0;
        f->is_used = 1;
        m->qty_active += 1;
        is_free = 1;
    } else {
        uint32_t age_max = 0;
        for (uint32_t i = 0; i < m->sz_tbl__frame_active; ++i) {
            uint32_t age = now - m->p_tbl__frame_active[i].tm;
            /* The strict comparison lets the earlier slot win a tie, unlike the scan in item__get. */
            if (f == NULL || age > age_max) {
                f = &m->p_tbl__frame_active[i];
                age_max = age;
            }
        }
        /* With a full window the oldest slot is reused. A different position pushes out the frame
           held there; its acknowledgement still counts later but adds no time to the statistic. */
        if (f->file_position == file_position) {
            f->repeat += 1;
            m->cnt_repeat_get += 1;
        } else {
            f->file_position = file_position;
            f->repeat = 0;
        }
    }
    f->tm = now;
    m->tm_last_rqst = now;
    snprintf(m->p_str_log, m->sz_str_log, " Rslt: %s%s. Pos: %u. Repeat: %u.%s", "Getted ",
             is_free ? "free" : "oldest", file_position, f->repeat, "");
    nv_ftp__map__stat__print(p_cfg, NV_LOG_PING, m->p_str_log);
    return NVR_OK;
}

/* The frame index of a position, or a logged refusal. */
static nvr map__idx(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint32_t* p_idx)
{
    /* Only the start of a frame is accepted: with frm_sz 1000, position 3000 is index 3 and 3500
       is refused. In a file of 4 frames, 4000 fails the range check below. */
    if (file_position % p_cfg->p_task->transfer_cfg.frm_sz) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, !( file_position % p_cfg->p_task->transfer_cfg.frm_sz ));
        return NVR_ERROR;
    }
    uint32_t idx_file = file_position / p_cfg->p_task->transfer_cfg.frm_sz;
    if (idx_file >= p_cfg->p_task->map.sz_tbl__frame_file) {
        NV_LOG__COND_FALSE(p_cfg->log_ctx, idx_file < p_cfg->p_task->map.sz_tbl__frame_file);
        return NVR_ERROR;
    }
    *p_idx = idx_file;
    return NVR_OK;
}

/* The slot holding a position, or null. */
static nv_ftp__frame_t* map__slot(nv_ftp__map_t* m, uint32_t file_position)
{
    for (uint32_t i = 0; i < m->sz_tbl__frame_active; ++i)
        if (m->p_tbl__frame_active[i].is_used && m->p_tbl__frame_active[i].file_position == file_position)
            return &m->p_tbl__frame_active[i];
    return NULL;
}

/* A frame's (pre-)acknowledgement: the mark, the repeat counter, the slot's
 * age into the statistic (an acknowledgement also frees the slot), the
 * times, and whether every frame has reached the mark. */
static nvr map__acknowledge(nv_ftp__cfg_t* p_cfg, uint32_t file_position, int is_pre, uint8_t* p_acked_earlier,
                            uint8_t* p_is_done)
{
    MAP_CHECK(p_cfg);
    nv_ftp__map_t* m = &p_cfg->p_task->map;
    uint32_t idx = 0;
    nvr rc = map__idx(p_cfg, file_position, &idx);
    if (rc != NVR_OK)
        return rc;
    uint32_t now = nv_ftp__tick(p_cfg);
    uint8_t mark = is_pre ? NV_FTP__FRM__PRE_ACKED : NV_FTP__FRM__ACKED;
    uint32_t* p_qty = is_pre ? &m->qty_pre_acked : &m->qty_acked;
    uint8_t earlier = 0;
    /* Relies on the marks growing towards NV_FTP__FRM__ACKED: a pre-acknowledgement of a frame
       already acknowledged counts as a repeat and does not lower its mark. */
    if (m->p_tbl__frame_file[idx] >= mark) {
        *(is_pre ? &m->cnt_repeat_pre_ack : &m->cnt_repeat_ack) += 1;
        earlier = 1;
    } else {
        /* A frame the peer acknowledged before this side handed it out is
         * not free any more either: the free frames are looked for while
         * qty_getted says some are left. */
        if (m->p_tbl__frame_file[idx] == NV_FTP__FRM__FREE)
            m->qty_getted += 1;
        /* A frame acknowledged without a pre-acknowledgement does not raise qty_pre_acked, so the
           two counts may differ even at the end. */
        m->p_tbl__frame_file[idx] = mark;
        *p_qty += 1;
    }
    nv_ftp__frame_t* f = map__slot(m, file_position);
    uint32_t tm = f ? now - f->tm : 0;
    uint32_t repeat = f ? f->repeat : 0;
    /* Without a slot the time is unknown, so the zero in tm is only logged and kept out of the
       statistic. */
    if (f) {
        nv_stat__add(is_pre ? &m->stat_pre_ack : &m->stat_ack, tm);
        /* A pre-acknowledged frame keeps its slot, since the final acknowledgement still has to
           measure its age and free it. */
        if (!is_pre) {
            memset(f, 0, sizeof *f);
            /* Has to go with the cleared is_used, or the searches for a free slot would trust a
               wrong count. */
            m->qty_active -= 1;
        }
    }
    /* Repeated acknowledgements refresh these times as well, so they too hold off the inactivity
       limit. */
    m->tm_last_rqst = m->tm_last_ack = now;
    /* Counts different frames, not calls: of 3 frames, the third one to reach the mark gives 1,
       and later repeats report 1 again. */
    uint8_t done = *p_qty == m->sz_tbl__frame_file;
    snprintf(m->p_str_log, m->sz_str_log, " Rslt: %s. Pos: %u. Repeat get: %u. %s: %u. Was active: %u. Is done: %u.",
             is_pre ? "Pre ack" : "Ack", file_position, repeat, is_pre ? "Tm pre ack" : "Tm ack", tm, f ? 1u : 0u,
             done);
    nv_ftp__map__stat__print(p_cfg, NV_LOG_PING, m->p_str_log);
    if (p_acked_earlier)
        *p_acked_earlier = earlier;
    if (p_is_done)
        *p_is_done = done;
    return NVR_OK;
}

/* Here p_is_done tells that every frame was pre-acknowledged. The slave receiver calls this before
   writing the data and acknowledges only after the write succeeded. */
nvr nv_ftp__map__item__pre_ack(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_acked_earlier,
                               uint8_t* p_is_done)
{
    return map__acknowledge(p_cfg, file_position, 1, p_acked_earlier, p_is_done);
}

nvr nv_ftp__map__item__ack(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_acked_earlier, uint8_t* p_is_done)
{
    return map__acknowledge(p_cfg, file_position, 0, p_acked_earlier, p_is_done);
}

/* Without an initialised map the outputs are all zero and the result is still NVR_OK, so a task
   that has no map yet is not reported as inactive. Any output pointer may be null. */
nvr nv_ftp__map__stat__get(nv_ftp__cfg_t* p_cfg, uint8_t* p_is_inited, uint8_t* p_is_done,
                           uint8_t* p_need_terminate, uint32_t* p_percent, uint32_t* p_tm_last_rqst,
                           uint32_t* p_tm_last_ack)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    uint8_t inited = 0, done = 0, need_terminate = 0;
    uint32_t percent = 0, tm_rqst = 0, tm_ack = 0;
    const nv_ftp__task_t* t = p_cfg->p_task;
    if (t != NULL && t->map.is_inited) {
        const nv_ftp__map_t* m = &t->map;
        inited = 1;
        done = m->qty_acked == m->sz_tbl__frame_file;
        /* The product needs 64 bits: 50,000,000 frames times 100 exceeds 32. The result is rounded
           down, so 2 of 3 frames give 66 and 100 appears only when all are acknowledged. */
        percent = m->sz_tbl__frame_file ? (uint32_t)((uint64_t)m->qty_acked * 100u / m->sz_tbl__frame_file) : 0;
        tm_rqst = m->tm_last_rqst;
        tm_ack = m->tm_last_ack;
        uint32_t limit = p_cfg->transfer_tm_wait_ack;
        /* A sender with every frame acknowledged also gives the receiver
         * the time to compute the file's CRC. */
        if (!nv_ftp__task__is_direction_in(t) && done) {
            /* A rate of zero is replaced by the largest divisor, which avoids dividing by zero and
               adds practically no time. A file of 10,000,000 at rate 2,000,000 extends the limit
               by 5. */
            uint32_t rate = t->transfer_cfg.crc_calc_rate ? t->transfer_cfg.crc_calc_rate : 0xFFFFFFFFu;
            limit += t->file_sz / rate;
        }
        /* Correct across a tick wrap: now 5 and last 0xFFFFFFFB give 10. */
        uint32_t diff = nv_ftp__tick(p_cfg) - m->tm_last_ack;
        if (diff >= limit) {
            /* Only reports the verdict; the state machine sets the error state and ends the task. */
            need_terminate = 1;
            nv_log(p_cfg->log_ctx, NV_LOG_ERROR,
                   "Map. Transfer is not active for too long. Tm diff max/curr: %u/%u. The task should be terminated.",
                   limit, diff);
        }
    }
    if (p_is_inited)
        *p_is_inited = inited;
    if (p_is_done)
        *p_is_done = done;
    if (p_need_terminate)
        *p_need_terminate = need_terminate;
    if (p_percent)
        *p_percent = percent;
    if (p_tm_last_rqst)
        *p_tm_last_rqst = tm_rqst;
    if (p_tm_last_ack)
        *p_tm_last_ack = tm_ack;
    return NVR_OK;
}
