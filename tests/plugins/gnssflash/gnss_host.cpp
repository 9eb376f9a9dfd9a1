/*
 * Gives the gnssflash tests plain functions over the one state that plughost keeps. Setters change
 * fields of that state under its mutex, and the recorded lists are copied out under the same
 * mutex, so a test works on its own copy. A test calls reset before its own settings, since reset
 * replaces both setting maps.
 */
#include "tests/plugins/gnssflash/gnss_host.h"

#include "plugins/framework/host_tables.h"

#include <mutex>

namespace gnsshost {

namespace {

plughost::sState& st() { return plughost::state(); }

// The caller passes only a reference; the copy is made by the return, before the lock guard is
// destroyed.
template <typename T>
T copyOf(const T& field)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    return field;
}

// The change runs with the mutex held, and std::mutex is not recursive, so it must not call a
// function that takes the same lock.
template <typename F>
void locked(F change)
{
    std::lock_guard<std::mutex> lock(st().mutex);
    change(st());
}

} // namespace

void reset(unsigned scale, rt_ctx_t init_ctx, const std::string& app_path, rt_ctx_t flow_ctx)
{
    plughost::reset();
    plughost::registerFlow(flow_ctx);
    locked([&](plughost::sState& s) {
        // A scale of 0 becomes 1, and 50 stays 50.
        s.scale = scale ? scale : 1;
        s.initCtx = init_ctx;
        s.appPath = app_path;
        s.boolSettings = {{"Nor erase", true}, {"Dual reset", false}};
        s.intSettings = {{"Cli retries in test mode", 1}};
    });
    // Reads the scale back from the state, so that the framework's clock gets the corrected value,
    // 1 and not 0.
    fw_time_scale__set(st().scale);
}

rt_core_api_t* core() { return plughost::core(); }
void setMissing(std::vector<unsigned> kinds) { plughost::setMissing(std::move(kinds)); }
int liveAllocations() { return st().liveBlocks; }
void setAllocationFilter(std::function<bool(unsigned)> allow) { plughost::setAllocationFilter(std::move(allow)); }

rt_handle_t openPort(const QString& path, sPort& port)
{
    // The converted path is a temporary, so its pointer is valid only during this call.
    return plughost::openPort(path.toLocal8Bit().constData(), port);
}

void closePort(sPort& port) { plughost::closePort(port); }

void setBoolSetting(const std::string& name, bool value)
{
    locked([&](plughost::sState& s) { s.boolSettings[name] = value; });
}

void setIntSetting(const std::string& name, int value)
{
    locked([&](plughost::sState& s) { s.intSettings[name] = value; });
}

void setLineListener(std::function<void(const std::string&, bool)> listener)
{
    locked([&](plughost::sState& s) { s.lineListener = std::move(listener); });
}

void failLines(bool on)
{
    locked([&](plughost::sState& s) { s.failGpio = on; });
}

void failReads(bool on)
{
    locked([&](plughost::sState& s) { s.failRead = on; });
}

void failReadsOnLog(const std::string& text)
{
    locked([&](plughost::sState& s) { s.failReadsText = text; });
}

void terminateOnLog(const std::string& text)
{
    locked([&](plughost::sState& s) { s.terminateText = text; });
}

std::vector<int> progress() { return copyOf(st().progress); }
std::vector<int> finished() { return copyOf(st().finished); }
std::vector<int> sleeps() { return copyOf(st().sleeps); }

std::vector<std::pair<std::string, bool>> lines()
{
    std::vector<std::pair<std::string, bool>> out;
    // The copy lives as long as the loop, while the lock is already released.
    for (const auto& e : copyOf(st().gpio))
        out.push_back({e.line, e.on});
    return out;
}

std::vector<unsigned> baudRates()
{
    std::vector<unsigned> out;
    for (const auto& b : copyOf(st().baudRates))
        out.push_back(b.second);
    return out;
}

std::string logText()
{
    std::string out;
    for (const auto& line : plughost::logLines())
        out += std::to_string(line.level) + " " + line.text + "\n";
    return out;
}

int logCount(const std::string& text) { return plughost::logCount(text); }
int logCountExact(const std::string& text) { return plughost::logCountExact(text); }
int logLevelOf(const std::string& text) { return plughost::logLevelOf(text); }

} // namespace gnsshost
