#pragma once
// Waking a tracker behind the wireless dongle before its multiplexed link is
// opened. The wake-up talks to the dongle through a device plug-in, which the
// multiplexer must not depend on; whoever can do it (the device command
// library) installs an implementation once at start-up, and the container's
// open() calls it when a unit has both a wake-up port and a BLE address.
#include <QString>

namespace mux {

class iTrackerWakeUp {
public:
    virtual ~iTrackerWakeUp() = default;
    // Runs on the caller's thread and may take minutes; true when woken.
    virtual bool wakeUp(const QString& wakeupPort, const QString& id, const QString& wrapId,
                        const QString& bleMac) = 0;
};

// Not owned; null removes it. With none installed no tracker wakes.
void installTrackerWakeUp(iTrackerWakeUp* wakeUp);
iTrackerWakeUp* trackerWakeUp();

} // namespace mux
