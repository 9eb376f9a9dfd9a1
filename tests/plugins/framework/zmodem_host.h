#pragma once
// The fake host as the ZMODEM tests bind the framework to it: its port
// table is the port layer's flat API (COM ports and multiplexer pipes as
// the tool opens them), its flow table records progress and completion and
// can ask for termination.
#include "plugman/rt_plugin_api.h"

#include <vector>

namespace zmhost {

rt_core_api_t* core();
// A fresh fake host and test configuration (gnssflash's flavour) whose
// plug-in init context is `init_ctx` and whose registered flow is that of
// `call_ctx`, with nothing recorded yet.
void prepare(rt_ctx_t init_ctx, rt_ctx_t call_ctx);
// Forgets what the flow table recorded; is_terminated answers 0 again.
void resetFlow();
// is_terminated answers 1 once `count` progress reports came.
void terminateAfterProgress(int count);
std::vector<int> progress();
// The host refuses every handle lock at once / fails every flush.
void refuseLocks(bool on);
void failFlush(bool on);
std::vector<int> finished();

} // namespace zmhost
