// What gnssflash puts into the framework's skeleton: its descriptor and
// settings, its transfer road, its own device operations, its install run
// and its Lua list.
#include "plugins/framework/lua_functions.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/gnssflash/gnss_device.h"
#include "plugins/gnssflash/gnss_lua.h"
#include "plugins/gnssflash/teseo_run.h"

#include <lua.hpp>

namespace {

// The settings table keeps the addresses of these defaults, so they need static storage, and the
// last column of each row gives the width in bytes: 1 for the uint8_t flags, 4 for the int32_t
// counter. Changing a type here means changing its row as well.
const uint8_t kNorErase = 1;
const uint8_t kDualReset = 0;
const int32_t kCliRetries = 5;

const rt_setting_t kSettings[] = {
    {"Nor erase", "NOR erase before programming", RT_SETTING_BOOL, &kNorErase, 1},
    {"Dual reset", "Dual reset for 4.11", RT_SETTING_BOOL, &kDualReset, 1},
    {"Cli retries in test mode", "Retry counter", RT_SETTING_INT, &kCliRetries, 4},
};

// The null pair ends the list, as Lua's registration functions expect; new entries go above it.
const luaL_Reg kLua[] = {
    {"start", lua__gnss__start},
    {"version", lua__version},
    {"cli", lua__gnss__cli},
    {nullptr, nullptr},
};

plugin_config_t make_config()
{
    // Value initialisation zeroes the whole record, so a field not assigned below stays null, zero
    // or false.
    plugin_config_t c {};
    c.name = "gnssflash";
    c.description = "Flasher plugin for TESEO";
    c.version = 0x52000000u;
    c.settings = kSettings;
    // Written by hand, not derived from the array: it has to follow the number of rows in
    // kSettings.
    c.settings_count = 3;
    c.pin_line_boot = "RTS";
    c.pin_line_reset = "DTR";
    c.own_transfer_key = "ZMODEM";
    c.own_transfer_mode = TRANSFER_MODE__ZMODEM;
    c.nv_ftp_key_selects = true;
    c.default_transfer_mode = TRANSFER_MODE__ZMODEM;
    c.default_nv_ftp_as_slave = true;
    // The sync table is not in this mask, and gnss__log__get_next_chunk tests it for null itself.
    c.required_tables = PLUGIN_REQUIRES__PORT | PLUGIN_REQUIRES__FLOW | PLUGIN_REQUIRES__GPIO;
    c.flasher.start = teseo__start;
    c.own_device.dev__init = gnss__dev__init;
    c.own_device.dev__deinit = gnss__dev__deinit;
    c.own_device.log__get_next_chunk = gnss__log__get_next_chunk;
    c.own_device.hw__check = gnss__hw__check;
    c.own_device.fs__file__get = gnss__fs__file__get;
    c.own_device.fs__file__put = gnss__fs__file__put;
    c.own_device.fs__file__delete = gnss__fs__file__delete;
    c.own_device.fs__folder__enum = gnss__fs__folder__enum;
    c.own_device.fs__folder__delete = gnss__fs__folder__delete;
    c.own_device.fs__folder__create = gnss__fs__folder__create;
    c.own_device.parameter_files__put = gnss__parameter_files__put;
    c.lua_functions = kLua;
    c.zm_read = zm__read__buffered;
    return c;
}

} // namespace

const plugin_config_t* plugin__config(void)
{
    // Built on the first call and kept until the program ends, so every caller gets the same valid
    // pointer.
    static const plugin_config_t config = make_config();
    return &config;
}
