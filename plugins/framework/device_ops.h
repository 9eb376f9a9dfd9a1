#pragma once
// The framework's bodies of iDevice slots; the rest forward to the command
// set. Plug-ins may call these from their own slots.
#include "plugman/rt_plugin_api.h"

rt_bool_t device__deinit(rt_io_device_t dev, rt_ctx_t ctx);
rt_bool_t device__cli_version__get(rt_io_device_t dev, rt_ctx_t ctx, int* version, bool* is_new);
rt_bool_t device__cli__command(rt_io_device_t dev, rt_ctx_t ctx, const char* request, char** response, int mode,
                               int retries, int timeout_ms);
rt_bool_t device__log__get_next_chunk(rt_io_device_t dev, rt_ctx_t ctx, char** chunk, int timeout_ms);
rt_bool_t device__mqtt_token__set(rt_io_device_t dev, rt_ctx_t ctx, const char* token);

// Whether the plug-in's NV_FTP threads run (set by the plug-in's dev__init).
extern bool nv_ftp_threads_running;
// Stops them (the plug-in's NV_FTP part); null when it has none.
extern void (*nv_ftp_threads__stop_hook)(void);

// The iDevice table: the plug-in's own slots over the framework's.
const iDevice* device__table(void);
