/* NV_FTP: one whole file at a time between two peers on a byte pipe.
 *
 * Packs (nv_ftp__parse.c): a 16-byte head and a body per type, every field
 * little-endian at a fixed offset, read and written byte by byte so the
 * wire layout never depends on the host's structure layout or pointer width.
 * Engine (nv_ftp_cross.c, nv_ftp__fsm.c): one task at a time, the caller's
 * request repeats, the callee's settlement of the configuration, the state
 * machine and the parser and FSM threads. Frame map (nv_ftp__map.c): which
 * frames are requested, in flight and acknowledged. File layer
 * (nv_ftp__file.c) over the platform (platform/nv_ftp_platform.h).
 *
 * Every timer reads the instance's tick (fn_tick), so tests can drive the
 * request repeats, the partial-pack life and the acknowledgement waits
 * without waiting them out. */
#ifndef NV_FTP_CROSS_NV_FTP_H
#define NV_FTP_CROSS_NV_FTP_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_bip_buffer.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_semaphore.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_thread.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_queue.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_stat.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"
#include "plugman/rt_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- wire layout ---- */
#define NV_FTP__MAGIC 0x4E564654u
#define NV_FTP__HEAD_SZ 16u
#define NV_FTP__PACK_SZ_LIMIT 0xFFFFu

#define NV_FTP__OFF_MAGIC 0u
#define NV_FTP__OFF_CRC 4u
#define NV_FTP__OFF_SZ 8u
#define NV_FTP__OFF_TYPE 10u
#define NV_FTP__OFF_ID 12u
#define NV_FTP__OFF_CRC_SPAN 8u /* the CRC covers bytes 8 .. pack_sz - 1 */

/* transfer configuration inside RT* and CT* */
#define NV_FTP__OFF_CFG 16u
#define NV_FTP__CFG_SZ 24u
/* transfer request */
#define NV_FTP__OFF_RT_FILE_SZ 40u
#define NV_FTP__OFF_RT_FILE_CRC 44u
#define NV_FTP__OFF_RT_MODE 48u
#define NV_FTP__OFF_RT_NAME_SZ 52u
#define NV_FTP__OFF_RT_NAME 56u
/* transfer confirmation */
#define NV_FTP__OFF_CT_PENDING 40u
#define NV_FTP__OFF_CT_FILE_SZ 44u
#define NV_FTP__OFF_CT_FILE_CRC 48u
#define NV_FTP__CT_SZ 52u
/* frame request / acknowledgement / data, DONE */
#define NV_FTP__OFF_POS 16u
#define NV_FTP__POS_SZ 20u
#define NV_FTP__OFF_DT_SZ 20u
#define NV_FTP__OFF_DT_DATA 24u
#define NV_FTP__OFF_DONE_CRC 16u
/* ERROR and ABORT */
#define NV_FTP__OFF_ERR_NVR 16u
#define NV_FTP__OFF_ERR_DSCR_SZ 20u
#define NV_FTP__OFF_ERR_DSCR 24u
#define NV_FTP__OFF_ABT_DSCR_SZ 16u
#define NV_FTP__OFF_ABT_DSCR 20u

/* What a transmit buffer holds beyond one frame (the largest head and
 * fixed body part plus one byte). */
#define NV_FTP__PACK_OVERHEAD 57u

enum {
    NV_FTP__PACK__UNDEFINED = 0,
    NV_FTP__PACK__RTRAM = 1,
    NV_FTP__PACK__RTRAS = 2,
    NV_FTP__PACK__RTWAM = 3,
    NV_FTP__PACK__RTWAS = 4,
    NV_FTP__PACK__CTRAM = 5,
    NV_FTP__PACK__CTRAS = 6,
    NV_FTP__PACK__CTWAM = 7,
    NV_FTP__PACK__CTWAS = 8,
    NV_FTP__PACK__FRM_RQST = 9,
    NV_FTP__PACK__FRM_DT = 10,
    NV_FTP__PACK__FRM_ACK = 11,
    NV_FTP__PACK__DONE = 12,
    NV_FTP__PACK__ERROR = 13,
    NV_FTP__PACK__ABORT = 14,
    NV_FTP__PACK__LAST = NV_FTP__PACK__ABORT
};

enum {
    NV_FTP__TASK__TYPE__RAM = 1,
    NV_FTP__TASK__TYPE__RAS = 2,
    NV_FTP__TASK__TYPE__WAM = 3,
    NV_FTP__TASK__TYPE__WAS = 4
};

enum {
    NV_FTP__TASK__STATE__UNKNOWN = 0,
    NV_FTP__TASK__STATE__WAIT_CONFIRM = 1,
    NV_FTP__TASK__STATE__IN_PROGRESS = 2,
    NV_FTP__TASK__STATE__DONE = 3,
    NV_FTP__TASK__STATE__ERROR = 4,
    NV_FTP__TASK__STATE__ABORT = 5
};

enum { NV_FTP__MODE__OVERWRITE = 1, NV_FTP__MODE__APPEND = 2 };

enum {
    NV_FTP__FILE_OPEN__WRITE = 1,
    NV_FTP__FILE_OPEN__READ__WITH_CRC_CALC = 2,
    NV_FTP__FILE_OPEN__READ__SKIP_CRC_CALC = 3,
    NV_FTP__FILE_OPEN__READ__ONLY_CRC_CALC = 4
};

/* Frame-table marks of the map. */
enum { NV_FTP__FRM__FREE = 0, NV_FTP__FRM__GETTED = 1, NV_FTP__FRM__PRE_ACKED = 2, NV_FTP__FRM__ACKED = 3 };

/* Little-endian fields. */
static inline uint16_t nv_ftp__le16_get(const uint8_t* p, uint32_t off)
{
    return (uint16_t)(p[off] | (uint16_t)(p[off + 1] << 8));
}
static inline uint32_t nv_ftp__le32_get(const uint8_t* p, uint32_t off)
{
    return (uint32_t)p[off] | ((uint32_t)p[off + 1] << 8) | ((uint32_t)p[off + 2] << 16) |
           ((uint32_t)p[off + 3] << 24);
}
static inline void nv_ftp__le16_put(uint8_t* p, uint32_t off, uint16_t v)
{
    p[off] = (uint8_t)v;
    p[off + 1] = (uint8_t)(v >> 8);
}
static inline void nv_ftp__le32_put(uint8_t* p, uint32_t off, uint32_t v)
{
    p[off] = (uint8_t)v;
    p[off + 1] = (uint8_t)(v >> 8);
    p[off + 2] = (uint8_t)(v >> 16);
    p[off + 3] = (uint8_t)(v >> 24);
}

/* ---- records ---- */
typedef struct nv_ftp__transfer_cfg_t {
    uint32_t frm_sz;
    uint32_t frm_qty_at_once_max;
    uint32_t frm_qty_resend_max;
    uint32_t frm_tm_gap;
    uint32_t frm_tm_wait_ack;
    uint32_t crc_calc_rate;
} nv_ftp__transfer_cfg_t;

void nv_ftp__transfer_cfg__put(uint8_t* p_pack, const nv_ftp__transfer_cfg_t* p_cfg);
void nv_ftp__transfer_cfg__get(const uint8_t* p_pack, nv_ftp__transfer_cfg_t* p_cfg);

typedef struct nv_ftp__frame_t {
    uint32_t file_position;
    uint32_t tm;       /* last requested or sent */
    uint32_t repeat;
    uint8_t is_used;   /* a slot is free without it (a tick may be 0) */
} nv_ftp__frame_t;

typedef struct nv_ftp__map_t {
    uint8_t is_inited;
    uint8_t* p_tbl__frame_file;
    uint32_t sz_tbl__frame_file;
    uint32_t qty_getted;
    uint32_t qty_pre_acked;
    uint32_t qty_acked;
    nv_ftp__frame_t* p_tbl__frame_active;
    uint32_t sz_tbl__frame_active;
    uint32_t qty_active;
    uint32_t cnt_repeat_get;
    uint32_t cnt_repeat_pre_ack;
    uint32_t cnt_repeat_ack;
    uint32_t tm_start;
    uint32_t tm_last_rqst;
    uint32_t tm_last_ack;
    nv_stat_t stat_pre_ack;
    nv_stat_t stat_ack;
    char* p_str_log;
    uint32_t sz_str_log;
    nv_semaphore_t sem;
} nv_ftp__map_t;

#define NV_FTP__MAP__SZ_STR_LOG 512u

typedef struct nv_ftp__task_t {
    uint32_t transfer_id;
    uint8_t type;
    uint8_t state;
    uint8_t mode;
    uint8_t as_caller;
    char* p_fn_local;
    char* p_fn_remote;
    uint32_t file_sz;
    uint32_t file_crc;
    nv_ftp__transfer_cfg_t transfer_cfg;
    uint32_t cnt_request;
    uint32_t tm_request;
    nv_ftp__map_t map;
    uint8_t file_open_cond;
    uint8_t is_file_open;
} nv_ftp__task_t;

/* The eight timing statistics. */
enum {
    NV_FTP__STAT__WR_RQST = 0,
    NV_FTP__STAT__WR_ACK,
    NV_FTP__STAT__WR_DT,
    NV_FTP__STAT__PERIOD_DT,
    NV_FTP__STAT__BETWEEN_DT,
    NV_FTP__STAT__WR_TO_QUEUE,
    NV_FTP__STAT__FILE_WR,
    NV_FTP__STAT__FILE_RD,
    NV_FTP__STAT__QTY
};

typedef uint32_t (*nv_ftp__tick_fn_t)(void);

struct nv_ftp__cfg_t;

/* The unit's side arms the platform to serve transfers the peer starts:
 * file_get lends the file a peer reads (it stays the lender's), file_put
 * takes over a file a peer wrote (a block from nv_malloc). Without it every
 * request from the peer is refused. */
typedef struct nv_ftp__callee_t {
    nvr (*file_get)(void* p_user, const char* p_name, const uint8_t** pp_data, uint32_t* p_sz);
    void (*file_put)(void* p_user, const char* p_name, uint8_t* p_data, uint32_t sz);
    void* p_user;
} nv_ftp__callee_t;

/* The platform part: the pipe, the flow, the one in-memory file. */
typedef struct nv_ftp__platform_t {
    rt_handle_t h_pipe;
    rt_ctx_t flow_ctx;
    uint8_t* p_file_buff;
    uint32_t sz_file_buff;
    uint32_t sz_file_data;
    uint8_t is_file_buff_owned; /* allocated here (a received file) */
    nv_semaphore_t sem__task__wait_complete;
    nvr run_result;
    /* The host tables this instance talks through (from nv_ftp__host()
     * unless set before nv_ftp_platform__init). */
    const rt_port_api_t* p_port;
    const rt_flow_api_t* p_flow;
    const nv_ftp__callee_t* p_callee;
} nv_ftp__platform_t;

typedef struct nv_ftp__parser_t {
    uint8_t* p_reserved;
    uint32_t sz_reserved;
    uint8_t* p_pack;  /* bytes held of an incomplete pack */
    uint32_t sz_pack;
    uint32_t sz_data; /* bytes held */
    uint32_t sz_wait;
    uint8_t is_clock; /* the pack clock runs */
    uint32_t tm_clock;
} nv_ftp__parser_t;

typedef struct nv_ftp__cfg_t {
    nv_log_ctx_t log_ctx;
    nv_ftp__task_t* p_task;
    nv_queue_t* que_file_writer;
    nv_semaphore_t sem_task;
    nv_thread_t h_thread__fsm;
    nv_thread_t h_thread__parser;
    nv_thread_t h_thread__file_writer;
    nv_bip_buffer_t h_bip_buf;
    uint8_t* p_pack_tx;
    nv_ftp__parser_t parser;
    uint32_t tm_pack_receive_threshold;
    uint32_t garbage_cnt;
    uint32_t tm_garbage_log_period;
    uint32_t tm_garbage_log_last;
    uint32_t tm_fsm_next_action;
    nv_crc_t crc_tx;
    nv_crc_t crc_rx;
    nv_ftp__transfer_cfg_t transfer_cfg;
    uint32_t transfer_tm_wait_ack;
    uint32_t cnt_request;
    uint32_t frm_qty_at_once_max__out;
    uint32_t sz_pack_min;
    uint32_t sz_pack_max;
    uint8_t use_file_writer;
    uint8_t fsm_in_parser;
    uint8_t rqst_after_write;
    uint32_t qty_pushed;
    uint32_t qty_writed;
    nv_stat_t stat[NV_FTP__STAT__QTY];
    uint32_t tm_dt_prev;     /* previous data pack sent or received */
    uint8_t is_dt_prev;
    /* Largest incoming file accepted, checked before anything is
     * allocated for it. */
    uint32_t sz_file_max;
    /* The tick of every timer; the FSM thread never waits longer than
     * tm_fsm_wait_max real ms at once (a test with a fast tick lowers it). */
    nv_ftp__tick_fn_t fn_tick;
    uint32_t tm_fsm_wait_max;
    uint8_t is_threads_running;
    nv_ftp__platform_t platform_specific;
} nv_ftp__cfg_t;

#define NV_FTP__SZ_FILE_MAX_DEFAULT (64u * 1024u * 1024u)

/* ---- names ---- */
const char* nv_ftp__pack_type__name(uint32_t type); /* 8 wide, "UNDEFINED" for 0 */
const char* nv_ftp__task_type__name(uint32_t type);
const char* nv_ftp__task_state__name(uint32_t state);
const char* nv_ftp__mode__name(uint32_t mode);
const char* nv_ftp__file_open__name(uint32_t cond);
uint32_t nv_ftp__tick(const nv_ftp__cfg_t* p_cfg);

/* ---- packs ---- */
/* Variable part, CRC span and total from the type and the body's length
 * field (not from pack_sz). The fixed part must be readable. */
nvr nv_ftp__pack__sz_get(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack, uint32_t* p_sz_var, uint32_t* p_sz_for_crc,
                         uint32_t* p_sz_total);
/* The head and fixed body size of a type (0 outside 1..14). */
uint32_t nv_ftp__pack__sz_fixed(uint32_t type);
/* CRC-32 of bytes 8 .. 8 + sz_for_crc - 1 with the given engine. */
uint32_t nv_ftp__pack__crc(const nv_crc_t* p_crc, const uint8_t* p_pack, uint32_t sz_for_crc);
nvr nv_ftp__pack__send(nv_ftp__cfg_t* p_cfg, uint8_t* p_pack);
void nv_ftp__pack__print(nv_ftp__cfg_t* p_cfg, int level, const uint8_t* p_pack, const char* p_suffix);
nvr nv_ftp__parser(nv_ftp__cfg_t* p_cfg, uint8_t* p_buf, uint32_t sz_buf, uint8_t** pp_pack, uint32_t* p_sz_pack,
                   uint8_t* p_is_pack_ready, uint32_t* p_sz_remain, uint32_t* p_sz_wait);

nvr nv_ftp__pack__send__rt(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action, uint8_t* p_need_terminate);
nvr nv_ftp__pack__send__ct(nv_ftp__cfg_t* p_cfg, uint32_t pending);
nvr nv_ftp__pack__send__frm_rqst(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action);
nvr nv_ftp__pack__send__frm_dt__as_master(nv_ftp__cfg_t* p_cfg, uint32_t* p_tm_next_action);
nvr nv_ftp__pack__send__frm_dt__as_slave(nv_ftp__cfg_t* p_cfg, uint32_t file_position);
nvr nv_ftp__pack__send__frm_ack(nv_ftp__cfg_t* p_cfg, uint32_t file_position);
nvr nv_ftp__pack__send__frm_done(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__pack__send__frm_error(nv_ftp__cfg_t* p_cfg, const char* p_dscr);
nvr nv_ftp__pack__send__frm_abort(nv_ftp__cfg_t* p_cfg, uint32_t transfer_id, const char* p_dscr);

/* ---- engine ---- */
nvr nv_ftp__threads__start(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__threads__stop(nv_ftp__cfg_t* p_cfg);
/* One pass of the parser thread: read what the current pack still needs
 * into the bip buffer and fix every complete pack there (the thread's loop
 * body, callable on its own to drive the parser without threads). The
 * result is the pipe read's: NVR_OK, NVR_TIMEOUT when nothing came, any
 * other code when the pipe failed. */
nvr nv_ftp__parser__pass(nv_ftp__cfg_t* p_cfg);

nvr nv_ftp__task__create(nv_ftp__cfg_t* p_cfg, uint8_t as_caller, uint8_t type, uint32_t transfer_id, uint8_t mode,
                         const nv_ftp__transfer_cfg_t* p_transfer_cfg, const char* p_fn_local,
                         const char* p_fn_remote, uint32_t file_sz, uint32_t file_crc);
nvr nv_ftp__task__create__as_caller(nv_ftp__cfg_t* p_cfg, uint8_t type, uint8_t mode, const char* p_fn_local,
                                    const char* p_fn_remote);
nvr nv_ftp__task__terminate(nv_ftp__cfg_t* p_cfg, uint8_t need_send_abort);
/* Terminates p_task only while it is still the current task. */
nvr nv_ftp__task__terminate__task(nv_ftp__cfg_t* p_cfg, const nv_ftp__task_t* p_task, uint8_t need_send_abort);
nvr nv_ftp__task__terminate__internal(nv_ftp__cfg_t* p_cfg, uint8_t need_send_abort);
nvr nv_ftp__task__get_percent_finished(nv_ftp__cfg_t* p_cfg, uint32_t* p_percent);
nvr nv_ftp__task__on_confirm(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack);
void nv_ftp__task__state__set(nv_ftp__cfg_t* p_cfg, uint8_t state);
void nv_ftp__task__print(nv_ftp__cfg_t* p_cfg, int level, const char* p_suffix);
uint8_t nv_ftp__task__is_direction_in(const nv_ftp__task_t* p_task);
void nv_ftp__stat__reset(nv_ftp__cfg_t* p_cfg, const char* p_reason);
void nv_ftp__stat__print(nv_ftp__cfg_t* p_cfg, int level, const char* p_reason);

/* One step of the state machine: a received pack or none (a timer step). */
nvr nv_ftp__fsm(nv_ftp__cfg_t* p_cfg, const uint8_t* p_pack, uint32_t* p_tm_next_action);

/* ---- frame map ---- */
nvr nv_ftp__map__init(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__map__deinit(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__map__item__get(nv_ftp__cfg_t* p_cfg, uint32_t* p_file_position, uint32_t* p_tm_next_action);
nvr nv_ftp__map__item__getted(nv_ftp__cfg_t* p_cfg, uint32_t file_position);
nvr nv_ftp__map__item__pre_ack(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_acked_earlier,
                               uint8_t* p_is_done);
nvr nv_ftp__map__item__ack(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_acked_earlier,
                           uint8_t* p_is_done);
nvr nv_ftp__map__stat__get(nv_ftp__cfg_t* p_cfg, uint8_t* p_is_inited, uint8_t* p_is_done,
                           uint8_t* p_need_terminate, uint32_t* p_percent, uint32_t* p_tm_last_rqst,
                           uint32_t* p_tm_last_ack);
void nv_ftp__map__stat__print(nv_ftp__cfg_t* p_cfg, int level, const char* p_suffix);

/* ---- file layer ---- */
nvr nv_ftp__file__open_and_store_attributes(nv_ftp__cfg_t* p_cfg, uint8_t cond);
nvr nv_ftp__file__close(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__file__flush(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__file__read(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_dst, uint32_t sz, uint32_t* p_sz_read);
nvr nv_ftp__file__write(nv_ftp__cfg_t* p_cfg, uint32_t file_position, const uint8_t* p_src, uint32_t sz);
nvr nv_ftp__file__crc_check(nv_ftp__cfg_t* p_cfg);

#ifdef __cplusplus
}
#endif

#endif
