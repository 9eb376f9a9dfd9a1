#pragma once
// A host for the gnssflash tests: every table as plain functions over one
// process-wide state. Sleeps and read time-outs run `scale` times faster,
// and the framework's clock with them, so no test waits out a real
// time-out. Line changes are recorded and handed to a listener (the
// simulated receiver); the flow table records progress and outcomes and
// reports termination once a chosen log text has appeared. The tables are
// the shared test host's (tests/support/plugin_host.h).
#include "plugman/rt_plugin_api.h"
#include "tests/support/plugin_host.h"

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gnsshost {

using sPort = plughost::sPort;

// `flow_ctx`: the context whose flow the test registered, as the starter of a
// run does; reports on any other context are dropped.
void reset(unsigned scale, rt_ctx_t init_ctx, const std::string& app_path, rt_ctx_t flow_ctx);
rt_core_api_t* core();
void setMissing(std::vector<unsigned> kinds);
// malloc and mallocz fail where `allow` answers false for the size (null:
// every allocation is served).
void setAllocationFilter(std::function<bool(unsigned size)> allow);
// Blocks of malloc and mallocz not yet given back to free.
int liveAllocations();

rt_handle_t openPort(const QString& path, sPort& port);
void closePort(sPort& port);

void setBoolSetting(const std::string& name, bool value);
void setIntSetting(const std::string& name, int value);
void setLineListener(std::function<void(const std::string&, bool)> listener);
void failLines(bool on);
void failReads(bool on);
// Reads fail once a log line containing `text` was written.
void failReadsOnLog(const std::string& text);
// is_terminated answers 1 once a log line containing `text` was written.
void terminateOnLog(const std::string& text);

std::vector<int> progress();
std::vector<int> finished();
std::vector<std::pair<std::string, bool>> lines();
std::vector<unsigned> baudRates();
// Every host sleep in milliseconds (already scaled by the framework).
std::vector<int> sleeps();
std::string logText();
int logCount(const std::string& text);
int logCountExact(const std::string& line);
int logLevelOf(const std::string& text); // level of the first line holding text, -1 none

} // namespace gnsshost
