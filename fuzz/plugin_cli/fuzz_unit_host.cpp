/*
 * Plays the unit at the far end of the plug-in framework's port, on a clock that moves only when
 * told. Writes open or extend an exchange and may queue an echo; reads drain that echo, then the
 * scripted stream, and add what they hand out to the newest exchange. A read that finds nothing
 * advances the clock the framework was given, which is how time-outs expire. All of it works on
 * one shared Unit, so start() must run first, then reset() before each run, and only then the
 * Unit's settings.
 */
#include "fuzz/plugin_cli/fuzz_unit_host.h"

#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/host_tables.h"
#include "tests/plugins/framework/test_config.h"
#include "tests/support/plugin_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const void* get_interface(unsigned int id);

namespace fuzzhost {

namespace {

Unit& theUnit()
{
    static Unit u;
    return u;
}

// Only the addresses of these three serve, as distinct non-null handles; their values are never
// read.
int g_initCtx = 0;
int g_callerCtx = 0;
int g_cliPort = 0;
const QByteArray g_none;

rt_ctx_t initContext() { return reinterpret_cast<rt_ctx_t>(&g_initCtx); }

// Log lines are not kept by the host (an input may write many); the unit
// keeps them on demand, and PLUGIN_CLI_DUMP shows them.
void keepLine(int, rt_ctx_t, const std::string& text)
{
    static const bool shown = std::getenv("PLUGIN_CLI_DUMP") != nullptr;
    if (theUnit().keepLog)
        theUnit().log.push_back(QByteArray(text.data(), int(text.size())));
    if (shown)
        std::fprintf(stderr, "log: %s\n", text.c_str());
}

// For another name it returns false and leaves value untouched.
bool retries(const std::string& name, int& value)
{
    if (name != "Cli retries in test mode")
        return false;
    value = theUnit().retries;
    return true;
}

// --- port: the unit ------------------------------------------------------------
bool isCli(rt_handle_t h) { return h == reinterpret_cast<rt_handle_t>(&g_cliPort); }

rt_bool_t port_true(rt_handle_t h) { return isCli(h) ? RT_TRUE : RT_FALSE; }
rt_bool_t port_baud(rt_handle_t h, unsigned) { return port_true(h); }

rt_bool_t port_flush(rt_handle_t h)
{
    // What has arrived is dropped; the unit sends the rest of its bytes
    // only as they are read.
    theUnit().queued.clear();
    return port_true(h);
}

rt_bool_t port_read_any(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    if (got)
        *got = 0;
    if (!isCli(h) || !dst || !got || len <= 0)
        return RT_FALSE;
    Unit& u = theUnit();
    int n = 0;
    // The limit covers echo and stream together: with chunkMax 3 and two echo bytes queued, a read
    // of 10 takes those two and one stream byte.
    auto room = [&] { return len - n > 0 && (u.chunkMax <= 0 || n < u.chunkMax); };
    while (room() && !u.queued.isEmpty()) {
        dst[n++] = u.queued.at(0);
        u.queued.remove(0, 1);
    }
    while (room() && u.pos < u.stream.size())
        dst[n++] = u.stream.at(u.pos++);
    *got = n;
    // Bytes read before the first write belong to no exchange and are not recorded.
    if (!u.exchanges.empty())
        u.exchanges.back().read.append(dst, n);
    if (n > 0)
        return RT_TRUE;
    // Nothing comes: the wait passes.
    plughost::advance(uint64_t(timeout_ms > 0 ? timeout_ms : 1));
    return u.failAtEnd ? RT_FALSE : RT_TRUE;
}

// Gathers pieces until len is reached or a read comes back empty, so chunkMax does not shorten the
// result. With failAtEnd, running dry fails the whole call and leaves got at 0.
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
    Unit& u = theUnit();
    // A request may arrive in several writes: "HE" then "LP\r" make one exchange, "HELP\r", and
    // the write after it opens another.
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

const rt_port_api_t g_port = {port_true, port_true, port_true, port_baud, port_flush, port_read, port_read_any,
                              port_write};

uint64_t clock_ms() { return plughost::nowMs(); }

} // namespace

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    fuzz::quietStart();
    testcfg::useGnssFlavour();
    plughost::sState& s = plughost::state();
    s.virtualClock = true;
    s.portTable = &g_port;
    s.recordLog = false;
    s.logSink = keepLine;
    s.intSetting = retries;
    s.initCtx = initContext();
    // No file of the plug-in's is found there.
    s.appPath = "/nonexistent";
    s.args.clear();
    // The host state and clock are in place before init() below, so the framework starts on them.
    fw_clock__set(clock_ms);
    const auto* plugin = static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN));
    if (!plugin || plugin->init(plughost::core(), initContext()) != RT_TRUE) {
        std::fprintf(stderr, "fuzz host: the plug-in framework does not bind\n");
        std::abort();
    }
}

void reset()
{
    // Assigned in place, so references from unit() stay valid but settings return to their
    // defaults.
    theUnit() = Unit();
    plughost::reset();
    plughost::state().liveBlocks = 0;
}

Unit& unit() { return theUnit(); }

rt_io_device_t device()
{
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof dev);
    dev.h_cli = reinterpret_cast<rt_handle_t>(&g_cliPort);
    dev.h_raw = dev.h_cli;
    dev.h_log = dev.h_cli;
    // Copying one byte less than the field keeps the last zero from memset as terminator.
    std::strncpy(dev.device_id, "TESEO", sizeof dev.device_id - 1);
    return dev;
}

rt_ctx_t context() { return reinterpret_cast<rt_ctx_t>(&g_callerCtx); }

int liveAllocations() { return plughost::state().liveBlocks; }

int locksHeld()
{
    plughost::sState& s = plughost::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return int(s.locks.size());
}

// The reference points into the exchange list, so use it before the next write or reset().
const QByteArray& lastAnswer()
{
    const Unit& u = theUnit();
    return u.exchanges.empty() ? g_none : u.exchanges.back().read;
}

} // namespace fuzzhost
