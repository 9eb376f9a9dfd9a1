/*
 * Carries out file work on the module by running debug bridge commands whose output lands in files
 * of the work folder, and then judging success from those files, since the commands' own results
 * are not used. Reads and writes first pass through the transfer functions, which choose between
 * the debug bridge and NV_FTP by the global transfer mode. Changes are bracketed by a remount: a
 * read-only mount point is made writable, the change is made, and the point is set back only if
 * this code had switched it. Failures are logged and in many cases also reported to the flow, so
 * callers must mind which results were already announced.
 */
#include "plugins/modemflash/file_ops.h"

#include "plugins/framework/host_tables.h"
#include "plugins/framework/nv_ftp_glue.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/modemflash/work_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void flow__finished(int result, rt_ctx_t ctx)
{
    if (host_tables.flow && host_tables.flow->finished)
        host_tables.flow->finished(result, ctx);
}

// The host takes one byte, so the percentage must lie in 0 to 255; 256 would arrive as 0.
void flow__progress(int percent, rt_ctx_t ctx)
{
    if (host_tables.flow && host_tables.flow->progress)
        host_tables.flow->progress(uint8_t(percent), ctx);
}

namespace {

// Returns false so that a caller can log, report and leave in one statement.
bool work_tree__fail(rt_ctx_t ctx)
{
    fw_log(RT_LOG_CRITICAL, "ADB temporary directory not exist");
    flow__finished(RT_FLOW_RESULT_ERROR, ctx);
    return false;
}

// A transfer that finds the statistics idle keeps its own.
struct own_stats_t {
    bool owner = false;
    int timer = -1;
    // Timers already running belong to an enclosing run. Then nothing is reset here and end() does
    // nothing, otherwise a single file would wipe the figures of the whole run.
    own_stats_t()
    {
        if (!stat_timers_running) {
            owner = true;
            stat_timers__reset();
            timer = stat_timer__create("Get file time");
            stat_timer__start(timer);
        }
    }
    // Has to be called on every path, because no destructor frees the timers. After a failure the
    // owner frees them without printing a time.
    void end(bool ok)
    {
        if (!owner)
            return;
        if (ok) {
            stat_timer__stop(timer);
            stat_timer__accumulate(timer);
            stat_timers__print();
        }
        stat_timers__free();
    }
};

} // namespace

// On success `*data` holds a buffer allocated with fw_malloc that passes to the caller, and `*len`
// the bytes really read. A file that did not arrive and an empty file both give false, and these
// two cases are logged but not reported to the flow.
bool adb__file__pull(const char* path, char** data, int* len, rt_ctx_t ctx)
{
    if (!path || !len || !data) {
        fw_log(RT_LOG_CRITICAL, !path ? "Internal error: incorrect arg p_path null"
                                      : "Internal error: incorrect arg p_data_sz null");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    const std::string module = path__unit_to_module(path);
    if (!adb__work_dir__create())
        return work_tree__fail(ctx);
    const std::string local = work__path("data.out");
    // The pull's own result is not looked at. With the old copy gone, a failed pull shows as a
    // file that cannot be opened instead of passing for the previous file's content.
    std::remove(local.c_str());
    adb__run({"pull", module, local}, "pull.out");
    FILE* f = std::fopen(local.c_str(), "rb");
    if (!f) {
        fw_log(RT_LOG_CRITICAL, "Error: %d : %s", errno, std::strerror(errno));
        fw_log(RT_LOG_CRITICAL, "Can't open temp file!");
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    *data = nullptr;
    // Covers an empty file as well as ftell's -1, which must not reach the cast to unsigned below.
    if (size <= 0) {
        std::fclose(f);
        fw_log(RT_LOG_CRITICAL, "File size 0 !!!");
        return false;
    }
    if (!fw_malloc(unsigned(size), reinterpret_cast<void**>(data))) {
        std::fclose(f);
        fw_log(RT_LOG_CRITICAL, "Malloc fail!!!");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    const size_t got = std::fread(*data, 1, size_t(size), f);
    std::fclose(f);
    *len = int(got);
    flow__finished(RT_FLOW_RESULT_DONE, ctx);
    return true;
}

bool adb__file__push(const char* path, const char* data, int len, rt_ctx_t ctx)
{
    if (!path || !data) {
        fw_log(RT_LOG_CRITICAL, !path ? "Internal error: incorrect arg p_path null"
                                      : "Internal error: incorrect arg p_data null");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    const std::string module = path__unit_to_module(path);
    if (!adb__work_dir__create())
        return work_tree__fail(ctx);
    const std::string local = work__path("push.dat");
    std::remove(local.c_str());
    // A cut "push.dat" would be pushed as the whole file.
    FILE* f = std::fopen(local.c_str(), "wb");
    if (!f || !stream__write_close(f, data, len)) {
        // Saved at once, since the first log call could change errno before the second one prints
        // it.
        const int error = errno;
        fw_log(RT_LOG_CRITICAL, "Can't open temp file!");
        fw_log(RT_LOG_CRITICAL, "Error: %d : %s", error, std::strerror(error));
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    adb__run({"push", local, module}, "push.out");
    bool found = false;
    // The tool's printed text is the proof of success: an unreadable output file and one without
    // this phrase both count as a failed push.
    if (output__find(work__path("push.out"), "1 file pushed", &found, false) && found) {
        // Has the module write its cached data to storage, so that the file outlasts a restart
        // that follows soon after.
        adb__run({"shell", "sync"}, "");
        return true;
    }
    fw_log(RT_LOG_CRITICAL, "Push file to device error!");
    flow__finished(RT_FLOW_RESULT_ERROR, ctx);
    return false;
}

// The aim is that the file is gone, so one that never existed counts as deleted. Failure needs
// "can't remove" in the output without "No such file"; an output that cannot be read is taken as
// success.
bool adb__file__delete(const char* path, rt_ctx_t ctx)
{
    if (!path) {
        fw_log(RT_LOG_CRITICAL, "Internal error: incorrect arg entry null");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    if (!adb__work_dir__create())
        return work_tree__fail(ctx);
    const std::string text = "rm " + launch__sh_quote(path);
    fw_log(RT_LOG_DEBUG, "Send: %s", text.c_str());
    adb__shell(text, "del.out");
    bool cant = false;
    if (!output__find(work__path("del.out"), "can't remove", &cant, true) || !cant)
        return true;
    bool missing = false;
    output__find(work__path("del.out"), "No such file", &missing, true);
    if (missing) {
        fw_log(RT_LOG_WARNING, "Can't remove file: file not exist");
        return true;
    }
    fw_log(RT_LOG_CRITICAL, "Delete file error!");
    return false;
}

// Swaps size and time and shortens the kind: "a.txt*regular file*120*1700000000" becomes
// "|a.txt*---*1700000000*120", and "logs*directory*4096*1700000000" becomes "|logs*d--*0", each
// closed by "\n\r" in that order. Whatever is not a regular file is listed in the folder form.
std::string stat__listing(const std::string& output)
{
    std::string out;
    std::string line;
    // Splits the collected line at each '*' and keeps empty fields, so the positions do not shift.
    // Lines with fewer than four fields, such as an error message from the shell, are dropped.
    auto take = [&] {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t star = line.find('*', start);
            fields.push_back(line.substr(start, star == std::string::npos ? std::string::npos : star - start));
            if (star == std::string::npos)
                break;
            start = star + 1;
        }
        if (fields.size() < 4)
            return;
        if (fields[1] == "regular file" || fields[1] == "regular empty file")
            out += "|" + fields[0] + "*---*" + fields[3] + "*" + fields[2] + "\n\r";
        else
            out += "|" + fields[0] + "*d--*0\n\r";
    };
    for (const char c : output) {
        if (c == '\n') {
            take();
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return out;
}

// An empty folder is no error: its output holds no line with four fields, so the caller gets an
// empty text and true. The listing passes to the caller, and `*listing` stays null on failure.
bool adb__folder__list(const char* folder, char** listing, rt_ctx_t ctx)
{
    if (!folder || !listing) {
        fw_log(RT_LOG_CRITICAL, "Internal error: incorrect arg dir null");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    *listing = nullptr;
    if (!adb__work_dir__create())
        return work_tree__fail(ctx);
    fw_log(RT_LOG_DEBUG, "Get dir list..");
    // The listing's "*" stays outside the quotes: the module's shell expands it.
    const std::string text = "cd " + launch__sh_quote(folder) + " && stat -c%n'*'%F'*'%s'*'%Z *";
    fw_log(RT_LOG_DEBUG, "Send: %s", text.c_str());
    adb__shell(text, "dir.out");
    std::string output;
    if (!output__read(work__path("dir.out"), output)) {
        fw_log(RT_LOG_CRITICAL, "Can't open temp file!");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    const std::string out = stat__listing(output);
    char* text_out = fw_strndup(out.data(), out.size());
    if (!text_out)
        return false;
    *listing = text_out;
    return true;
}

namespace {

// The verb goes into the shell command unquoted, so it must be a fixed word; the folder is quoted
// and may hold spaces.
bool folder__command(const char* verb, const char* folder, const char* output, rt_ctx_t ctx)
{
    if (!folder) {
        fw_log(RT_LOG_CRITICAL, "Internal error: incorrect arg dir null");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    if (!adb__work_dir__create())
        return work_tree__fail(ctx);
    adb__shell(std::string(verb) + " " + launch__sh_quote(folder), output);
    // What the module answers is not read: the folder counts as done.
    return true;
}

} // namespace

bool adb__folder__delete(const char* folder, rt_ctx_t ctx) { return folder__command("rmdir", folder, "rmdir.out", ctx); }
bool adb__folder__create(const char* folder, rt_ctx_t ctx) { return folder__command("mkdir", folder, "mkdir.out", ctx); }

// Does not report to the flow, because the remount helpers treat a missing list as "nothing to
// remount" and let the file operation itself decide the outcome.
bool adb__mount__list(std::vector<mount_point_t>& list)
{
    list.clear();
    if (!adb__work_dir__enter()) {
        fw_log(RT_LOG_CRITICAL, "ADB temporary directory not exist");
        return false;
    }
    adb__shell("mount", "mount.log");
    std::string all;
    if (!output__read(work__path("mount.log"), all))
        return false;
    list = mount__list__parse(all);
    return true;
}

// Takes the word after " on " as the point and the second letter inside the next bracket as the
// mode. In "/dev/x on /store_a type ubifs (ro,sync)" the point is "/store_a" and the letter 'o'
// means read-only; "(rw" has 'w' there.
std::vector<mount_point_t> mount__list__parse(const std::string& all)
{
    std::vector<mount_point_t> list;
    size_t pos = 0;
    while ((pos = all.find(" on ", pos)) != std::string::npos) {
        pos += 4;
        const size_t end = all.find_first_of(" \n", pos);
        mount_point_t m;
        m.point = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const size_t paren = all.find('(', pos);
        m.read_only = paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'o';
        list.push_back(m);
        if (paren == std::string::npos)
            break;
        // Going on from the bracket skips the type field, so nothing before it can be taken for
        // another mount entry.
        pos = paren;
    }
    return list;
}

// A point counts wherever it occurs in the path, not only at its start, and the first hit in list
// order wins. The length test leaves out "/", which would otherwise match any absolute path. The
// outputs are written only when the result is true.
bool list__find_by_substr(const std::vector<mount_point_t>& list, const char* path, bool* ro, std::string* point)
{
    if (!path)
        return false;
    // A point read with a NUL byte in it must not match as its head would.
    const std::string in(path);
    for (const auto& m : list) {
        if (m.point.size() >= 2 && in.find(m.point) != std::string::npos) {
            *ro = m.read_only;
            *point = m.point;
            return true;
        }
    }
    return false;
}

bool adb__remount(const std::string& point, bool rw)
{
    return adb__shell(std::string("mount -o remount,") + (rw ? "rw" : "ro") + ",sync,dirsync "
                          + launch__sh_quote(point),
                      "");
}

namespace {

// Returns true only if a remount was issued. The flag names the state wanted before and so also
// the new one: true asks for a read-only point and makes it writable, false the reverse. For
// "/store_a/x" on a read-only /store_a the result is true and the caller switches back later; on a
// writable one it is false and the point is left as found.
bool remount__if(const char* path, bool want_ro_before)
{
    std::vector<mount_point_t> list;
    if (!adb__mount__list(list))
        return false;
    bool ro = false;
    std::string point;
    if (!list__find_by_substr(list, path, &ro, &point) || ro != want_ro_before)
        return false;
    adb__remount(point, want_ro_before);
    return true;
}

} // namespace

bool adb__remount__rw(const char* path) { return remount__if(path, true); }
bool adb__remount__ro(const char* path) { return remount__if(path, false); }

// A null path reaches the debug bridge branch, which logs and reports it, while the NV_FTP branch
// is skipped for it and the result is simply false. `report` adds a finished call with the overall
// result.
rt_bool_t transfer__file_get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len, bool report)
{
    own_stats_t stats;
    bool ok = false;
    if (transfer_mode == TRANSFER_MODE__ADB) {
        ok = adb__file__pull(path, data, len, ctx);
        if (!ok)
            fw_log(RT_LOG_CRITICAL, "Pull file %s to device error!", path ? path : "");
    } else if (transfer_mode == TRANSFER_MODE__NV_FTP && path) {
        std::string unit;
        path__module_to_unit(path, unit);
        ok = fw_nv_ftp__file_get(dev.h_ftp, path, unit.c_str(), data, len, ctx) == RT_TRUE;
    }
    stats.end(ok);
    if (report)
        flow__finished(ok ? RT_FLOW_RESULT_DONE : RT_FLOW_RESULT_ERROR, ctx);
    return ok ? RT_TRUE : RT_FALSE;
}

rt_bool_t transfer__file_put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len,
                             bool report, bool remount)
{
    own_stats_t stats;
    bool ok = false;
    if (transfer_mode == TRANSFER_MODE__ADB) {
        // Remembers whether the point was really switched, so that one which was writable
        // beforehand is not made read-only afterwards. The switch back is tried even when the push
        // failed.
        const bool remounted = remount && path && adb__remount__rw(path);
        ok = adb__file__push(path, data, len, ctx);
        if (remounted)
            adb__remount__ro(path);
        if (!ok)
            fw_log(RT_LOG_CRITICAL, "Push file %s to device error!", path ? path : "");
    } else if (transfer_mode == TRANSFER_MODE__NV_FTP && path) {
        std::string unit;
        path__module_to_unit(path, unit);
        ok = fw_nv_ftp__file_put(dev.h_ftp, path, unit.c_str(), data, len, ctx) == RT_TRUE;
    }
    stats.end(ok);
    if (report)
        flow__finished(ok ? RT_FLOW_RESULT_DONE : RT_FLOW_RESULT_ERROR, ctx);
    return ok ? RT_TRUE : RT_FALSE;
}

rt_bool_t mf__fs__file__get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len)
{
    return transfer__file_get(dev, ctx, path, data, len, true);
}

rt_bool_t mf__fs__file__put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len)
{
    return transfer__file_put(dev, ctx, path, data, len, true, true);
}

namespace {

// The change runs even when no remount took place, since the target may already be writable. With
// a null path the remount is skipped and `op` does the logging and reporting.
rt_bool_t bracketed(const char* path, rt_ctx_t ctx, bool (*op)(const char*, rt_ctx_t))
{
    const bool remounted = path && adb__remount__rw(path);
    const bool ok = op(path, ctx);
    if (remounted)
        adb__remount__ro(path);
    return ok ? RT_TRUE : RT_FALSE;
}

} // namespace

rt_bool_t mf__fs__file__delete(rt_io_device_t, rt_ctx_t ctx, const char* path)
{
    return bracketed(path, ctx, adb__file__delete);
}

// Reading a folder changes nothing, so no remount bracket is needed here.
rt_bool_t mf__fs__folder__enum(rt_io_device_t, rt_ctx_t ctx, const char* dir, char** listing)
{
    return adb__folder__list(dir, listing, ctx) ? RT_TRUE : RT_FALSE;
}

rt_bool_t mf__fs__folder__delete(rt_io_device_t, rt_ctx_t ctx, const char* dir)
{
    return bracketed(dir, ctx, adb__folder__delete);
}

rt_bool_t mf__fs__folder__create(rt_io_device_t, rt_ctx_t ctx, const char* dir)
{
    return bracketed(dir, ctx, adb__folder__create);
}
