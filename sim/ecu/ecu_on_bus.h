#pragma once
// The ECU of a scenario on the virtual bus: it hosts the hub itself when the
// scenario's [bus] group says host=true (port 0: any free port), or joins
// the hub on the scenario's port (0: ZANTOR_CANBUS_PORT). The programs that
// play the unit on the CAN road (unitecu, unitsim --can) start it this way.
#include "sim/canbus/can_bus.h"
#include "sim/ecu/ecu_node.h"
#include "sim/ecu/ecu_scenario.h"

#include <memory>
#include <string>

namespace simecu {

class cEcuOnBus {
public:
    explicit cEcuOnBus(const sScenario& scenario);
    ~cEcuOnBus();

    // False with `error` set when the hub or the ECU cannot start.
    bool start(std::string* error);
    void stop();
    // The bus port the ECU answers on (after start).
    uint16_t port() const { return m_port; }

private:
    sScenario m_scenario;
    simcan::cBusHub m_hub;
    std::unique_ptr<cEcuNode> m_ecu;
    uint16_t m_port = 0;
};

} // namespace simecu
