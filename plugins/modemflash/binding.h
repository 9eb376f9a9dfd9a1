#pragma once
// Binding a unit with the LTE module (device wait, framework binding, NV_FTP
// threads, work mode by marker file and reboot) and the module's hardware
// self-check from its kernel log.
#include "plugman/rt_plugin_api.h"

#include <string>

rt_bool_t mf__dev__init(rt_io_device_t dev, rt_ctx_t ctx, int init_type);
rt_bool_t mf__dev__deinit(rt_io_device_t dev, rt_ctx_t ctx);
bool set_work_mode(rt_io_device_t dev, rt_ctx_t ctx, int init_type, bool* restarted);
rt_bool_t mf__hw__check(rt_io_device_t dev, rt_ctx_t ctx, bool* failed, char** message);
// The chip the module's kernel log names as not answering (its message),
// or null when the log holds no failed transfer of a known chip.
const char* hw__check__verdict(const std::string& dmesg);
