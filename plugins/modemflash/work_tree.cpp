/*
 * Runs the debug bridge tool against one fixed serial and judges its work by the text it leaves in
 * output files. Those files live in the host's temporary folder, which is also made the process's
 * current folder, a state shared by the whole process. Waiting for the device builds the folder
 * tree first, while later steps merely re-enter it and rebuild it if that fails. The remaining
 * helpers read and write files, translate device paths between two forms and clear folders, but
 * only below the temporary folder.
 */
#include "plugins/modemflash/work_tree.h"

#include "plugins/framework/host_tables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>

// Serves twice: adb__run selects the device with it, and adb__device__wait looks for it in the
// tool's device list.
const char* const ADB_SERIAL = "0123456789ABCDEF";
const char* const MODULE_YAFFS = "/cache/taven_navi/fs_image_yaffs";

namespace {

// Null when the host gave no environment table or no get_path entry; the two folder functions turn
// that into an empty string.
const char* env_path(int kind)
{
    return host_tables.env && host_tables.env->get_path ? host_tables.env->get_path(kind) : nullptr;
}

struct tree_folder_t {
    const char* path;
    const char* error;
};

// Parents must stand before their children, because mkdir makes one level at a time: "tools", then
// "tools/linux", then "tools/linux/data".
const tree_folder_t kTree[] = {
    {"firmware", "Can't create firmware directory!"},
    {"tools", "Can't create tools directory!"},
    {"tools/linux", "Can't create tools/linux directory!"},
    {"tools/linux/data", "Can't create tools/linux/data directory!"},
    {"tools/linux/data/etc", "Can't create tools/linux/data/etc directory!"},
    {"tools/linux/data/ssh", "Can't create tools/linux/data/ssh directory!"},
    {"tools/linux/data/usr", "Can't create tools/linux/data/usr directory!"},
    {"tools/linux/data/usr/modules", "Can't create tools/linux/data/usr/modules directory!"},
    {"tools/linux/data/usr/sbin", "Can't create tools/linux/data/usr/sbin directory!"},
    {"tools/linux/data/etc/init.d", "Can't create tools/linux/data/etc/init.d directory!"},
    {"linux", "Can't create linux directory!"},
};

struct path_pair_t {
    const char* module;
    const char* unit;
};

// path__unit_to_module picks rows 0 and 1 by index, so the order of the first two rows must stay.
const path_pair_t kPaths[] = {
    {"/cache/taven_navi/fs_image_yaffs", "/yaffs"},
    {"/run/taven_navi/fs_image_statfs", "/statfs"},
    {"/sdcard", "/sdmmc"},
};

} // namespace

std::string app__folder(void)
{
    const char* p = env_path(RT_PATH_APP);
    return p ? p : "";
}

std::string tmp__folder(void)
{
    const char* p = env_path(RT_PATH_TMP);
    return p ? p : "";
}

std::string adb__folder(void) { return app__folder() + "/plugins/adb"; }
std::string adb__tool(void) { return adb__folder() + "/adb" + launch__exe_suffix; }
std::string work__path(const std::string& relative) { return tmp__folder() + "/" + relative; }

bool adb__run(const std::vector<std::string>& args, const std::string& output)
{
    launch_t cmd;
    cmd.program = adb__tool();
    // The serial option has to precede the verb. A shell call ends up as -s, the serial, "shell"
    // and the command text.
    cmd.args = {"-s", ADB_SERIAL};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.work_dir = tmp__folder();
    if (!output.empty()) {
        cmd.output_file = work__path(output);
        // Removed up front so that a command which writes nothing cannot be judged by the output
        // of an earlier one.
        std::remove(cmd.output_file.c_str());
    }
    return launch__run(cmd);
}

bool adb__shell(const std::string& text, const std::string& output)
{
    // The text stays one argument here but is parsed again by the module's shell, so callers quote
    // paths in it with launch__sh_quote.
    return adb__run({"shell", text}, output);
}

bool adb__work_dir__create(void)
{
    const std::string tmp = tmp__folder();
    fw_log(RT_LOG_DEBUG, "Get tmp patch: %s", tmp.c_str());
    fw_log(RT_LOG_DEBUG, "Get app patch: %s", app__folder().c_str());
    // An empty folder would turn the tree's paths into ones at the file system root, such as
    // "/firmware".
    if (tmp.empty()) {
        fw_log(RT_LOG_CRITICAL, "%s", kTree[0].error);
        return false;
    }
    for (const auto& f : kTree) {
        const std::string path = tmp + "/" + f.path;
        // A folder that exists already is fine, which lets this function run again over a finished
        // tree.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            // Only a missing parent stops the tree, as on the target.
            if (errno == ENOENT || errno == ENOTDIR) {
                fw_log(RT_LOG_CRITICAL, "%s", f.error);
                return false;
            }
        }
    }
    // Every later step relies on the temporary folder being current.
    if (::chdir(tmp.c_str()) != 0) {
        fw_log(RT_LOG_CRITICAL, "Can't enter %s: %s", tmp.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool adb__work_dir__enter(void)
{
    // The usual case costs one chdir. It does not look at the subfolders; the tree is built only
    // when the temporary folder cannot be entered.
    const std::string tmp = tmp__folder();
    if (!tmp.empty() && ::chdir(tmp.c_str()) == 0)
        return true;
    return adb__work_dir__create();
}

bool output__read(const std::string& file, std::string& text)
{
    // Cleared before the open, so a failure leaves no old text with the caller.
    text.clear();
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    char chunk[4096];
    size_t got;
    // A file of 10000 bytes arrives as 4096, 4096 and 1808 bytes. Appending by length keeps zero
    // bytes.
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
    std::fclose(f);
    return true;
}

bool stream__write_close(std::FILE* f, const char* data, int len)
{
    // A failure that leaves no system error still counts as one.
    int error = 0;
    // The later steps run even after a failed write, so the stream is closed on each path, and the
    // !error tests keep the first failure from being overwritten.
    if (data && len > 0 && std::fwrite(data, 1, size_t(len), f) != size_t(len))
        error = errno ? errno : EIO;
    if (std::fflush(f) != 0 && !error)
        error = errno ? errno : EIO;
    if (std::fclose(f) != 0 && !error)
        error = errno ? errno : EIO;
    // Set last because the calls above may change errno; after a success it is 0.
    errno = error;
    return error == 0;
}

bool output__text_has(const std::string& output, const char* text)
{
    // The empty text is ruled out explicitly, since find would report it at position 0 of any
    // output.
    return text && *text && output.find(text) != std::string::npos;
}

bool output__find(const std::string& file, const char* text, bool* found, bool quiet)
{
    *found = false;
    std::string output;
    // Reset so that the number logged below belongs to this attempt. The return value tells
    // whether the file could be read, and *found whether the text was in it.
    errno = 0;
    if (!output__read(file, output)) {
        fw_log(quiet ? RT_LOG_WARNING : RT_LOG_CRITICAL, "Error: %d : %s", errno, std::strerror(errno));
        return false;
    }
    *found = output__text_has(output, text);
    return true;
}

bool adb__device__wait(unsigned timeout_s)
{
    fw_log(RT_LOG_DEBUG, "Wait for device ...");
    if (!adb__work_dir__create()) {
        fw_log(RT_LOG_CRITICAL, "ADB temporary directory not exist");
        return false;
    }
    // Widened before the multiplication: 5000000 seconds are 5000000000 ms, too many for 32 bits.
    // As the deadline is tested after a query, the tool is asked at least once even with a timeout
    // of 0.
    const uint64_t deadline = fw_clock_ms() + uint64_t(timeout_s) * 1000u;
    for (;;) {
        // Built by hand and not through adb__run, because the device list is asked for without
        // selecting a serial.
        launch_t cmd;
        cmd.program = adb__tool();
        cmd.args = {"devices"};
        cmd.work_dir = tmp__folder();
        cmd.output_file = work__path("check.log");
        std::remove(cmd.output_file.c_str());
        // A tool that cannot start never lists the module: asking again at
        // once would only repeat its critical line until the deadline.
        if (!launch__run(cmd)) {
            fw_log(RT_LOG_CRITICAL, "Device not found");
            return false;
        }
        bool found = false;
        // A check.log that cannot be read gives only a warning and counts as not found, so the
        // loop asks again until the deadline.
        if (output__find(cmd.output_file, ADB_SERIAL, &found, true) && found) {
            fw_log(RT_LOG_DEBUG, "Device found!");
            return true;
        }
        if (fw_clock_ms() > deadline) {
            fw_log(RT_LOG_CRITICAL, "Device not found");
            return false;
        }
    }
}

void log__text_file(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return;
    std::string line;
    // An int, since EOF must stay distinct from a byte of value 255.
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        line += char(c);
        // Long lines are cut into pieces: one of 450 bytes, newline included, is logged as 199,
        // 199 and 52 bytes.
        if (c == '\n' || line.size() == 199) {
            fw_log(RT_LOG_DEBUG, "%s", line.c_str());
            line.clear();
        }
    }
    // An unterminated last line is part of the script's log too.
    if (!line.empty())
        fw_log(RT_LOG_DEBUG, "%s", line.c_str());
    std::fclose(f);
}

bool path__module_to_unit(const char* module_path, std::string& out)
{
    const std::string p = module_path ? module_path : "";
    for (const auto& m : kPaths) {
        // The text from the match onwards decides: "/cache/taven_navi/fs_image_yaffs/a.dat"
        // becomes "/yaffs/a.dat". A path without a match is handed back unchanged, also with true.
        const size_t at = p.find(m.module);
        if (at != std::string::npos) {
            out = std::string(m.unit) + p.substr(at + std::strlen(m.module));
            return true;
        }
    }
    out = p;
    return true;
}

std::string path__unit_to_module(const char* unit_path)
{
    const std::string p = unit_path ? unit_path : "";
    // The numbers 7 and 6 are the lengths of the two prefixes, so "/statfs/x" becomes
    // "/run/taven_navi/fs_image_statfs/x". Other paths, "/sdmmc" included, come back unchanged.
    if (p.compare(0, 7, "/statfs") == 0)
        return std::string(kPaths[1].module) + p.substr(7);
    if (p.compare(0, 6, "/yaffs") == 0)
        return std::string(kPaths[0].module) + p.substr(6);
    return p;
}

bool work__name_is_safe(const std::string& name)
{
    // Refuses the empty name, a leading slash or backslash, and a drive form such as "C:".
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        // Whole components are compared, so "a/../b" is refused but "a/..b" passes. Both kinds of
        // slash separate components.
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool work__folder_clear(const std::string& folder, bool subfolders)
{
    const std::string tmp = tmp__folder();
    // The slash is part of the comparison, so with "/tmp/work" as temporary folder "/tmp/workshop"
    // is refused. The temporary folder itself is refused too, because nothing remains after its
    // prefix.
    if (tmp.empty() || folder.empty() || folder[0] != '/' || folder.compare(0, tmp.size() + 1, tmp + "/") != 0
        || !work__name_is_safe(folder.substr(tmp.size() + 1))) {
        fw_log(RT_LOG_CRITICAL, "Refused to clear %s", folder.c_str());
        return false;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        // lstat looks at a link itself, so a link to a folder is unlinked and its target is never
        // entered.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (subfolders)
                work__folder_clear(path, true);
        } else {
            ::unlink(path.c_str());
        }
    }
    ::closedir(d);
    return true;
}
