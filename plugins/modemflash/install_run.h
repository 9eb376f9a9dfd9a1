#pragma once
// The install run (iFlasher::start): the package's tagged files unpacked
// into the work tree, the Linux image, the old application's removal, the
// parameter set, additional files and the installation by the package's
// scripts, each judged by texts in its log.
#include "plugman/rt_plugin_api.h"

rt_bool_t mf__start(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx);

// The install procedure for packages that come as an application archive
// with its two scripts in fixed list positions (node 1 the archive, node 2
// the install script, node 3 the uninstall script); no table leads to it.
rt_bool_t archive__install(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx);
