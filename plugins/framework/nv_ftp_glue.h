#pragma once
// The plug-in's one NV_FTP instance: set up at init and released at deinit
// in NV_FTP mode, its threads started by the plug-in's own dev__init through
// fw_nv_ftp__start (on the unit's h_ftp, only while they do not run) and
// stopped by the framework's dev__deinit, and the get and put tasks a
// plug-in runs on it.
#include "plugman/rt_plugin_api.h"
#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"

nv_ftp__cfg_t* fw_nv_ftp(void);

// Zeroes the instance and sets the platform up; false (logged) on failure.
bool fw_nv_ftp__setup(void);
// Stops the threads if they run and releases the platform.
void fw_nv_ftp__release(void);

// The start call of a plug-in's dev__init in NV_FTP mode.
rt_bool_t fw_nv_ftp__start(rt_io_device_t dev);

// A read of the unit's file `remote` (RAS as slave, else RAM): the data is a
// host allocation the caller frees. A write of `len` bytes (WAS as slave,
// else WAM); the data stays the caller's. Both flush h_ftp first.
rt_bool_t fw_nv_ftp__file_get(rt_handle_t h_ftp, const char* local, const char* remote, char** data, int* len,
                              rt_ctx_t ctx);
rt_bool_t fw_nv_ftp__file_put(rt_handle_t h_ftp, const char* local, const char* remote, const char* data, int len,
                              rt_ctx_t ctx);
