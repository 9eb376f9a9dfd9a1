#pragma once
// The unit's command set: one operation per command that learns the
// context's CLI version once and sends the command in the matching dialect
// (version 1: the old dialect, any other: the new one, whose answers end in
// "NVR: OK."), then cuts the value out of the answer. Texts handed back are
// host-allocated; the caller frees them.
#include "plugman/rt_plugin_api.h"

#define CLI_COMMAND_BUFFER_SIZE 512
#define CLI_COMMAND_TIMEOUT_MS 25000

rt_bool_t cli__parameter__session__start(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms);
rt_bool_t cli__parameter__session__stop(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms);
rt_bool_t cli__parameter__session__path__get(rt_io_device_t dev, char** path, rt_ctx_t ctx, int timeout_ms);
rt_bool_t cli__fs__file__crc__check(rt_io_device_t dev, const char* fname, int crc, rt_ctx_t ctx, int timeout_ms);
rt_bool_t cli__fs__file__get(rt_io_device_t dev, const char* fname, rt_ctx_t ctx, int timeout_ms);
rt_bool_t cli__fs__file__put(rt_io_device_t dev, const char* fname, rt_ctx_t ctx, int timeout_ms);
rt_bool_t cli__fs__file__delete(rt_io_device_t dev, const char* fname, rt_ctx_t ctx);
rt_bool_t cli__fs__folder__enum(rt_io_device_t dev, const char* dir, char** listing, rt_ctx_t ctx);
rt_bool_t cli__fs__folder__delete(rt_io_device_t dev, const char* dir, rt_ctx_t ctx);
rt_bool_t cli__fs__folder__create(rt_io_device_t dev, const char* dir, rt_ctx_t ctx);
rt_bool_t cli__parameter__get(rt_io_device_t dev, rt_ctx_t ctx, const char* name, char** value);
rt_bool_t cli__parameter__set(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value);
rt_bool_t cli__parameter__check(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value);
rt_bool_t cli__parameter__save(rt_io_device_t dev, rt_ctx_t ctx);
rt_bool_t cli__gsm__info__get(rt_io_device_t dev, rt_ctx_t ctx, char** iccid_era, char** iccid_telematic, char** imei,
                              bool* gprs_era, bool* voice_call_era);
rt_bool_t cli__gsm__sms__execute(rt_io_device_t dev, rt_ctx_t ctx, const char* sms);
rt_bool_t cli__board__type_and_version__get(rt_io_device_t dev, rt_ctx_t ctx, char** text);
rt_bool_t cli__board__run_state__get(rt_io_device_t dev, rt_ctx_t ctx, char** text);
rt_bool_t cli__board__run_mode__get(rt_io_device_t dev, rt_ctx_t ctx, int* mode);
rt_bool_t cli__board__wait_start(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms);
// `refused` (may be null) tells whether a new-dialect unit answered the
// command with "NVR: FAIL.", that is, it will not restart.
rt_bool_t cli__board__reset(rt_io_device_t dev, rt_ctx_t ctx, bool with_boot, int delay, bool* refused = nullptr);
rt_bool_t cli__accel__3d_position__calculate(rt_io_device_t dev, rt_ctx_t ctx);
rt_bool_t cli__accel__3d_position__clear(rt_io_device_t dev, rt_ctx_t ctx);
rt_bool_t cli__parameter__version__get(rt_io_device_t dev, int* version, int* id, rt_ctx_t ctx, int timeout_ms);
rt_bool_t device__parameter__version__get(rt_io_device_t dev, int* version, int* id, rt_ctx_t ctx, int timeout_ms);

// The folder part of a unit file name as the upload command carries it.
void cli__fs__file__put__folder(const char* fname, char* out, size_t size);
