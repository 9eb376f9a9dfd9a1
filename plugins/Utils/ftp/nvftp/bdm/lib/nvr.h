/* Result codes of the nv layer: 0 is success, every other value names the
 * failure. nvr__name prints them. */
#ifndef NV_BDM_LIB_NVR_H
#define NV_BDM_LIB_NVR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t nvr;

enum {
    NVR_OK = 0,
    NVR_ERROR = 1,
    NVR_FALSE = 2,
    NVR_INVARG = 3,
    NVR_BUSY = 4,
    NVR_NOT_FOUND = 5,
    NVR_EXIST = 6,
    NVR_ASSERT = 7,
    NVR_EACCESS = 8,
    NVR_ETYPE = 9,
    NVR_SKIPPED = 10,
    NVR_MEM = 11,
    NVR_SYS = 12,
    NVR_TIMEOUT = 13,
    NVR_NO_ROOM = 14,
    NVR_NOTIMPL = 15,
    NVR_EOF = 16,
    NVR_SYNTAX = 17,
    NVR_VERSION = 18,
    NVR_NOT_SUP = 19,
    NVR_INVCMD = 20,
    NVR_INVCONF = 21,
    NVR_UNPLUG = 22,
    NVR_NOT_IMPL = 23,
    NVR_NOLINK = 33,
    NVR_EDATA = 34,
    NVR_NO_DATA = 35,
    NVR_BAD_CRC = 36,
    NVR_UNKNOWN_DATA = 37,
    NVR_NO_ACK = 38,
    NVR_INV_STATE = 39,
    NVR_LOCK = 40,
    NVR_PENDING = 41,
    NVR__LAST = NVR_PENDING
};

/* The printed name of a code; "UNKNOWN" for unused and out-of-range codes. */
const char* nvr__name(nvr code);

#ifdef __cplusplus
}
#endif

#endif
