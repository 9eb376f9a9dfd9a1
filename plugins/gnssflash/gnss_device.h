#pragma once
// gnssflash's own device operations: binding and releasing a unit, the
// read of its log pipe, the hardware check it does not have, the file operations (ZMODEM through the
// unit's CLI, or NV_FTP) and the buffered pipe read of its ZMODEM transfers.
#include "plugman/rt_plugin_api.h"

struct zm_context_t;

rt_bool_t gnss__dev__init(rt_io_device_t dev, rt_ctx_t ctx, int init_type);
rt_bool_t gnss__dev__deinit(rt_io_device_t dev, rt_ctx_t ctx);
rt_bool_t gnss__hw__check(rt_io_device_t dev, rt_ctx_t ctx, bool* failed, char** message);
// The next chunk of the unit's log pipe (h_log) as text: at most 1024 bytes,
// whatever is there as soon as some is, read under the pipe's handle lock.
// On any failure the chunk is null and the result false.
rt_bool_t gnss__log__get_next_chunk(rt_io_device_t dev, rt_ctx_t ctx, char** chunk, int timeout_ms);

rt_bool_t gnss__fs__file__put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len);
rt_bool_t gnss__fs__file__get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len);
rt_bool_t gnss__fs__file__delete(rt_io_device_t dev, rt_ctx_t ctx, const char* path);
rt_bool_t gnss__fs__folder__enum(rt_io_device_t dev, rt_ctx_t ctx, const char* dir, char** listing);
rt_bool_t gnss__fs__folder__delete(rt_io_device_t dev, rt_ctx_t ctx, const char* dir);
rt_bool_t gnss__fs__folder__create(rt_io_device_t dev, rt_ctx_t ctx, const char* dir);
rt_bool_t gnss__parameter_files__put(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list);

// The pipe read of every ZMODEM transfer of gnssflash: served from the
// context's 6144-byte buffer, refilled by one read_any of 128 ms when empty.
bool zm__read__buffered(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got);

// CRC-16/CCITT-FALSE (0x1021, initial 0xFFFF, no reflection, no final XOR),
// the checksum the unit's verify command compares.
uint16_t gnss__crc16(const char* data, int len);
