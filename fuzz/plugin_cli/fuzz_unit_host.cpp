#include "fuzz/plugin_cli/fuzz_unit_host.h"

#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/host_tables.h"
#include "tests/plugins/framework/test_config.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

extern "C" const void* get_interface(unsigned int id);

namespace fuzzhost {

namespace {

struct Host {
    Unit unit;
    uint64_t clock = 0;
    int allocations = 0;
    int locks = 0;
    std::map<unsigned, std::vector<char>> records; // of the one context
};

Host& host()
{
    static Host h;
    return h;
}

int g_initCtx = 0;
int g_callerCtx = 0;
int g_cliPort = 0;
const QByteArray g_none;

rt_ctx_t initContext() { return reinterpret_cast<rt_ctx_t>(&g_initCtx); }

// --- core: every log line formatted in full, kept on demand ------------------
void core_log(const char*, int, rt_ctx_t) {}

void core_logv(int, rt_ctx_t, const char* format, va_list args)
{
    static const bool shown = std::getenv("PLUGIN_CLI_DUMP") != nullptr;
    if (!format)
        return;
    if (!host().unit.keepLog && !shown) {
        // Formatting still reads every argument in full.
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray text(n > 0 ? n : 0, '\0');
    std::vsnprintf(text.data(), size_t(text.size()) + 1, format, args);
    if (host().unit.keepLog)
        host().unit.log.push_back(text);
    if (shown)
        std::fprintf(stderr, "log: %s\n", text.constData());
}

void core_logf(int level, rt_ctx_t ctx, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    core_logv(level, ctx, format, args);
    va_end(args);
}

void core_sleep(int ms)
{
    if (ms > 0)
        host().clock += uint64_t(ms);
}

rt_bool_t core_expert(void) { return RT_FALSE; }

rt_bool_t core_malloc(unsigned size, void** pp)
{
    if (!pp || !size || *pp)
        return RT_FALSE;
    *pp = std::malloc(size);
    if (*pp)
        ++host().allocations;
    return *pp ? RT_TRUE : RT_FALSE;
}

rt_bool_t core_mallocz(unsigned size, void** pp)
{
    if (!pp || !size || *pp)
        return RT_FALSE;
    *pp = std::calloc(1, size);
    if (*pp)
        ++host().allocations;
    return *pp ? RT_TRUE : RT_FALSE;
}

void core_free(const void* p)
{
    if (p)
        --host().allocations;
    std::free(const_cast<void*>(p));
}

void core_memcpy(void* dst, const void* src, unsigned size)
{
    if (dst && src && size)
        std::memcpy(dst, src, size);
}

const void* core_get_api(unsigned id);

rt_core_api_t g_core = {core_get_api, core_log, core_logf, core_logv, core_sleep, core_expert,
                        core_malloc, core_mallocz, core_free, core_memcpy, nullptr};

// --- port: the unit ------------------------------------------------------------
bool isCli(rt_handle_t h) { return h == reinterpret_cast<rt_handle_t>(&g_cliPort); }

rt_bool_t port_true(rt_handle_t h) { return isCli(h) ? RT_TRUE : RT_FALSE; }
rt_bool_t port_baud(rt_handle_t h, unsigned) { return port_true(h); }

rt_bool_t port_flush(rt_handle_t h)
{
    // What has arrived is dropped; the unit sends the rest of its bytes
    // only as they are read.
    host().unit.queued.clear();
    return port_true(h);
}

rt_bool_t port_read_any(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    if (got)
        *got = 0;
    if (!isCli(h) || !dst || !got || len <= 0)
        return RT_FALSE;
    Unit& u = host().unit;
    int n = 0;
    auto room = [&] { return len - n > 0 && (u.chunkMax <= 0 || n < u.chunkMax); };
    while (room() && !u.queued.isEmpty()) {
        dst[n++] = u.queued.at(0);
        u.queued.remove(0, 1);
    }
    while (room() && u.pos < u.stream.size())
        dst[n++] = u.stream.at(u.pos++);
    *got = n;
    if (!u.exchanges.empty())
        u.exchanges.back().read.append(dst, n);
    if (n > 0)
        return RT_TRUE;
    // Nothing comes: the wait passes.
    host().clock += uint64_t(timeout_ms > 0 ? timeout_ms : 1);
    return u.failAtEnd ? RT_FALSE : RT_TRUE;
}

rt_bool_t port_read(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    // All or what there is by the time-out: the same, as nothing more comes.
    if (got)
        *got = 0;
    int have = 0;
    while (have < len) {
        int n = 0;
        if (port_read_any(h, dst + have, len - have, &n, timeout_ms) != RT_TRUE)
            return RT_FALSE;
        if (n == 0)
            break;
        have += n;
    }
    if (got)
        *got = have;
    return RT_TRUE;
}

rt_bool_t port_write(rt_handle_t h, const char* data, int len, int* written)
{
    if (written)
        *written = 0;
    if (!isCli(h) || !data || len < 0)
        return RT_FALSE;
    Unit& u = host().unit;
    if (!u.lineOpen || u.exchanges.empty())
        u.exchanges.push_back({});
    u.exchanges.back().request.append(data, len);
    u.lineOpen = len == 0 || data[len - 1] != '\r';
    if (u.echo) {
        for (int i = 0; i < len; ++i) {
            if (data[i] != '\r')
                u.queued.append(data[i]);
        }
    }
    if (written)
        *written = len;
    return RT_TRUE;
}

rt_port_api_t g_port = {port_true, port_true, port_true, port_baud, port_flush, port_read, port_read_any, port_write};

// --- flow, env, ctx, gpio, sync -----------------------------------------------------
void flow_progress(uint8_t, rt_ctx_t) {}
void flow_finished(int, rt_ctx_t) {}
int flow_terminated(rt_ctx_t) { return 0; }
rt_flow_api_t g_flow = {flow_progress, flow_finished, flow_terminated};

int env_size(const char*, int, rt_ctx_t) { return 4; }

rt_bool_t env_get(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx)
{
    if (ctx != initContext() || type != RT_SETTING_INT || dst_size < 4 || !name
        || std::strcmp(name, "Cli retries in test mode") != 0)
        return RT_FALSE;
    const int32_t v = host().unit.retries;
    std::memcpy(dst, &v, 4);
    if (out_len)
        *out_len = 4;
    return RT_TRUE;
}

rt_bool_t env_set(const char*, const void*, int, int, rt_ctx_t) { return RT_FALSE; }
// No file of the plug-in's is found there.
const char* env_path(int) { return "/nonexistent"; }
int env_argc(void) { return 0; }
const char* env_arg(int) { return nullptr; }
rt_env_api_t g_env = {env_size, env_get, env_set, env_path, env_argc, env_arg};

// Only the caller's context keeps records; the init context's are dropped.
rt_bool_t ctx_size(rt_ctx_t ctx, unsigned id, unsigned* size)
{
    auto& r = host().records;
    if (ctx != context() || !size || !r.count(id))
        return RT_FALSE;
    *size = unsigned(r[id].size());
    return RT_TRUE;
}

rt_bool_t ctx_get(rt_ctx_t ctx, unsigned id, void* dst, unsigned dst_size)
{
    auto& r = host().records;
    if (ctx != context() || !dst || !dst_size || !r.count(id))
        return RT_FALSE;
    std::memcpy(dst, r[id].data(), std::min<size_t>(dst_size, r[id].size()));
    return RT_TRUE;
}

rt_bool_t ctx_set(rt_ctx_t ctx, unsigned id, const void* src, unsigned size)
{
    if (!ctx || !src)
        return RT_FALSE;
    if (ctx == context()) {
        const char* p = static_cast<const char*>(src);
        host().records[id] = std::vector<char>(p, p + size);
    }
    return RT_TRUE;
}

rt_bool_t ctx_clear(rt_ctx_t ctx)
{
    if (ctx == context())
        host().records.clear();
    return RT_TRUE;
}

rt_ctx_api_t g_ctx = {ctx_size, ctx_get, ctx_set, ctx_clear};

rt_bool_t gpio_get(rt_handle_t, const char*, bool*) { return RT_FALSE; }
rt_bool_t gpio_set(rt_handle_t, const char*, rt_bool_t) { return RT_TRUE; }
rt_gpio_api_t g_gpio = {gpio_get, gpio_set};

rt_bool_t sync_lock(rt_handle_t h, rt_ctx_t, int)
{
    if (!isCli(h))
        return RT_FALSE;
    ++host().locks;
    return RT_TRUE;
}

rt_bool_t sync_unlock(rt_handle_t h, rt_ctx_t)
{
    if (!isCli(h) || host().locks <= 0)
        return RT_FALSE;
    --host().locks;
    return RT_TRUE;
}

rt_sync_api_t g_sync = {sync_lock, sync_unlock};

const void* core_get_api(unsigned id)
{
    switch (id) {
    case RT_IFACE_CORE: return &g_core;
    case RT_IFACE_PORT: return &g_port;
    case RT_IFACE_FLOW: return &g_flow;
    case RT_IFACE_ENV: return &g_env;
    case RT_IFACE_CTX: return &g_ctx;
    case RT_IFACE_GPIO: return &g_gpio;
    case RT_IFACE_SYNC: return &g_sync;
    default: return nullptr;
    }
}

uint64_t clock_ms() { return host().clock; }

} // namespace

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    fuzz::quietStart();
    testcfg::useGnssFlavour();
    fw_clock__set(clock_ms);
    const auto* plugin = static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN));
    if (!plugin || plugin->init(&g_core, initContext()) != RT_TRUE) {
        std::fprintf(stderr, "fuzz host: the plug-in framework does not bind\n");
        std::abort();
    }
}

void reset()
{
    Host& h = host();
    h.unit = Unit();
    h.records.clear();
    h.allocations = 0;
    h.locks = 0;
}

Unit& unit() { return host().unit; }

rt_io_device_t device()
{
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof dev);
    dev.h_cli = reinterpret_cast<rt_handle_t>(&g_cliPort);
    dev.h_raw = dev.h_cli;
    dev.h_log = dev.h_cli;
    std::strncpy(dev.device_id, "TESEO", sizeof dev.device_id - 1);
    return dev;
}

rt_ctx_t context() { return reinterpret_cast<rt_ctx_t>(&g_callerCtx); }

int liveAllocations() { return host().allocations; }
int locksHeld() { return host().locks; }

const QByteArray& lastAnswer()
{
    const Unit& u = host().unit;
    return u.exchanges.empty() ? g_none : u.exchanges.back().read;
}

} // namespace fuzzhost
