#pragma once
// A host of our own for unit-level tests of the framework: core, port (over
// a pseudo-terminal slave), flow, env, ctx, gpio and sync tables as plain
// functions over one process-wide state, with every log line, setting read,
// lock and line change recorded, and port calls that fail on demand.
#include "plugman/rt_plugin_api.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fakehost {

struct sPort {
    int fd = -1;
};

struct sGpioEvent {
    std::string line;
    bool on;
    uint64_t ms; // monotonic time of the call
};

struct sLogLine {
    int level;
    void* ctx;
    std::string text;
};

struct sState {
    std::mutex mutex;
    std::vector<sLogLine> log;
    std::map<std::pair<void*, unsigned>, std::vector<char>> store;
    std::map<std::string, int> intSettings;
    std::vector<void*> settingContexts; // the context of each setting read
    void* initCtx = nullptr;
    std::vector<sGpioEvent> gpio;
    std::vector<std::pair<void*, unsigned>> baudRates;
    std::map<void*, void*> locks;
    std::string appPath;
    std::atomic<bool> terminated {false};
    bool failGpio = false;
    // Port calls that report failure; a write fails from its n-th call on
    // (1 = the first), 0 never.
    bool failFlush = false;
    int failWriteFrom = 0;
    int writeCalls = 0;
    bool failRead = false;
    // The context of every lock call, in order.
    std::vector<void*> lockContexts;
};

sState& state();
void reset();

rt_core_api_t* core();
// The tables get_api hands out; a kind listed in `missing` answers null.
void setMissing(std::vector<unsigned> kinds);

// A port over a pseudo-terminal slave path (opened raw); handle for tables.
rt_handle_t openPort(const QString& path, sPort& port);
void closePort(sPort& port);

uint64_t nowMs();
// Every log line, one a line.
QString logText();
bool logContains(const std::string& text);
int logCount(const std::string& text);

} // namespace fakehost
