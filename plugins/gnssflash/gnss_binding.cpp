// Binding and releasing a unit: init type, CLI entry and version, the NV_FTP
// threads in NV_FTP mode, and the reset by the tool's lines on release; the
// read of the unit's log pipe.
#include "plugins/gnssflash/gnss_device.h"

#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/nv_ftp_glue.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/tool_pins.h"

#include <cstring>

namespace {

// The unit's device id as text (the record's field need not end in NUL).
struct device_id_t {
    explicit device_id_t(const rt_io_device_t& dev)
    {
        std::memcpy(text, dev.device_id, sizeof dev.device_id);
        text[sizeof dev.device_id] = '\0';
    }
    char text[sizeof(rt_io_device_t::device_id) + 1];
};

} // namespace

rt_bool_t gnss__dev__init(rt_io_device_t dev, rt_ctx_t ctx, int init_type)
{
    const device_id_t id(dev);
    fw_log(RT_LOG_DEBUG, "dev__init. Try. Called for device '%s'.", id.text);
    if (init_type == RT_DEVICE_INIT_AUTO) {
        const int type = std::strcmp(id.text, "CP2103") == 0 ? RT_DEVICE_INIT_TEST : RT_DEVICE_INIT_WORK;
        fw_log(RT_LOG_DEBUG, "dev__init. Device_init_type redefined from '%s' to '%s'.",
               device_init_type__name(init_type), device_init_type__name(type));
        init_type = type;
    }
    if (plugin__state__device_init_type__set(dev, ctx, rt_device_init_type_t(init_type)) != RT_TRUE)
        return RT_FALSE;
    if (!cli__enter(dev, ctx, 10, 40, 3000))
        return RT_FALSE;
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return RT_FALSE;
    // The framework's running flag, not the pipe field that every transfer
    // sets, tells whether the threads run.
    if (transfer_mode == TRANSFER_MODE__NV_FTP && !nv_ftp_threads_running && fw_nv_ftp__start(dev) != RT_TRUE)
        return RT_FALSE;
    fw_log(RT_LOG_DEBUG, "dev__init. Done.");
    return RT_TRUE;
}

rt_bool_t gnss__dev__deinit(rt_io_device_t dev, rt_ctx_t ctx)
{
    const device_id_t id(dev);
    fw_log(RT_LOG_DEBUG, "dev__deinit. Try. Called for device '%s'", id.text);
    if (nv_ftp_threads_running) {
        // Stops the threads and forgets their pipe.
        if (transfer_mode == TRANSFER_MODE__NV_FTP && nv_ftp_threads__stop_hook) {
            nv_ftp_threads__stop_hook();
            fw_log(RT_LOG_DEBUG, "NV_FTP threads stopped.");
        }
        nv_ftp_threads_running = false;
    }
    rt_bool_t result = RT_TRUE;
    if (tool_pins__present(id.text))
        result = device__reset_by_pins(dev.h_raw, id.text, ctx, RESET_MODE__WORK) ? RT_TRUE : RT_FALSE;
    if (host_tables.ctx && host_tables.ctx->clear)
        host_tables.ctx->clear(ctx);
    fw_log(RT_LOG_DEBUG, "dev__deinit. Done.");
    return result;
}

rt_bool_t gnss__log__get_next_chunk(rt_io_device_t dev, rt_ctx_t ctx, char** chunk, int timeout_ms)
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
    const rt_sync_api_t* sync = host_tables.sync;
    // Every failure leaves the caller without a buffer and the pipe
    // without our lock.
    auto fail = [&](const char* text, bool locked) {
        fw_log(RT_LOG_CRITICAL, "%s", text);
        fw_free(*chunk);
        *chunk = nullptr;
        if (locked && sync->unlock(dev.h_log, ctx) != RT_TRUE)
            fw_log(RT_LOG_CRITICAL, "Can't unlock semaphore!");
        finished(RT_FLOW_RESULT_ERROR);
        return RT_FALSE;
    };
    if (!sync || !sync->lock || !sync->unlock || sync->lock(dev.h_log, ctx, timeout_ms) != RT_TRUE)
        return fail("Can't lock semaphore!", false);
    void* p = nullptr;
    if (!fw_mallocz(1025, &p))
        return fail("Can't allocate memory!", true);
    *chunk = static_cast<char*>(p);
    // Whatever the pipe holds is handed over at once; only an empty pipe
    // waits, and no longer than the time-out.
    int got = 0;
    if (!host_tables.port || !host_tables.port->read_any
        || host_tables.port->read_any(dev.h_log, *chunk, 1024, &got, timeout_ms) != RT_TRUE)
        return fail("Can't read h_log!", true);
    if (sync->unlock(dev.h_log, ctx) != RT_TRUE)
        return fail("Can't unlock semaphore!", false);
    finished(RT_FLOW_RESULT_DONE);
    return RT_TRUE;
}

rt_bool_t gnss__hw__check(rt_io_device_t, rt_ctx_t, bool* failed, char** message)
{
    if (failed)
        *failed = false;
    if (message)
        *message = nullptr;
    return RT_TRUE;
}
