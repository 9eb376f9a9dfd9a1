#pragma once
// Waking a tracker behind the SKORVIN dongle over BLE: through the dongle's
// own command line (a cMuxCliExecutor on the wake-up port) it reads the
// dongle's Wi-Fi settings, connects to the tracker, checks its services and
// attributes, hands it the settings and switches its multiplexer over Wi-Fi
// on, so that the tracker then reaches the tool through the dongle.
#include "mux/wake_up_hook.h"

namespace devicelib {

class cTrackerWakeUp : public mux::iTrackerWakeUp {
public:
    bool wakeUp(const QString& wakeupPort, const QString& id, const QString& wrapId, const QString& bleMac) override;
};

// Installs the wake-up for every multiplexed link the process opens; call
// once at start-up.
void installTrackerWakeUp();

} // namespace devicelib
