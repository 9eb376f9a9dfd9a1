/*
 * Builds a host API table for the ZMODEM tests by copying the fake host's core table and replacing
 * its interface lookup. Lookups for the port, flow and sync interfaces return the tables here, and
 * other ids go on to the fake host. The table functions and the test-side setters and getters meet
 * in one record guarded by a mutex, so tests can steer failures and read reports while a transfer
 * runs on another thread.
 */
#include "tests/plugins/framework/zmodem_host.h"

#include "port/port_api.h"
#include "tests/plugins/framework/fake_host.h"
#include "tests/plugins/framework/test_config.h"

#include <mutex>

namespace zmhost {

namespace {

struct sFlowRecord {
    std::mutex mutex;
    std::vector<int> progress;
    std::vector<int> finished;
    // Negative means termination is never requested; 0 would request it before any progress
    // report.
    int terminateAfter = -1;
    bool refuseLocks = false;
    bool failFlush = false;
};

sFlowRecord& record()
{
    static sFlowRecord r;
    return r;
}

// As in the host, only a context whose flow the starter registered is heard.
void flow_progress(uint8_t percent, rt_ctx_t ctx)
{
    if (!plughost::flowRegistered(ctx))
        return;
    std::lock_guard<std::mutex> lock(record().mutex);
    record().progress.push_back(percent);
}

void flow_finished(int result, rt_ctx_t ctx)
{
    if (!plughost::flowRegistered(ctx))
        return;
    std::lock_guard<std::mutex> lock(record().mutex);
    record().finished.push_back(result);
}

int flow_terminated(rt_ctx_t ctx)
{
    if (!plughost::flowRegistered(ctx))
        return 0;
    std::lock_guard<std::mutex> lock(record().mutex);
    // With a limit of 3, two recorded reports still answer 0 and the third turns the answer to 1,
    // which stays until the record is reset or the limit changes.
    return record().terminateAfter >= 0 && int(record().progress.size()) >= record().terminateAfter ? 1 : 0;
}

rt_bool_t port_flush(rt_handle_t h)
{
    {
        // The inner scope releases the record's mutex before the real flush, so a slow flush can't
        // block the other callbacks.
        std::lock_guard<std::mutex> lock(record().mutex);
        if (record().failFlush)
            return RT_FALSE;
    }
    return port::flush(h);
}

rt_bool_t sync_lock(rt_handle_t h, rt_ctx_t ctx, int timeout_ms)
{
    {
        std::lock_guard<std::mutex> lock(record().mutex);
        if (record().refuseLocks)
            return RT_FALSE;
    }
    return static_cast<const rt_sync_api_t*>(fakehost::core()->get_api(RT_IFACE_SYNC))->lock(h, ctx, timeout_ms);
}

rt_bool_t sync_unlock(rt_handle_t h, rt_ctx_t ctx)
{
    // Unlocking ignores the refusal flag, so a lock taken before refusals began can still be
    // released.
    return static_cast<const rt_sync_api_t*>(fakehost::core()->get_api(RT_IFACE_SYNC))->unlock(h, ctx);
}

const rt_flow_api_t kFlow = {flow_progress, flow_finished, flow_terminated};
const rt_port_api_t kPortLayer = {port::is_open, port::open,     port::close,    port::set_baud_rate,
                                  port_flush,    port::read,     port::read_any, port::write};
const rt_sync_api_t kSync = {sync_lock, sync_unlock};

const void* get_api(unsigned id)
{
    if (id == RT_IFACE_PORT)
        return &kPortLayer;
    if (id == RT_IFACE_FLOW)
        return &kFlow;
    if (id == RT_IFACE_SYNC)
        return &kSync;
    return fakehost::core()->get_api(id);
}

} // namespace

rt_core_api_t* core()
{
    static rt_core_api_t c = [] {
        // The copy is made once, on the first call; the fake host's own table keeps its original
        // lookup.
        rt_core_api_t base = *fakehost::core();
        base.get_api = get_api;
        return base;
    }();
    return &c;
}

void prepare(rt_ctx_t init_ctx, rt_ctx_t call_ctx)
{
    fakehost::reset();
    plughost::registerFlow(call_ctx);
    testcfg::useGnssFlavour();
    resetFlow();
    fakehost::state().initCtx = init_ctx;
    fakehost::state().intSettings["Cli retries in test mode"] = 1;
}

void resetFlow()
{
    // Fields are reset one by one because a struct holding a std::mutex can't be assigned.
    std::lock_guard<std::mutex> lock(record().mutex);
    record().progress.clear();
    record().finished.clear();
    record().terminateAfter = -1;
    record().refuseLocks = false;
    record().failFlush = false;
}

void refuseLocks(bool on)
{
    std::lock_guard<std::mutex> lock(record().mutex);
    record().refuseLocks = on;
}

void failFlush(bool on)
{
    std::lock_guard<std::mutex> lock(record().mutex);
    record().failFlush = on;
}

void terminateAfterProgress(int count)
{
    std::lock_guard<std::mutex> lock(record().mutex);
    record().terminateAfter = count;
}

std::vector<int> progress()
{
    std::lock_guard<std::mutex> lock(record().mutex);
    // Returns a copy made under the lock, so the caller can examine it while further reports
    // arrive.
    return record().progress;
}

std::vector<int> finished()
{
    std::lock_guard<std::mutex> lock(record().mutex);
    return record().finished;
}

} // namespace zmhost
