#include "plugins/framework/nv_ftp_glue.h"

#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

#include <chrono>
#include <cstring>
#include <mutex>

namespace {

nv_ftp__cfg_t g_nv_ftp;
bool g_nv_ftp_ready = false;
// One get or put at a time: a run sets the instance's file buffer before
// the platform's own one-run wait, and takes the received file after it.
// A second caller must not touch those fields under a running transfer; it
// waits as long as the platform would and then fails.
std::timed_mutex g_run_lock;

// dev__deinit's stop: the threads end and the pipe they ran on is
// forgotten, so a later binding never uses a stale handle.
void nv_ftp__stop(void)
{
    nv_ftp__threads__stop(&g_nv_ftp);
    __atomic_store_n(&g_nv_ftp.platform_specific.h_pipe, rt_handle_t(nullptr), __ATOMIC_RELEASE);
}

} // namespace

nv_ftp__cfg_t* fw_nv_ftp(void)
{
    return &g_nv_ftp;
}

bool fw_nv_ftp__setup(void)
{
    std::memset(&g_nv_ftp, 0, sizeof g_nv_ftp);
    nv_ftp_threads__stop_hook = nv_ftp__stop;
    nv_ftp_threads_running = false;
    g_nv_ftp_ready = nv_ftp_platform__init(&g_nv_ftp) == NVR_OK;
    if (!g_nv_ftp_ready)
        fw_log(RT_LOG_CRITICAL, "NV_FTP platform init failed.");
    return g_nv_ftp_ready;
}

void fw_nv_ftp__release(void)
{
    if (nv_ftp_threads_running) {
        nv_ftp__stop();
        nv_ftp_threads_running = false;
    }
    if (g_nv_ftp_ready)
        nv_ftp_platform__deinit(&g_nv_ftp);
    g_nv_ftp_ready = false;
    nv_ftp_threads__stop_hook = nullptr;
}

rt_bool_t fw_nv_ftp__start(rt_io_device_t dev)
{
    if (transfer_mode != TRANSFER_MODE__NV_FTP || !g_nv_ftp_ready || !dev.h_ftp) {
        fw_log(RT_LOG_CRITICAL, "NV_FTP threads start. Failed. Ready: %d. Pipe: %p.", g_nv_ftp_ready ? 1 : 0,
               static_cast<void*>(dev.h_ftp));
        return RT_FALSE;
    }
    if (nv_ftp_threads_running)
        return RT_TRUE;
    // The unit's pipe is stored when none is; dev__deinit forgets it.
    rt_handle_t expected = nullptr;
    __atomic_compare_exchange_n(&g_nv_ftp.platform_specific.h_pipe, &expected, dev.h_ftp, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    if (nv_ftp__threads__start(&g_nv_ftp) != NVR_OK) {
        __atomic_store_n(&g_nv_ftp.platform_specific.h_pipe, rt_handle_t(nullptr), __ATOMIC_RELEASE);
        return RT_FALSE;
    }
    nv_ftp_threads_running = true;
    fw_log(RT_LOG_DEBUG, "NV_FTP threads started.");
    return RT_TRUE;
}

namespace {

// Runs one task on the unit's pipe with the buffer fields set anew.
nvr nv_ftp__run(rt_handle_t h_ftp, uint8_t type, const char* local, const char* remote, const char* data, int len,
                rt_ctx_t ctx)
{
    if (!g_nv_ftp_ready || !nv_ftp_threads_running || !h_ftp || !remote)
        return NVR_INV_STATE;
    if (host_tables.port && host_tables.port->flush && host_tables.port->flush(h_ftp) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Flush fail!");
        return NVR_ERROR;
    }
    nv_ftp__platform_t& ps = g_nv_ftp.platform_specific;
    ps.flow_ctx = ctx;
    ps.p_file_buff = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    ps.sz_file_buff = ps.sz_file_data = data ? uint32_t(len) : 0u;
    return nv_ftp_platform__task__run(&g_nv_ftp, type, NV_FTP__MODE__OVERWRITE, local ? local : remote, remote);
}

} // namespace

namespace {

// Takes the run lock within the platform's run wait; a failure is logged
// with the operation's result line.
bool nv_ftp__run_lock(std::unique_lock<std::timed_mutex>& lock, const char* what, const char* remote)
{
    if (lock.try_lock_for(std::chrono::milliseconds(NV_FTP__PLATFORM__RUN_WAIT)))
        return true;
    fw_log(RT_LOG_CRITICAL, "NV_FTP file %s. File: '%s'. Result: %s(%u).", what, remote ? remote : "",
           nvr__name(NVR_TIMEOUT), unsigned(NVR_TIMEOUT));
    return false;
}

} // namespace

rt_bool_t fw_nv_ftp__file_get(rt_handle_t h_ftp, const char* local, const char* remote, char** data, int* len,
                              rt_ctx_t ctx)
{
    if (!data || !len)
        return RT_FALSE;
    *data = nullptr;
    *len = 0;
    std::unique_lock<std::timed_mutex> lock(g_run_lock, std::defer_lock);
    if (!nv_ftp__run_lock(lock, "get", remote))
        return RT_FALSE;
    const uint8_t type = nv_ftp_as_slave ? NV_FTP__TASK__TYPE__RAS : NV_FTP__TASK__TYPE__RAM;
    const nvr rc = nv_ftp__run(h_ftp, type, local, remote, nullptr, 0, ctx);
    nv_ftp__platform_t& ps = g_nv_ftp.platform_specific;
    if (rc == NVR_OK && ps.p_file_buff) {
        // The received file passes to the caller.
        *data = reinterpret_cast<char*>(ps.p_file_buff);
        *len = int(ps.sz_file_data);
    } else if (ps.is_file_buff_owned) {
        fw_free(ps.p_file_buff);
    }
    ps.p_file_buff = nullptr;
    ps.sz_file_buff = ps.sz_file_data = 0;
    ps.is_file_buff_owned = 0;
    fw_log(rc == NVR_OK ? RT_LOG_DEBUG : RT_LOG_CRITICAL, "NV_FTP file get. File: '%s'. Result: %s(%u).", remote,
           nvr__name(rc), unsigned(rc));
    return rc == NVR_OK ? RT_TRUE : RT_FALSE;
}

rt_bool_t fw_nv_ftp__file_put(rt_handle_t h_ftp, const char* local, const char* remote, const char* data, int len,
                              rt_ctx_t ctx)
{
    if (!data || len <= 0)
        return RT_FALSE;
    std::unique_lock<std::timed_mutex> lock(g_run_lock, std::defer_lock);
    if (!nv_ftp__run_lock(lock, "put", remote))
        return RT_FALSE;
    const uint8_t type = nv_ftp_as_slave ? NV_FTP__TASK__TYPE__WAS : NV_FTP__TASK__TYPE__WAM;
    const nvr rc = nv_ftp__run(h_ftp, type, local, remote, data, len, ctx);
    nv_ftp__platform_t& ps = g_nv_ftp.platform_specific;
    ps.p_file_buff = nullptr;
    ps.sz_file_buff = ps.sz_file_data = 0;
    fw_log(rc == NVR_OK ? RT_LOG_DEBUG : RT_LOG_CRITICAL, "NV_FTP file put. File: '%s'. Result: %s(%u).", remote,
           nvr__name(rc), unsigned(rc));
    return rc == NVR_OK ? RT_TRUE : RT_FALSE;
}
