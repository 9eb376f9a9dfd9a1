/* The parameterised CRC engine: width 8, 16 or 32, polynomial in normal
 * notation, initial value, input/output reflection and final XOR; bit by bit
 * or through a 256-entry table built at set-up (from nv_mallocz, so the
 * allocator must be bound: the host's in a plug-in, the process heap in the
 * main program). The running CRC is kept by the caller:
 *   nv_crc__start, nv_crc__update (any number of pieces), nv_crc__finish. */
#ifndef NV_BDM_LIB_NV_CRC_H
#define NV_BDM_LIB_NV_CRC_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nv_crc_t {
    uint32_t width;     /* 8, 16 or 32 */
    uint32_t poly;      /* normal notation, without the top bit */
    uint32_t init;      /* loaded by nv_crc__start as it is */
    uint8_t refin;      /* reflect input bytes */
    uint8_t refout;     /* reflect the result */
    uint32_t xorout;    /* applied by nv_crc__finish */
    uint8_t use_table;
    uint32_t* p_table;  /* 256 entries with use_table; owned by the record */
} nv_crc_t;

/* NVR_INVARG (and nothing changed) for a missing engine, a polynomial of 0
 * or another width; NVR_MEM / NVR_ASSERT when the table cannot be
 * allocated (the parameters are stored, the table stays null, and updates
 * are refused). Expects a record without a table (zeroed or
 * deinitialised). */
nvr nv_crc__init(nv_crc_t* p_crc, uint32_t width, uint32_t poly, uint32_t init, uint8_t refin, uint8_t refout,
                 uint32_t xorout, uint8_t use_table);
/* Frees the table and clears the pointer. */
nvr nv_crc__deinit(nv_crc_t* p_crc);
nvr nv_crc__start(const nv_crc_t* p_crc, uint32_t* p_value);
/* NVR_INVARG for a missing argument, a length of 0 or a missing table; the
 * value is then unchanged. */
nvr nv_crc__update(const nv_crc_t* p_crc, const void* p_data, uint32_t sz_data, uint32_t* p_value);
nvr nv_crc__finish(const nv_crc_t* p_crc, uint32_t* p_value);

/* CRC-32/ISO-HDLC of the data, self-contained; 0 for length 0. */
uint32_t crc32__calc(const void* p_data, uint32_t sz_data);

#ifdef __cplusplus
}
#endif

#endif
