/* A timing statistic: count, sum, minimum and maximum of added values. */
#ifndef NV_BDM_LIB_NV_STAT_H
#define NV_BDM_LIB_NV_STAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_STAT__MIN_UNSET 0xFFFFFFFFu

typedef struct nv_stat_t {
    uint32_t cnt;
    uint32_t sum;
    uint32_t min; /* NV_STAT__MIN_UNSET until the first value */
    uint32_t max;
} nv_stat_t;

void nv_stat__init(nv_stat_t* p_stat);
void nv_stat__add(nv_stat_t* p_stat, uint32_t value);
/* Adds the ms from tm_start (a tick) to now. */
void nv_stat__add_tm(nv_stat_t* p_stat, uint32_t tm_start);
/* The minimum as printed: 0 while unset. */
uint32_t nv_stat__min(const nv_stat_t* p_stat);
/* The average, 0 without values. */
uint32_t nv_stat__avg(const nv_stat_t* p_stat);

#ifdef __cplusplus
}
#endif

#endif
