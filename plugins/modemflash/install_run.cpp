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

namespace {

struct judge_t {
    const char* text;
    const char* error; // null: success
};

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
    rt_handle_t port;
    rt_ctx_t ctx;
    rt_io_device_t dev {};
    bool linux_update = false;
    bool linux_only = false;
    bool nor_erase = false;
    bool debug = false;
    int delay_s = 0;
};

bool error_exit(const run_t& r, const std::string& message)
{
    fw_log(RT_LOG_CRITICAL, "%s", message.c_str());
    flow__finished(RT_FLOW_RESULT_ERROR, r.ctx);
    stat_timers__free();
    return false;
}

bool has(const char* tag, const char* word) { return tag && std::strstr(tag, word); }

bool setting(const char* name, int type, void* dst, int size)
{
    return host_tables.env && host_tables.env->get_setting
           && host_tables.env->get_setting(name, dst, size, nullptr, type, host_tables.init_ctx) == RT_TRUE;
}

bool setting_bool(const char* name, bool* out)
{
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
    launch__run(cmd);
    if (r.debug)
        log__text_file(cmd.output_file);
}

bool file_write(const std::string& path, const char* data, int len)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        fw_log(RT_LOG_CRITICAL, "Error: %d : %s", errno, std::strerror(errno));
        return false;
    }
    if (data && len > 0)
        std::fwrite(data, 1, size_t(len), f);
    return std::fclose(f) == 0;
}

// Where a tagged file goes in the work tree; empty: not stored.
std::string store_target(const run_t& r, const flash_file_t* f, std::string* addition)
{
    const std::string name = f->name ? f->name : "";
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
    if (has(f->param, "DEVICE")) {
        const size_t slash = name.rfind('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        if (slash == std::string::npos || slash == 0)
            *addition = name + " /\r\n";
        else
            *addition = base + " " + name.substr(0, slash) + "\r\n";
        return "firmware/" + base;
    }
    if (!has(f->param, "ADB") && !has(f->param, "PARAM") && !has(f->param, "BACKUP_A") && !has(f->param, "BACKUP_B"))
        fw_log(RT_LOG_CRITICAL, "Unknown file in list: %s", name.c_str());
    return std::string();
}

bool package__store(const run_t& r, flash_file_t* list)
{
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
        if (!work__name_is_safe(inside)) {
            if (additions)
                std::fclose(additions);
            return error_exit(r, "Can't open temp file: ./" + target + "!");
        }
        if (!addition.empty()) {
            if (!additions)
                additions = std::fopen(work__path("firmware/additions.lst").c_str(), "wb");
            if (!additions)
                return error_exit(r, "Can't open temp file: ./firmware/additions.lst!");
            std::fputs(addition.c_str(), additions);
        }
        fw_log(RT_LOG_DEBUG, "Store file %s ...", ("./" + target).c_str());
        if (!file_write(work__path(target), f->data, f->data_len)) {
            if (additions)
                std::fclose(additions);
            return error_exit(r, "Can't open temp file: ./" + target + "!");
        }
    }
    if (additions)
        std::fclose(additions);
    return true;
}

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
    bool found = false;
    if (!output__find(work__path("ps.out"), marker, &found, true) || !found)
        return;
    FILE* f = std::fopen(work__path("ps.out").c_str(), "rb");
    if (!f)
        return;
    char head[10] = {};
    const size_t got = std::fread(head, 1, 9, f);
    std::fclose(f);
    head[got] = '\0';
    char* r = std::strchr(head, 'r');
    if (!r)
        return;
    *r = '\0';
    const char* p = head;
    while (*p == ' ')
        ++p;
    const int pid = std::atoi(p);
    adb__shell("kill " + std::to_string(pid), "");
}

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

bool judge(const run_t& r, const std::string& log, const judge_t* table, size_t n, const char* unknown)
{
    for (size_t i = 0; i < n; ++i) {
        bool found = false;
        output__find(log, table[i].text, &found, true);
        if (!found)
            continue;
        if (table[i].error)
            return error_exit(r, table[i].error);
        return true;
    }
    return error_exit(r, unknown);
}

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
        if (f->data_len == 0) {
            fw_log(RT_LOG_CRITICAL, "File %s size 0!!!", name);
            continue;
        }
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
    mf__fs__file__delete(r.dev, r.ctx, "cache/taven_navi/fs_image_yaffs/need_barcode");
    if (red_led) {
        if (!folder__enter("tools"))
            return error_exit(r, "Can't enter in to ./tools");
        fw_log(RT_LOG_WARNING, "Call set_red_led.bat...");
        script__run(r, "tools", "set_red_led", "set_red_led.log");
    }
    return finish(r, total, "Device started!");
}

} // namespace

rt_bool_t mf__start(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx)
{
    run_t r;
    r.port = port;
    r.ctx = ctx;
    if (device_type)
        std::strncpy(r.dev.device_id, device_type, sizeof r.dev.device_id - 1);
    r.dev.h_cli = r.dev.h_ftp = r.dev.h_log = r.dev.h_nmea = r.dev.h_audio = r.dev.h_raw = port;
    stat_timers__reset();
    const int total = stat_timer__create("Total time");
    stat_timer__start(total);
    if (!list)
        return error_exit(r, "Internal error: incorrect arg data null") ? RT_TRUE : RT_FALSE;

    if (!adb__device__wait(5)) {
        fw_log(RT_LOG_DEBUG, "Try set CUSBADB ...");
        if (!pipe__command__send(port, ctx, "AT+CUSBADB=1 \r\n"))
            return error_exit(r, "Can't switch ADB flags, device not respond...") ? RT_TRUE : RT_FALSE;
        fw_log(RT_LOG_DEBUG, "CUSBADB flag set .. Reset device..");
        if (!pipe__command__send(port, ctx, "AT+CRESET \r\n")) {
            flow__finished(RT_FLOW_RESULT_ERROR, ctx);
            stat_timers__free();
            return RT_FALSE;
        }
        fw_log(RT_LOG_DEBUG, "Wait start device ...");
        if (!adb__device__wait(30))
            return error_exit(r, "Device not started!") ? RT_TRUE : RT_FALSE;
    }
    if (!adb__work_dir__create())
        return error_exit(r, "ADB temporary directory not exist") ? RT_TRUE : RT_FALSE;

    if (!setting_bool("Linux update enable", &r.linux_update))
        return error_exit(r, "Can't get LINUX_UPDATE_FLAG") ? RT_TRUE : RT_FALSE;
    if (!setting_bool("Linux only update", &r.linux_only))
        return error_exit(r, "Can't get LINUX_ONLY_UPDATE_FLAG") ? RT_TRUE : RT_FALSE;
    if (!setting_bool("Nor erase", &r.nor_erase))
        return error_exit(r, "Can't get NOR_ERASE_FLAG") ? RT_TRUE : RT_FALSE;
    if (!setting_bool("Debug enable", &r.debug))
        return error_exit(r, "Can't get DEBUG_FLAG") ? RT_TRUE : RT_FALSE;
    int32_t delay = 0;
    if (!setting("Delay after linux update", RT_SETTING_INT, &delay, 4))
        return error_exit(r, "Can't get START_DELAY") ? RT_TRUE : RT_FALSE;
    r.delay_s = delay;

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
            if (r.nor_erase) {
                fw_log(RT_LOG_DEBUG, "SKIP app erase !!!");
                r.nor_erase = false;
            }
            fw_log(RT_LOG_DEBUG, "Programm linux image !!!");
            const int timer = stat_timer__create("Linux programming");
            stat_timer__start(timer);
            if (!folder__enter("linux"))
                return error_exit(r, "Can't enter in to ./linux") ? RT_TRUE : RT_FALSE;
            std::remove(work__path("linux/Linux.log").c_str());
            script__run(r, "linux", "flash_all", "Linux.log");
            if (!judge(r, work__path("linux/Linux.log"), kLinuxTable, sizeof kLinuxTable / sizeof *kLinuxTable,
                       "Unknown Error during Open Linux firmware uploading !"))
                return RT_FALSE;
            fw_log(RT_LOG_DEBUG, "Succesfuly!");
            stat_timer__stop(timer);
            stat_timer__accumulate(timer);
            folder__enter("");
            fw_log(RT_LOG_DEBUG, "Wait %d sec ...", r.delay_s);
            fw_sleep(r.delay_s * 1000);
            fw_log(RT_LOG_DEBUG, "Wait start device ...");
            if (!adb__device__wait(30))
                return error_exit(r, "Device not started!") ? RT_TRUE : RT_FALSE;
            linux_done = true;
        }
    }
    if (linux_done && r.linux_only)
        return linux_only__tail(r, list, total) ? RT_TRUE : RT_FALSE;

    // Application road.
    if (!folder__enter("tools"))
        return error_exit(r, "Can't enter in to ./tools") ? RT_TRUE : RT_FALSE;
    std::remove(work__path("tools/uninstall.log").c_str());
    std::remove(work__path("tools/install.log").c_str());
    if (r.nor_erase) {
        fw_log(RT_LOG_DEBUG, "Remove old version firmware");
        const int timer = stat_timer__create("Erase old firmware");
        stat_timer__start(timer);
        script__run(r, "tools", "uninstall", "uninstall.log");
        for (const char* text : kUninstallErrors) {
            bool found = false;
            output__find(work__path("tools/uninstall.log"), text, &found, true);
            if (found)
                return error_exit(r, text) ? RT_TRUE : RT_FALSE;
        }
        stat_timer__stop(timer);
        stat_timer__accumulate(timer);
    }
    if (!folder__enter(""))
        return error_exit(r, "Can't enter in to ./tools") ? RT_TRUE : RT_FALSE;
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
    for (flash_file_t* f = list; f; f = f->next) {
        if (!has(f->param, "ADB"))
            continue;
        fw_log(RT_LOG_DEBUG, "Send file %s ...", f->name ? f->name : "");
        if (transfer__file_put(r.dev, ctx, f->name, f->data, f->data_len, false, true) != RT_TRUE)
            return error_exit(r, "Can't write audio file!") ? RT_TRUE : RT_FALSE;
    }
    stat_timer__stop(audio);
    stat_timer__accumulate(audio);
    if (sent) {
        fw_log(RT_LOG_DEBUG, "Send file mode_is_test.inf ...");
        if (transfer__file_put(r.dev, ctx, "/cache/taven_navi/fs_image_yaffs/mode_is_test.inf", kMarker,
                               int(sizeof kMarker - 1), false, true) != RT_TRUE)
            return error_exit(r, "Can't write mode_is_test.inf file!") ? RT_TRUE : RT_FALSE;
    }
    if (!folder__enter("tools"))
        return error_exit(r, "Can't enter in to ./tools") ? RT_TRUE : RT_FALSE;
    fw_log(RT_LOG_DEBUG, "Install firmware");
    const int program = stat_timer__create("Programm firmware timer");
    stat_timer__start(program);
    script__run(r, "tools", "install", "install.log");
    if (!judge(r, work__path("tools/install.log"), kInstallTable, sizeof kInstallTable / sizeof *kInstallTable,
               "Error ! Unknown installation result!"))
        return RT_FALSE;
    fw_log(RT_LOG_DEBUG, "Wait restart device ...");
    if (!adb__device__wait(30))
        return error_exit(r, "Device not started!") ? RT_TRUE : RT_FALSE;
    fw_log(RT_LOG_DEBUG, "Device started ...");
    stat_timer__stop(program);
    stat_timer__accumulate(program);
    return finish(r, total, nullptr) ? RT_TRUE : RT_FALSE;
}
