// unitecu: the unit's ECU on the virtual CAN bus, on its own.
//
//   unitecu SCENARIO.ini
//
// The scenario's [bus] group says where the bus is: port=N joins the hub on
// N (0 or absent: ZANTOR_CANBUS_PORT); host=true starts the hub itself on
// that port (0: any free port). The program prints "CANBUS PORT <n>" once
// it answers, then runs until SIGINT or SIGTERM.
#include "sim/canbus/can_bus.h"
#include "sim/ecu/ecu_node.h"
#include "sim/ecu/ecu_scenario.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: unitecu SCENARIO.ini\n");
        return 2;
    }
    bool ok = false;
    std::string error;
    const simecu::sScenario scenario = simecu::loadScenario(argv[1], &ok, &error);
    if (!ok) {
        std::fprintf(stderr, "unitecu: %s\n", error.c_str());
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    simcan::cBusHub hub;
    uint16_t port = scenario.busPort ? scenario.busPort : simcan::busPortFromEnvironment();
    if (scenario.hostBus) {
        if (!hub.start(scenario.busPort)) {
            std::fprintf(stderr, "unitecu: cannot start the bus on port %u\n", unsigned(scenario.busPort));
            return 1;
        }
        port = hub.port();
        hub.setRecording(false);
    }
    simecu::cEcuNode ecu(scenario);
    if (!ecu.start(port)) {
        std::fprintf(stderr, "unitecu: cannot join the bus on port %u\n", unsigned(port));
        return 1;
    }
    std::printf("CANBUS PORT %u\n", unsigned(port));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    ecu.stop();
    hub.stop();
    return 0;
}
