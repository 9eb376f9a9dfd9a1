/*
 * Builds the iDevice table the framework hands out and holds the bodies of several of its slots.
 * The table is put together once, on the first request: framework functions go in first, then the
 * plug-in's own slots are laid over them. A call goes through its slot to a body here, to the
 * command set or to the plug-in. Log reading bypasses the CLI: it locks the log port, reads one
 * chunk and reports the outcome to the flow table.
 */
#include "plugins/framework/device_ops.h"

#include "plugins/framework/cli_commands.h"
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/text_guard.h"
#include "plugins/framework/tool_pins.h"

#include <cstring>

bool nv_ftp_threads_running = false;
void (*nv_ftp_threads__stop_hook)(void) = nullptr;

rt_bool_t device__deinit(rt_io_device_t dev, rt_ctx_t)
{
    // The field may fill its whole length without a NUL, so the copy is one byte longer and gets
    // its own before it is logged.
    char device_id[sizeof dev.device_id + 1];
    std::memcpy(device_id, dev.device_id, sizeof dev.device_id);
    device_id[sizeof dev.device_id] = '\0';
    fw_log(RT_LOG_DEBUG, "dev__deinit. Try. Called for device '%s'.", device_id);
    if (nv_ftp_threads_running) {
        if (transfer_mode == TRANSFER_MODE__NV_FTP && nv_ftp_threads__stop_hook) {
            nv_ftp_threads__stop_hook();
            fw_log(RT_LOG_DEBUG, "NV_FTP threads stopped.");
        }
        // With the flag cleared, a second call does not run the hook again until something sets
        // the flag anew.
        nv_ftp_threads_running = false;
    }
    fw_log(RT_LOG_DEBUG, "dev__deinit. Done.");
    return RT_TRUE;
}

// Either result may be null, but not both. On failure neither is written, so callers must look at
// the return value first. Version 1 alone counts as the old dialect: 2 gives *is_new = true.
rt_bool_t device__cli_version__get(rt_io_device_t dev, rt_ctx_t ctx, int* version, bool* is_new)
{
    if (!version && !is_new)
        return RT_FALSE;
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return RT_FALSE;
    if (version)
        *version = int(state.cli_version);
    if (is_new)
        *is_new = state.cli_version != 1;
    return RT_TRUE;
}

rt_bool_t device__cli__command(rt_io_device_t dev, rt_ctx_t ctx, const char* request, char** response, int mode,
                               int retries, int timeout_ms)
{
    return cli__command__execute(dev, request, response, mode, retries, ctx, timeout_ms);
}

// Every exit calls the flow table's finished once, after the lock is released if it was taken. The
// same time-out goes to the lock and again to the read; it is not shared between them.
rt_bool_t device__log__get_next_chunk(rt_io_device_t dev, rt_ctx_t ctx, char** chunk, int timeout_ms)
{
    auto finished = [ctx](int result) {
        if (host_tables.flow && host_tables.flow->finished)
            host_tables.flow->finished(result, ctx);
    };
    // Nowhere to hand a chunk: a failure like any other, so the starter
    // learns the read ended.
    if (!chunk) {
        finished(RT_FLOW_RESULT_ERROR);
        return RT_FALSE;
    }
    *chunk = nullptr;
    if (!host_tables.sync || host_tables.sync->lock(dev.h_log, ctx, timeout_ms) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't lock semaphore!");
        finished(RT_FLOW_RESULT_ERROR);
        return RT_FALSE;
    }
    auto unlock = [&dev, ctx] {
        if (host_tables.sync->unlock(dev.h_log, ctx) != RT_TRUE)
            fw_log(RT_LOG_CRITICAL, "Can't unlock semaphore!");
    };
    void* p = nullptr;
    // One byte more than the read may fill, and zeroed, so the chunk is terminated even after a
    // full 1024 bytes. The count read is not passed on; a successful read of nothing gives an
    // empty string and RT_TRUE.
    if (!fw_mallocz(1025, &p)) {
        fw_log(RT_LOG_CRITICAL, "Can't allocate memory!");
        unlock();
        finished(RT_FLOW_RESULT_ERROR);
        return RT_FALSE;
    }
    *chunk = static_cast<char*>(p);
    int got = 0;
    if (!host_tables.port || host_tables.port->read(dev.h_log, *chunk, 1024, &got, timeout_ms) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't read h_log!");
        // The caller gets no half-filled buffer on failure.
        fw_free(*chunk);
        *chunk = nullptr;
        unlock();
        finished(RT_FLOW_RESULT_ERROR);
        return RT_FALSE;
    }
    unlock();
    finished(RT_FLOW_RESULT_DONE);
    return RT_TRUE;
}

rt_bool_t device__mqtt_token__set(rt_io_device_t dev, rt_ctx_t ctx, const char* token)
{
    static const char op[] = "mqtt_token__set";
    if (!token) {
        fw_log(RT_LOG_CRITICAL, "mqtt_token__set. Failed. !p_token.");
        return RT_FALSE;
    }
    if (!text__is_clean(op, "Token", token))
        return RT_FALSE;
    // The prefix takes 14 characters and the NUL one, which leaves 497 for the token.
    char text[512];
    if (!text__format(text, sizeof text, op, "BB+MQTT_TOKEN=%s", token))
        return RT_FALSE;
    return cli__gsm__sms__execute(dev, ctx, text);
}

namespace {

// This wrapper and the next two have exactly the parameters of the slots they fill, so their
// addresses can go into the table.
rt_bool_t slot__wait_start(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms)
{
    return cli__board__wait_start(dev, ctx, timeout_ms);
}

rt_bool_t slot__reset(rt_io_device_t dev, rt_ctx_t ctx, bool with_boot, int delay)
{
    return device__reset(dev, ctx, with_boot, delay);
}

rt_bool_t slot__parameter__save(rt_io_device_t dev, rt_ctx_t ctx)
{
    return cli__parameter__save(dev, ctx);
}

// A null slot of the plug-in keeps what the framework put there.
template <typename F>
void overlay(F& slot, F own)
{
    if (own)
        slot = own;
}

iDevice device__build(void)
{
    iDevice d;
    // Slots that neither side fills, such as fs__file__get in a plug-in without one, must read as
    // null.
    std::memset(&d, 0, sizeof d);
    d.dev__deinit = device__deinit;
    d.cli_version__get = device__cli_version__get;
    d.cli__command = device__cli__command;
    d.log__get_next_chunk = device__log__get_next_chunk;
    d.gsm__info__get = cli__gsm__info__get;
    d.gsm__sms__execute = cli__gsm__sms__execute;
    d.mqtt_token__set = device__mqtt_token__set;
    d.board__type_and_version__get = cli__board__type_and_version__get;
    d.board__run_state__get = cli__board__run_state__get;
    d.board__wait_start = slot__wait_start;
    d.board__run_mode__get = cli__board__run_mode__get;
    d.board__reset = slot__reset;
    d.accel__3d_position__calculate = cli__accel__3d_position__calculate;
    d.accel__3d_position__clear = cli__accel__3d_position__clear;
    d.parameter__get = cli__parameter__get;
    d.parameter__set = cli__parameter__set;
    d.parameter__check = cli__parameter__check;
    d.parameter__save = slot__parameter__save;

    // Has to follow the framework's assignments, or they would overwrite the plug-in's slots. An
    // own dev__deinit replaces device__deinit altogether and must call it itself if the NV_FTP
    // threads are to be stopped there.
    const iDevice& own = plugin__config()->own_device;
    overlay(d.dev__init, own.dev__init);
    overlay(d.dev__deinit, own.dev__deinit);
    overlay(d.log__get_next_chunk, own.log__get_next_chunk);
    overlay(d.fs__file__get, own.fs__file__get);
    overlay(d.fs__file__put, own.fs__file__put);
    overlay(d.fs__file__delete, own.fs__file__delete);
    overlay(d.fs__folder__enum, own.fs__folder__enum);
    overlay(d.fs__folder__delete, own.fs__folder__delete);
    overlay(d.fs__folder__create, own.fs__folder__create);
    overlay(d.parameter_files__put, own.parameter_files__put);
    overlay(d.hw__check, own.hw__check);
    return d;
}

} // namespace

const iDevice* device__table(void)
{
    // Built on the first call, so the plug-in's configuration must be complete by then; later
    // changes to its slots do not show.
    static const iDevice table = device__build();
    return &table;
}
