/*
 * Queues variable-size items in one byte area, each in one piece, so that they are written and
 * read in place. A writer calls reserve for a region, writes, and calls fix to turn the written
 * part into an item; a reader calls peek for the oldest item and unfix to drop it. A separate
 * FIFO, items__h_buf, keeps where the items lie, while head and tail bound the occupied bytes;
 * sem_buffer guards them. sem_has_data and sem_has_space carry wake-ups between the sides. There
 * is room for one reservation and one peeked item at a time.
 */
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_bip_buffer.h"

#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

#define ITEM_SZ ((uint32_t)sizeof(nv_bip_buffer__item_t))
#define ALIGN 4u

/* Rounds an offset up: 13 becomes 16, and 16 stays. ALIGN must be a power of two for the mask. The
   result can lie past the area's end, so callers compare before they subtract. */
static uint32_t bb__align(const nv_bip_buffer_t* p_bb, uint32_t offset)
{
    return p_bb->need_align ? (offset + ALIGN - 1) & ~(ALIGN - 1) : offset;
}

static int bb__is_stop(const nv_bip_buffer_t* p_bb)
{
    return __atomic_load_n(&p_bb->is_stop, __ATOMIC_ACQUIRE) != 0;
}

/* A semaphore used as a mutex. It is not recursive: a thread that locks twice waits for itself, so
   helpers called under the lock must not take it. */
static void bb__lock(nv_bip_buffer_t* p_bb)
{
    NV_SEMAPHORE_WAIT(&p_bb->sem_buffer, NV_WAIT_INFINITE);
}

static void bb__unlock(nv_bip_buffer_t* p_bb)
{
    nv_semaphore_post(&p_bb->sem_buffer, 1);
}

/* Must not run on a buffer still in use, as the memset would lose its pointers. The two item sizes
   may come in either order. */
nvr nv_bip_buffer__init(nv_bip_buffer_t* p_bb, uint32_t qty_items, uint32_t sz_item_min, uint32_t sz_item_max,
                        uint8_t need_align, uint8_t need_stat, uint8_t need_check_crossing, uint8_t need_trace_items,
                        nv_log_ctx_t log_ctx)
{
    NV_CHECK(log_ctx, p_bb != NULL, NVR_INVARG);
    NV_CHECK(log_ctx, qty_items > 0 && sz_item_min > 0 && sz_item_max > 0, NVR_INVARG);
    memset(p_bb, 0, sizeof *p_bb);
    uint32_t sz_max = sz_item_max > sz_item_min ? sz_item_max : sz_item_min;
    uint32_t sz_min = sz_item_max > sz_item_min ? sz_item_min : sz_item_max;
    /* Keeps sz_buf below within 32 bits. With items of 1024 bytes the limit is 4194303 of them;
       one more would make the product 2^32, which wraps to 0. */
    NV_CHECK(log_ctx, qty_items <= (UINT32_MAX - ALIGN) / sz_max, NVR_INVARG);
    p_bb->log_ctx = log_ctx;
    p_bb->qty_items = qty_items;
    p_bb->sz_item_min = sz_min;
    p_bb->sz_item_max = sz_max;
    p_bb->need_align = need_align ? 1 : 0;
    p_bb->need_stat = need_stat ? 1 : 0;
    p_bb->need_check_crossing = need_check_crossing ? 1 : 0;
    p_bb->need_trace_items = need_trace_items ? 1 : 0;
    p_bb->sz_buf = qty_items * sz_max + (p_bb->need_align ? ALIGN : 0);
    /* The most items the area can hold if all have the smallest size, plus one: 1000 bytes and a
       minimum of 10 give 101. It sizes the FIFO of item records. */
    p_bb->qty_items_max = p_bb->sz_buf / sz_min + 1;

    nvr rc = nv_mallocz(p_bb->sz_buf, (void**)&p_bb->p_buf);
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(log_ctx, rc, nv_mallocz( p_bb->sz_buf, (void**)&p_bb->p_buf ));
        return rc;
    }
    rc = nv_buffer_create(p_bb->qty_items_max * ITEM_SZ, &p_bb->items__h_buf);
    /* Each step runs only if the one before succeeded, so rc keeps the first error. sem_has_space
       stays at 1, as an empty buffer has space. */
    if (rc == NVR_OK)
        rc = nv_semaphore_create(1, &p_bb->sem_buffer);
    if (rc == NVR_OK)
        rc = nv_semaphore_create(1, &p_bb->sem_has_data);
    if (rc == NVR_OK)
        rc = nv_semaphore_create(1, &p_bb->sem_has_space);
    if (rc == NVR_OK)
        rc = NV_SEMAPHORE_WAIT(&p_bb->sem_has_data, 0); /* starts empty */
    if (rc != NVR_OK) {
        NV_LOG__API_FAIL(log_ctx, rc, nv_bip_buffer__init);
        nv_bip_buffer__deinit(p_bb);
        return rc;
    }
    nv_stat__init(&p_bb->stat.gap);
    nv_stat__init(&p_bb->stat.move);
    nv_stat__init(&p_bb->stat.tm_fix);
    nv_stat__init(&p_bb->stat.sz_fix);
    nv_stat__init(&p_bb->stat.sz_fixed);
    p_bb->stat.tm_start = nv_tick_ms();
    nv_log(log_ctx, NV_LOG_DEBUG,
           "nv_bip_buffer__init. Qty_items(max): %u(%u). Sz item_min/item_max/buf: %u/%u/%u. Need align/stat: %u/%u. "
           "Need check_crossing/trace_items: %u/%u.",
           p_bb->qty_items, p_bb->qty_items_max, p_bb->sz_item_min, p_bb->sz_item_max, p_bb->sz_buf,
           p_bb->need_align, p_bb->need_stat, p_bb->need_check_crossing, p_bb->need_trace_items);
    return NVR_OK;
}

/* Takes no lock, and destroys it: both sides must have left the other calls before. The zeroed
   p_buf makes later calls such as reserve or peek return NVR_INVARG. */
nvr nv_bip_buffer__deinit(nv_bip_buffer_t* p_bb)
{
    if (p_bb == NULL)
        return NVR_INVARG;
    nv_buffer_destroy(&p_bb->items__h_buf);
    nv_free(p_bb->p_buf);
    nv_semaphore_destroy(&p_bb->sem_buffer);
    nv_semaphore_destroy(&p_bb->sem_has_data);
    nv_semaphore_destroy(&p_bb->sem_has_space);
    memset(p_bb, 0, sizeof *p_bb);
    return NVR_OK;
}

typedef struct {
    uint32_t qty_fixed;
    uint32_t sz_fixed;
    uint32_t sz_need;
    uint32_t sz_held;
    uint32_t tm_start;
    uint32_t cnt_retry;
} bb__reserve_ctx_t;

/* The reservation report; the caller holds the lock. */
static void bb__reserve__log(nv_bip_buffer_t* p_bb, const char* p_what, const bb__reserve_ctx_t* p_rc)
{
    nv_log(p_bb->log_ctx, NV_LOG_ERROR,
           "%s Reserved and buf diff: %u. Sz buf/reserved/item: %u/%u/%u. Cnt_retry: %u. "
           "Fixed qty(orig)/sz(orig): %u(%u)/%u(%u). Sz need orig/curr: %u/%u. Tm: %u.",
           p_what, p_bb->p_reserved ? (uint32_t)(p_bb->p_reserved - p_bb->p_buf) : 0u, p_bb->sz_buf,
           p_bb->sz_reserved, p_bb->sz_item_max, p_rc->cnt_retry, p_bb->qty_fixed, p_rc->qty_fixed, p_bb->sz_fixed,
           p_rc->sz_fixed, p_rc->sz_need, p_rc->sz_need - p_rc->sz_held, nv_tick_ms() - p_rc->tm_start);
}

/* A free contiguous region of at least sz_need bytes: after the newest item
 * or, wrapping, from the area's start up to the oldest. The caller holds
 * the lock. */
static int bb__region__find(nv_bip_buffer_t* p_bb, uint32_t sz_need, uint32_t* p_start, uint32_t* p_len)
{
    /* With no items head and tail are stale and are not looked at: the whole area is free. */
    if (p_bb->qty_fixed == 0) {
        *p_start = 0;
        *p_len = p_bb->sz_buf;
        return p_bb->sz_buf >= sz_need;
    }
    /* Items fill [head, tail), and the space behind them is tried first. With 100 bytes, head 30
       and tail 80, a need of 25 does not fit in the last 20 bytes, so the region is the first 30.
       The two pieces are never joined. */
    if (p_bb->tail > p_bb->head) {
        uint32_t start = bb__align(p_bb, p_bb->tail);
        if (start < p_bb->sz_buf && p_bb->sz_buf - start >= sz_need) {
            *p_start = start;
            *p_len = p_bb->sz_buf - start;
            return 1;
        }
        if (p_bb->head >= sz_need) {
            *p_start = 0;
            *p_len = p_bb->head;
            return 1;
        }
        return 0;
    }
    /* Wrapped: only [tail, head) is free. Tail equal to head while items exist means a full area,
       and start < head then fails. */
    uint32_t start = bb__align(p_bb, p_bb->tail);
    if (start < p_bb->head && p_bb->head - start >= sz_need) {
        *p_start = start;
        *p_len = p_bb->head - start;
        return 1;
    }
    return 0;
}

/* Keeps or moves the reservation; the caller holds the lock. */
static int bb__reserve__try(nv_bip_buffer_t* p_bb, const uint8_t* p_held, uint32_t sz_held, uint32_t sz_need,
                            uint8_t** pp_region, uint32_t* p_sz_region)
{
    /* The present reservation is kept if the held bytes lie in it and enough room follows from
       their start. With 100 bytes reserved and 10 held at offset 60, a need of 30 gets the last 40
       bytes; a need of 50 has to look for a new region. */
    if (p_bb->p_reserved != NULL) {
        uint8_t* p_res_end = p_bb->p_reserved + p_bb->sz_reserved;
        const uint8_t* p_from = sz_held ? p_held : p_bb->p_reserved;
        int held_inside = p_from >= p_bb->p_reserved && p_from + sz_held <= p_res_end;
        if (held_inside && (uint32_t)(p_res_end - p_from) >= sz_need) {
            *pp_region = (uint8_t*)p_from;
            *p_sz_region = (uint32_t)(p_res_end - p_from);
            return 1;
        }
    }
    uint32_t start = 0;
    uint32_t len = 0;
    if (!bb__region__find(p_bb, sz_need, &start, &len))
        return 0;
    uint8_t* p_region = p_bb->p_buf + start;
    /* memmove, because the new region may overlap the place the bytes came from: the search avoids
       fixed items, not the old reservation. The bytes fit, as sz_held never exceeds sz_need. */
    if (sz_held && p_held != p_region) {
        memmove(p_region, p_held, sz_held);
        if (p_bb->need_stat)
            nv_stat__add(&p_bb->stat.move, sz_held);
    }
    p_bb->p_reserved = p_region;
    p_bb->sz_reserved = len;
    *pp_region = p_region;
    *p_sz_region = len;
    return 1;
}

/* Gives the writer a contiguous region that starts with its sz_held bytes, moved there if needed.
   sz_need counts those in: held 40 and need 100 means 60 new ones. *p_wait_ms goes in as the time
   allowed and comes back as the time left, 0 on a timeout. */
nvr nv_bip_buffer__reserve(nv_bip_buffer_t* p_bb, const uint8_t* p_held, uint32_t sz_held, uint32_t sz_need,
                           uint8_t** pp_region, uint32_t* p_sz_region, uint32_t* p_wait_ms)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    NV_CHECK(p_bb->log_ctx, pp_region != NULL && p_sz_region != NULL, NVR_INVARG);
    NV_CHECK(p_bb->log_ctx, sz_held == 0 || p_held != NULL, NVR_INVARG);
    uint32_t wait_ms = p_wait_ms ? *p_wait_ms : NV_BIP_BUFFER__WAIT_DEFAULT;
    if (sz_need < sz_held)
        sz_need = sz_held;

    bb__reserve_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.sz_need = sz_need;
    ctx.sz_held = sz_held;
    ctx.tm_start = nv_tick_ms();
    bb__lock(p_bb);
    ctx.qty_fixed = p_bb->qty_fixed;
    ctx.sz_fixed = p_bb->sz_fixed;
    if (sz_need > p_bb->sz_item_max) {
        bb__reserve__log(p_bb, "Bip_buffer. Reserve.   need_to_much.", &ctx);
        bb__unlock(p_bb);
        return NVR_INVARG;
    }
    bb__unlock(p_bb);

    nv_timeout_t tm;
    nv_timeout_start(&tm, wait_ms);
    for (;; ++ctx.cnt_retry) {
        uint32_t left = wait_ms == NV_WAIT_INFINITE ? NV_WAIT_INFINITE : nv_timeout_left(&tm);
        /* Taking the signal and not finding a region leaves it down, so the next pass sleeps until
           it is posted again rather than spinning. */
        nvr rc = NV_SEMAPHORE_WAIT(&p_bb->sem_has_space, left);
        if (rc != NVR_OK) {
            bb__lock(p_bb);
            bb__reserve__log(p_bb, "Bip_buffer. Reserve.  sem_has_space.", &ctx);
            bb__unlock(p_bb);
            if (p_wait_ms)
                *p_wait_ms = 0;
            return rc;
        }
        bb__lock(p_bb);
        int found = bb__reserve__try(p_bb, p_held, sz_held, sz_need, pp_region, p_sz_region);
        if (!found)
            bb__reserve__log(p_bb, "Bip_buffer. Reserve.    not_founded.", &ctx);
        bb__unlock(p_bb);
        if (found) {
            /* The space signal stays up for the next reservation. */
            nv_semaphore_post(&p_bb->sem_has_space, 1);
            if (p_wait_ms)
                *p_wait_ms = wait_ms == NV_WAIT_INFINITE ? NV_WAIT_INFINITE : nv_timeout_left(&tm);
            return NVR_OK;
        }
        /* Space was signalled but no region fits, and no time is left to
         * wait for more. */
        if (wait_ms != NV_WAIT_INFINITE && nv_timeout_left(&tm) == 0) {
            if (p_wait_ms)
                *p_wait_ms = 0;
            return NVR_NO_ROOM;
        }
    }
}

/* True when [start, start + size) meets a fixed item; the caller holds the
 * lock. */
static int bb__crosses(const nv_bip_buffer_t* p_bb, uint32_t start, uint32_t size)
{
    if (p_bb->qty_fixed == 0)
        return 0;
    uint32_t end = start + size;
    /* Ranges are half-open: with items in [30, 80) a new one may start at 80. When wrapped, the
       free range is [tail, head). */
    if (p_bb->tail > p_bb->head)
        return start < p_bb->tail && end > p_bb->head;
    return end > p_bb->head || start < p_bb->tail;
}

/* Makes the sz_item bytes at p_item the newest item. They must lie inside the reservation but need
   not start it. What follows stays reserved and is returned in pp_rest, so one reserve can serve
   several items. */
nvr nv_bip_buffer__fix(nv_bip_buffer_t* p_bb, uint8_t* p_item, uint32_t sz_item, uint8_t** pp_rest,
                       uint32_t* p_sz_rest)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    NV_CHECK(p_bb->log_ctx, p_item != NULL && sz_item > 0, NVR_INVARG);
    bb__lock(p_bb);
    /* Without a reservation there is no end to reckon from (null plus an
     * offset is undefined even when the offset is 0). */
    uint8_t* p_res_end = p_bb->p_reserved != NULL ? p_bb->p_reserved + p_bb->sz_reserved : NULL;
    if (p_bb->p_reserved == NULL || p_item < p_bb->p_reserved || p_item + sz_item > p_res_end) {
        bb__unlock(p_bb);
        NV_LOG__COND_FALSE(p_bb->log_ctx, p_item inside p_reserved);
        return NVR_INVARG;
    }
    /* Bytes skipped before the item. They belong to no item and come free when head moves past
       them. */
    uint32_t gap = (uint32_t)(p_item - p_bb->p_reserved);
    uint32_t start = (uint32_t)(p_item - p_bb->p_buf);
    if (p_bb->need_align && (start % ALIGN) != 0) {
        /* Reservations start aligned: the item moves down to the region's
         * start, over bytes skipped before it, never over bytes after it. */
        uint32_t target = (uint32_t)(p_bb->p_reserved - p_bb->p_buf);
        memmove(p_bb->p_buf + target, p_item, sz_item);
        if (p_bb->need_stat)
            nv_stat__add(&p_bb->stat.move, sz_item);
        start = target;
    }
    if (p_bb->need_check_crossing && bb__crosses(p_bb, start, sz_item)) {
        bb__unlock(p_bb);
        NV_LOG__COND_FALSE(p_bb->log_ctx, !bb__crosses(p_bb, start, sz_item));
        return NVR_INV_STATE;
    }
    nv_bip_buffer__item_t item = {start, sz_item, nv_tick_ms()};
    /* Pushed before the counters change, so a failed push leaves them as they were. */
    nvr rc = nv_buffer_push(&p_bb->items__h_buf, (const uint8_t*)&item, ITEM_SZ, NULL);
    if (rc != NVR_OK) {
        bb__unlock(p_bb);
        NV_LOG__API_FAIL(p_bb->log_ctx, rc, nv_buffer_push( &p_bb->items__h_buf, &item, ITEM_SZ, NULL ));
        return rc;
    }
    if (p_bb->qty_fixed == 0)
        p_bb->head = start;
    p_bb->qty_fixed += 1;
    p_bb->sz_fixed += sz_item;
    /* While older items exist, an item placed at the area's start puts tail at or below head; that
       comparison is the sole sign of the wrapped state. */
    p_bb->tail = start + sz_item;
    /* The rest starts aligned: an item that ends at 13 leaves it at 16. Clipping to the
       reservation's end keeps the size from wrapping below zero. */
    uint8_t* p_rest = p_bb->p_buf + bb__align(p_bb, p_bb->tail);
    if (p_rest > p_res_end)
        p_rest = p_res_end;
    p_bb->p_reserved = p_rest;
    p_bb->sz_reserved = (uint32_t)(p_res_end - p_rest);
    if (p_bb->need_stat) {
        nv_stat__add(&p_bb->stat.gap, gap);
        nv_stat__add(&p_bb->stat.sz_fix, sz_item);
        nv_stat__add(&p_bb->stat.sz_fixed, p_bb->sz_fixed);
    }
    if (pp_rest)
        *pp_rest = p_bb->p_reserved;
    if (p_sz_rest)
        *p_sz_rest = p_bb->sz_reserved;
    if (p_bb->need_trace_items)
        nv_bip_buffer__items_to_log__internal(p_bb);
    bb__unlock(p_bb);
    nv_semaphore_post(&p_bb->sem_has_data, 1); /* already signalled: fine */
    return NVR_OK;
}

/* Hands out the oldest item without removing it; the pointer holds until unfix, unfix_all or
   clear. Until then further calls return the same item at once, without needing a signal. */
nvr nv_bip_buffer__peek(nv_bip_buffer_t* p_bb, uint8_t** pp_item, uint32_t* p_sz_item, uint32_t wait_ms)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    NV_CHECK(p_bb->log_ctx, pp_item != NULL && p_sz_item != NULL, NVR_INVARG);
    *pp_item = NULL;
    *p_sz_item = 0;
    /* The pause keeps a reader that polls in a loop from spinning while the buffer is stopped;
       wait_ms is not used for it. */
    if (bb__is_stop(p_bb)) {
        nv_sleep(100);
        return NVR_NO_DATA;
    }
    bb__lock(p_bb);
    if (p_bb->p_peeked != NULL) {
        *pp_item = p_bb->p_peeked;
        *p_sz_item = p_bb->sz_peeked;
        bb__unlock(p_bb);
        return NVR_OK;
    }
    bb__unlock(p_bb);
    /* A data signal can outlive the item it announced (the item was taken
     * with an earlier signal); such a wake-up waits again. */
    nv_timeout_t tm;
    nv_timeout_start(&tm, wait_ms);
    for (;;) {
        uint32_t left = wait_ms == NV_WAIT_INFINITE ? NV_WAIT_INFINITE : nv_timeout_left(&tm);
        nvr rc = NV_SEMAPHORE_WAIT(&p_bb->sem_has_data, left);
        if (rc != NVR_OK)
            return rc;
        if (bb__is_stop(p_bb))
            return NVR_NO_DATA;
        bb__lock(p_bb);
        nv_bip_buffer__item_t item;
        rc = p_bb->qty_fixed ? nv_buffer_peek(&p_bb->items__h_buf, (uint8_t*)&item, ITEM_SZ, NULL) : NVR_NO_DATA;
        if (rc == NVR_OK) {
            p_bb->p_peeked = p_bb->p_buf + item.start;
            p_bb->sz_peeked = item.size;
            *pp_item = p_bb->p_peeked;
            *p_sz_item = p_bb->sz_peeked;
        }
        bb__unlock(p_bb);
        if (rc == NVR_OK)
            return NVR_OK;
        if (wait_ms != NV_WAIT_INFINITE && nv_timeout_left(&tm) == 0)
            return NVR_NO_DATA;
    }
}

/* Drops the oldest item; the caller holds the lock. */
static void bb__drop_oldest(nv_bip_buffer_t* p_bb)
{
    nv_bip_buffer__item_t item;
    if (nv_buffer_pop(&p_bb->items__h_buf, (uint8_t*)&item, ITEM_SZ, NULL) != NVR_OK)
        return;
    p_bb->qty_fixed -= 1;
    p_bb->sz_fixed -= item.size;
    if (p_bb->need_stat)
        nv_stat__add_tm(&p_bb->stat.tm_fix, item.tm_fix);
    /* Head jumps to the next item's start, which also frees the gap between them. After the last
       item it stays stale, and qty_fixed 0 tells so. */
    nv_bip_buffer__item_t next;
    if (p_bb->qty_fixed && nv_buffer_peek(&p_bb->items__h_buf, (uint8_t*)&next, ITEM_SZ, NULL) == NVR_OK)
        p_bb->head = next.start;
    p_bb->p_peeked = NULL;
    p_bb->sz_peeked = 0;
}

/* Drops the item that peek handed out, and needs that peek: without one it returns NVR_NO_DATA
   even if items are waiting. */
nvr nv_bip_buffer__unfix(nv_bip_buffer_t* p_bb)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    bb__lock(p_bb);
    if (p_bb->p_peeked == NULL) {
        bb__unlock(p_bb);
        return NVR_NO_DATA;
    }
    bb__drop_oldest(p_bb);
    int has_more = p_bb->qty_fixed != 0;
    if (p_bb->need_trace_items)
        nv_bip_buffer__items_to_log__internal(p_bb);
    bb__unlock(p_bb);
    nv_semaphore_post(&p_bb->sem_has_space, 1);
    /* One signal can stand for several items, and peek took it. Without this post a second item
       already fixed would wait for the next fix. */
    if (has_more)
        nv_semaphore_post(&p_bb->sem_has_data, 1);
    return NVR_OK;
}

/* Drops items whether peeked or not, but keeps the writer's reservation, unlike clear. A data
   signal may stay up; peek copes by waiting again. */
nvr nv_bip_buffer__unfix_all(nv_bip_buffer_t* p_bb)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    bb__lock(p_bb);
    while (p_bb->qty_fixed)
        bb__drop_oldest(p_bb);
    bb__unlock(p_bb);
    nv_semaphore_post(&p_bb->sem_has_space, 1);
    return NVR_OK;
}

/* Also forgets the reservation, so a writer has to reserve again: a fix with the old region
   returns NVR_INVARG. The statistics and the stop flag stay. */
nvr nv_bip_buffer__clear(nv_bip_buffer_t* p_bb)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    bb__lock(p_bb);
    nv_buffer_clear(&p_bb->items__h_buf);
    p_bb->qty_fixed = 0;
    p_bb->sz_fixed = 0;
    p_bb->head = 0;
    p_bb->tail = 0;
    p_bb->p_reserved = NULL;
    p_bb->sz_reserved = 0;
    p_bb->p_peeked = NULL;
    p_bb->sz_peeked = 0;
    bb__unlock(p_bb);
    /* Takes down a leftover data signal without waiting; finding none is fine. */
    NV_SEMAPHORE_WAIT(&p_bb->sem_has_data, 0);
    nv_semaphore_post(&p_bb->sem_has_space, 1);
    return NVR_OK;
}

nvr nv_bip_buffer__stop(nv_bip_buffer_t* p_bb)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL, NVR_INVARG);
    /* Set before the posts, so that a reader woken by them sees it. */
    __atomic_store_n(&p_bb->is_stop, 1, __ATOMIC_RELEASE);
    /* Wake both sides. The lock is never waited on for long and is not
     * posted: posting it while held would let two threads in. */
    nv_semaphore_post(&p_bb->sem_has_data, 1);
    nv_semaphore_post(&p_bb->sem_has_space, 1);
    return NVR_OK;
}

/* Clears just the flag: items fixed before the stop are still there to be peeked. */
nvr nv_bip_buffer__start(nv_bip_buffer_t* p_bb)
{
    NV_CHECK(NULL, p_bb != NULL, NVR_INVARG);
    __atomic_store_n(&p_bb->is_stop, 0, __ATOMIC_RELEASE);
    return NVR_OK;
}

/* Copies under the lock, so the figures belong together. They stay as init left them when
   need_stat is 0. */
nvr nv_bip_buffer__stat__get(nv_bip_buffer_t* p_bb, nv_bip_buffer__stat_t* p_stat)
{
    NV_CHECK(NULL, p_bb != NULL && p_bb->p_buf != NULL && p_stat != NULL, NVR_INVARG);
    bb__lock(p_bb);
    *p_stat = p_bb->stat;
    bb__unlock(p_bb);
    return NVR_OK;
}

nvr nv_bip_buffer__stat__print(nv_bip_buffer_t* p_bb, int level, const char* p_suffix)
{
    nv_bip_buffer__stat_t stat;
    nvr rc = nv_bip_buffer__stat__get(p_bb, &stat);
    if (rc != NVR_OK)
        return rc;
    bb__lock(p_bb);
    uint32_t sz_fixed = p_bb->sz_fixed;
    bb__unlock(p_bb);
    const struct {
        const char* name;
        const nv_stat_t* p;
    } lines[] = {{"Sz_gap", &stat.gap},
                 {"Sz_move", &stat.move},
                 {"Tm_fix", &stat.tm_fix},
                 {"Sz_fix", &stat.sz_fix},
                 {"Sz_fixed", &stat.sz_fixed}};
    uint32_t tm_period = nv_tick_ms() - stat.tm_start;
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i)
        nv_log(p_bb->log_ctx, level,
               "Bip buffer. Stat. Tm_period: %u. Sz_fixed: %u.   %s cnt/min/avg/max/sum: %u/%u/%u/%u/%u.%s",
               tm_period, sz_fixed, lines[i].name, lines[i].p->cnt, nv_stat__min(lines[i].p),
               nv_stat__avg(lines[i].p), lines[i].p->max, lines[i].p->sum, p_suffix ? p_suffix : "");
    return NVR_OK;
}

/* Takes no lock, as fix and unfix call it with the lock held and a second one would hang. */
void nv_bip_buffer__items_to_log__internal(nv_bip_buffer_t* p_bb)
{
    if (p_bb == NULL || p_bb->p_buf == NULL)
        return;
    nv_log(p_bb->log_ctx, NV_LOG_DEBUG, "Bip buffer. Items: %u. Sz_fixed: %u. Head/tail: %u/%u.", p_bb->qty_fixed,
           p_bb->sz_fixed, p_bb->head, p_bb->tail);
    nv_bip_buffer__item_t item;
    uint32_t n = 0;
    if (nv_buffer_peek(&p_bb->items__h_buf, (uint8_t*)&item, ITEM_SZ, NULL) != NVR_OK)
        return;
    do {
        nv_log(p_bb->log_ctx, NV_LOG_DEBUG, "Bip buffer. Item %u. Start: %u. Size: %u. Tm fix: %u.", n++, item.start,
               item.size, item.tm_fix);
    } while (nv_buffer_peek_next(&p_bb->items__h_buf, (uint8_t*)&item, ITEM_SZ, NULL) == NVR_OK);
}
