#pragma once
// A host of our own for unit-level tests of the framework: core, port (over
// a pseudo-terminal slave), flow, env, ctx, gpio and sync tables as plain
// functions over one process-wide state, with every log line, setting read,
// lock and line change recorded, and port calls that fail on demand.
// The tables are the shared test host's (tests/support/plugin_host.h).
#include "plugman/rt_plugin_api.h"
#include "tests/support/plugin_host.h"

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

using sPort = plughost::sPort;
using sGpioEvent = plughost::sGpioEvent;
using sLogLine = plughost::sLogLine;
using sState = plughost::sState;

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
