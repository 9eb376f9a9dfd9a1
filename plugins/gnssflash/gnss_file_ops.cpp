// File operations of the unit: put and get by ZMODEM after the unit's CLI
// was told to receive or send, or by NV_FTP tasks; folder operations
// through the CLI; parameter files in a parameter session with a verify.
#include "plugins/gnssflash/gnss_device.h"

#include "plugins/framework/cli_commands.h"
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/nv_ftp_glue.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/zmodem.h"

#include <cstdio>
#include <cstring>

namespace {

const int kFileCommandTimeoutMs = 25000;
// Counts all rounds of a ZMODEM get including the first, so a file is asked for at most seven
// times.
const int kGetAttempts = 7;
const int kReadBufferWaitMs = 128;

void flow_finished(int result, rt_ctx_t ctx)
{
    if (host_tables.flow && host_tables.flow->finished)
        host_tables.flow->finished(result, ctx);
}

void flow_progress(int percent, rt_ctx_t ctx)
{
    // The narrowing to uint8_t keeps only 0 to 255; the one call in this file passes 100.
    if (host_tables.flow && host_tables.flow->progress)
        host_tables.flow->progress(uint8_t(percent), ctx);
}

// The timing statistics of one put or get: owned when nobody else runs
// them (the programming run does), released on every exit.
class cFileTimer {
public:
    cFileTimer()
    {
        // With timers already running, m_owned stays false and this object touches nothing: a
        // reset here would wipe the figures of the run that owns them, and the destructor would
        // free them under it.
        if (stat_timers_running)
            return;
        stat_timers__reset();
        m_timer = stat_timer__create("Get file time");
        stat_timer__start(m_timer);
        m_owned = true;
    }
    ~cFileTimer()
    {
        // The object is a local of put and get, so this runs after file_op__end has printed the
        // figures through success().
        if (m_owned)
            stat_timers__free();
    }
    void success()
    {
        if (!m_owned)
            return;
        stat_timer__stop(m_timer);
        stat_timer__accumulate(m_timer);
        stat_timers__print();
    }

private:
    bool m_owned = false;
    int m_timer = -1;
};

// "CLI\r" through the CLI engine (which adds its own CR): the unit answers
// only when it is in its command line.
bool cli__ready(rt_io_device_t dev, rt_ctx_t ctx)
{
    char* answer = nullptr;
    const bool ok = cli__command__execute(dev, "CLI\r", &answer, CLI_MODE__WR_RD, 5, ctx, 3000) == RT_TRUE;
    // Only the result of the command counts, not the text of the answer, which is released whether
    // the command worked or not.
    fw_free(answer);
    return ok;
}

// The NV_FTP transfers run on the threads that dev__init started; without
// them a task would wait for a peer that nobody serves.
bool nv_ftp__ready(void)
{
    if (nv_ftp_threads_running)
        return true;
    fw_log(RT_LOG_CRITICAL, "NV_FTP threads are not running: bind the unit first.");
    return false;
}

const char* name_after_last_slash(const char* path)
{
    // The result points into the caller's path and nothing is allocated: "/a/b.bin" gives "b.bin",
    // "b.bin" comes back unchanged, and "a/" gives an empty string.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Ends a put or get: flow report and result. `reported`: the transfer
// already told the flow its outcome.
rt_bool_t file_op__end(bool ok, const char* failure, rt_ctx_t ctx, cFileTimer& timer, bool reported = false)
{
    // On success `reported` plays no part: the flow is told DONE here, once the timing has been
    // stopped and printed.
    if (ok) {
        timer.success();
        flow_finished(RT_FLOW_RESULT_DONE, ctx);
        return RT_TRUE;
    }
    // A null text means there is nothing to add to the log, for example because nv_ftp__ready has
    // already written the reason.
    if (failure)
        fw_log(RT_LOG_CRITICAL, "%s", failure);
    if (!reported)
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
    return RT_FALSE;
}

} // namespace

// Three outcomes have to be told apart: false for bad arguments or a failed pipe read, true with
// *got 0 when nothing arrived in time, and true with *got above 0 for data. *got may be less than
// `size`, because one call never joins buffered bytes with a fresh pipe read.
bool zm__read__buffered(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got)
{
    if (!got)
        return false;
    *got = 0;
    if (!zm || !dst || size <= 0)
        return false;
    if (zm->read_count <= 0) {
        // Cleared before the pipe is read, so a failed read leaves an empty buffer and the next
        // call starts at offset 0.
        zm->read_count = 0;
        zm->read_position = 0;
        int n = 0;
        if (!host_tables.port
            || host_tables.port->read_any(h, reinterpret_cast<char*>(zm->read_buffer), ZM_READ_BUFFER_SIZE, &n,
                                          kReadBufferWaitMs)
                != RT_TRUE)
            return false;
        zm->read_count = n > 0 ? n : 0;
        // Silence on the pipe is not an error at this level; the caller sees zero bytes and
        // decides what to do.
        if (zm->read_count == 0)
            return true;
    }
    // With 100 bytes buffered, a request for 30 copies 30 and leaves position 30 and count 70. A
    // following request for 200 takes the branch below, gets those 70 and empties the buffer. A
    // request for exactly the remaining count also goes below, which puts the position back to 0.
    if (size < zm->read_count) {
        std::memcpy(dst, zm->read_buffer + zm->read_position, size_t(size));
        zm->read_position += size;
        zm->read_count -= size;
        *got = size;
        return true;
    }
    std::memcpy(dst, zm->read_buffer + zm->read_position, size_t(zm->read_count));
    *got = zm->read_count;
    zm->read_count = 0;
    zm->read_position = 0;
    return true;
}

uint16_t gnss__crc16(const char* data, int len)
{
    // A negative length counts as no data; cast directly, -1 would become 4294967295 bytes.
    return zm__crc16__calc(reinterpret_cast<const uint8_t*>(data), len > 0 ? uint32_t(len) : 0u);
}

rt_bool_t gnss__fs__file__put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len)
{
    cFileTimer timer;
    // Null data is accepted together with length 0, which lets an empty file through.
    if (!path || (!data && len > 0) || len < 0)
        return file_op__end(false, "fs__file__put. Bad arguments.", ctx, timer);
    if (transfer_mode == TRANSFER_MODE__ZMODEM) {
        // The order matters: the probe shows that the command line answers, the put command with
        // the full path makes the unit receive, and only then does ZMODEM start, carrying just the
        // last part of the path.
        if (!cli__ready(dev, ctx))
            return file_op__end(false, "Device not in cli mode!", ctx, timer);
        if (cli__fs__file__put(dev, path, ctx, kFileCommandTimeoutMs) != RT_TRUE)
            return file_op__end(false, "Can't send put file command!", ctx, timer);
        // The last argument says that a failed zm__send has already told the flow, so the error is
        // not reported twice.
        if (zm__send(dev, ctx, name_after_last_slash(path), data, len) != RT_TRUE)
            return file_op__end(false, "Can't send file to device", ctx, timer, true);
        return file_op__end(true, nullptr, ctx, timer);
    }
    if (transfer_mode == TRANSFER_MODE__NV_FTP) {
        if (!nv_ftp__ready())
            return file_op__end(false, nullptr, ctx, timer);
        return file_op__end(fw_nv_ftp__file_put(dev.h_ftp, path, path, data, len, ctx) == RT_TRUE, nullptr, ctx,
                            timer);
    }
    return file_op__end(false, "fs__file__put. Unknown transfer mode.", ctx, timer);
}

rt_bool_t gnss__fs__file__get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len)
{
    cFileTimer timer;
    // Tested before the outputs are cleared, since clearing writes through both pointers. After
    // that, a failure ahead of the transfer leaves null and 0 for the caller.
    if (!path || !data || !len)
        return file_op__end(false, "fs__file__get. Bad arguments.", ctx, timer);
    *data = nullptr;
    *len = 0;
    if (transfer_mode == TRANSFER_MODE__ZMODEM) {
        // Only a failed receive leads to another round; a failed probe or get command ends the
        // operation at once. Each round repeats both, because the unit has to be told again to
        // send. The timer was started once before the loop, so the time of a late success includes
        // the failed rounds.
        for (int attempt = 0; attempt < kGetAttempts; ++attempt) {
            if (!cli__ready(dev, ctx))
                return file_op__end(false, "Device not in cli mode!", ctx, timer);
            if (cli__fs__file__get(dev, path, ctx, kFileCommandTimeoutMs) != RT_TRUE)
                return file_op__end(false, "Can't send get file command!", ctx, timer);
            if (zm__receive(dev, ctx, data, len) == RT_TRUE) {
                fw_log(RT_LOG_DEBUG, "Pull file %s from device ok!", path);
                return file_op__end(true, nullptr, ctx, timer);
            }
            fw_log(RT_LOG_DEBUG, "Repeat get file...");
        }
        fw_log(RT_LOG_CRITICAL, "Pull file %s from device error!", path);
        // Each failed receive has told the flow already.
        return file_op__end(false, nullptr, ctx, timer, true);
    }
    if (transfer_mode == TRANSFER_MODE__NV_FTP) {
        if (!nv_ftp__ready())
            return file_op__end(false, nullptr, ctx, timer);
        return file_op__end(fw_nv_ftp__file_get(dev.h_ftp, path, path, data, len, ctx) == RT_TRUE, nullptr, ctx,
                            timer);
    }
    return file_op__end(false, "fs__file__get. Unknown transfer mode.", ctx, timer);
}

rt_bool_t gnss__fs__file__delete(rt_io_device_t dev, rt_ctx_t ctx, const char* path)
{
    // Deleting and the folder operations below go through the CLI in either transfer mode. They
    // neither probe the command line first nor report to the flow here, unlike put and get.
    return cli__fs__file__delete(dev, path, ctx);
}

rt_bool_t gnss__fs__folder__enum(rt_io_device_t dev, rt_ctx_t ctx, const char* dir, char** listing)
{
    return cli__fs__folder__enum(dev, dir, listing, ctx);
}

rt_bool_t gnss__fs__folder__delete(rt_io_device_t dev, rt_ctx_t ctx, const char* dir)
{
    return cli__fs__folder__delete(dev, dir, ctx);
}

rt_bool_t gnss__fs__folder__create(rt_io_device_t dev, rt_ctx_t ctx, const char* dir)
{
    return cli__fs__folder__create(dev, dir, ctx);
}

namespace {

// Sends one parameter file; the failure text, null on success.
const char* parameter_file__send(rt_io_device_t dev, rt_ctx_t ctx, const param_file_t* file, uint32_t cli_version,
                                 const char* folder, bool* reported)
{
    // Without a session folder (tolerated for CLI versions 0 and 1) the
    // unit takes the name alone.
    char unit_name[1024];
    // Folder "/s" and name "a.cfg" give "/s/a.cfg". Over ZMODEM with CLI version 0 or 1 the name
    // stays "a.cfg" even if a folder was obtained, while NV_FTP uses the folder whenever there is
    // one.
    if (folder && (cli_version >= 2 || transfer_mode == TRANSFER_MODE__NV_FTP))
        std::snprintf(unit_name, sizeof unit_name, "%s/%s", folder, file->name);
    else
        std::snprintf(unit_name, sizeof unit_name, "%s", file->name);

    if (transfer_mode == TRANSFER_MODE__ZMODEM) {
        // The transfer itself carries the bare file name, with no put command before it; in this
        // mode unit_name serves only the verify below.
        if (zm__send(dev, ctx, file->name, file->data, file->data_len) != RT_TRUE) {
            *reported = true;
            return "Can't send file to device";
        }
        const uint16_t crc = gnss__crc16(file->data, file->data_len);
        // The checksum is taken from the caller's data, so the unit compares what it stored with
        // what was meant to be sent. A mismatch leaves *reported false, and the caller then tells
        // the flow.
        if (cli__fs__file__crc__check(dev, unit_name, int(crc), ctx, kFileCommandTimeoutMs) != RT_TRUE)
            return "File verify error!";
        return nullptr;
    }
    if (transfer_mode == TRANSFER_MODE__NV_FTP) {
        if (!nv_ftp__ready() || fw_nv_ftp__file_put(dev.h_ftp, unit_name, unit_name, file->data, file->data_len, ctx) != RT_TRUE)
            return "Can't send file to device";
        return nullptr;
    }
    return "parameter_files__put. Unknown transfer mode.";
}

} // namespace

rt_bool_t gnss__parameter_files__put(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list)
{
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return RT_FALSE;
    if (cli__parameter__session__start(dev, ctx, kFileCommandTimeoutMs) != RT_TRUE)
        return RT_FALSE;
    char* folder = nullptr;
    if (cli__parameter__session__path__get(dev, &folder, ctx, kFileCommandTimeoutMs) != RT_TRUE) {
        fw_free(folder);
        // Null makes parameter_file__send fall back to the bare name and keeps the fw_free after
        // the loop from releasing the same block twice.
        folder = nullptr;
        if (state.cli_version >= 2)
            return RT_FALSE;
    }

    const char* failure = nullptr;
    bool reported = false;
    // The first failure ends the loop, and the remaining files are not sent.
    for (const param_file_t* file = list; file && !failure; file = file->next) {
        const char* name = file->name ? file->name : "";
        fw_log(RT_LOG_DEBUG, "Upload file: %s ", name);
        if (!file->name) {
            failure = "Parameter file without a name";
            break;
        }
        // Stricter than gnss__fs__file__put: an empty parameter file fails the whole list.
        if (file->data_len <= 0 || !file->data) {
            failure = "Zero size!!!!";
            break;
        }
        failure = parameter_file__send(dev, ctx, file, state.cli_version, folder, &reported);
    }
    // The session is stopped only after a pass without failure. A null list also arrives here, so
    // a session opened and closed with no files counts as success.
    if (!failure) {
        fw_log(RT_LOG_DEBUG, "End params list");
        flow_progress(100, ctx);
        // A failed stop turns the result into an error although all files were sent and progress
        // already stands at 100.
        if (cli__parameter__session__stop(dev, ctx, kFileCommandTimeoutMs) != RT_TRUE)
            failure = "Can't close session!";
    }
    fw_free(folder);
    if (failure) {
        fw_log(RT_LOG_CRITICAL, "%s", failure);
        // `reported` is true only after a failed ZMODEM send; the other failures found since the
        // loop began reach the flow here.
        if (!reported)
            flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    flow_finished(RT_FLOW_RESULT_DONE, ctx);
    return RT_TRUE;
}
