#include "tests/plugins/framework/fake_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fakehost {

namespace {

std::vector<unsigned> g_missing;

sState& st()
{
    static sState s;
    return s;
}

void addLog(int level, void* ctx, const char* text)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    st().log.push_back({level, ctx, text});
}

// --- core ---
void core_log(const char* text, int level, rt_ctx_t ctx)
{
    if (text)
        addLog(level, ctx, text);
}

void core_logv(int level, rt_ctx_t ctx, const char* format, va_list args)
{
    if (!format)
        return;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    addLog(level, ctx, text.c_str());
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
    if (ms <= 0)
        return;
    timespec ts {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

rt_bool_t core_expert(void) { return RT_TRUE; }

rt_bool_t core_malloc(unsigned size, void** pp)
{
    if (!pp || !size || *pp)
        return RT_FALSE;
    *pp = std::malloc(size);
    return *pp ? RT_TRUE : RT_FALSE;
}

rt_bool_t core_mallocz(unsigned size, void** pp)
{
    if (!pp || !size || *pp)
        return RT_FALSE;
    *pp = std::calloc(1, size);
    return *pp ? RT_TRUE : RT_FALSE;
}

void core_free(const void* p) { std::free(const_cast<void*>(p)); }

void core_memcpy(void* dst, const void* src, unsigned size)
{
    if (dst && src && size)
        std::memcpy(dst, src, size);
}

const void* core_get_api(unsigned id);

rt_core_api_t g_core = {core_get_api, core_log, core_logf, core_logv, core_sleep, core_expert,
                        core_malloc, core_mallocz, core_free, core_memcpy, nullptr};

// --- port ---
int fdOf(rt_handle_t h) { return h ? reinterpret_cast<sPort*>(h)->fd : -1; }

rt_bool_t port_true(rt_handle_t h) { return h ? RT_TRUE : RT_FALSE; }

rt_bool_t port_baud(rt_handle_t h, unsigned baud)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    st().baudRates.push_back({h, baud});
    return h ? RT_TRUE : RT_FALSE;
}

rt_bool_t port_flush(rt_handle_t h)
{
    const int fd = fdOf(h);
    if (fd < 0 || st().failFlush)
        return RT_FALSE;
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return RT_TRUE;
}

rt_bool_t port_read_impl(rt_handle_t h, char* dst, int len, int* got, int timeout_ms, bool any)
{
    if (got)
        *got = 0;
    const int fd = fdOf(h);
    if (fd < 0 || !dst || !got || st().failRead)
        return RT_FALSE;
    std::memset(dst, 0, size_t(len));
    const uint64_t deadline = nowMs() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
    int have = 0;
    while (have < len) {
        const ssize_t n = ::read(fd, dst + have, size_t(len - have));
        if (n > 0) {
            have += int(n);
            if (any)
                break;
            continue;
        }
        const uint64_t now = nowMs();
        if (now >= deadline)
            break;
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, int(deadline - now));
    }
    *got = have;
    return RT_TRUE;
}

rt_bool_t port_read(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    return port_read_impl(h, dst, len, got, timeout_ms, false);
}

rt_bool_t port_read_any(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    return port_read_impl(h, dst, len, got, timeout_ms, true);
}

rt_bool_t port_write(rt_handle_t h, const char* data, int len, int* written)
{
    const int fd = fdOf(h);
    if (written)
        *written = 0;
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        ++st().writeCalls;
        if (st().failWriteFrom > 0 && st().writeCalls >= st().failWriteFrom)
            return RT_FALSE;
    }
    if (fd < 0 || !data)
        return RT_FALSE;
    int done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, size_t(len - done));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return RT_FALSE;
        }
        done += int(n);
    }
    if (written)
        *written = done;
    return RT_TRUE;
}

rt_port_api_t g_port = {port_true, port_true, port_true, port_baud, port_flush, port_read, port_read_any, port_write};

// --- flow ---
void flow_progress(uint8_t, rt_ctx_t) {}
void flow_finished(int, rt_ctx_t) {}
int flow_terminated(rt_ctx_t) { return st().terminated ? 1 : 0; }
rt_flow_api_t g_flow = {flow_progress, flow_finished, flow_terminated};

// --- env ---
int env_size(const char*, int, rt_ctx_t) { return 4; }

rt_bool_t env_get(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    st().settingContexts.push_back(ctx);
    // Like the real host: settings are found by the plug-in's init context.
    if (ctx != st().initCtx || type != RT_SETTING_INT || dst_size < 4 || !name)
        return RT_FALSE;
    auto it = st().intSettings.find(name);
    if (it == st().intSettings.end())
        return RT_FALSE;
    const int32_t v = it->second;
    std::memcpy(dst, &v, 4);
    if (out_len)
        *out_len = 4;
    return RT_TRUE;
}

rt_bool_t env_set(const char*, const void*, int, int, rt_ctx_t) { return RT_FALSE; }
const char* env_path(int kind) { return kind == RT_PATH_APP ? st().appPath.c_str() : nullptr; }
int env_argc(void) { return 1; }
const char* env_arg(int index) { return index == 0 ? "zantor" : nullptr; }
rt_env_api_t g_env = {env_size, env_get, env_set, env_path, env_argc, env_arg};

// --- ctx ---
rt_bool_t ctx_size(rt_ctx_t ctx, unsigned id, unsigned* size)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = st().store.find({ctx, id});
    if (it == st().store.end() || !size)
        return RT_FALSE;
    *size = unsigned(it->second.size());
    return RT_TRUE;
}

rt_bool_t ctx_get(rt_ctx_t ctx, unsigned id, void* dst, unsigned dst_size)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = st().store.find({ctx, id});
    if (it == st().store.end() || !dst || !dst_size || !ctx)
        return RT_FALSE;
    std::memcpy(dst, it->second.data(), std::min<size_t>(dst_size, it->second.size()));
    return RT_TRUE;
}

rt_bool_t ctx_set(rt_ctx_t ctx, unsigned id, const void* src, unsigned size)
{
    if (!ctx || !src)
        return RT_FALSE;
    std::lock_guard<std::mutex> lock(st().mutex);
    const char* p = static_cast<const char*>(src);
    st().store[{ctx, id}] = std::vector<char>(p, p + size);
    return RT_TRUE;
}

rt_bool_t ctx_clear(rt_ctx_t ctx)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    for (auto it = st().store.begin(); it != st().store.end();)
        it = it->first.first == ctx ? st().store.erase(it) : std::next(it);
    return RT_TRUE;
}

rt_ctx_api_t g_ctx = {ctx_size, ctx_get, ctx_set, ctx_clear};

// --- gpio ---
rt_bool_t gpio_get(rt_handle_t, const char*, bool*) { return RT_FALSE; }

rt_bool_t gpio_set(rt_handle_t, const char* line, rt_bool_t on)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    if (st().failGpio)
        return RT_FALSE;
    st().gpio.push_back({line ? line : "", on == RT_TRUE, nowMs()});
    return RT_TRUE;
}

rt_gpio_api_t g_gpio = {gpio_get, gpio_set};

// --- sync ---
rt_bool_t sync_lock(rt_handle_t h, rt_ctx_t ctx, int timeout_ms)
{
    const uint64_t deadline = nowMs() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
    {
        std::lock_guard<std::mutex> lock(st().mutex);
        st().lockContexts.push_back(ctx);
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(st().mutex);
            auto it = st().locks.find(h);
            if (it == st().locks.end() || it->second == ctx) {
                st().locks[h] = ctx;
                return RT_TRUE;
            }
        }
        if (nowMs() >= deadline)
            return RT_FALSE;
        core_sleep(100);
    }
}

rt_bool_t sync_unlock(rt_handle_t h, rt_ctx_t ctx)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    auto it = st().locks.find(h);
    if (it == st().locks.end() || it->second != ctx)
        return RT_FALSE;
    st().locks.erase(it);
    return RT_TRUE;
}

rt_sync_api_t g_sync = {sync_lock, sync_unlock};

const void* core_get_api(unsigned id)
{
    if (std::find(g_missing.begin(), g_missing.end(), id) != g_missing.end())
        return nullptr;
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

} // namespace

sState& state() { return st(); }

void reset()
{
    std::lock_guard<std::mutex> lock(st().mutex);
    st().log.clear();
    st().store.clear();
    st().intSettings.clear();
    st().settingContexts.clear();
    st().gpio.clear();
    st().baudRates.clear();
    st().locks.clear();
    st().terminated = false;
    st().failGpio = false;
    st().failFlush = false;
    st().failWriteFrom = 0;
    st().writeCalls = 0;
    st().failRead = false;
    st().lockContexts.clear();
    g_missing.clear();
}

rt_core_api_t* core() { return &g_core; }

void setMissing(std::vector<unsigned> kinds) { g_missing = std::move(kinds); }

rt_handle_t openPort(const QString& path, sPort& port)
{
    port.fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port.fd >= 0) {
        termios tio {};
        if (::tcgetattr(port.fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(port.fd, TCSANOW, &tio);
        }
    }
    return reinterpret_cast<rt_handle_t>(&port);
}

void closePort(sPort& port)
{
    if (port.fd >= 0)
        ::close(port.fd);
    port.fd = -1;
}

uint64_t nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

QString logText()
{
    std::lock_guard<std::mutex> lock(st().mutex);
    QStringList lines;
    for (const auto& l : st().log)
        lines << QString::number(l.level) + QStringLiteral(" ") + QString::fromStdString(l.text);
    return lines.join(QLatin1Char('\n'));
}

bool logContains(const std::string& text) { return logCount(text) > 0; }

int logCount(const std::string& text)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    int n = 0;
    for (const auto& l : st().log)
        n += l.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace fakehost
