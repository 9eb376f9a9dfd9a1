#pragma once
// A virtual CAN bus with the simulated ECU on it, for the CAN road's tests:
// the hub records every frame with its time, ZANTOR_CANBUS_PORT points our
// adapter library at it; and a link connected through that library.
#include "process/can/can_link.h"
#include "sim/canbus/can_bus.h"
#include "sim/ecu/ecu_node.h"
#include "sim/ecu/ecu_scenario.h"

#include <QByteArray>
#include <memory>
#include <vector>

namespace zantor::test {

class CanBench {
public:
    explicit CanBench(const simecu::sScenario& scenario);
    ~CanBench();
    bool isValid() const { return m_valid; }
    simecu::cEcuNode& ecu() { return *m_ecu; }
    simcan::cBusHub& hub() { return m_hub; }
    // Frames on the bus with the given identifier (extended ones with the flag).
    std::vector<simcan::sRecordedFrame> framesWithId(uint32_t identifier, bool extended) const;

private:
    simcan::cBusHub m_hub;
    std::unique_ptr<simecu::cEcuNode> m_ecu;
    QByteArray m_oldPort;
    bool m_hadPort = false;
    bool m_valid = false;
};

// The frame's data bytes.
QByteArray frameData(const simcan::sFrame& frame);

// Connects `link` through our adapter library "CMNSI632" to the unit on the
// bench's bus; with `j1939` the CAN client is refused, so the J1939 road is
// the one found.
bool connectTestAdapter(cCanLink& link, bool j1939 = false);
// How many messages wait in the link's adapter client, read from our
// adapter's hardware status without taking them; -1 when it cannot tell.
int waitingMessages(cCanLink& link);

} // namespace zantor::test
