// A plug-in built on the framework for tests: its own dev__init binds the
// unit (stores the init type, enters the CLI, learns the CLI version, and in
// NV_FTP mode starts the NV_FTP threads on the unit's FTP pipe); its file
// get and put run NV_FTP tasks; every other device operation is the
// framework's.
#include "plugins/framework/host_tables.h"
#include "plugins/framework/lua_functions.h"
#include "plugins/framework/nv_ftp_glue.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/tool_pins.h"

#include <lua.hpp>

namespace {

const int32_t kRetries = 2;
const rt_setting_t kSettings[] = {
    {"Cli retries in test mode", "Retry counter", RT_SETTING_INT, &kRetries, 4},
};

const luaL_Reg kLua[] = {
    {"version", lua__version},
    {"cli", lua__cli},
    {nullptr, nullptr},
};

rt_bool_t test__dev__init(rt_io_device_t dev, rt_ctx_t ctx, int init_type)
{
    fw_log(RT_LOG_DEBUG, "dev__init. Try. Called for device '%.32s'.", dev.device_id);
    if (plugin__state__device_init_type__set(dev, ctx, rt_device_init_type_t(init_type)) != RT_TRUE)
        return RT_FALSE;
    if (!cli__enter(dev, ctx, 10, 40, 3000))
        return RT_FALSE;
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return RT_FALSE;
    if (transfer_mode == TRANSFER_MODE__NV_FTP && fw_nv_ftp__start(dev) != RT_TRUE)
        return RT_FALSE;
    fw_log(RT_LOG_DEBUG, "dev__init. Done.");
    return RT_TRUE;
}

rt_bool_t test__fs__file__get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len)
{
    if (transfer_mode != TRANSFER_MODE__NV_FTP)
        return RT_FALSE;
    return fw_nv_ftp__file_get(dev.h_ftp, path, path, data, len, ctx);
}

rt_bool_t test__fs__file__put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len)
{
    if (transfer_mode != TRANSFER_MODE__NV_FTP)
        return RT_FALSE;
    return fw_nv_ftp__file_put(dev.h_ftp, path, path, data, len, ctx);
}

plugin_config_t make_config()
{
    plugin_config_t c {};
    c.name = "zantortest";
    c.description = "Framework test plugin";
    c.version = 0x01000100u;
    c.settings = kSettings;
    c.settings_count = 1;
    c.pin_line_boot = "RTS";
    c.pin_line_reset = "DTR";
    c.own_transfer_key = "ZMODEM";
    c.own_transfer_mode = TRANSFER_MODE__ZMODEM;
    c.nv_ftp_key_selects = true;
    c.default_transfer_mode = TRANSFER_MODE__ZMODEM;
    c.default_nv_ftp_as_slave = true;
    c.required_tables = PLUGIN_REQUIRES__PORT | PLUGIN_REQUIRES__FLOW | PLUGIN_REQUIRES__GPIO;
    c.own_device.dev__init = test__dev__init;
    c.own_device.fs__file__get = test__fs__file__get;
    c.own_device.fs__file__put = test__fs__file__put;
    c.lua_functions = kLua;
    return c;
}

} // namespace

const plugin_config_t* plugin__config(void)
{
    static const plugin_config_t config = make_config();
    return &config;
}
