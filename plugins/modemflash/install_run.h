#pragma once
// The install run (iFlasher::start): the package's tagged files unpacked
// into the work tree, the Linux image, the old application's removal, the
// parameter set, additional files and the installation by the package's
// scripts, each judged by texts in its log.
#include "plugman/rt_plugin_api.h"

#include <string>

rt_bool_t mf__start(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx);

// The install procedure for packages that come as an application archive
// with its two scripts in fixed list positions (node 1 the archive, node 2
// the install script, node 3 the uninstall script); no table leads to it.
rt_bool_t archive__install(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx);

// The scripts' logs the run judges, each by its own table of texts.
enum script_log_t { SCRIPT_LOG__LINUX, SCRIPT_LOG__UNINSTALL, SCRIPT_LOG__INSTALL };
// The verdict on a script's log: null for success, else the error message.
// The first text of the table found in the log decides; an unreadable log
// is judged as an empty one.
const char* script_log__verdict(script_log_t log, const std::string& text);

// The process number at the head of a process list ("  1234 root ..."):
// the first 9 characters cut at the first letter r, blanks skipped; 0 when
// they hold no such number.
int ps__pid(const std::string& output);
