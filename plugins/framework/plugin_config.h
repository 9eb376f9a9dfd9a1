#pragma once
// What a plug-in built on the framework supplies: its constants, its own
// device operations, its install run, its Lua list and the choices in which
// the flasher plug-ins differ. Each plug-in defines plugin__config() once;
// the framework reads it on every call, so it must stay valid while the
// library is loaded.
#include "plugman/rt_plugin_api.h"

struct luaL_Reg;
struct zm_context_t;

// The file-transfer road chosen from "ftp_env.txt" at init.
enum transfer_mode_t {
    TRANSFER_MODE__ZMODEM = 0,
    TRANSFER_MODE__ADB = 1,
    TRANSFER_MODE__NV_FTP = 2
};

// Which host tables iPlugin::init must have fetched to succeed.
enum {
    PLUGIN_REQUIRES__PORT = 1u << 0,
    PLUGIN_REQUIRES__FLOW = 1u << 1,
    PLUGIN_REQUIRES__GPIO = 1u << 2,
    PLUGIN_REQUIRES__ENV = 1u << 3,
    PLUGIN_REQUIRES__CTX = 1u << 4,
    PLUGIN_REQUIRES__SYNC = 1u << 5
};

struct plugin_config_t {
    const char* name;        // "modemflash", "gnssflash", ...
    const char* description;
    uint32_t version;        // build 31-24, major 23-16, minor 15-8, patch 7-0
    const rt_setting_t* settings; // must declare "Cli retries in test mode"
    int settings_count;

    // Control line of each tool pin ("DTR" / "RTS").
    const char* pin_line_boot;
    const char* pin_line_reset;

    // Transfer road: the plug-in's own key in "ftp_env.txt" and the mode it
    // selects, whether a bare "NV_FTP" selects NV_FTP as slave, and the road
    // when no key is found or the file cannot be opened.
    const char* own_transfer_key;
    int own_transfer_mode;
    bool nv_ftp_key_selects;
    int default_transfer_mode;
    bool default_nv_ftp_as_slave;

    // PLUGIN_REQUIRES__* of the tables init needs.
    unsigned required_tables;
    // Log the program's arguments at init.
    bool log_arguments;

    // NV_FTP set-up and release in NV_FTP mode (after the host tables are
    // bound); null when the plug-in has no NV_FTP of its own.
    bool (*nv_ftp__setup)(void);
    void (*nv_ftp__release)(void);

    // The plug-in's own entries; a null device slot is the framework's own
    // body where it has one (dev__deinit, log__get_next_chunk), else empty.
    iFlasher flasher;
    iDevice own_device;
    const luaL_Reg* lua_functions;

    // The pipe read that zm__send and zm__receive install; null: the
    // framework's direct read (zm__read__direct).
    bool (*zm_read)(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got);
};

const plugin_config_t* plugin__config(void);
