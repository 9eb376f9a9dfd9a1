#pragma once
// The tool pins (BOOT and RESET wired to two control lines of the unit's
// raw port on some adapters), the reset sequences they drive, the device
// reset and the CLI entry used when a unit is bound.
#include "plugins/framework/plugin_state.h"
#include "plugman/rt_plugin_api.h"

#define CLI_ENTER_BAUD_RATE 460800u

bool tool_pin__name_get(const char* device_id, const char* pin, const char** line);
bool tool_pins__get(const char* device_id, const char** boot_line, const char** reset_line);
bool tool_pins__present(const char* device_id);
bool tool_pin__set(rt_handle_t h, const char* device_id, const char* pin, bool on);
bool device__reset_by_pins(rt_handle_t h, const char* device_id, rt_ctx_t ctx, reset_mode_t mode);
rt_bool_t device__reset(rt_io_device_t dev, rt_ctx_t ctx, bool with_boot, int delay);
bool cli__enter(rt_io_device_t dev, rt_ctx_t ctx, int tries_first, int tries_second, int timeout_ms);
