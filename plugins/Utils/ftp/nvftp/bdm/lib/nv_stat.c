/*
 * Keeps running figures of 32-bit values without storing the values. Call nv_stat__init before the
 * first add, because the minimum has to start at its unset mark.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_stat.h"

#include <stddef.h>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"

void nv_stat__init(nv_stat_t* p_stat)
{
    if (p_stat == NULL)
        return;
    p_stat->cnt = 0;
    p_stat->sum = 0;
    p_stat->min = NV_STAT__MIN_UNSET;
    p_stat->max = 0;
}

void nv_stat__add(nv_stat_t* p_stat, uint32_t value)
{
    if (p_stat == NULL)
        return;
    p_stat->cnt += 1;
    p_stat->sum += value;
    /* Two separate tests, since the first value sets both ends: 5 gives min 5 and max 5. */
    if (value < p_stat->min)
        p_stat->min = value;
    if (value > p_stat->max)
        p_stat->max = value;
}

void nv_stat__add_tm(nv_stat_t* p_stat, uint32_t tm_start)
{
    /* Unsigned subtraction survives a tick wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. */
    nv_stat__add(p_stat, nv_tick_ms() - tm_start);
}

uint32_t nv_stat__min(const nv_stat_t* p_stat)
{
    if (p_stat == NULL || p_stat->min == NV_STAT__MIN_UNSET)
        return 0;
    return p_stat->min;
}

uint32_t nv_stat__avg(const nv_stat_t* p_stat)
{
    if (p_stat == NULL || p_stat->cnt == 0)
        return 0;
    /* Integer division drops the fraction: 10 and 15 average to 12. */
    return p_stat->sum / p_stat->cnt;
}
