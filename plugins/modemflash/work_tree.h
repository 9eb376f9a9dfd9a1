#pragma once
// The module side's shared conventions: the debug bridge's fixed serial and
// tool, the work tree in the host's temporary folder (made the process's
// current folder), the device wait, the copy of a text file into the log,
// the two forms of a device path, and the guarded clearing of work-tree
// folders.
#include "plugins/modemflash/launcher.h"
#include "plugman/rt_plugin_api.h"

#include <cstdio>
#include <string>
#include <vector>

extern const char* const ADB_SERIAL; // "0123456789ABCDEF"
extern const char* const MODULE_YAFFS; // "/cache/taven_navi/fs_image_yaffs"

std::string app__folder(void);
std::string tmp__folder(void);
// <program folder>/plugins/adb and the tool inside it.
std::string adb__folder(void);
std::string adb__tool(void);
// An absolute path inside the temporary folder.
std::string work__path(const std::string& relative);

// Runs the tool with "-s <serial>", the verb and its operands, its output
// into the work tree's file `output` (deleted first; none when empty).
bool adb__run(const std::vector<std::string>& args, const std::string& output);
// Runs "shell" with one argument: the module shell's text.
bool adb__shell(const std::string& text, const std::string& output);

bool adb__work_dir__create(void);
bool adb__work_dir__enter(void);
bool adb__device__wait(unsigned timeout_s);

void log__text_file(const std::string& path);

bool path__module_to_unit(const char* module_path, std::string& out);
std::string path__unit_to_module(const char* unit_path);

// Deletes the files of an absolute folder under the temporary folder (and
// with `subfolders` those of its subfolders); refuses anything else.
bool work__folder_clear(const std::string& folder, bool subfolders);
// A package name part that may become a work-tree path: not absolute and
// without a ".." component.
bool work__name_is_safe(const std::string& name);

// Writes the data to an open stream, flushes and closes it: false, with
// errno of the first failure, when any byte did not reach the file (a full
// disk cuts the write short while the close may still succeed).
bool stream__write_close(std::FILE* f, const char* data, int len);

// Whether the output file holds the text (false with *found unset when it
// cannot be opened; the system error logged, quietly when `quiet`).
bool output__find(const std::string& file, const char* text, bool* found, bool quiet);
// The whole output file into `text`; false (nothing logged) when it cannot
// be opened.
bool output__read(const std::string& file, std::string& text);
// Whether the text occurs anywhere in an output.
bool output__text_has(const std::string& output, const char* text);
