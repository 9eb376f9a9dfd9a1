/* Packs on the wire: sizes, CRC, sending, the log lines and the
 * re-synchronising stream parser. */
#include <stddef.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

/* Indexed directly by the pack type, so the order has to follow the NV_FTP__PACK__ values and a
   new type needs its entry at the same index. The names of the real types are padded on the left
   to eight characters, which keeps the log columns aligned. */
static const char* const g_pack_names[] = {"UNDEFINED", "   RTRAM", "   RTRAS", "   RTWAM", "   RTWAS",
                                           "   CTRAM",  "   CTRAS", "   CTWAM", "   CTWAS", "FRM_RQST",
                                           "  FRM_DT",  " FRM_ACK", "    DONE", "   ERROR", "   ABORT"};

/* The range test comes before the lookup, so a type read from the wire can be passed in unchecked.
   The result is a constant string that the caller must not free. */
const char* nv_ftp__pack_type__name(uint32_t type)
{
    return type <= NV_FTP__PACK__LAST ? g_pack_names[type] : "UNKNOWN";
}

const char* nv_ftp__task_type__name(uint32_t type)
{
    /* Position equals the NV_FTP__TASK__TYPE__ value, so type 3 gives WAM. Index 0 is no real task
       type and shares its text with the values out of range. */
    static const char* const names[] = {"UNKNOWN", "RAM", "RAS", "WAM", "WAS"};
    return type <= NV_FTP__TASK__TYPE__WAS ? names[type] : "UNKNOWN";
}

const char* nv_ftp__task_state__name(uint32_t state)
{
    /* Position equals the NV_FTP__TASK__STATE__ value. A state added after ABORT needs both an
       entry here and a new upper bound in the test below. */
    static const char* const names[] = {"UNKNOWN", "WAIT_CONFIRM", "IN_PROGRESS", "DONE", "ERROR", "ABORT"};
    return state <= NV_FTP__TASK__STATE__ABORT ? names[state] : "UNKNOWN";
}

const char* nv_ftp__mode__name(uint32_t mode)
{
    return mode == NV_FTP__MODE__OVERWRITE ? "OVERWRITE" : mode == NV_FTP__MODE__APPEND ? "APPEND" : "?";
}

const char* nv_ftp__file_open__name(uint32_t cond)
{
    static const char* const names[] = {"?", "WRITE", "READ", "READ SKIP_CRC_CALC", "READ ONLY_CRC_CALC"};
    return cond <= NV_FTP__FILE_OPEN__READ__ONLY_CRC_CALC ? names[cond] : "?";
}

/* Time source of the whole engine. A configured fn_tick replaces the platform clock, and a NULL
   p_cfg falls back to the platform clock too. Callers take differences in unsigned 32-bit
   arithmetic, so a wrap of the counter does no harm: from 0xFFFFFFF0 to 0x10 the difference is
   0x20, that is 32. */
uint32_t nv_ftp__tick(const nv_ftp__cfg_t* p_cfg)
{
    return p_cfg != NULL && p_cfg->fn_tick != NULL ? p_cfg->fn_tick() : nv_tick_ms();
}

/* Writes the transfer terms as six little-endian 32-bit values, 24 bytes from NV_FTP__OFF_CFG.
   Requests and confirmations use the same place, so the print code and the confirmation check read
   both with nv_ftp__transfer_cfg__get. A change of order or width has to be made in both functions
   and breaks peers that use the old layout. */
void nv_ftp__transfer_cfg__put(uint8_t* p_pack, const nv_ftp__transfer_cfg_t* p_tc)
{
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CFG + 0, p_tc->frm_sz);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CFG + 4, p_tc->frm_qty_at_once_max);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CFG + 8, p_tc->frm_qty_resend_max);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CFG + 12, p_tc->frm_tm_gap);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CFG + 16, p_tc->frm_tm_wait_ack);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CFG + 20, p_tc->crc_calc_rate);
}

void nv_ftp__transfer_cfg__get(const uint8_t* p_pack, nv_ftp__transfer_cfg_t* p_tc)
{
    p_tc->frm_sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CFG + 0);
    p_tc->frm_qty_at_once_max = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CFG + 4);
    p_tc->frm_qty_resend_max = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CFG + 8);
    p_tc->frm_tm_gap = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CFG + 12);
    p_tc->frm_tm_wait_ack = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CFG + 16);
    p_tc->crc_calc_rate = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CFG + 20);
}

/* Size of a pack up to its variable part, or of the whole pack when the type has none. A result of
   0 means an unknown type, and nv_ftp__pack__sz_get relies on that to refuse it. */
uint32_t nv_ftp__pack__sz_fixed(uint32_t type)
{
    switch (type) {
    case NV_FTP__PACK__RTRAM:
    case NV_FTP__PACK__RTRAS:
    case NV_FTP__PACK__RTWAM:
    case NV_FTP__PACK__RTWAS: return NV_FTP__OFF_RT_NAME;
    case NV_FTP__PACK__CTRAM:
    case NV_FTP__PACK__CTRAS:
    case NV_FTP__PACK__CTWAM:
    case NV_FTP__PACK__CTWAS: return NV_FTP__CT_SZ;
    case NV_FTP__PACK__FRM_RQST:
    case NV_FTP__PACK__FRM_ACK:
    case NV_FTP__PACK__DONE: return NV_FTP__POS_SZ;
    case NV_FTP__PACK__FRM_DT: return NV_FTP__OFF_DT_DATA;
    case NV_FTP__PACK__ERROR: return NV_FTP__OFF_ERR_DSCR;
    case NV_FTP__PACK__ABORT: return NV_FTP__OFF_ABT_DSCR;
    default: return 0;
    }
}

/* Works out the sizes from the type and the length field alone, without looking at the size in the
   head. The fixed part must already be in the buffer, because the length field lies inside it; the
   parser makes sure of this before it calls. Each of the three outputs may be NULL, and none is
   written when the call fails. */
nvr nv_ftp__pack__sz_get(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack, uint32_t* p_sz_var, uint32_t* p_sz_for_crc,
                         uint32_t* p_sz_total)
{
    nv_log_ctx_t log = p_cfg ? p_cfg->log_ctx : NULL;
    NV_CHECK(log, p_pack != NULL, NVR_ERROR);
    uint32_t type = nv_ftp__le16_get(p_pack, NV_FTP__OFF_TYPE);
    uint32_t sz_fixed = nv_ftp__pack__sz_fixed(type);
    NV_CHECK(log, sz_fixed != 0, NVR_ERROR);
    uint32_t sz_var = 0;
    switch (type) {
    case NV_FTP__PACK__RTRAM:
    case NV_FTP__PACK__RTRAS:
    case NV_FTP__PACK__RTWAM:
    case NV_FTP__PACK__RTWAS: sz_var = nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_NAME_SZ); break;
    case NV_FTP__PACK__FRM_DT: sz_var = nv_ftp__le32_get(p_pack, NV_FTP__OFF_DT_SZ); break;
    case NV_FTP__PACK__ERROR: sz_var = nv_ftp__le32_get(p_pack, NV_FTP__OFF_ERR_DSCR_SZ); break;
    case NV_FTP__PACK__ABORT: sz_var = nv_ftp__le32_get(p_pack, NV_FTP__OFF_ABT_DSCR_SZ); break;
    default: break;
    }
    /* The sum is taken in 64 bits because sz_var comes from the wire. With a fixed part of 20 and
       a declared 0xFFFFFFF0 a 32-bit sum would wrap to 4 and pass the limit. */
    uint64_t total = (uint64_t)sz_fixed + sz_var;
    NV_CHECK(log, total <= NV_FTP__PACK_SZ_LIMIT, NVR_ERROR);
    if (p_sz_var)
        *p_sz_var = sz_var;
    /* The CRC runs from NV_FTP__OFF_CRC_SPAN to the end of the pack. The CRC field itself has to
       stay outside that span, since the sender fills it in after the sum and the receiver sums the
       bytes as they arrived. */
    if (p_sz_for_crc)
        *p_sz_for_crc = (uint32_t)total - NV_FTP__OFF_CRC_SPAN;
    if (p_sz_total)
        *p_sz_total = (uint32_t)total;
    return NVR_OK;
}

/* The running value is a local, and the context is only read, so one context serves any number of
   packs. sz_for_crc has to come from nv_ftp__pack__sz_get for the same pack, or the sum covers the
   wrong bytes. */
uint32_t nv_ftp__pack__crc(const nv_crc_t* p_crc, const uint8_t* p_pack, uint32_t sz_for_crc)
{
    uint32_t value = 0;
    nv_crc__start(p_crc, &value);
    nv_crc__update(p_crc, p_pack + NV_FTP__OFF_CRC_SPAN, sz_for_crc, &value);
    nv_crc__finish(p_crc, &value);
    return value;
}

/* Timing statistics of a sent pack; the caller holds sem_task. */
static void pack__send__stat(nv_ftp__cfg_t* p_cfg, uint32_t type, uint32_t tm_start)
{
    uint32_t now = nv_ftp__tick(p_cfg);
    switch (type) {
    case NV_FTP__PACK__FRM_RQST: nv_stat__add(&p_cfg->stat[NV_FTP__STAT__WR_RQST], now - tm_start); break;
    case NV_FTP__PACK__FRM_ACK: nv_stat__add(&p_cfg->stat[NV_FTP__STAT__WR_ACK], now - tm_start); break;
    /* Data frames feed two series. If one write ends at 100 and the next runs from 109 to 112, the
       second frame adds 3 to the write time and 12 to the period. The first frame after a
       statistics reset has no predecessor and adds no period. */
    case NV_FTP__PACK__FRM_DT:
        nv_stat__add(&p_cfg->stat[NV_FTP__STAT__WR_DT], now - tm_start);
        if (p_cfg->is_dt_prev)
            nv_stat__add(&p_cfg->stat[NV_FTP__STAT__PERIOD_DT], now - p_cfg->tm_dt_prev);
        /* The end of this write is also the start point for the gap that pack__send__dt measures
           before it builds the next frame. */
        p_cfg->tm_dt_prev = now;
        p_cfg->is_dt_prev = 1;
        break;
    default: break;
    }
}

/* Completes and writes a pack whose type, id, length field and body the builder has already set.
   Magic, size and CRC are filled in here, so builders leave them alone. The pack is changed in
   place, and the call returns the pipe's own error when the write fails. */
nvr nv_ftp__pack__send(nv_ftp__cfg_t* p_cfg, uint8_t* p_pack)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_pack != NULL, NVR_ERROR);
    uint32_t sz_for_crc = 0;
    uint32_t sz_total = 0;
    nvr rc = nv_ftp__pack__sz_get(p_cfg, p_pack, NULL, &sz_for_crc, &sz_total);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_ftp__pack__sz_get( p_cfg, p_pack, NULL, &sz_for_crc, &sz_total ));
        return rc;
    }
    /* A pack within the protocol limit can still be larger than this instance's buffers allow, so
       the instance's own maximum is tested as well. */
    NV_CHECK(p_cfg->log_ctx, sz_total <= p_cfg->sz_pack_max, NVR_ERROR);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_MAGIC, NV_FTP__MAGIC);
    /* The size travels in 16 bits, so the limits tested above must not let a total over 65535
       through. The CRC is written after it, when the rest of the pack is final. */
    nv_ftp__le16_put(p_pack, NV_FTP__OFF_SZ, (uint16_t)sz_total);
    nv_ftp__le32_put(p_pack, NV_FTP__OFF_CRC, nv_ftp__pack__crc(&p_cfg->crc_tx, p_pack, sz_for_crc));
    /* Printing has to wait until the size field is set, because dscr__len uses it to bound the
       text it prints. */
    nv_ftp__pack__print(p_cfg, NV_LOG_PING, p_pack, " Snd. Try.");
    /* Taken after the log line, so the time spent on logging does not count as write time. */
    uint32_t tm_start = nv_ftp__tick(p_cfg);
    rc = nv_ftp__platform__pipe__write(p_cfg, p_pack, sz_total);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(p_cfg->log_ctx, rc, nv_ftp__platform__pipe__write( p_cfg, p_pack, sz_total ));
        return rc;
    }
    pack__send__stat(p_cfg, nv_ftp__le16_get(p_pack, NV_FTP__OFF_TYPE), tm_start);
    nv_ftp__pack__print(p_cfg, NV_LOG_DEBUG, p_pack, " Snd.");
    return NVR_OK;
}

/* The CRC time of a file at a rate (bytes per ms; 0 counts as the
 * largest rate). */
static uint32_t crc_tm(uint32_t file_sz, uint32_t rate)
{
    /* 1000000 bytes at a rate of 50000 give 20 ms. Replacing a rate of 0 avoids a division by zero
       and makes the estimate 0 for practically every size. */
    return file_sz / (rate ? rate : 0xFFFFFFFFu);
}

/* A description printed bounded by its declared size and the pack's end,
 * never past the pack. */
static int dscr__len(const uint8_t* p_pack, uint32_t off_dscr, uint32_t sz_dscr)
{
    /* Gives the precision for a "%.*s" print, so the text need not be terminated. With a pack of
       40 bytes, the text at offset 24 and a declared size of 100, the room is 16 and at most 16
       characters are printed; a zero byte at position 5 cuts that to 5. An offset at or past the
       pack's end gives 0. */
    uint32_t pack_sz = nv_ftp__le16_get(p_pack, NV_FTP__OFF_SZ);
    uint32_t room = pack_sz > off_dscr ? pack_sz - off_dscr : 0;
    uint32_t n = sz_dscr < room ? sz_dscr : room;
    const void* p_zero = memchr(p_pack + off_dscr, 0, n);
    return (int)(p_zero ? (uint32_t)((const uint8_t*)p_zero - (p_pack + off_dscr)) : n);
}

/* Logs one pack in the form that fits its type. The size field must be valid, as it is after
   nv_ftp__pack__send has set it or the parser has checked it. Without p_cfg the line goes to a
   NULL log context, and the wait for an answer counts as 0. An unknown type is logged as an error
   whatever level was asked for. */
void nv_ftp__pack__print(nv_ftp__cfg_t* p_cfg, int level, const uint8_t* p_pack, const char* p_suffix)
{
    nv_log_ctx_t log = p_cfg ? p_cfg->log_ctx : NULL;
    if (p_pack == NULL)
        return;
    const char* sfx = p_suffix ? p_suffix : "";
    uint32_t type = nv_ftp__le16_get(p_pack, NV_FTP__OFF_TYPE);
    uint32_t id = nv_ftp__le32_get(p_pack, NV_FTP__OFF_ID);
    uint32_t wait_ack = p_cfg ? p_cfg->transfer_tm_wait_ack : 0;
    const char* name = nv_ftp__pack_type__name(type);
    /* Filled only in the request and confirmation branches; the other branches must not read it. */
    nv_ftp__transfer_cfg_t tc;
    switch (type) {
    case NV_FTP__PACK__RTRAM:
    case NV_FTP__PACK__RTRAS:
    case NV_FTP__PACK__RTWAM:
    case NV_FTP__PACK__RTWAS: {
        nv_ftp__transfer_cfg__get(p_pack, &tc);
        uint32_t file_sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_FILE_SZ);
        uint32_t mode = p_pack[NV_FTP__OFF_RT_MODE];
        uint32_t name_sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_NAME_SZ);
        int name_len = dscr__len(p_pack, NV_FTP__OFF_RT_NAME, name_sz);
        /* The estimated CRC time is printed alone and then with this side's wait for an answer
           added, as tm_sum. */
        uint32_t tm = crc_tm(file_sz, tc.crc_calc_rate);
        nv_log(log, level,
               "Pack. Type: %s. Id_task: 0x%x. Frame sz/tm_gap/tm_wait_ack/qty/qty_resend: %u/%u/%u/%u/%u. "
               "Crc_calc rate/tm/tm_sum: %u/%u/%u. Mode: %s(%u). File crc/sz/sz_name/name: 0x%x/%u/%u/'%.*s'.%s",
               name, id, tc.frm_sz, tc.frm_tm_gap, tc.frm_tm_wait_ack, tc.frm_qty_at_once_max,
               tc.frm_qty_resend_max, tc.crc_calc_rate, tm, tm + wait_ack, nv_ftp__mode__name(mode), mode,
               nv_ftp__le32_get(p_pack, NV_FTP__OFF_RT_FILE_CRC), file_sz, name_sz, name_len,
               (const char*)p_pack + NV_FTP__OFF_RT_NAME, sfx);
        break;
    }
    case NV_FTP__PACK__CTRAM:
    case NV_FTP__PACK__CTRAS:
    case NV_FTP__PACK__CTWAM:
    case NV_FTP__PACK__CTWAS: {
        nv_ftp__transfer_cfg__get(p_pack, &tc);
        uint32_t file_sz = nv_ftp__le32_get(p_pack, NV_FTP__OFF_CT_FILE_SZ);
        uint32_t tm = crc_tm(file_sz, tc.crc_calc_rate);
        nv_log(log, level,
               "Pack. Type: %s. Id_task: 0x%x. Frame sz/tm_gap/tm_wait_ack/qty/qty_resend: %u/%u/%u/%u/%u. "
               "Crc_calc rate/tm/tm_sum: %u/%u/%u. File crc/sz: 0x%x/%u. Pending: %u.%s",
               name, id, tc.frm_sz, tc.frm_tm_gap, tc.frm_tm_wait_ack, tc.frm_qty_at_once_max,
               tc.frm_qty_resend_max, tc.crc_calc_rate, tm, tm + wait_ack,
               nv_ftp__le32_get(p_pack, NV_FTP__OFF_CT_FILE_CRC), file_sz,
               nv_ftp__le32_get(p_pack, NV_FTP__OFF_CT_PENDING), sfx);
        break;
    }
    case NV_FTP__PACK__FRM_RQST:
    case NV_FTP__PACK__FRM_ACK:
        nv_log(log, level, "Pack. Type: %s. Id_task: 0x%x. File position: %u.%s", name, id,
               nv_ftp__le32_get(p_pack, NV_FTP__OFF_POS), sfx);
        break;
    case NV_FTP__PACK__FRM_DT:
        nv_log(log, level, "Pack. Type: %s. Id_task: 0x%x. File position: %u. Sz: %u.%s", name, id,
               nv_ftp__le32_get(p_pack, NV_FTP__OFF_POS), nv_ftp__le32_get(p_pack, NV_FTP__OFF_DT_SZ), sfx);
        break;
    case NV_FTP__PACK__DONE:
        nv_log(log, level, "Pack. Type: %s. Id_task: 0x%x. File crc: 0x%x.%s", name, id,
               nv_ftp__le32_get(p_pack, NV_FTP__OFF_DONE_CRC), sfx);
        break;
    case NV_FTP__PACK__ERROR: {
        uint32_t code = nv_ftp__le32_get(p_pack, NV_FTP__OFF_ERR_NVR);
        int len = dscr__len(p_pack, NV_FTP__OFF_ERR_DSCR, nv_ftp__le32_get(p_pack, NV_FTP__OFF_ERR_DSCR_SZ));
        /* An empty description is shown as a question mark: the length is raised to 1 and the
           pointer switched to "?" together, so the precision and the text always match. */
        nv_log(log, level, "Pack. Type: %s. Id_task: 0x%x. Nvr: %s(%u). Dscr: '%.*s'.%s", name, id, nvr__name(code),
               code, len ? len : 1, len ? (const char*)p_pack + NV_FTP__OFF_ERR_DSCR : "?", sfx);
        break;
    }
    case NV_FTP__PACK__ABORT: {
        int len = dscr__len(p_pack, NV_FTP__OFF_ABT_DSCR, nv_ftp__le32_get(p_pack, NV_FTP__OFF_ABT_DSCR_SZ));
        nv_log(log, level, "Pack. Type: %s. Id_task: 0x%x. Dscr: '%.*s'.%s", name, id, len ? len : 1,
               len ? (const char*)p_pack + NV_FTP__OFF_ABT_DSCR : "?", sfx);
        break;
    }
    default: nv_log(log, NV_LOG_ERROR, "Pack. Type: UNKNOWN(%u).%s", type, sfx); break;
    }
}

/* ---- parser ---- */

static void parser__clock_start(nv_ftp__cfg_t* p_cfg)
{
    /* The clock starts at the first sight of a pack and is left alone on later passes over the
       same bytes. Restarting it each time would let a sender that delivers a byte now and then
       keep a partial pack alive for good. */
    if (!p_cfg->parser.is_clock) {
        nv_log(p_cfg->log_ctx, NV_LOG_PING, "Parser. Got pack start.");
        p_cfg->parser.is_clock = 1;
        p_cfg->parser.tm_clock = nv_ftp__tick(p_cfg);
    }
}

/* A complete candidate whose declared parts must add up to pack_sz before
 * anything else of it is read: 0 when they do. */
static nvr parser__spans_check(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack, uint32_t pack_sz, uint32_t* p_sz_for_crc)
{
    /* The head states one size, and the type with its length field gives another. If the head said
       60 while the parts came to 70, the CRC would be taken over 10 bytes beyond the pack, so the
       two must agree before the CRC is computed. */
    uint32_t sz_total = 0;
    nvr rc = nv_ftp__pack__sz_get(p_cfg, p_pack, NULL, p_sz_for_crc, &sz_total);
    if (rc != NVR_OK)
        return rc;
    if (sz_total != pack_sz) {
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "Parser. Pack parts do not add up. Type: %s. Pack sz/parts: %u/%u.",
               nv_ftp__pack_type__name(nv_ftp__le16_get(p_pack, NV_FTP__OFF_TYPE)), pack_sz, sz_total);
        return NVR_EDATA;
    }
    return NVR_OK;
}

/* Looks for the first complete pack in p_buf and leaves the bytes as they are. When a pack is
   ready, pp_pack and p_sz_pack describe it and p_sz_remain counts the bytes behind it, which the
   caller passes in again. When one has only begun, they describe the part received so far and
   p_sz_wait says how many bytes are missing. When nothing is found, pp_pack is NULL and a whole
   head is awaited. All three cases return NVR_OK. */
nvr nv_ftp__parser(nv_ftp__cfg_t* p_cfg, uint8_t* p_buf, uint32_t sz_buf, uint8_t** pp_pack, uint32_t* p_sz_pack,
                   uint8_t* p_is_pack_ready, uint32_t* p_sz_remain, uint32_t* p_sz_wait)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_buf != NULL || sz_buf == 0, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, pp_pack != NULL && p_sz_pack != NULL && p_is_pack_ready != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_sz_remain != NULL && p_sz_wait != NULL, NVR_ERROR);
    *pp_pack = NULL;
    *p_sz_pack = 0;
    *p_is_pack_ready = 0;
    *p_sz_remain = 0;
    *p_sz_wait = 0;
    uint8_t magic[4];
    /* The magic is laid out in wire order once, so it can be compared with memcmp at any alignment
       and on a host of any byte order. */
    nv_ftp__le32_put(magic, 0, NV_FTP__MAGIC);

    /* A refused candidate costs one byte, not its declared size. That way a real pack lying inside
       the supposed length of a false or damaged one is still found. */
    for (uint32_t i = 0; i < sz_buf; ++i) {
        uint8_t* p = p_buf + i;
        uint32_t n = sz_buf - i;
        if (n >= NV_FTP__HEAD_SZ) {
            if (memcmp(p, magic, 4) != 0)
                continue;
            parser__clock_start(p_cfg);
            uint32_t type = nv_ftp__le16_get(p, NV_FTP__OFF_TYPE);
            uint32_t pack_sz = nv_ftp__le16_get(p, NV_FTP__OFF_SZ);
            if (type < NV_FTP__PACK__RTRAM || type > NV_FTP__PACK__LAST) {
                NV_LOG__COND_FALSE(p_cfg->log_ctx,
                                   p_pack->pack_type == NV_FTP__PACK__RTRAM || NV_FTP__PACK__RTRAS ||
                                   NV_FTP__PACK__RTWAM || NV_FTP__PACK__RTWAS || NV_FTP__PACK__CTRAM ||
                                   NV_FTP__PACK__CTRAS || NV_FTP__PACK__CTWAM || NV_FTP__PACK__CTWAS ||
                                   NV_FTP__PACK__FRM_RQST || NV_FTP__PACK__FRM_DT || NV_FTP__PACK__FRM_ACK ||
                                   NV_FTP__PACK__DONE || NV_FTP__PACK__ERROR || NV_FTP__PACK__ABORT);
                continue;
            }
            /* Such a pack could not be received whole by this instance, so waiting for its
               remaining bytes would only hold up the stream. */
            if (pack_sz > p_cfg->sz_pack_max) {
                NV_LOG__COND_FALSE(p_cfg->log_ctx, p_pack->pack_sz <= p_cfg->sz_pack_max);
                continue;
            }
            /* Too short to hold its own fixed part: never a pack. */
            if (pack_sz < nv_ftp__pack__sz_fixed(type)) {
                NV_LOG__COND_FALSE(p_cfg->log_ctx, p_pack->pack_sz >= sz_fixed);
                continue;
            }
            nv_log(p_cfg->log_ctx, NV_LOG_PING, "Parser. Got pack head. Type: %s. Pack sz: %u.",
                   nv_ftp__pack_type__name(type), pack_sz);
            /* Only the head has been checked so far. With 30 bytes present of a declared 100,
               p_sz_pack and p_sz_remain become 30 and p_sz_wait becomes 70. */
            if (pack_sz > n) {
                *pp_pack = p;
                *p_sz_pack = n;
                *p_sz_remain = n;
                *p_sz_wait = pack_sz - n;
                goto incomplete;
            }
            /* From here on the whole declared pack is in the buffer and is at least as long as its
               fixed part, so its length field can be read. */
            uint32_t sz_for_crc = 0;
            if (parser__spans_check(p_cfg, p, pack_sz, &sz_for_crc) != NVR_OK)
                continue;
            uint32_t crc = nv_ftp__pack__crc(&p_cfg->crc_rx, p, sz_for_crc);
            if (crc != nv_ftp__le32_get(p, NV_FTP__OFF_CRC)) {
                NV_LOG__COND_FALSE(p_cfg->log_ctx, crc == p_pack->pack_crc);
                continue;
            }
            nv_ftp__pack__print(p_cfg, NV_LOG_DEBUG, p, " Rcv.");
            *pp_pack = p;
            *p_sz_pack = pack_sz;
            *p_sz_remain = n - pack_sz;
            *p_sz_wait = NV_FTP__HEAD_SZ;
            *p_is_pack_ready = 1;
            /* The next pack must be timed from its own first bytes. */
            p_cfg->parser.is_clock = 0;
            return NVR_OK;
        }
        /* Fewer bytes than a head: a pack may begin here. */
        if (memcmp(p, magic, n < 4 ? n : 4) == 0) {
            /* With fewer than four bytes left only those are compared, so even a single byte equal
               to the first magic byte is kept. Dropping it would lose a pack whose head is split
               between two reads. */
            parser__clock_start(p_cfg);
            *pp_pack = p;
            *p_sz_pack = n;
            *p_sz_remain = n;
            *p_sz_wait = NV_FTP__HEAD_SZ - n;
            goto incomplete;
        }
    }
    *p_sz_remain = 0;
    *p_sz_wait = NV_FTP__HEAD_SZ;
    /* Counts a buffer in which no candidate remained. Bytes skipped in front of a pack or of a
       partial pack are not added. */
    p_cfg->garbage_cnt += sz_buf;
    return NVR_OK;

incomplete:
    if (p_cfg->parser.is_clock) {
        /* nv_ftp__parser__pass hands kept bytes in again even when a read brought nothing, so the
           age is tested during silence on the line too. A part that is too old is given up by
           reporting no pack, and the search starts over with a new head. */
        uint32_t tm_curr = nv_ftp__tick(p_cfg) - p_cfg->parser.tm_clock;
        if (tm_curr > p_cfg->tm_pack_receive_threshold) {
            nv_log(p_cfg->log_ctx, NV_LOG_ERROR,
                   "Parser. Frame part is too old. Tm for pack receive max/curr: %u/%u. Sz get/wait: %u/%u.",
                   p_cfg->tm_pack_receive_threshold, tm_curr, *p_sz_pack, *p_sz_wait);
            p_cfg->parser.is_clock = 0;
            *pp_pack = NULL;
            *p_sz_pack = 0;
            *p_sz_remain = 0;
            *p_sz_wait = NV_FTP__HEAD_SZ;
            return NVR_OK;
        }
    }
    nv_log(p_cfg->log_ctx, NV_LOG_PING, "Parser. Got frame part. Sz pack/remain/wait: %u/%u/%u.", *p_sz_pack,
           *p_sz_remain, *p_sz_wait);
    return NVR_OK;
}
