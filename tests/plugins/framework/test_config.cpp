/*
 * Keeps one changeable plug-in configuration for the test executable: plugin__config gives the
 * framework the address of the same record that config() opens to the tests. A flavour function
 * fills the record in place, so the pointer stays good across a switch. One of them has to run
 * before the framework reads the record, which holds none of these values until then.
 */
#include "tests/plugins/framework/test_config.h"

#include "plugins/framework/lua_functions.h"

#include <lua.hpp>

namespace {

const int32_t kRetries = 5;
const uint8_t kTrue = 1;
// Each row points at a value and ends with its size in bytes, 1 for the uint8_t and 4 for the
// int32_t. A new row also needs a higher settings_count below.
const rt_setting_t kSettings[] = {
    {"Nor erase", "NOR erase before programming", RT_SETTING_BOOL, &kTrue, 1},
    {"Cli retries in test mode", "Retry counter", RT_SETTING_INT, &kRetries, 4},
};

// Lua finds the end of the list by the null pair, as no count goes with it.
const luaL_Reg kLua[] = {
    {"version", lua__version},
    {"cli", lua__cli},
    {"log__get_next_chunk", lua__log__get_next_chunk},
    {nullptr, nullptr},
};

plugin_config_t g_config;

} // namespace

namespace testcfg {

plugin_config_t& config() { return g_config; }

void useGnssFlavour()
{
    // Starting from a fresh record drops what an earlier test left, such as log_arguments, which
    // only the modem flavour sets.
    g_config = plugin_config_t {};
    g_config.name = "framework_test";
    g_config.description = "Framework test configuration";
    g_config.version = 0x52000000u;
    g_config.settings = kSettings;
    g_config.settings_count = 2;
    g_config.pin_line_boot = "RTS";
    g_config.pin_line_reset = "DTR";
    g_config.own_transfer_key = "ZMODEM";
    g_config.own_transfer_mode = TRANSFER_MODE__ZMODEM;
    g_config.nv_ftp_key_selects = true;
    g_config.default_transfer_mode = TRANSFER_MODE__ZMODEM;
    g_config.default_nv_ftp_as_slave = true;
    g_config.required_tables = PLUGIN_REQUIRES__PORT | PLUGIN_REQUIRES__FLOW | PLUGIN_REQUIRES__GPIO;
    g_config.lua_functions = kLua;
}

void useModemFlavour()
{
    // What is not assigned below keeps its GNSS value, among it the settings and the Lua
    // functions.
    useGnssFlavour();
    g_config.version = 0x4D010001u;
    // Boot and reset trade lines against the GNSS flavour.
    g_config.pin_line_boot = "DTR";
    g_config.pin_line_reset = "RTS";
    g_config.own_transfer_key = "ADB";
    g_config.own_transfer_mode = TRANSFER_MODE__ADB;
    g_config.default_transfer_mode = TRANSFER_MODE__NV_FTP;
    g_config.required_tables = PLUGIN_REQUIRES__PORT | PLUGIN_REQUIRES__FLOW | PLUGIN_REQUIRES__GPIO
        | PLUGIN_REQUIRES__SYNC | PLUGIN_REQUIRES__CTX;
    g_config.log_arguments = true;
}

} // namespace testcfg

const plugin_config_t* plugin__config(void)
{
    return &g_config;
}
