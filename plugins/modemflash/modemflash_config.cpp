// modemflash's constants and entries as the framework reads them. Built
// into the plug-in and into its tests (the framework asks for it by name).
#include "plugins/framework/lua_functions.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/modemflash/binding.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/install_run.h"
#include "plugins/modemflash/lua_modem.h"
#include "plugins/modemflash/param_upload.h"

#include <lua.hpp>

namespace {

// The settings table stores the addresses of these defaults, so they need static storage. The last
// column of each row must match the pointed-to type: 1 for unsigned char, 4 for int32_t.
const unsigned char kOn = 1;
const unsigned char kOff = 0;
const int32_t kRetries = 5;
const int32_t kDelay = 10;

// This table has no end marker; make_config derives its length. NOR erase and debug start switched
// on, both Linux update flags switched off.
const rt_setting_t kSettings[] = {
    {"Nor erase", "NOR erase before programming", RT_SETTING_BOOL, &kOn, 1},
    {"Linux update enable", "Linux update enable flag", RT_SETTING_BOOL, &kOff, 1},
    {"Linux only update", "Linux update only enable flag", RT_SETTING_BOOL, &kOff, 1},
    {"Cli retries in test mode", "Retry counter", RT_SETTING_INT, &kRetries, 4},
    {"Debug enable", "Show debug log", RT_SETTING_BOOL, &kOn, 1},
    {"Delay after linux update", "Start dealay", RT_SETTING_INT, &kDelay, 4},
};

// The pair of nulls ends the list, as is usual for luaL_Reg arrays, so new functions go above it.
const luaL_Reg kLua[] = {
    {"start", lua__start},
    {"version", lua__version},
    {"cli", lua__cli},
    {"file_get", lua__file_get},
    {"file_put", lua__file_put},
    {"parameter_files_put", lua__parameter_files_put},
    {"log__get_next_chunk", lua__log__get_next_chunk},
    {nullptr, nullptr},
};

plugin_config_t make_config()
{
    // Value initialisation sets each member not assigned below to zero or null.
    plugin_config_t c {};
    c.name = "modemflash";
    c.description = "SIM7600 LTE module flasher";
    c.version = 0x01000100u;
    c.settings = kSettings;
    // Six rows give 6, and an added row is counted without a change here.
    c.settings_count = int(sizeof kSettings / sizeof *kSettings);
    c.pin_line_boot = "DTR";
    c.pin_line_reset = "RTS";
    c.own_transfer_key = "ADB";
    c.own_transfer_mode = TRANSFER_MODE__ADB;
    c.nv_ftp_key_selects = false;
    // In this mode parameter_files__upload creates the ftp/param staging folder before it contacts
    // the unit for the manifest.
    c.default_transfer_mode = TRANSFER_MODE__NV_FTP;
    c.default_nv_ftp_as_slave = true;
    c.required_tables = PLUGIN_REQUIRES__PORT | PLUGIN_REQUIRES__FLOW | PLUGIN_REQUIRES__ENV | PLUGIN_REQUIRES__CTX;
    c.flasher.start = mf__start;
    c.own_device.dev__init = mf__dev__init;
    c.own_device.fs__file__get = mf__fs__file__get;
    c.own_device.fs__file__put = mf__fs__file__put;
    c.own_device.fs__file__delete = mf__fs__file__delete;
    c.own_device.fs__folder__enum = mf__fs__folder__enum;
    c.own_device.fs__folder__delete = mf__fs__folder__delete;
    c.own_device.fs__folder__create = mf__fs__folder__create;
    c.own_device.parameter_files__put = mf__parameter_files__put;
    c.own_device.hw__check = mf__hw__check;
    c.lua_functions = kLua;
    return c;
}

} // namespace

const plugin_config_t* plugin__config(void)
{
    // Built on the first call and kept until the process ends, so each call returns the same
    // pointer. C++11 makes this first initialisation thread-safe.
    static const plugin_config_t config = make_config();
    return &config;
}
