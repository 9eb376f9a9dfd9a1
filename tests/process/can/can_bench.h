#pragma once
// A virtual CAN bus with the simulated ECU on it, for the CAN road's tests:
// the hub records every frame with its time, ZANTOR_CANBUS_PORT points our
// adapter library at it.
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

} // namespace zantor::test
