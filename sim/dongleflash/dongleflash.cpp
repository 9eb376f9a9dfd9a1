// Stand-in for the dongleflash plug-in: the host knows it by name and gives
// it the port types of the dongle ("STPROG", "SKORVIN", "IPMUX",
// "IPMUXTLS"). It speaks the unit's CLI on h_cli through the host tables:
// request and CR, echo, answer up to "CLI>", with the pipe locked for the
// caller's context. Besides the CLI it answers the run state and the start
// wait; every other device operation is refused (logged, false), so no
// slot of its table is ever null.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugman/rt_plugin_api.h"

namespace {

// The name getName reports and the one init puts in its log line.
const char* const kName = "dongleflash";
// The prompt that ends an answer. runTry compares and cuts it with a literal length of 4, so a
// prompt of another length means changing those numbers too.
const char* const kPrompt = "CLI>";
// Wait per try when the caller of cliExchange passes a timeout of zero or less.
const int kDefaultTimeoutMs = 3000;

// The host and its tables, set by init and cleared by deinit. They belong to the host and are not
// freed here. Functions that can run outside that span check for null first, as logLine and
// cliExchange do.
rt_core_api_t* g_core = nullptr;
rt_ctx_t g_initCtx = nullptr;
const rt_port_api_t* g_port = nullptr;
const rt_flow_api_t* g_flow = nullptr;
// The one table init can do without: when it is null, triesFor falls back to a single try.
const rt_env_api_t* g_env = nullptr;
const rt_sync_api_t* g_sync = nullptr;

// Default behind the setting below, which holds only a pointer to it, hence static storage instead
// of a local.
const int kRetries = 5;
const rt_setting_t kSettings[] = {
    {"Cli retries in test mode", "Retry counter", RT_SETTING_INT, &kRetries, 4},
};

// Writes under the context given to init, not the caller's, and does nothing before init or after
// deinit because g_core is null then.
template <typename... Args>
void logLine(int level, const char* format, Args... args)
{
    if (g_core && g_core->logf)
        g_core->logf(level, g_initCtx, format, args...);
}

// Taken from the steady clock, so a change of the system time neither stretches nor cuts a
// deadline computed from it.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies text into a block from the host's allocator, because the receiver releases it with the
// host's free. The terminator is not copied: it is the one extra byte, which relies on mallocz
// handing over zeroed memory. Returns null when the allocation fails.
char* hostText(const std::string& text)
{
    void* block = nullptr;
    if (!g_core->mallocz(static_cast<unsigned int>(text.size() + 1), &block))
        return nullptr;
    std::memcpy(block, text.data(), text.size());
    return static_cast<char*>(block);
}

// Turns the caller's retry argument into a number of tries, at least 1. A positive value is taken
// as it is, 0 means one try, and a negative value asks the host for the setting. A missing table,
// a failed read or a setting of 0 or less also gives one try.
int triesFor(int retries)
{
    if (retries > 0)
        return retries;
    if (retries == 0)
        return 1;
    int fromSetting = 1;
    if (!g_env || !g_env->get_setting("Cli retries in test mode", &fromSetting, 4, nullptr, RT_SETTING_INT, g_initCtx))
        return 1;
    return fromSetting > 0 ? fromSetting : 1;
}

// Tests of a dongle that stays silent cap each try's wait with the
// environment variable ZANTOR_SIM_DONGLE_MAX_WAIT_MS instead of waiting the
// minutes a real BLE connect may take.
int capped(int waitMs)
{
    // The cap can only shorten a wait: with 500 set, 25000 becomes 500 and 300 stays 300. An
    // unset, non-numeric, zero or negative value leaves the wait alone.
    const char* cap = std::getenv("ZANTOR_SIM_DONGLE_MAX_WAIT_MS");
    const int limit = cap ? std::atoi(cap) : 0;
    return limit > 0 && limit < waitMs ? limit : waitMs;
}

// How one try ended. Only timeout leads cliExchange to try again; failed means the pipe itself
// refused an operation and ends the exchange.
enum class eTry { answer, echoOnly, timeout, failed };

// One try: write the request, match its echo, collect the answer up to the
// prompt. The request goes out with exactly one CR at its end.
eTry runTry(rt_handle_t h, const std::string& request, bool echoOnly, int timeoutMs, std::string& answer)
{
    // Flushing comes before the write so that leftovers of an earlier try are not matched as this
    // request's echo or read as its answer.
    if (!g_port->flush(h)) {
        logLine(RT_LOG_CRITICAL, "Can't flush uart");
        return eTry::failed;
    }
    std::string line = request;
    if (line.empty() || line.back() != '\r')
        line += '\r';
    int written = 0;
    if (!g_port->write(h, line.data(), static_cast<int>(line.size()), &written)) {
        logLine(RT_LOG_CRITICAL, "Can't write device");
        return eTry::failed;
    }
    // The echo is matched without the CR. For a request that is empty or starts with CR there is
    // nothing to match, so collecting starts at once.
    const std::string echo = request.substr(0, request.find('\r'));
    size_t echoPos = 0;
    bool answering = echo.empty();
    answer.clear();
    const long long deadline = nowMs() + timeoutMs;
    while (nowMs() < deadline) {
        char c = 0;
        int got = 0;
        // A failed read ends the try, while a read that brings no byte only leads back to the
        // deadline check.
        if (!g_port->read(h, &c, 1, &got, 100)) {
            logLine(RT_LOG_CRITICAL, "Can't read device");
            return eTry::failed;
        }
        if (got == 0)
            continue;
        if (!answering) {
            // On a mismatch the match restarts, and the current byte may already be the first of
            // the real echo. For HELP, the input HHELP goes 1, 1, 2, 3, 4 and still matches.
            echoPos = (c == echo[echoPos]) ? echoPos + 1 : (c == echo[0] ? 1 : 0);
            if (echoPos == echo.size()) {
                if (echoOnly)
                    return eTry::echoOnly;
                answering = true;
            }
            continue;
        }
        // The line end after the echo lands in the answer too; cliExchange strips it from the
        // front.
        answer += c;
        // Checked after each byte, so reading stops right at the prompt and the caller gets the
        // text without it.
        if (answer.size() >= 4 && answer.compare(answer.size() - 4, 4, kPrompt) == 0) {
            answer.resize(answer.size() - 4);
            return eTry::answer;
        }
    }
    return eTry::timeout;
}

// Runs one request under the pipe's lock and repeats it only on timeout. With mode 1 it succeeds
// on the echo alone and leaves *response null; otherwise *response is a host block the caller must
// free. On false *response is null, provided both pointers were given.
rt_bool_t cliExchange(rt_io_device_t dev, rt_ctx_t ctx, const char* request, char** response, int mode, int retries,
                      int timeoutMs)
{
    if (!request || !response)
        return 0;
    *response = nullptr;
    if (!g_port || !g_sync || !dev.h_cli)
        return 0;
    // The lock spans all tries, so another context that takes it cannot slip a request between an
    // echo and its answer. From here on, leave the loop with break, not return, or the unlock
    // below is skipped.
    if (!g_sync->lock(dev.h_cli, ctx, timeoutMs)) {
        logLine(RT_LOG_CRITICAL, "Can't lock semaphore!");
        return 0;
    }
    const int tries = triesFor(retries);
    // This wait applies to each try, not to the whole exchange: 5 tries of 25000 ms can take
    // 125000 ms on a silent unit.
    const int wait = capped(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
    rt_bool_t result = 0;
    std::string answer;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        // Looked at before each try, so a termination does not interrupt a try that is already
        // waiting.
        if (g_flow && g_flow->is_terminated(ctx)) {
            logLine(RT_LOG_WARNING, "Process terminated...");
            break;
        }
        const eTry outcome = runTry(dev.h_cli, request, mode == 1, wait, answer);
        if (outcome == eTry::failed)
            break;
        if (outcome == eTry::echoOnly) {
            result = RT_TRUE;
            break;
        }
        if (outcome == eTry::answer) {
            // Drops the line breaks in front of the answer. An answer of nothing but line breaks
            // becomes an empty text, which still counts as success.
            const size_t start = answer.find_first_not_of("\r\n");
            *response = hostText(start == std::string::npos ? std::string() : answer.substr(start));
            result = *response ? RT_TRUE : 0;
            break;
        }
        logLine(RT_LOG_WARNING, "Timeout ...");
    }
    if (!g_sync->unlock(dev.h_cli, ctx))
        logLine(RT_LOG_CRITICAL, "Can't unlock semaphore!");
    return result;
}

// The answer of a new-dialect command before "NVR: OK.", or false.
bool newDialect(rt_io_device_t dev, rt_ctx_t ctx, const std::string& command, std::string& value)
{
    char* answer = nullptr;
    if (!cliExchange(dev, ctx, command.c_str(), &answer, 0, -1, 25000))
        return false;
    const std::string text = answer ? answer : "";
    // The text has been copied, so the host block can go back before the early return below.
    g_core->free(answer);
    // Any other status, such as "NVR: FAIL.", gives false and leaves value untouched. On success
    // value keeps its line breaks: "DONE\r\nNVR: OK." yields "DONE\r\n".
    const size_t ok = text.find("NVR: OK.");
    if (ok == std::string::npos)
        return false;
    value = text.substr(0, ok);
    return true;
}

// The record's id is at most 31 characters, but a peer may fill all 32.
const int kDeviceIdChars = static_cast<int>(sizeof(rt_io_device_t::device_id));

// Sends nothing to the unit; it only requires that the CLI pipe is there. The id is logged with a
// length limit because a full field has no terminator.
rt_bool_t devInit(rt_io_device_t dev, rt_ctx_t, int)
{
    logLine(RT_LOG_DEBUG, "dev__init. Try. Called for device '%.*s'.", kDeviceIdChars, dev.device_id);
    if (!dev.h_cli)
        return 0;
    logLine(RT_LOG_DEBUG, "dev__init. Done.");
    return RT_TRUE;
}

rt_bool_t devDeinit(rt_io_device_t dev, rt_ctx_t)
{
    logLine(RT_LOG_DEBUG, "dev__deinit. Try. Called for device '%.*s'.", kDeviceIdChars, dev.device_id);
    logLine(RT_LOG_DEBUG, "dev__deinit. Done.");
    return RT_TRUE;
}

// Asks through cliExchange, not newDialect, so a unit that sends no "NVR:" status can be
// recognised too. Either output may be null, but not both.
rt_bool_t cliVersionGet(rt_io_device_t dev, rt_ctx_t ctx, int* version, bool* isNew)
{
    if (!version && !isNew)
        return 0;
    char* answer = nullptr;
    if (!cliExchange(dev, ctx, "HELP", &answer, 0, -1, 15000))
        return 0;
    const std::string text = answer ? answer : "";
    g_core->free(answer);
    // Version 1 stands when the marker is missing or no number follows it.
    int found = 1;
    const size_t at = text.find("CLI_VERSION: ");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at + 13, "%d", &found);
    if (version)
        *version = found;
    if (isNew)
        *isNew = found != 1;
    return RT_TRUE;
}

// Returns the first line of the answer as a host text that the caller frees.
rt_bool_t parameterGet(rt_io_device_t dev, rt_ctx_t ctx, const char* name, char** value)
{
    if (!name || !value)
        return 0;
    *value = nullptr;
    std::string text;
    if (!newDialect(dev, ctx, std::string("PARAMETER GET ") + name, text))
        return 0;
    const size_t end = text.find_first_of("\r\n");
    // Nothing at all before the status is a valid empty value, but text without a line end is
    // treated as malformed and refused.
    if (end == std::string::npos && !text.empty())
        return 0;
    *value = hostText(text.substr(0, end));
    return *value ? RT_TRUE : 0;
}

// Success rests on the "NVR: OK." status alone; whatever the unit prints before it is dropped.
rt_bool_t parameterSet(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value)
{
    if (!name || !value)
        return 0;
    std::string ignored;
    return newDialect(dev, ctx, std::string("PARAMETER SET ") + name + " " + value, ignored) ? RT_TRUE : 0;
}

// The first line of the run state before "NVR: OK.", as a host text.
rt_bool_t runStateGet(rt_io_device_t dev, rt_ctx_t ctx, char** text)
{
    if (!text)
        return 0;
    *text = nullptr;
    std::string answer;
    if (!newDialect(dev, ctx, "BOARD RUN_STATE GET", answer))
        return 0;
    const size_t end = answer.find_first_of("\r\n");
    // Stricter than parameterGet: a run state needs a complete line, so an empty answer is a
    // failure.
    if (end == std::string::npos)
        return 0;
    *text = hostText(answer.substr(0, end));
    return *text ? RT_TRUE : 0;
}

// Polls the run state about once a second until it reports "DONE" (true),
// "FAILED" (false) or the time runs out; a failed read is tried again.
rt_bool_t waitStart(rt_io_device_t dev, rt_ctx_t ctx, int timeoutMs)
{
    // A timeout of zero or less still gives one reading, since the deadline is checked only after
    // it. A reading under way is not cut short and follows the timeouts of newDialect.
    const long long deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        char* state = nullptr;
        if (runStateGet(dev, ctx, &state)) {
            const std::string text = state ? state : "";
            g_core->free(state);
            // Tested before "DONE", so a state that contains both words counts as failed.
            if (text.find("FAILED") != std::string::npos)
                return 0;
            if (text.find("DONE") != std::string::npos)
                return RT_TRUE;
        }
        if (nowMs() >= deadline)
            return 0;
        g_core->sleep(1000);
    }
}

// Every other slot: the stand-in does not offer the operation.
template <typename... Args>
rt_bool_t refused(rt_io_device_t, rt_ctx_t, Args...)
{
    logLine(RT_LOG_CRITICAL, "Operation is not supported by the dongle stand-in");
    return 0;
}

// Deduces the argument types from the slot, so refused is instantiated with exactly that signature
// and no cast is needed. Slots already filled are left alone.
template <typename R, typename... Args>
void refuse(R (*&slot)(rt_io_device_t, rt_ctx_t, Args...))
{
    if (!slot)
        slot = refused<Args...>;
}

iDevice makeDevice()
{
    // The braces zero every slot, which is what lets refuse tell an empty one from one set below.
    // A slot added to iDevice needs a line here, or it stays null.
    iDevice device{};
    device.dev__init = devInit;
    device.dev__deinit = devDeinit;
    device.cli_version__get = cliVersionGet;
    device.cli__command = cliExchange;
    device.board__run_state__get = runStateGet;
    device.board__wait_start = waitStart;
    device.parameter__get = parameterGet;
    device.parameter__set = parameterSet;
    refuse(device.log__get_next_chunk);
    refuse(device.gsm__info__get);
    refuse(device.gsm__sms__execute);
    refuse(device.mqtt_token__set);
    refuse(device.board__type_and_version__get);
    refuse(device.board__run_mode__get);
    refuse(device.board__reset);
    refuse(device.accel__3d_position__calculate);
    refuse(device.accel__3d_position__clear);
    refuse(device.fs__file__get);
    refuse(device.fs__file__put);
    refuse(device.fs__file__delete);
    refuse(device.fs__folder__enum);
    refuse(device.fs__folder__delete);
    refuse(device.fs__folder__create);
    refuse(device.parameter__check);
    refuse(device.parameter__save);
    refuse(device.parameter_files__put);
    refuse(device.hw__check);
    return device;
}

// Built once when the module loads. Its address is handed to the host, so it has to live as long
// as the module.
const iDevice kDevice = makeDevice();

// Declared ahead because kPlugin points to this function and the function returns kPlugin.
const void* interfaceFor(unsigned int id);

const char* getName() { return kName; }
const char* getDescription() { return "Stand-in dongle plugin"; }

// Stores the host first so that logging works, then fetches the tables. The port, flow and sync
// tables are required; a missing environment table is accepted.
rt_bool_t init(rt_core_api_t* host, rt_ctx_t ctx)
{
    if (!host || !host->logf || !host->get_api)
        return 0;
    g_core = host;
    g_initCtx = ctx;
    logLine(RT_LOG_DEBUG, "'%s' plugin init called...", kName);
    g_port = static_cast<const rt_port_api_t*>(host->get_api(RT_IFACE_PORT));
    g_flow = static_cast<const rt_flow_api_t*>(host->get_api(RT_IFACE_FLOW));
    g_env = static_cast<const rt_env_api_t*>(host->get_api(RT_IFACE_ENV));
    g_sync = static_cast<const rt_sync_api_t*>(host->get_api(RT_IFACE_SYNC));
    return g_port && g_flow && g_sync ? RT_TRUE : 0;
}

// After this logLine is silent and cliExchange returns false, until init runs again.
rt_bool_t deinit()
{
    g_core = nullptr;
    g_initCtx = nullptr;
    g_port = nullptr;
    g_flow = nullptr;
    g_env = nullptr;
    g_sync = nullptr;
    return RT_TRUE;
}

uint32_t getVersion() { return 0x01000000u; }

// The returned count must match the number of entries in kSettings.
int getSettings(const rt_setting_t** out)
{
    if (!out)
        return 0;
    *out = kSettings;
    return 1;
}

void getBuildInfo(rt_build_info_t* out)
{
    if (!out) {
        logLine(RT_LOG_CRITICAL, "No build_info pointer");
        return;
    }
    // snprintf bounded by each field's size cuts a long text and still terminates it.
    std::snprintf(out->branch, sizeof(out->branch), "%s", "sim");
    std::snprintf(out->revision, sizeof(out->revision), "%s", "1");
    std::snprintf(out->kind, sizeof(out->kind), "%s", "stand-in");
    std::snprintf(out->host, sizeof(out->host), "%s", "sim");
    std::snprintf(out->date, sizeof(out->date), "%s", "01.01.2026");
    std::snprintf(out->time, sizeof(out->time), "%s", "00:00");
}

// Filled by position, so the entries must follow the member order of iPlugin.
const iPlugin kPlugin = {interfaceFor, getName, getDescription, init, deinit, getVersion, getSettings, getBuildInfo};

const void* interfaceFor(unsigned int id)
{
    switch (id) {
    case RT_IFACE_PLUGIN:
        return &kPlugin;
    case RT_IFACE_DEVICE:
        return &kDevice;
    default:
        // An unknown id gives null, which is how a caller learns that an interface is not offered.
        return nullptr;
    }
}

} // namespace

// The only function outside the unnamed namespace: through it the host gets the plug-in table and
// the device table.
RT_PLUGIN_EXPORT const void* get_interface(unsigned int id)
{
    return interfaceFor(id);
}
