/* The bip buffer: variable-size items in one contiguous area, one producer
 * and one consumer thread.
 *
 * The producer reserves a contiguous region (nv_bip_buffer__reserve), fills
 * it and fixes complete items inside it (nv_bip_buffer__fix); bytes of an
 * incomplete item can be carried into the next reservation. The consumer
 * takes the oldest fixed item (nv_bip_buffer__peek) and releases it when done
 * (nv_bip_buffer__unfix). sem_buffer locks the state, sem_has_data and
 * sem_has_space wake the other side. */
#ifndef NV_BDM_ARCH_NV_BIP_BUFFER_H
#define NV_BDM_ARCH_NV_BIP_BUFFER_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_semaphore.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_buffer.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_stat.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NV_BIP_BUFFER__WAIT_DEFAULT 1000u

typedef struct nv_bip_buffer__item_t {
    uint32_t start;  /* offset in the area */
    uint32_t size;
    uint32_t tm_fix; /* tick when fixed */
} nv_bip_buffer__item_t;

typedef struct nv_bip_buffer__stat_t {
    uint32_t tm_start;    /* tick of init or of the last statistics reset */
    nv_stat_t gap;        /* bytes skipped before an item in its region */
    nv_stat_t move;       /* bytes moved (carried or aligned) */
    nv_stat_t tm_fix;     /* ms from fix to unfix */
    nv_stat_t sz_fix;     /* size of each fixed item */
    nv_stat_t sz_fixed;   /* bytes held fixed after each fix */
} nv_bip_buffer__stat_t;

typedef struct nv_bip_buffer_t {
    uint8_t* p_buf;
    uint32_t sz_buf;
    uint8_t* p_reserved;   /* the producer's region; null without one */
    uint32_t sz_reserved;
    uint8_t* p_peeked;     /* the consumer's item; null without one */
    uint32_t sz_peeked;
    uint32_t head;         /* start of the oldest fixed item */
    uint32_t tail;         /* end of the newest fixed item */
    uint32_t qty_fixed;
    uint32_t sz_fixed;
    nv_buffer_t items__h_buf; /* nv_bip_buffer__item_t descriptors */
    uint32_t qty_items;       /* quantity asked at init */
    uint32_t qty_items_max;   /* descriptor places */
    uint32_t sz_item_min;
    uint32_t sz_item_max;
    nv_semaphore_t sem_buffer;
    nv_semaphore_t sem_has_data;
    nv_semaphore_t sem_has_space;
    uint8_t is_stop;
    uint8_t need_align;
    uint8_t need_stat;
    uint8_t need_check_crossing;
    uint8_t need_trace_items;
    nv_bip_buffer__stat_t stat;
    nv_log_ctx_t log_ctx;
} nv_bip_buffer_t;

nvr nv_bip_buffer__init(nv_bip_buffer_t* p_bb, uint32_t qty_items, uint32_t sz_item_min, uint32_t sz_item_max,
                        uint8_t need_align, uint8_t need_stat, uint8_t need_check_crossing, uint8_t need_trace_items,
                        nv_log_ctx_t log_ctx);
nvr nv_bip_buffer__deinit(nv_bip_buffer_t* p_bb);

/* A region of at least sz_need bytes (at most the item maximum) that begins
 * with the sz_held bytes at p_held (bytes of the current reservation not yet
 * fixed; moved when the region changes). *p_wait_ms (null: 1000) bounds the
 * wait for space and gets what is left of it. NVR_TIMEOUT when no space was
 * signalled in time, NVR_NO_ROOM when space was signalled but no region
 * fits by the end of the wait, NVR_INVARG for a need above the item maximum
 * (at once). */
nvr nv_bip_buffer__reserve(nv_bip_buffer_t* p_bb, const uint8_t* p_held, uint32_t sz_held, uint32_t sz_need,
                           uint8_t** pp_region, uint32_t* p_sz_region, uint32_t* p_wait_ms);
/* Fixes the item (inside the reservation) for the consumer; the region
 * after it stays reserved and is handed back (optional outputs). */
nvr nv_bip_buffer__fix(nv_bip_buffer_t* p_bb, uint8_t* p_item, uint32_t sz_item, uint8_t** pp_rest,
                       uint32_t* p_sz_rest);
/* The oldest fixed item (the same one until unfixed): NVR_TIMEOUT after
 * wait_ms without data, NVR_NO_DATA without an item or after a stop. */
nvr nv_bip_buffer__peek(nv_bip_buffer_t* p_bb, uint8_t** pp_item, uint32_t* p_sz_item, uint32_t wait_ms);
/* Releases the peeked item. NVR_NO_DATA when none is peeked. */
nvr nv_bip_buffer__unfix(nv_bip_buffer_t* p_bb);
nvr nv_bip_buffer__unfix_all(nv_bip_buffer_t* p_bb);
/* Drops every item and the reservation. */
nvr nv_bip_buffer__clear(nv_bip_buffer_t* p_bb);
/* Wakes both sides; peeks return no item until nv_bip_buffer__start. */
nvr nv_bip_buffer__stop(nv_bip_buffer_t* p_bb);
nvr nv_bip_buffer__start(nv_bip_buffer_t* p_bb);
nvr nv_bip_buffer__stat__get(nv_bip_buffer_t* p_bb, nv_bip_buffer__stat_t* p_stat);
nvr nv_bip_buffer__stat__print(nv_bip_buffer_t* p_bb, int level, const char* p_suffix);
/* Logs every fixed item (item tracing). */
void nv_bip_buffer__items_to_log__internal(nv_bip_buffer_t* p_bb);

#ifdef __cplusplus
}
#endif

#endif
