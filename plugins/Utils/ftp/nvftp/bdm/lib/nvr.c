/*
 * Turns a result code into printable text by direct table lookup.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#include <stddef.h>

/* Indexed by code, so order matters; the nulls hold the unused codes 24 to 32. */
static const char* const g_nvr_names[NVR__LAST + 1] = {
    "OK",        "ERROR",   "FALSE",    "INVARG",  "BUSY",     "NOT_FOUND", "EXIST",
    "ASSERT",    "EACCESS", "ETYPE",    "SKIPPED", "MEM",      "SYS",       "TIMEOUT",
    "NO_ROOM",   "NOTIMPL", "EOF",      "SYNTAX",  "VERSION",  "NOT_SUP",   "INVCMD",
    "INVCONF",   "UNPLUG",  "NOT_IMPL", NULL,      NULL,       NULL,        NULL,
    NULL,        NULL,      NULL,       NULL,      NULL,       "NOLINK",    "EDATA",
    "NO_DATA",   "BAD_CRC", "UNKNOWN_DATA", "NO_ACK", "INV_STATE", "LOCK",  "PENDING",
};

const char* nvr__name(nvr code)
{
    /* The range test must come first, as it guards the table read. */
    if (code > NVR__LAST || g_nvr_names[code] == NULL)
        return "UNKNOWN";
    return g_nvr_names[code];
}
