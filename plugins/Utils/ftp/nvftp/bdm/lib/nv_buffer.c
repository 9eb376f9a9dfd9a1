/*
 * Generates the byte and word ring buffers by including one implementation twice; the three macros
 * choose prefix, record and element type and are undefined between the passes.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_buffer.h"

#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

#define NV_RING_PREFIX nv_buffer
#define NV_RING_T nv_buffer_t
#define NV_ELEM_T uint8_t
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_buffer__impl.inc"
#undef NV_RING_PREFIX
#undef NV_RING_T
#undef NV_ELEM_T

#define NV_RING_PREFIX nv_buffer32
#define NV_RING_T nv_buffer32_t
#define NV_ELEM_T uint32_t
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_buffer__impl.inc"
#undef NV_RING_PREFIX
#undef NV_RING_T
#undef NV_ELEM_T
