/*
 * Implements a plug-in host as tables of plain functions over one shared state object. A plug-in
 * starts from core() and fetches the other tables through core_get_api; the slots answer from the
 * state, note what was asked and fail where the state says so. The state's mutex is not recursive,
 * so it is let go before a wait or a callback. Waits and time stamps follow nowMs(), which one
 * option moves from the monotonic clock to a counter that jumps. Several slots read options and
 * failure flags without the mutex, so set those before the calls begin.
 */
#include "tests/support/plugin_host.h"

#include "tests/support/write_all.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace plughost {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The state is a function-local static: it is built on first use, so even another file's static
// initialiser may reach it.
sState& st()
{
    static sState s;
    return s;
}

std::atomic<uint64_t> g_clock {0}; // the host's own clock
std::mutex g_allocationMutex;       // serialises the filter's calls
std::function<bool(unsigned)> g_allocationFilter;

// Whole milliseconds, with the rest cut off: 2 s and 345678901 ns give 2345.
uint64_t monotonicMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Waits `ms` of the host's clock: a real sleep, resumed when interrupted,
// or a step of the host's own clock.
void pause(int ms)
{
    if (ms <= 0)
        return;
    if (st().virtualClock) {
        advance(uint64_t(ms));
        return;
    }
    // Split into seconds and nanoseconds, as nanosleep refuses a nanosecond part of a second or
    // more: 1500 ms become 1 s and 500000000 ns.
    timespec ts {ms / 1000, long(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into ts, so the next turn sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Call with the state's mutex held; it walks the log without locking. Only kept lines are
// searched, so with recordLog off no text is ever found.
bool logHolds(const std::string& text)
{
    // find() reports an empty text in every string, so without this test an unset trigger text
    // would fire on the first line.
    if (text.empty())
        return false;
    for (const auto& line : st().log) {
        if (line.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// --- core -------------------------------------------------------------------
void addLog(int level, rt_ctx_t ctx, std::string text)
{
    // The sink is copied under the mutex and called after it is released, so it may itself call
    // logLines() or log again without a deadlock.
    std::function<void(int, rt_ctx_t, const std::string&)> sink;
    {
        Lock lock(st().mutex);
        sink = st().logSink;
        if (st().recordLog)
            st().log.push_back({level, ctx, text});
    }
    if (sink)
        sink(level, ctx, text);
}

void core_log(const char* text, int level, rt_ctx_t ctx)
{
    if (text)
        addLog(level, ctx, text);
}

void core_logv(int level, rt_ctx_t ctx, const char* format, va_list args)
{
    if (!format)
        return;
    // Expanded in full, so every argument is read as the real host reads it.
    char small[512];
    // The first vsnprintf uses up the list it is given. It gets a copy, so that args is still
    // unread for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    // n leaves out the terminating null: 511 characters still fit the buffer, 512 take the second
    // pass.
    if (size_t(n) < sizeof small) {
        addLog(level, ctx, std::string(small, size_t(n)));
        return;
    }
    std::string text(size_t(n), '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    addLog(level, ctx, std::move(text));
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
    {
        // Noted as asked and before the wait, whichever clock is in use. The lock ends with this
        // block, so other threads can use the host during the sleep.
        Lock lock(st().mutex);
        st().sleeps.push_back(ms);
    }
    pause(ms);
}

rt_bool_t core_expert(void) { return RT_TRUE; }

// The filter runs under its own mutex and not the state's, so it may look at the log. It must not
// allocate through the host or replace itself, which would lock this mutex twice.
bool allocationAllowed(unsigned size)
{
    std::lock_guard<std::mutex> lock(g_allocationMutex);
    return !g_allocationFilter || g_allocationFilter(size);
}

// Both allocation slots end here. A pointer that is already set is refused, so a plug-in must null
// its pointer before using it again. The filter is asked last, and so sees only requests that are
// otherwise valid.
rt_bool_t allocate(unsigned size, void** pp, bool zero)
{
    if (!pp || !size || *pp || !allocationAllowed(size))
        return RT_FALSE;
    *pp = zero ? std::calloc(1, size) : std::malloc(size);
    if (!*pp)
        return RT_FALSE;
    // Counted only once the block exists, so a refused request leaves the count as it was.
    ++st().liveBlocks;
    return RT_TRUE;
}

rt_bool_t core_malloc(unsigned size, void** pp) { return allocate(size, pp, false); }
rt_bool_t core_mallocz(unsigned size, void** pp) { return allocate(size, pp, true); }

void core_free(const void* p)
{
    // Freeing null is allowed and must not lower the count, as no block was counted for it.
    if (p)
        --st().liveBlocks;
    std::free(const_cast<void*>(p));
}

void core_memcpy(void* dst, const void* src, unsigned size)
{
    if (dst && src && size)
        std::memcpy(dst, src, size);
}

// Declared ahead because the core table holds this function, while its body names the tables
// defined further down.
const void* core_get_api(unsigned id);

rt_core_api_t g_core = {core_get_api, core_log, core_logf, core_logv, core_sleep, core_expert,
                        core_malloc, core_mallocz, core_free, core_memcpy, nullptr};

// --- port: a pseudo-terminal slave --------------------------------------------
int fdOf(rt_handle_t h) { return h ? reinterpret_cast<sPort*>(h)->fd : -1; }

// Fills the three port slots that have nothing to do on a terminal: they only tell a handle from
// null.
rt_bool_t port_true(rt_handle_t h) { return h ? RT_TRUE : RT_FALSE; }

rt_bool_t port_baud(rt_handle_t h, unsigned baud)
{
    // The rate is noted even for a null handle, which is then refused. The terminal's own speed is
    // left alone.
    Lock lock(st().mutex);
    st().baudRates.push_back({h, baud});
    return h ? RT_TRUE : RT_FALSE;
}

rt_bool_t port_flush(rt_handle_t h)
{
    const int fd = fdOf(h);
    if (fd < 0 || st().failFlush)
        return RT_FALSE;
    char buf[256];
    // Drops input until a read brings nothing. This ends only because openPort opens the terminal
    // non-blocking.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return RT_TRUE;
}

// With scale 10, 1000 ms become 100, while 5 ms become 1 and not 0, so a short wait remains a
// wait. A scale of 0 counts as 1.
int scaled(int ms)
{
    if (ms <= 0)
        return 0;
    const int s = int(std::max(1u, st().scale));
    return ms / s > 0 ? ms / s : 1;
}

// As the host's port table: bytes that came are copied and the rest of the
// buffer is left as it was; only a time-out without a byte zeroes it.
rt_bool_t port_read_impl(rt_handle_t h, char* dst, int len, int* got, int timeout_ms, bool any)
{
    // Cleared first, so every refusal below reports no bytes.
    if (got)
        *got = 0;
    const int fd = fdOf(h);
    if (fd < 0 || !dst || !got || st().failRead)
        return RT_FALSE;
    {
        // The log is searched once, at the start: a matching line written while this read waits
        // affects only later reads.
        Lock lock(st().mutex);
        if (logHolds(st().failReadsText))
            return RT_FALSE;
    }
    const uint64_t deadline = nowMs() + uint64_t(scaled(timeout_ms));
    int have = 0;
    // Each turn reads before it looks at the clock, so a time-out of 0 still collects bytes that
    // are already there.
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
        // The clock jumps to the deadline, after which the loop reads once more and leaves. With
        // 100 ms to go the clock gains exactly 100.
        if (st().virtualClock) {
            advance(deadline - now);
            continue;
        }
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, int(deadline - now));
    }
    // The test of len also keeps a negative length from turning into a huge size_t in memset.
    if (have == 0 && len > 0)
        std::memset(dst, 0, size_t(len));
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
    bool cut = false;
    {
        Lock lock(st().mutex);
        // Every call counts, including those refused further down for a closed port or null data,
        // so a test must count them when it picks the n-th.
        ++st().writeCalls;
        if (st().failWriteFrom > 0 && st().writeCalls >= st().failWriteFrom)
            return RT_FALSE;
        // At least two bytes are required, so the half that goes out is never empty. The outright
        // failure above wins when both are asked for.
        cut = st().shortWriteFrom > 0 && st().writeCalls >= st().shortWriteFrom
            && len >= std::max(2, st().shortWriteMin);
    }
    if (fd < 0 || !data)
        return RT_FALSE;
    // A cut write of 5 bytes sends 2, one of 6 sends 3. A negative length counts as 0.
    const int out = cut ? len / 2 : std::max(len, 0);
    if (out > 0 && !zantor::test::writeAll(fd, data, size_t(out)))
        return RT_FALSE;
    if (written)
        *written = out;
    return cut ? RT_FALSE : RT_TRUE;
}

const rt_port_api_t g_port = {port_true, port_true, port_true, port_baud, port_flush, port_read, port_read_any,
                              port_write};

// --- flow: reports reach the host only for a context with a registered flow ---
bool registered(rt_ctx_t ctx) { return st().flows.count(ctx) != 0; }

void flow_progress(uint8_t percent, rt_ctx_t ctx)
{
    // registered() does not lock, so the flow slots take the mutex before they ask it.
    Lock lock(st().mutex);
    if (registered(ctx))
        st().progress.push_back(percent);
}

void flow_finished(int result, rt_ctx_t ctx)
{
    Lock lock(st().mutex);
    if (registered(ctx))
        st().finished.push_back(result);
}

int flow_terminated(rt_ctx_t ctx)
{
    Lock lock(st().mutex);
    if (!registered(ctx))
        return 0;
    return st().terminated || logHolds(st().terminateText) ? 1 : 0;
}

const rt_flow_api_t g_flow = {flow_progress, flow_finished, flow_terminated};

// --- env --------------------------------------------------------------------------
int env_size(const char*, int, rt_ctx_t) { return 4; }

// A read is answered only for the init context. Bools and ints live in separate maps, so a name
// stored as one is not found as the other.
rt_bool_t env_get(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx)
{
    std::function<bool(const std::string&, int&)> intSetting;
    {
        Lock lock(st().mutex);
        // Noted before any check, so refused reads show up in the record too.
        st().settingContexts.push_back(ctx);
        if (!name || !dst || ctx != st().initCtx)
            return RT_FALSE;
        if (type == RT_SETTING_BOOL) {
            auto it = st().boolSettings.find(name);
            if (dst_size < 1 || it == st().boolSettings.end())
                return RT_FALSE;
            *static_cast<uint8_t*>(dst) = it->second ? 1 : 0;
            if (out_len)
                *out_len = 1;
            return RT_TRUE;
        }
        if (type != RT_SETTING_INT || dst_size < 4)
            return RT_FALSE;
        // Taken out to be called without the mutex, so the function may use the host itself.
        intSetting = st().intSetting;
    }
    int value = 0;
    if (intSetting) {
        // A set function replaces the map altogether: when it answers false, the map is not tried.
        if (!intSetting(name, value))
            return RT_FALSE;
    } else {
        Lock lock(st().mutex);
        auto it = st().intSettings.find(name);
        if (it == st().intSettings.end())
            return RT_FALSE;
        value = it->second;
    }
    // Copied bytewise as exactly four bytes, so dst needs no alignment and a larger buffer keeps
    // its tail.
    const int32_t v = value;
    std::memcpy(dst, &v, 4);
    if (out_len)
        *out_len = 4;
    return RT_TRUE;
}

// Plug-ins cannot change settings here; every write is refused.
rt_bool_t env_set(const char*, const void*, int, int, rt_ctx_t) { return RT_FALSE; }

// The pointer leads into the state's string and holds only until appPath is changed.
const char* env_path(int kind) { return kind == RT_PATH_APP ? st().appPath.c_str() : nullptr; }

int env_argc(void) { return int(st().args.size()); }

const char* env_arg(int index)
{
    const auto& args = st().args;
    // The sign is tested before the cast, which would turn -1 into a huge index.
    return index >= 0 && size_t(index) < args.size() ? args[size_t(index)].c_str() : nullptr;
}

const rt_env_api_t g_env = {env_size, env_get, env_set, env_path, env_argc, env_arg};

// --- ctx: a private store per context, as the real host's contexts keep ---------
rt_bool_t ctx_size(rt_ctx_t ctx, unsigned id, unsigned* size)
{
    if (!ctx || !size)
        return RT_FALSE;
    Lock lock(st().mutex);
    auto it = st().store.find({ctx, id});
    if (it == st().store.end())
        return RT_FALSE;
    *size = unsigned(it->second.size());
    return RT_TRUE;
}

rt_bool_t ctx_get(rt_ctx_t ctx, unsigned id, void* dst, unsigned dst_size)
{
    if (!ctx || !dst || !dst_size)
        return RT_FALSE;
    Lock lock(st().mutex);
    auto it = st().store.find({ctx, id});
    // An entry without data is present, but has nothing to copy.
    if (it == st().store.end() || it->second.empty())
        return RT_FALSE;
    // Copies what fits: 100 bytes of a 216-byte record are a success, and the caller must ask
    // ctx_size to learn that there is more.
    std::memcpy(dst, it->second.data(), std::min<size_t>(dst_size, it->second.size()));
    return RT_TRUE;
}

rt_bool_t ctx_set(rt_ctx_t ctx, unsigned id, const void* src, unsigned size)
{
    if (!ctx)
        return RT_FALSE;
    // No source or no bytes leave an entry that holds no data.
    const char* p = static_cast<const char*>(src);
    std::vector<char> data = p && size ? std::vector<char>(p, p + size) : std::vector<char>();
    Lock lock(st().mutex);
    // Replaces the whole record, so a shorter one leaves no old bytes behind.
    st().store[{ctx, id}] = std::move(data);
    return RT_TRUE;
}

rt_bool_t ctx_clear(rt_ctx_t ctx)
{
    if (!ctx)
        return RT_FALSE;
    Lock lock(st().mutex);
    // erase() hands back the next entry; stepping on from an erased iterator would be undefined.
    for (auto it = st().store.begin(); it != st().store.end();)
        it = it->first.first == ctx ? st().store.erase(it) : std::next(it);
    return RT_TRUE;
}

const rt_ctx_api_t g_ctx = {ctx_size, ctx_get, ctx_set, ctx_clear};

// --- gpio -------------------------------------------------------------------------
rt_bool_t gpio_get(rt_handle_t, const char*, bool*) { return RT_FALSE; }

rt_bool_t gpio_set(rt_handle_t, const char* line, rt_bool_t on)
{
    std::function<void(const std::string&, bool)> listener;
    {
        Lock lock(st().mutex);
        if (st().failGpio || !line)
            return RT_FALSE;
        // Only 1 switches a line on, as the port layer reads the state.
        st().gpio.push_back({line, on == RT_TRUE, nowMs()});
        // Copied under the mutex and called outside it, so a listener can answer a line change by
        // calling the host.
        listener = st().lineListener;
    }
    if (listener)
        listener(line, on == RT_TRUE);
    return RT_TRUE;
}

const rt_gpio_api_t g_gpio = {gpio_get, gpio_set};

// --- sync: one holder a handle; another context tries at once and then after
// every 100 ms sleep, and gives up after the first sleep that ends at or past
// its time-out (a time-out of 0 or less: after one sleep) ---------------------
rt_bool_t sync_lock(rt_handle_t h, rt_ctx_t ctx, int timeout_ms)
{
    const uint64_t start = nowMs();
    // Widened and signed, so that a negative time-out compares as less than any time waited.
    const int64_t limit = timeout_ms;
    {
        Lock lock(st().mutex);
        st().lockContexts.push_back(ctx);
    }
    for (;;) {
        {
            Lock lock(st().mutex);
            auto it = st().locks.find(h);
            // The holder is let in again, but nothing is counted: one unlock frees the handle
            // however often it was locked.
            if (it == st().locks.end() || it->second == ctx) {
                st().locks[h] = ctx;
                return RT_TRUE;
            }
        }
        // The mutex is free during the sleep, or the holder could not unlock. A time-out of 350
        // ends after the fourth sleep, at 400.
        pause(100);
        if (int64_t(nowMs() - start) >= limit)
            return RT_FALSE;
    }
}

rt_bool_t sync_unlock(rt_handle_t h, rt_ctx_t ctx)
{
    Lock lock(st().mutex);
    auto it = st().locks.find(h);
    if (it == st().locks.end() || it->second != ctx)
        return RT_FALSE;
    st().locks.erase(it);
    return RT_TRUE;
}

const rt_sync_api_t g_sync = {sync_lock, sync_unlock};

const void* core_get_api(unsigned id)
{
    {
        // Tested before the switch, so any table can be hidden, even the core one.
        Lock lock(st().mutex);
        const auto& missing = st().missing;
        if (std::find(missing.begin(), missing.end(), id) != missing.end())
            return nullptr;
    }
    switch (id) {
    case RT_IFACE_CORE: return &g_core;
    case RT_IFACE_PORT: return st().portTable ? st().portTable : &g_port;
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

// The block count stays because blocks handed out earlier may still be freed, and each free takes
// one off. Restarting at 0 would let it fall below zero.
void reset()
{
    {
        Lock lock(st().mutex);
        sState& s = st();
        s.log.clear();
        s.store.clear();
        s.settingContexts.clear();
        s.gpio.clear();
        s.baudRates.clear();
        s.locks.clear();
        s.lockContexts.clear();
        s.flows.clear();
        s.progress.clear();
        s.finished.clear();
        s.sleeps.clear();
        s.writeCalls = 0;
        s.intSettings.clear();
        s.boolSettings.clear();
        s.terminated = false;
        s.terminateText.clear();
        s.failReadsText.clear();
        s.missing.clear();
        s.lineListener = nullptr;
        s.failGpio = false;
        s.failFlush = false;
        s.failRead = false;
        s.failWriteFrom = 0;
        s.shortWriteFrom = 0;
        s.shortWriteMin = 2;
    }
    // Called after the block above has released the state's mutex, so the two mutexes are not
    // nested here.
    setAllocationFilter(nullptr);
}

rt_core_api_t* core() { return &g_core; }

// Contexts form a set: registering one twice is the same as once, and a single unregister ends it.
void registerFlow(rt_ctx_t ctx)
{
    Lock lock(st().mutex);
    st().flows.insert(ctx);
}

void unregisterFlow(rt_ctx_t ctx)
{
    Lock lock(st().mutex);
    st().flows.erase(ctx);
}

bool flowRegistered(rt_ctx_t ctx)
{
    Lock lock(st().mutex);
    return registered(ctx);
}

void setMissing(std::vector<unsigned> ids)
{
    Lock lock(st().mutex);
    // The new list replaces the old one, so an empty list brings every table back.
    st().missing = std::move(ids);
}

void setAllocationFilter(std::function<bool(unsigned)> allow)
{
    std::lock_guard<std::mutex> lock(g_allocationMutex);
    g_allocationFilter = std::move(allow);
}

// The handle is the address of `port`, so the record must stay in place for as long as the handle
// is used.
rt_handle_t openPort(const char* path, sPort& port)
{
    // Non-blocking mode is what lets the read and flush loops end, and O_NOCTTY keeps the terminal
    // from becoming the process's controlling one.
    port.fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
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
    // Marks the record closed: a second close does nothing, and reads, writes and flushes on the
    // handle are refused.
    port.fd = -1;
}

// The two clocks have unrelated starting points, so a time taken before virtualClock is switched
// cannot be compared with one taken after.
uint64_t nowMs() { return st().virtualClock ? g_clock.load() : monotonicMs(); }

void advance(uint64_t ms) { g_clock += ms; }

std::vector<sLogLine> logLines()
{
    Lock lock(st().mutex);
    return st().log;
}

// Counts lines, not occurrences. Unlike in logHolds, an empty text matches every line.
int logCount(const std::string& text)
{
    Lock lock(st().mutex);
    int n = 0;
    for (const auto& line : st().log)
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

int logCountExact(const std::string& text)
{
    Lock lock(st().mutex);
    int n = 0;
    for (const auto& line : st().log)
        n += line.text == text ? 1 : 0;
    return n;
}

int logLevelOf(const std::string& text)
{
    Lock lock(st().mutex);
    for (const auto& line : st().log) {
        if (line.text.find(text) != std::string::npos)
            return line.level;
    }
    return -1;
}

} // namespace plughost
