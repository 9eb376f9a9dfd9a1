/*
 * Installs firmware on the module from a list of files in memory: they are stored in the work
 * folder, the package's own scripts are run there, and the scripts' logs are searched for known
 * phrases to decide the outcome. There are two entry points with shared steps; one sorts files by
 * their tags, the other mainly by their place in the list. Both reach the module first, read the
 * settings, optionally program a Linux image, then uninstall, send parameters and install. A run
 * resets the global timers at its start and frees them in finish or on the failure paths, so no
 * step should go on after either. The current folder of the process changes along the way.
 */
#include "plugins/modemflash/install_run.h"

#include "plugins/framework/flash_file.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/modemflash/at_switch.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/param_upload.h"
#include "plugins/modemflash/work_tree.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One phrase to look for in a script's log and the message it leads to.
struct judge_t {
    const char* text;
    const char* error; // null: success
};

// Searched from the top, with the success phrase last: a log that holds both an error and "Open
// Linux firmware uploaded" counts as failed.
const judge_t kLinuxTable[] = {
    {"Fatal Error during Open Linux firmware uploading !", "Fatal Error during Open Linux firmware uploading !"},
    {"fastboot.exe not found at", "fastboot: not found!"},
    {"adb.exe cannot run at", "adb: not found!"},
    {"fastboot: error: Command failed", "fastboot: error: Command failed!"},
    {"fastboot.exe cannot run at", "fastboot: error: fastboot.exe cannot run"},
    {"Fastboot Error under uploading image", "Fastboot Error under uploading image"},
    {"Firmware image file", "Firmware image file does not exist !"},
    {"Error ! Blank image", "Error ! Blank image found !"},
    {"Open Linux firmware uploaded", nullptr},
};

// Each text serves both as the phrase to find and as the message shown. There is no success
// phrase: a log with none of these passes.
const char* const kUninstallErrors[] = {
    "ADB Error ! Can't remove /cache/taven_navi/taven_navi.tar.gz !",
    "ADB Error ! Can't remount /store_a with writing permissions !",
    "Linux Error ! Can't remount /store_a with writing permissions !",
    "ADB Error ! Can't remove /store_a/taven_navi.tar.gz !",
    "ADB Error ! Can't remount /store_a/taven_navi.tar.gz with writing permissions !",
    "Linux Error ! Can't remount /store_a/taven_navi.tar.gz with read-only permissions !",
    "ADB Error ! Can't remount /store_b writing permissions !",
    "Linux Error ! Can't remount /store_b with writing permissions !",
    "ADB Error ! Can't remove /store_b/taven_navi.tar.gz !",
    "ADB Error ! Can't remount /store_b with writing permissions !",
    "Linux Error ! Can't remount /store_b with read-only permissions !",
    "Fatal Error while taven_navi uninstalling !",
};

// Here success stands first, so "taven_navi installed successfully" outweighs any error phrase
// elsewhere in the same log. Moving that entry would change the verdict of mixed logs.
const judge_t kInstallTable[] = {
    {"taven_navi installed successfully", nullptr},
    {"ADB Error ! Can't run Linux script /etc/init.d/taven_install !",
     "ADB Error ! Can't run Linux script /etc/init.d/taven_install !"},
    {"Linux Error ! Linux interpreter can't run script /etc/init.d/taven_install !",
     "Linux Error ! Linux interpreter can't run script /etc/init.d/taven_install !"},
    {"Linux Error ! Can't create indicator file", "Linux Error ! Can't create indicator file !"},
    {"ADB Error ! Can't run cmd to create indicator file", "ADB Error ! Can't run cmd to create indicator file"},
    {"Error ! Can't put archive", "Error ! Can't put archive to device"},
    {"Error ! Firmware archive", "Error ! Firmware archive does not exist"},
    {"Fatal Error while taven_navi installing !", "Error ! Unknown error, installation aborted"},
};

const char kMarker[] = "mode_is_test=1\r\n";

struct run_t {
    // The unit record of the inner file operations: every handle the port.
    run_t(rt_handle_t p, const char* device_type, rt_ctx_t c) : port(p), ctx(c)
    {
        // `dev` is zeroed before this body runs, and one byte less than the field is copied, so
        // the name keeps a closing NUL even when it is cut.
        if (device_type)
            std::strncpy(dev.device_id, device_type, sizeof dev.device_id - 1);
        dev.h_cli = dev.h_ftp = dev.h_log = dev.h_nmea = dev.h_audio = dev.h_raw = port;
    }
    rt_handle_t port;
    rt_ctx_t ctx;
    rt_io_device_t dev {};
    bool linux_update = false;
    bool linux_only = false;
    // Cleared when a Linux image is going to be programmed, which keeps the uninstall script from
    // running later in the same run.
    bool nor_erase = false;
    bool debug = false;
    int delay_s = 0;
};

// The common end of a failed run: log, report, free the timers. It returns false so that a step
// can leave with it directly; since the timers are gone afterwards, callers must pass the failure
// up and not go on.
bool error_exit(const run_t& r, const std::string& message)
{
    fw_log(RT_LOG_CRITICAL, "%s", message.c_str());
    flow__finished(RT_FLOW_RESULT_ERROR, r.ctx);
    stat_timers__free();
    return false;
}

rt_bool_t run__fail(const run_t& r, const std::string& message)
{
    error_exit(r, message);
    return RT_FALSE;
}

// The run owns the statistics; its total timer runs from here.
int run__begin(void)
{
    // The transfer functions see these timers running and therefore leave the statistics alone.
    // The index returned has to reach finish, which stops this timer.
    stat_timers__reset();
    const int total = stat_timer__create("Total time");
    stat_timer__start(total);
    return total;
}

bool setting_bool(const char* name, bool* out);

// A setting that cannot be read ends the run instead of falling back to a default, so the members'
// initial values are not used as settings.
bool run__flags(run_t& r)
{
    if (!setting_bool("Linux update enable", &r.linux_update))
        return error_exit(r, "Can't get LINUX_UPDATE_FLAG");
    if (!setting_bool("Linux only update", &r.linux_only))
        return error_exit(r, "Can't get LINUX_ONLY_UPDATE_FLAG");
    if (!setting_bool("Nor erase", &r.nor_erase))
        return error_exit(r, "Can't get NOR_ERASE_FLAG");
    if (!setting_bool("Debug enable", &r.debug))
        return error_exit(r, "Can't get DEBUG_FLAG");
    return true;
}

// A substring test, so a tag may carry several words, and the order of the tests in store_target
// decides between them. A null tag matches nothing.
bool has(const char* tag, const char* word) { return tag && std::strstr(tag, word); }

// `size` must fit `type`, as the host writes straight into `dst`: callers pass 1 byte for a bool
// and 4 for an int. A missing table or function counts as a failed read.
bool setting(const char* name, int type, void* dst, int size)
{
    return host_tables.env && host_tables.env->get_setting
           && host_tables.env->get_setting(name, dst, size, nullptr, type, host_tables.init_ctx) == RT_TRUE;
}

bool setting_bool(const char* name, bool* out)
{
    // Read into a byte of its own and then turned into a bool, so `*out` gets a proper true or
    // false and is untouched on failure.
    unsigned char v = 0;
    if (!setting(name, RT_SETTING_BOOL, &v, 1))
        return false;
    *out = v != 0;
    return true;
}

// Runs one of the package's scripts from its work-tree folder; its log
// lands beside it.
void script__run(const run_t& r, const std::string& folder, const char* name, const char* log)
{
    launch_t cmd;
    const std::string script = std::string(name) + launch__script_suffix;
    const std::string dir = work__path(folder);
    // With a runner set, that is the program and the script its first argument; otherwise the
    // script is started directly. The folder of the adb tool and the serial follow in both cases,
    // so the script sees the same arguments.
    if (*launch__script_runner) {
        cmd.program = launch__script_runner;
        cmd.args = {dir + "/" + script};
    } else {
        cmd.program = dir + "/" + script;
    }
    cmd.args.push_back(adb__folder());
    cmd.args.push_back(ADB_SERIAL);
    cmd.work_dir = dir;
    cmd.output_file = dir + "/" + log;
    // The launch result is not used: whether the script succeeded is read from its log, which
    // callers pass to judge where the outcome matters.
    launch__run(cmd);
    if (r.debug)
        log__text_file(cmd.output_file);
}

// The system error of a failed store.
bool store__fail(void)
{
    // Taken first, before a log call can overwrite errno with a value of its own.
    const int error = errno;
    fw_log(RT_LOG_CRITICAL, "Error: %d : %s", error, std::strerror(error));
    return false;
}

// A package file stored whole, or false: a cut file must not be programmed.
bool file_write(const std::string& path, const char* data, int len)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || !stream__write_close(f, data, len))
        return store__fail();
    return true;
}

// Where a tagged file goes in the work tree; empty: not stored.
std::string store_target(const run_t& r, const flash_file_t* f, std::string* addition)
{
    const std::string name = f->name ? f->name : "";
    // In a Linux-only run board.inf is never stored, whatever its tag. Otherwise the FW tag gives
    // it a fixed place, even if its name holds folders.
    if (name.find("board.inf") != std::string::npos) {
        if (r.linux_only)
            return std::string();
        if (has(f->param, "FW"))
            return "firmware/board.inf";
    }
    if (has(f->param, "FW"))
        return "firmware/" + name;
    if (has(f->param, "APP"))
        return "tools/" + name;
    if (has(f->param, "LINUX"))
        return "linux/" + name;
    // The file is stored flat, and its destination goes into the additions list: "/cache/a/x.lua"
    // is stored as "firmware/x.lua" with the line "x.lua /cache/a", and "x.lua" without a folder
    // gets "x.lua /".
    if (has(f->param, "DEVICE")) {
        const size_t slash = name.rfind('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        if (slash == std::string::npos || slash == 0)
            *addition = name + " /\r\n";
        else
            *addition = base + " " + name.substr(0, slash) + "\r\n";
        return "firmware/" + base;
    }
    // Files with these tags are known but have no place in the work folder. Another tag is logged,
    // yet it does not stop the run.
    if (!has(f->param, "ADB") && !has(f->param, "PARAM") && !has(f->param, "BACKUP_A") && !has(f->param, "BACKUP_B"))
        fw_log(RT_LOG_CRITICAL, "Unknown file in list: %s", name.c_str());
    return std::string();
}

// Stores the list file by file and stops at the first that fails, so true means that each file
// with a target was written whole. Files without a tag are passed over with a warning, and an
// empty file is logged but still stored.
bool package__store(const run_t& r, flash_file_t* list)
{
    static const char kAdditionsFail[] = "Can't open temp file: ./firmware/additions.lst!";
    FILE* additions = nullptr;
    for (flash_file_t* f = list; f; f = f->next) {
        const char* name = f->name ? f->name : "";
        if (f->data_len == 0)
            fw_log(RT_LOG_CRITICAL, "File %s with size NULL!", name);
        if (!f->param || !*f->param) {
            fw_log(RT_LOG_WARNING, "File %s with param tag NULL!", name);
            continue;
        }
        std::string addition;
        const std::string target = store_target(r, f, &addition);
        if (target.empty())
            continue;
        // The part of the name that becomes a work-tree path stays inside it.
        const std::string inside = target.substr(target.find('/') + 1);
        // The search for '/' takes off the folder that store_target put in front, so the test sees
        // only the part that came from the package. An open additions list is closed before
        // leaving, here as on the other early returns.
        if (!work__name_is_safe(inside)) {
            if (additions)
                std::fclose(additions);
            return error_exit(r, "Can't open temp file: ./" + target + "!");
        }
        // The list is opened at the first DEVICE file and kept open for later ones. A package
        // without such files creates no additions.lst.
        if (!addition.empty()) {
            if (!additions)
                additions = std::fopen(work__path("firmware/additions.lst").c_str(), "wb");
            if (!additions) {
                store__fail();
                return error_exit(r, kAdditionsFail);
            }
            if (std::fputs(addition.c_str(), additions) == EOF) {
                store__fail();
                std::fclose(additions);
                return error_exit(r, kAdditionsFail);
            }
        }
        fw_log(RT_LOG_DEBUG, "Store file %s ...", ("./" + target).c_str());
        if (!file_write(work__path(target), f->data, f->data_len)) {
            if (additions)
                std::fclose(additions);
            return error_exit(r, "Can't open temp file: ./" + target + "!");
        }
    }
    // Closing is part of writing: buffered lines that cannot be stored show up as an error only
    // here, and a cut list must not count as stored.
    if (additions && !stream__write_close(additions, nullptr, 0)) {
        store__fail();
        return error_exit(r, kAdditionsFail);
    }
    return true;
}

// `node` may be left out when only the presence matters.
bool named(flash_file_t* list, const char* name, flash_file_t** node = nullptr)
{
    flash_file_t* n = nullptr;
    const bool found = flash_file__find(list, name, &n);
    if (node)
        *node = n;
    return found;
}

// The module's running application and its host process are stopped by
// their process numbers in the process list.
void module__kill(const char* process, const char* marker)
{
    adb__shell("ps | grep " + launch__sh_quote(process), "ps.out");
    std::string output;
    // The grep command can find itself in the process list. The marker is a text that its own
    // command line does not hold, so without it the wanted process is taken as not running and
    // nothing is killed.
    if (!output__read(work__path("ps.out"), output) || !output__text_has(output, marker))
        return;
    const int pid = ps__pid(output);
    if (pid == 0)
        return;
    adb__shell("kill " + std::to_string(pid), "");
}

// True with `*sent` false means there was nothing to do: values.lua is missing, or shared.lua is
// missing and the upload is skipped with a warning. Only a finished upload sets `*sent`, and
// mf__start then writes the test mode marker.
bool params__send(const run_t& r, flash_file_t* list, bool current, bool* sent)
{
    *sent = false;
    flash_file_t* values = nullptr;
    if (!named(list, "param/values.lua", &values))
        return true;
    fw_log(RT_LOG_DEBUG, "Params file values.lua found!");
    const int timer = stat_timer__create("Param's programm time");
    stat_timer__start(timer);
    flash_file_t* shared = nullptr;
    bool ok = true;
    if (!named(list, "param/shared.lua", &shared)) {
        fw_log(RT_LOG_WARNING, "Params file shared.lua not found!");
        fw_log(RT_LOG_WARNING, "Params store skipped!");
    } else {
        fw_log(RT_LOG_DEBUG, "Params file shared.lua found!");
        fw_log(RT_LOG_DEBUG, "Send parameters ...");
        // The two records live on the stack and point at each other and into the list's data, so
        // they are valid only during the upload call. values.lua is the head and shared.lua
        // follows.
        param_file_t second {shared->name, shared->data, shared->data_len, nullptr, nullptr};
        param_file_t first {values->name, values->data, values->data_len, nullptr, &second};
        second.prev = &first;
        ok = parameter_files__upload(r.dev, r.ctx, &first, false, current);
        if (!ok)
            return error_exit(r, "Can't write params!");
        *sent = true;
    }
    stat_timer__stop(timer);
    stat_timer__accumulate(timer);
    return ok;
}

// An unreadable log is only a warning here, and the verdict rests on the text obtained. An empty
// text fails for the Linux and install scripts, which need a success phrase, but passes for
// uninstall, which looks only for errors.
bool judge(const run_t& r, const std::string& log, script_log_t kind)
{
    std::string text;
    if (!output__read(log, text))
        fw_log(RT_LOG_WARNING, "Error: %d : %s", errno, std::strerror(errno));
    const char* error = script_log__verdict(kind, text);
    return error ? error_exit(r, error) : true;
}

// The successful end of a run. The total must be stopped and added before printing, and printing
// must come before the timers are freed; 100 percent goes out before the finished call that closes
// the flow.
bool finish(const run_t& r, int total, const char* message)
{
    if (message)
        fw_log(RT_LOG_DEBUG, "%s", message);
    stat_timer__stop(total);
    stat_timer__accumulate(total);
    stat_timers__print();
    stat_timers__free();
    flow__progress(100, r.ctx);
    flow__finished(RT_FLOW_RESULT_DONE, r.ctx);
    return true;
}

// Changes the current folder of the whole process, not just of one step. An empty name leads back
// to the root of the work folder.
bool folder__enter(const std::string& relative)
{
    return ::chdir(work__path(relative).c_str()) == 0;
}

bool linux_only__tail(run_t& r, flash_file_t* list, int total)
{
    fw_log(RT_LOG_DEBUG, "Check params ...");
    if (!named(list, "param/values.lua"))
        return finish(r, total, "Device started!");
    bool sent = false;
    if (!params__send(r, list, true, &sent))
        return false;
    // Both stores are made writable once for the whole loop, which is why the files below are sent
    // without a remount of their own, and they go back to read-only after the last file.
    adb__remount("/store_a", true);
    adb__remount("/store_b", true);
    const int timer = stat_timer__create("Additional files programm time");
    stat_timer__start(timer);
    bool red_led = false;
    for (flash_file_t* f = list; f; f = f->next) {
        const char* name = f->name ? f->name : "";
        if (!f->param || !*f->param)
            continue;
        if (!has(f->param, "ADB") && !has(f->param, "DEVICE") && !has(f->param, "BACKUP_A")
            && !has(f->param, "BACKUP_B") && !std::strstr(name, "board.inf"))
            continue;
        fw_log(RT_LOG_DEBUG, "Send file %s ...", name);
        // An empty file is logged and left out, so the module keeps what it has under that name.
        if (f->data_len == 0) {
            fw_log(RT_LOG_CRITICAL, "File %s size 0!!!", name);
            continue;
        }
        // Only the start of this one file is searched, up to 80 bytes. A hit is remembered, and
        // the script runs after the files are sent and the stores are read-only again.
        if (std::strstr(name, "/cache/taven_navi/fs_image_yaffs/board.inf")) {
            // Short data is searched over its own length.
            const std::string head(f->data, size_t(f->data_len < 80 ? f->data_len : 80));
            if (head.find("02.50.17.00") != std::string::npos)
                red_led = true;
        }
        if (transfer__file_put(r.dev, r.ctx, name, f->data, f->data_len, false, false) != RT_TRUE)
            return error_exit(r, "Can't write audio file!");
    }
    adb__remount("/store_a", false);
    adb__remount("/store_b", false);
    stat_timer__stop(timer);
    stat_timer__accumulate(timer);
    fw_log(RT_LOG_DEBUG, "Delete need_barcode if exist ...");
    // The result is not needed: a file that does not exist counts as deleted, and the run goes on
    // in either case.
    mf__fs__file__delete(r.dev, r.ctx, "cache/taven_navi/fs_image_yaffs/need_barcode");
    if (red_led) {
        if (!folder__enter("tools"))
            return error_exit(r, "Can't enter in to ./tools");
        fw_log(RT_LOG_WARNING, "Call set_red_led.bat...");
        script__run(r, "tools", "set_red_led", "set_red_led.log");
    }
    return finish(r, total, "Device started!");
}


// Reaches the module on the debug bridge, switching the bridge on by AT
// command and resetting the module when it is not listed.
bool module__reach(const run_t& r)
{
    // The usual case ends here. The AT commands below, with their reset of the module, are
    // reserved for a module that the bridge does not list.
    if (adb__device__wait(5))
        return true;
    fw_log(RT_LOG_DEBUG, "Try set CUSBADB ...");
    // The flag is set before the reset, so that the module can come up with its bridge on; the
    // longer wait below then looks for it.
    if (!pipe__command__send(r.port, r.ctx, "AT+CUSBADB=1 \r\n"))
        return error_exit(r, "Can't switch ADB flags, device not respond...");
    fw_log(RT_LOG_DEBUG, "CUSBADB flag set .. Reset device..");
    if (!pipe__command__send(r.port, r.ctx, "AT+CRESET \r\n")) {
        flow__finished(RT_FLOW_RESULT_ERROR, r.ctx);
        stat_timers__free();
        return false;
    }
    fw_log(RT_LOG_DEBUG, "Wait start device ...");
    if (!adb__device__wait(30))
        return error_exit(r, "Device not started!");
    return true;
}

// Runs the package's Linux image script from ./linux and judges its log.
bool linux__program(const run_t& r)
{
    fw_log(RT_LOG_DEBUG, "Programm linux image !!!");
    const int timer = stat_timer__create("Linux programming");
    stat_timer__start(timer);
    if (!folder__enter("linux"))
        return error_exit(r, "Can't enter in to ./linux");
    // The old log has to go first: if the script fails to start, a log from an earlier run could
    // otherwise supply the success phrase.
    std::remove(work__path("linux/Linux.log").c_str());
    script__run(r, "linux", "flash_all", "Linux.log");
    if (!judge(r, work__path("linux/Linux.log"), SCRIPT_LOG__LINUX))
        return false;
    fw_log(RT_LOG_DEBUG, "Succesfuly!");
    stat_timer__stop(timer);
    stat_timer__accumulate(timer);
    // Back to the root, because the script's folder was made the current one above.
    folder__enter("");
    return true;
}

// Enters ./tools and, with "Nor erase", removes the old application.
bool app__uninstall(const run_t& r)
{
    if (!folder__enter("tools"))
        return error_exit(r, "Can't enter in to ./tools");
    // Both logs are removed even when the uninstall is skipped, so that the verdict on the install
    // script cannot rest on an earlier run.
    std::remove(work__path("tools/uninstall.log").c_str());
    std::remove(work__path("tools/install.log").c_str());
    // The current folder is already ./tools at this point, also for a caller that skipped the
    // uninstall.
    if (!r.nor_erase)
        return true;
    fw_log(RT_LOG_DEBUG, "Remove old version firmware");
    const int timer = stat_timer__create("Erase old firmware");
    stat_timer__start(timer);
    script__run(r, "tools", "uninstall", "uninstall.log");
    if (!judge(r, work__path("tools/uninstall.log"), SCRIPT_LOG__UNINSTALL))
        return false;
    stat_timer__stop(timer);
    stat_timer__accumulate(timer);
    return true;
}

// Installs the application from ./tools and waits for the module's restart.
bool app__install(const run_t& r, int total)
{
    if (!folder__enter("tools"))
        return error_exit(r, "Can't enter in to ./tools");
    fw_log(RT_LOG_DEBUG, "Install firmware");
    const int program = stat_timer__create("Programm firmware timer");
    stat_timer__start(program);
    // The log has to hold the success phrase before the restart is waited for; a module that is
    // not listed again after that still fails the run.
    script__run(r, "tools", "install", "install.log");
    if (!judge(r, work__path("tools/install.log"), SCRIPT_LOG__INSTALL))
        return false;
    fw_log(RT_LOG_DEBUG, "Wait restart device ...");
    if (!adb__device__wait(30))
        return error_exit(r, "Device not started!");
    fw_log(RT_LOG_DEBUG, "Device started ...");
    stat_timer__stop(program);
    stat_timer__accumulate(program);
    // A successful install is the end of the run, so this also prints and frees the statistics. No
    // timer may be used after it.
    return finish(r, total, nullptr);
}

} // namespace

// Null means success, otherwise the result is a fixed text that needs no freeing. The scripts are
// judged in two ways: uninstall passes unless an error is found, while Linux and install fail
// unless a table entry with a null message is the first one found.
const char* script_log__verdict(script_log_t log, const std::string& text)
{
    if (log == SCRIPT_LOG__UNINSTALL) {
        for (const char* error : kUninstallErrors)
            if (output__text_has(text, error))
                return error;
        return nullptr;
    }
    const bool is_linux = log == SCRIPT_LOG__LINUX;
    const judge_t* table = is_linux ? kLinuxTable : kInstallTable;
    const size_t n = is_linux ? sizeof kLinuxTable / sizeof *kLinuxTable : sizeof kInstallTable / sizeof *kInstallTable;
    for (size_t i = 0; i < n; ++i)
        if (output__text_has(text, table[i].text))
            return table[i].error;
    // No known phrase, as with an empty or cut log, is a failure and not a silent success.
    return is_linux ? "Unknown Error during Open Linux firmware uploading !" : "Error ! Unknown installation result!";
}

// Reads the number at the start of the process list and takes the first 'r' among nine characters
// as the beginning of the next column. " 1234 root" gives the head " 1234 " and so 1234. Without
// an 'r' there the result is 0, which module__kill takes as "no process". At most eight digits can
// stand before the 'r', so the int cannot overflow.
int ps__pid(const std::string& output)
{
    // The head is read as a C text: it ends at a NUL byte.
    std::string head = output.substr(0, 9);
    head.resize(std::strlen(head.c_str()));
    const size_t r = head.find('r');
    if (r == std::string::npos)
        return 0;
    head.resize(r);
    // For a head of blanks this is npos, which ends the loop below before it starts and leaves 0.
    size_t i = head.find_first_not_of(' ');
    // Only a number is a process: "kill 0" or "kill -1" would stop the
    // shell's group or every process of the module.
    int pid = 0;
    for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i)
        pid = pid * 10 + (head[i] - '0');
    return pid;
}

// Installs a tagged package. The files are stored before anything is programmed, so a package that
// cannot be stored whole leaves the module's software as it was. Failing steps have reported their
// own error already, so their false is passed on as it is.
rt_bool_t mf__start(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx)
{
    run_t r(port, device_type, ctx);
    const int total = run__begin();
    if (!list)
        return run__fail(r, "Internal error: incorrect arg data null");

    if (!module__reach(r))
        return RT_FALSE;
    if (!adb__work_dir__create())
        return run__fail(r, "ADB temporary directory not exist");

    if (!run__flags(r))
        return RT_FALSE;
    int32_t delay = 0;
    if (!setting("Delay after linux update", RT_SETTING_INT, &delay, 4))
        return run__fail(r, "Can't get START_DELAY");
    r.delay_s = delay;

    // Remains of an earlier package must not mix with this one, so the folders are cleared before
    // the new files are stored.
    fw_log(RT_LOG_DEBUG, "Clear work dir's .. ");
    work__folder_clear(work__path("firmware"), true);
    work__folder_clear(work__path("linux"), true);
    work__folder_clear(work__path("tools"), false);

    if (!package__store(r, list))
        return RT_FALSE;

    bool linux_done = false;
    if (named(list, (std::string("flash_all") + launch__script_suffix).c_str())) {
        if (!r.linux_update) {
            fw_log(RT_LOG_DEBUG, "SKIP linux update !!!");
        } else {
            fw_log(RT_LOG_DEBUG, "Found Linux image !!!");
            // Programming Linux replaces the separate erase: with the flag cleared, app__uninstall
            // only enters ./tools and removes the old logs.
            if (r.nor_erase) {
                fw_log(RT_LOG_DEBUG, "SKIP app erase !!!");
                r.nor_erase = false;
            }
            if (!linux__program(r))
                return RT_FALSE;
            fw_log(RT_LOG_DEBUG, "Wait %d sec ...", r.delay_s);
            // The setting is in seconds and the sleep in milliseconds, so 20 waits 20000 ms. This
            // comes before the 30 wait, so a module that is still shutting down is less likely to
            // be taken for started.
            fw_sleep(r.delay_s * 1000);
            fw_log(RT_LOG_DEBUG, "Wait start device ...");
            if (!adb__device__wait(30))
                return run__fail(r, "Device not started!");
            linux_done = true;
        }
    }
    // Both conditions count: if no image was programmed, because it is missing or the update is
    // off, a Linux-only setting does not end the run and the application is installed.
    if (linux_done && r.linux_only)
        return linux_only__tail(r, list, total) ? RT_TRUE : RT_FALSE;

    // Application road.
    if (!app__uninstall(r))
        return RT_FALSE;
    // app__uninstall left the process in ./tools, so the next steps start again from the root.
    if (!folder__enter(""))
        return run__fail(r, "Can't enter in to ./tools");
    // The processes are stopped before parameters and files are replaced under them. If the module
    // is not listed, this is skipped without an error and the sends below decide the outcome.
    if (adb__device__wait(10)) {
        module__kill("taven_monitor_run", "{taven_monitor_r}");
        module__kill("nvhost", "bdm__premain.xml");
    }
    fw_log(RT_LOG_DEBUG, "Check params ...");
    bool sent = false;
    if (!params__send(r, list, false, &sent))
        return RT_FALSE;
    const int audio = stat_timer__create("Audio files programm time");
    stat_timer__start(audio);
    // Only files with the ADB tag go directly to the module here; the stored ones reach it through
    // the install script. Each is sent with its own remount bracket, and the first failure ends
    // the run.
    for (flash_file_t* f = list; f; f = f->next) {
        if (!has(f->param, "ADB"))
            continue;
        fw_log(RT_LOG_DEBUG, "Send file %s ...", f->name ? f->name : "");
        if (transfer__file_put(r.dev, ctx, f->name, f->data, f->data_len, false, true) != RT_TRUE)
            return run__fail(r, "Can't write audio file!");
    }
    stat_timer__stop(audio);
    stat_timer__accumulate(audio);
    // The marker is written only if parameters were sent in this run.
    if (sent) {
        fw_log(RT_LOG_DEBUG, "Send file mode_is_test.inf ...");
        if (transfer__file_put(r.dev, ctx, "/cache/taven_navi/fs_image_yaffs/mode_is_test.inf", kMarker,
                               int(sizeof kMarker - 1), false, true) != RT_TRUE)
            return run__fail(r, "Can't write mode_is_test.inf file!");
    }
    return app__install(r, total) ? RT_TRUE : RT_FALSE;
}

namespace {

// The parts an archive's Linux image must have besides the flash_all script; one missing name
// fails the run.
const char* const kLinuxImage[] = {"boot.img", "modem.img", "recovery.img", "recoveryfs.img", "system.img",
                                   "appsboot.mbn", "tz.mbn", "rpm.mbn", "sbl1.mbn"};

bool archive__write(const run_t& r, flash_file_t* node, const std::string& target, const char* error)
{
    if (file_write(work__path(target), node->data, node->data_len))
        return true;
    return error_exit(r, error);
}

// The optional file `name` (searched from node 3 on) into ./firmware.
void archive__optional(flash_file_t* from, const char* name)
{
    // Neither a missing file nor a failed write ends the run; a successful write is only logged.
    // The search begins at `from`, so earlier nodes are not looked at.
    flash_file_t* node = nullptr;
    if (!named(from, name, &node))
        return;
    fw_log(RT_LOG_DEBUG, "Found %s...", name);
    if (file_write(work__path(std::string("firmware/") + name), node->data, node->data_len))
        fw_log(RT_LOG_DEBUG, "Create %s...", name);
}

bool archive__linux(run_t& r, flash_file_t* list)
{
    fw_log(RT_LOG_DEBUG, "Found Linux image !!!");
    if (r.nor_erase) {
        fw_log(RT_LOG_DEBUG, "SKIP app erase !!!");
        r.nor_erase = false;
    }
    // The script and the nine images are looked up one by one. The script starts only after all
    // ten were found and written, so an incomplete image never starts programming the module.
    std::vector<std::string> files {std::string("flash_all") + launch__script_suffix};
    files.insert(files.end(), std::begin(kLinuxImage), std::end(kLinuxImage));
    for (const auto& name : files) {
        flash_file_t* node = nullptr;
        if (!named(list, name.c_str(), &node))
            return error_exit(r, "File " + name + " not found in linux image!");
        fw_log(RT_LOG_DEBUG, "Write file %s ..", name.c_str());
        if (!file_write(work__path("linux/" + name), node->data, node->data_len))
            return error_exit(r, "Can't write file " + name);
    }
    if (!linux__program(r))
        return false;
    fw_log(RT_LOG_DEBUG, "Wait 20 sec ...");
    // This road waits a fixed 20 s and does not read the delay setting that mf__start uses.
    fw_sleep(20000);
    fw_log(RT_LOG_DEBUG, "Wait start device ...");
    if (!adb__device__wait(30))
        return error_exit(r, "Device not started!");
    return true;
}

// Works by position from values.lua on: the next node is the second parameter file, whatever its
// name, and all nodes after that are sent to the module as audio files. The order of the list
// therefore matters.
bool archive__params(const run_t& r, flash_file_t* values)
{
    fw_log(RT_LOG_DEBUG, "Params and audio data found!");
    const int timer = stat_timer__create("Param's programm time");
    stat_timer__start(timer);
    const std::string folder = std::string(MODULE_YAFFS) + "/current";
    if (mf__fs__folder__create(r.dev, r.ctx, folder.c_str()) != RT_TRUE)
        return error_exit(r, "Can't make params folder!");
    flash_file_t* second = values->next;
    // Filled with nulls when values.lua is the last node; `a` then has no link to it, so the
    // upload sees a single file.
    param_file_t b {second ? second->name : nullptr, second ? second->data : nullptr, second ? second->data_len : 0,
                    nullptr, nullptr};
    param_file_t a {values->name, values->data, values->data_len, nullptr, second ? &b : nullptr};
    b.prev = &a;
    if (!parameter_files__upload(r.dev, r.ctx, &a, false, false))
        return error_exit(r, "Can't write params!");
    flash_file_t* audio = second ? second->next : nullptr;
    if (audio)
        fw_log(RT_LOG_DEBUG, "Write audio files ...");
    for (; audio; audio = audio->next) {
        fw_log(RT_LOG_DEBUG, "Send file %s ...", audio->name ? audio->name : "");
        if (transfer__file_put(r.dev, r.ctx, audio->name, audio->data, audio->data_len, false, true) != RT_TRUE)
            return error_exit(r, "Can't write audio file!");
    }
    stat_timer__stop(timer);
    stat_timer__accumulate(timer);
    if (!folder__enter("tools"))
        return error_exit(r, "Can't enter in to ./tools");
    fw_log(RT_LOG_DEBUG, "Write mode_is_test.inf");
    const std::string marker = work__path("tools/mode_is_test.inf");
    // The marker goes through a file in ./tools because the bridge pushes files, not memory. It is
    // pushed directly, without the remount bracket of the transfer functions.
    if (!file_write(marker, kMarker, int(sizeof kMarker - 1)))
        return error_exit(r, "Push file mode_is_test.inf to device error!");
    adb__run({"push", marker, std::string(MODULE_YAFFS) + "/mode_is_test.inf"}, "push.out");
    bool pushed = false;
    // As with other pushes, the tool's output decides: unreadable output or a missing phrase ends
    // the run.
    if (!output__find(work__path("push.out"), "1 file pushed", &pushed, false) || !pushed)
        return error_exit(r, "Push file mode_is_test.inf to device error!");
    adb__shell("sync", "");
    return true;
}

} // namespace

// Installs a package whose first three nodes are fixed by position: the application archive, the
// install script and the uninstall script. Later files are found by name. Tags are not looked at
// on this road.
rt_bool_t archive__install(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx)
{
    run_t r(port, device_type, ctx);
    const int total = run__begin();
    if (!list)
        return run__fail(r, "Internal error: incorrect arg data null");
    if (!device_type)
        return run__fail(r, "Internal error: incorrect arg device_id null");
    fw_log(RT_LOG_DEBUG, "Data for flash:");
    for (flash_file_t* f = list; f; f = f->next)
        fw_log(RT_LOG_DEBUG, "  File: %s, size: %d", f->name ? f->name : "", f->data_len);
    if (!module__reach(r))
        return RT_FALSE;
    if (!adb__work_dir__create())
        return run__fail(r, "ADB temporary directory not exist");
    if (!run__flags(r))
        return RT_FALSE;

    fw_log(RT_LOG_DEBUG, "Clear old logs...");
    // Removes 1.log to 7.log from the root of the work folder, so that no old log remains there to
    // be read as part of this run.
    for (int i = 1; i <= 7; ++i)
        std::remove(work__path(std::to_string(i) + ".log").c_str());
    std::remove(work__path("taven_navi.tar.gz").c_str());
    flow__progress(5, ctx);

    if (!archive__write(r, list, "firmware/taven_navi.tar.gz", "Can't open temp file!"))
        return RT_FALSE;
    flash_file_t* install = list->next;
    // The scripts come from the package and not from an earlier run, so a list that ends before
    // either of them cannot be installed.
    if (!install)
        return run__fail(r, "Can't get install script!");
    if (!archive__write(r, install, std::string("tools/install") + launch__script_suffix, "Can't create install script!"))
        return RT_FALSE;
    flash_file_t* uninstall = install->next;
    if (!uninstall)
        return run__fail(r, "Can't get uninstall script!");
    if (!archive__write(r, uninstall, std::string("tools/uninstall") + launch__script_suffix,
                        "Can't create uninstall script!"))
        return RT_FALSE;
    // The search starts at the third node, so these names are not looked for among the archive and
    // the install script.
    archive__optional(uninstall, "board.inf");
    archive__optional(uninstall, "taven_navi.md5");

    if (named(list, (std::string("flash_all") + launch__script_suffix).c_str())) {
        if (!r.linux_update) {
            fw_log(RT_LOG_DEBUG, "SKIP linux update !!!");
        } else {
            if (!archive__linux(r, list))
                return RT_FALSE;
            // Ends the run after the Linux image, before uninstall, parameters and install. It
            // takes effect only when the image was programmed; otherwise the application steps
            // follow.
            if (r.linux_only)
                return finish(r, total, "Device started!") ? RT_TRUE : RT_FALSE;
        }
    }
    if (!app__uninstall(r))
        return RT_FALSE;
    fw_log(RT_LOG_DEBUG, "Check params/audio ...");
    flash_file_t* values = nullptr;
    // A list without values.lua is fine and goes straight to the install; in that case audio files
    // are not sent either, as they are found only through that node.
    if (named(list, "param/values.lua", &values) && !archive__params(r, values))
        return RT_FALSE;
    return app__install(r, total) ? RT_TRUE : RT_FALSE;
}
