#include "tests/plugins/gnssflash/gnss_host.h"

#include "plugins/framework/host_tables.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace gnsshost {

namespace {

struct sState {
    std::recursive_mutex mutex;
    unsigned scale = 1;
    rt_ctx_t initCtx = nullptr;
    std::string appPath;
    std::vector<std::pair<int, std::string>> log;
    std::map<std::string, bool> bools;
    std::map<std::string, int> ints;
    std::map<std::pair<void*, unsigned>, std::vector<char>> store;
    std::function<void(const std::string&, bool)> listener;
    bool failLines = false;
    bool failReads = false;
    std::string terminateText;
    std::string failReadsText;
    std::vector<int> progress;
    std::vector<int> finished;
    std::vector<std::pair<std::string, bool>> lines;
    std::vector<unsigned> bauds;
    std::vector<int> sleeps;
    std::vector<unsigned> missing;
    std::function<bool(unsigned)> allocation;
    int live = 0; // blocks handed out and not yet freed
};

sState& st()
{
    static sState s;
    return s;
}

uint64_t now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

int scaled(int ms)
{
    if (ms <= 0)
        return 0;
    const int s = int(st().scale);
    return ms / s > 0 ? ms / s : 1;
}

void add_log(int level, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().log.push_back({level, text});
}

void core_log(const char* text, int level, rt_ctx_t)
{
    if (text)
        add_log(level, text);
}

void core_logv(int level, rt_ctx_t, const char* format, va_list args)
{
    char text[8192];
    std::vsnprintf(text, sizeof text, format, args);
    add_log(level, text);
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
    // The framework has already scaled its own sleeps.
    if (ms <= 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        st().sleeps.push_back(ms);
    }
    timespec ts {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

rt_bool_t core_expert(void) { return RT_TRUE; }

bool allocation_allowed(unsigned size)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    return !st().allocation || st().allocation(size);
}

rt_bool_t counted(void* p)
{
    if (!p)
        return RT_FALSE;
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    ++st().live;
    return RT_TRUE;
}

rt_bool_t core_malloc(unsigned size, void** pp)
{
    if (!pp || !size || *pp || !allocation_allowed(size))
        return RT_FALSE;
    *pp = std::malloc(size);
    return counted(*pp);
}

rt_bool_t core_mallocz(unsigned size, void** pp)
{
    if (!pp || !size || *pp || !allocation_allowed(size))
        return RT_FALSE;
    *pp = std::calloc(1, size);
    return counted(*pp);
}

void core_free(const void* p)
{
    if (p) {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        --st().live;
    }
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

int fd_of(rt_handle_t h) { return h ? reinterpret_cast<sPort*>(h)->fd : -1; }
rt_bool_t port_true(rt_handle_t h) { return h ? RT_TRUE : RT_FALSE; }

rt_bool_t port_baud(rt_handle_t h, unsigned baud)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().bauds.push_back(baud);
    return h ? RT_TRUE : RT_FALSE;
}

rt_bool_t port_flush(rt_handle_t h)
{
    const int fd = fd_of(h);
    if (fd < 0)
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
    const int fd = fd_of(h);
    if (fd < 0 || !dst || !got || st().failReads)
        return RT_FALSE;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (!st().failReadsText.empty()) {
            for (const auto& line : st().log) {
                if (line.second.find(st().failReadsText) != std::string::npos)
                    return RT_FALSE;
            }
        }
    }
    const uint64_t deadline = now_ms() + uint64_t(scaled(timeout_ms));
    int have = 0;
    while (have < len) {
        const ssize_t n = ::read(fd, dst + have, size_t(len - have));
        if (n > 0) {
            have += int(n);
            if (any)
                break;
            continue;
        }
        const uint64_t now = now_ms();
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
    const int fd = fd_of(h);
    if (written)
        *written = 0;
    if (fd < 0 || !data)
        return RT_FALSE;
    int done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, size_t(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p {fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return RT_FALSE;
        }
        done += int(n);
    }
    if (written)
        *written = done;
    return RT_TRUE;
}

rt_port_api_t g_port = {port_true, port_true, port_true, port_baud, port_flush, port_read, port_read_any, port_write};

void flow_progress(uint8_t value, rt_ctx_t)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().progress.push_back(value);
}

void flow_finished(int result, rt_ctx_t)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().finished.push_back(result);
}

int flow_terminated(rt_ctx_t)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    if (st().terminateText.empty())
        return 0;
    for (const auto& line : st().log) {
        if (line.second.find(st().terminateText) != std::string::npos)
            return 1;
    }
    return 0;
}

rt_flow_api_t g_flow = {flow_progress, flow_finished, flow_terminated};

int env_size(const char*, int, rt_ctx_t) { return 4; }

rt_bool_t env_get(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    if (!name || !dst || ctx != st().initCtx)
        return RT_FALSE;
    if (type == RT_SETTING_BOOL && dst_size >= 1 && st().bools.count(name)) {
        *static_cast<uint8_t*>(dst) = st().bools[name] ? 1 : 0;
        if (out_len)
            *out_len = 1;
        return RT_TRUE;
    }
    if (type == RT_SETTING_INT && dst_size >= 4 && st().ints.count(name)) {
        const int32_t v = st().ints[name];
        std::memcpy(dst, &v, 4);
        if (out_len)
            *out_len = 4;
        return RT_TRUE;
    }
    return RT_FALSE;
}

rt_bool_t env_set(const char*, const void*, int, int, rt_ctx_t) { return RT_FALSE; }
const char* env_path(int kind) { return kind == RT_PATH_APP ? st().appPath.c_str() : nullptr; }
int env_argc(void) { return 1; }
const char* env_arg(int index) { return index == 0 ? "zantor" : nullptr; }
rt_env_api_t g_env = {env_size, env_get, env_set, env_path, env_argc, env_arg};

rt_bool_t ctx_size(rt_ctx_t ctx, unsigned id, unsigned* size)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    auto it = st().store.find({ctx, id});
    if (it == st().store.end() || !size)
        return RT_FALSE;
    *size = unsigned(it->second.size());
    return RT_TRUE;
}

rt_bool_t ctx_get(rt_ctx_t ctx, unsigned id, void* dst, unsigned dst_size)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    auto it = st().store.find({ctx, id});
    if (it == st().store.end() || !dst || !dst_size)
        return RT_FALSE;
    std::memcpy(dst, it->second.data(), std::min<size_t>(dst_size, it->second.size()));
    return RT_TRUE;
}

rt_bool_t ctx_set(rt_ctx_t ctx, unsigned id, const void* src, unsigned size)
{
    if (!ctx || !src)
        return RT_FALSE;
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const char* p = static_cast<const char*>(src);
    st().store[{ctx, id}] = std::vector<char>(p, p + size);
    return RT_TRUE;
}

rt_bool_t ctx_clear(rt_ctx_t ctx)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    for (auto it = st().store.begin(); it != st().store.end();)
        it = it->first.first == ctx ? st().store.erase(it) : std::next(it);
    return RT_TRUE;
}

rt_ctx_api_t g_ctx = {ctx_size, ctx_get, ctx_set, ctx_clear};

rt_bool_t gpio_get(rt_handle_t, const char*, bool*) { return RT_FALSE; }

rt_bool_t gpio_set(rt_handle_t, const char* line, rt_bool_t on)
{
    std::function<void(const std::string&, bool)> listener;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (st().failLines || !line)
            return RT_FALSE;
        st().lines.push_back({line, on == RT_TRUE});
        listener = st().listener;
    }
    if (listener)
        listener(line, on == RT_TRUE);
    return RT_TRUE;
}

rt_gpio_api_t g_gpio = {gpio_get, gpio_set};

rt_bool_t sync_lock(rt_handle_t, rt_ctx_t, int) { return RT_TRUE; }
rt_bool_t sync_unlock(rt_handle_t, rt_ctx_t) { return RT_TRUE; }
rt_sync_api_t g_sync = {sync_lock, sync_unlock};

const void* core_get_api(unsigned id)
{
    if (std::find(st().missing.begin(), st().missing.end(), id) != st().missing.end())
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

void reset(unsigned scale, rt_ctx_t init_ctx, const std::string& app_path)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().scale = scale ? scale : 1;
    st().initCtx = init_ctx;
    st().appPath = app_path;
    st().log.clear();
    st().bools = {{"Nor erase", true}, {"Dual reset", false}};
    st().ints = {{"Cli retries in test mode", 1}};
    st().store.clear();
    st().listener = nullptr;
    st().failLines = false;
    st().failReads = false;
    st().terminateText.clear();
    st().failReadsText.clear();
    st().progress.clear();
    st().finished.clear();
    st().lines.clear();
    st().bauds.clear();
    st().sleeps.clear();
    st().missing.clear();
    st().allocation = nullptr;
    fw_time_scale__set(st().scale);
}

rt_core_api_t* core() { return &g_core; }
void setMissing(std::vector<unsigned> kinds) { st().missing = std::move(kinds); }

int liveAllocations()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    return st().live;
}

void setAllocationFilter(std::function<bool(unsigned)> allow)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().allocation = std::move(allow);
}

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

void setBoolSetting(const std::string& name, bool value)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().bools[name] = value;
}

void setIntSetting(const std::string& name, int value)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().ints[name] = value;
}

void setLineListener(std::function<void(const std::string&, bool)> listener)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().listener = std::move(listener);
}

void failLines(bool on) { std::lock_guard<std::recursive_mutex> lock(st().mutex); st().failLines = on; }
void failReads(bool on) { std::lock_guard<std::recursive_mutex> lock(st().mutex); st().failReads = on; }

void failReadsOnLog(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().failReadsText = text;
}

void terminateOnLog(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().terminateText = text;
}

std::vector<int> progress() { std::lock_guard<std::recursive_mutex> lock(st().mutex); return st().progress; }
std::vector<int> finished() { std::lock_guard<std::recursive_mutex> lock(st().mutex); return st().finished; }
std::vector<std::pair<std::string, bool>> lines() { std::lock_guard<std::recursive_mutex> lock(st().mutex); return st().lines; }
std::vector<int> sleeps() { std::lock_guard<std::recursive_mutex> lock(st().mutex); return st().sleeps; }
std::vector<unsigned> baudRates() { std::lock_guard<std::recursive_mutex> lock(st().mutex); return st().bauds; }

std::string logText()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    std::string out;
    for (const auto& line : st().log)
        out += std::to_string(line.first) + " " + line.second + "\n";
    return out;
}

int logCount(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    int n = 0;
    for (const auto& line : st().log)
        n += line.second.find(text) != std::string::npos ? 1 : 0;
    return n;
}

int logCountExact(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    int n = 0;
    for (const auto& line : st().log)
        n += line.second == text ? 1 : 0;
    return n;
}

int logLevelOf(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    for (const auto& line : st().log) {
        if (line.second.find(text) != std::string::npos)
            return line.first;
    }
    return -1;
}

} // namespace gnsshost
