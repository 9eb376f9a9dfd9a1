#pragma once
// Self-contained helpers the host offers plug-ins (utilities table and the
// checked copy of the core table). Reentrant; results of uuencode/uudecode
// are heap blocks the caller releases with the host's free.
#include "plugman/rt_plugin_api.h"

// Body lines of the uuencode format, each ended by "\r\n", value 0 written
// as the grave accent; no begin/end lines.
rt_bool_t rt_uuencode(const char* data, int len, void** out, int* out_len);
// Reads what rt_uuencode writes (61-character lines); false on any
// character outside the alphabet or when nothing was decoded.
rt_bool_t rt_uudecode(const char* text, int len, void** out, int* out_len);
// A decimal number of at most 4294967295 in the first len bytes.
rt_bool_t rt_str_to_uint(const char* text, int len, int* out);
// CRC-16/MODBUS, bit by bit.
uint16_t rt_crc16(const uint8_t* data, int len);
// The same CRC by the two published byte tables, its bytes exchanged.
uint16_t rt_crc16_table(const uint8_t* data, int len);
// Copies size bytes; null pointers or a zero size are logged and copy nothing.
void rt_memcpy(void* dst, const void* src, unsigned int size);
