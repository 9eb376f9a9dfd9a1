#pragma once
// The plug-in host of the tests and the fuzz harnesses: every host table as
// plain functions over one process-wide state, so one host serves a whole
// test program (or harness). The slots behave as zantor's own host does
// (contexts, handle locks, allocation checks, table ids), and record what a
// plug-in asked for: log lines, setting reads, locks, line changes, baud
// rates, progress and outcome reports, sleeps and live host blocks.
//
// What differs between the programs that use it is chosen through the
// state's options: a port table of the caller's own in place of the ports
// over pseudo-terminal slaves, read time-outs that pass `scale` times faster,
// a clock of the host's own that sleeps and waits move on instead of
// waiting, where log lines go, the command-line arguments. Failures can be
// asked for: of reads, writes, flushes, line changes and allocations, and
// writes that come back short.
//
// The test-facing hosts (fakehost, gnsshost, fuzzhost) are thin faces over
// this one; a program links one of them.
#include "plugman/rt_plugin_api.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

// A port over a pseudo-terminal slave; its address is the table's handle.
struct sPort {
    int fd = -1;
};

struct sGpioEvent {
    std::string line;
    bool on;
    uint64_t ms; // the host's clock at the call
};

struct sLogLine {
    int level;
    void* ctx;
    std::string text;
};

struct sState {
    // Guards every field below but the atomics, the options and the
    // allocation filter.
    std::mutex mutex;

    // --- what the plug-in did ---
    std::vector<sLogLine> log;
    // A context's records by (context, id); an empty record holds no data.
    std::map<std::pair<void*, unsigned>, std::vector<char>> store;
    std::vector<void*> settingContexts; // the context of each setting read
    std::vector<sGpioEvent> gpio;
    std::vector<std::pair<void*, unsigned>> baudRates;
    std::map<void*, void*> locks; // handle to the context that holds it
    std::vector<void*> lockContexts; // the context of every lock call, in order
    // Reports on a context with a registered flow; the host drops the others.
    std::vector<int> progress;
    std::vector<int> finished;
    std::vector<int> sleeps; // every host sleep in milliseconds, as asked
    int writeCalls = 0;
    std::atomic<int> liveBlocks {0}; // blocks of malloc/mallocz not yet freed

    // --- what the host answers ---
    // Settings are found by the plug-in's init context, as in the real host.
    void* initCtx = nullptr;
    std::map<std::string, int> intSettings;
    std::map<std::string, bool> boolSettings;
    std::string appPath; // the APP path; every other kind is null
    // Contexts whose flow a starter registered: flow calls for any other
    // context are dropped, and is_terminated answers 0 for it.
    std::set<void*> flows;
    std::atomic<bool> terminated {false};
    // is_terminated answers 1 (on a registered context) / reads fail once a
    // log line holding the text was written (empty: never).
    std::string terminateText;
    std::string failReadsText;
    std::vector<unsigned> missing; // table ids get_api answers null for
    // Called (outside the mutex) with every line change that succeeded.
    std::function<void(const std::string& line, bool on)> lineListener;

    // --- failures on demand ---
    bool failGpio = false;
    bool failFlush = false;
    bool failRead = false;
    // A write fails from its n-th call on (1 = the first), 0 never.
    int failWriteFrom = 0;
    // From its n-th call on (1 = the first, 0 never) a write of at least
    // `shortWriteMin` bytes (never fewer than two) comes back short, as a COM
    // write that timed out: the first half goes out and the call fails with
    // that count.
    int shortWriteFrom = 0;
    int shortWriteMin = 2;

    // --- options: kept by reset(), set by the face that owns the host ---
    // Read time-outs of the pseudo-terminal ports pass this many times faster.
    unsigned scale = 1;
    // Sleeps, read and lock waits move the host's clock on at once instead of
    // waiting (a harness that must not depend on time).
    bool virtualClock = false;
    // The port table get_api hands out (null: the pseudo-terminal ports).
    const rt_port_api_t* portTable = nullptr;
    // Log lines are kept in `log`; `logSink`, when set, sees each too.
    bool recordLog = true;
    std::function<void(int level, rt_ctx_t ctx, const std::string& text)> logSink;
    // Where set, an int setting is read through it instead of intSettings.
    std::function<bool(const std::string& name, int& value)> intSetting;
    std::vector<std::string> args {"zantor"};
};

sState& state();
// Forgets what was recorded, the settings, records, locks, failures and
// missing tables. Keeps the options, the init context, the APP path, the
// clock and the count of live blocks.
void reset();

rt_core_api_t* core();
// What the operation's starter does around a run: from registerFlow on the
// context's progress, outcome and stop question reach the host.
void registerFlow(rt_ctx_t ctx);
void unregisterFlow(rt_ctx_t ctx);
// Whether a flow call on `ctx` reaches the host (for faces that record the
// calls themselves).
bool flowRegistered(rt_ctx_t ctx);
void setMissing(std::vector<unsigned> ids);
// malloc and mallocz fail where `allow` answers false for the size (null:
// every allocation is served). Calls of `allow` never overlap.
void setAllocationFilter(std::function<bool(unsigned size)> allow);

// Opens a pseudo-terminal slave raw and non-blocking; the handle is for the
// port table whether the open worked or not (a failed one has fd -1).
rt_handle_t openPort(const char* path, sPort& port);
void closePort(sPort& port);

// The host's clock in ms: monotonic, or the host's own with virtualClock.
uint64_t nowMs();
// Moves the host's own clock on (what a wait does with virtualClock).
void advance(uint64_t ms);

// Log lines at the time of the call.
std::vector<sLogLine> logLines();
int logCount(const std::string& text); // lines holding text
int logCountExact(const std::string& line);
int logLevelOf(const std::string& text); // level of the first line holding text, -1 none

} // namespace plughost
