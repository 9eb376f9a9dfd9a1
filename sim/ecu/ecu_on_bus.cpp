/*
 * Puts one simulated ECU on the virtual bus, hosting the hub in the same object when the scenario
 * asks for it. The hub starts before the node, which needs a port to join, and is stopped after
 * it.
 */
#include "sim/ecu/ecu_on_bus.h"

namespace simecu {

cEcuOnBus::cEcuOnBus(const sScenario& scenario) : m_scenario(scenario) {}

cEcuOnBus::~cEcuOnBus()
{
    stop();
}

bool cEcuOnBus::start(std::string* error)
{
    m_port = m_scenario.busPort ? m_scenario.busPort : simcan::busPortFromEnvironment();
    if (m_scenario.hostBus) {
        if (!m_hub.start(m_scenario.busPort)) {
            if (error)
                *error = "cannot start the bus on port " + std::to_string(m_scenario.busPort);
            return false;
        }
        // With a scenario port of 0, only the hub knows which port it got.
        m_port = m_hub.port();
        m_hub.setRecording(false);
    }
    m_ecu = std::make_unique<cEcuNode>(m_scenario);
    if (!m_ecu->start(m_port)) {
        if (error)
            *error = "cannot join the bus on port " + std::to_string(m_port);
        m_hub.stop();
        return false;
    }
    return true;
}

void cEcuOnBus::stop()
{
    if (m_ecu)
        m_ecu->stop();
    m_ecu.reset();
    m_hub.stop();
}

} // namespace simecu
