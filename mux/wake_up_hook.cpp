/*
 * Keeps a borrowed pointer in one atomic, so installing and fetching need no lock.
 */
#include "mux/wake_up_hook.h"

#include <atomic>

namespace mux {

namespace {
std::atomic<iTrackerWakeUp*> g_wakeUp {nullptr};
}

void installTrackerWakeUp(iTrackerWakeUp* wakeUp)
{
    g_wakeUp.store(wakeUp);
}

iTrackerWakeUp* trackerWakeUp()
{
    return g_wakeUp.load();
}

} // namespace mux
