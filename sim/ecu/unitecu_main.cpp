// unitecu: the unit's ECU on the virtual CAN bus, on its own.
//
//   unitecu SCENARIO.ini
//
// The scenario's [bus] group says where the bus is: port=N joins the hub on
// N (0 or absent: ZANTOR_CANBUS_PORT); host=true starts the hub itself on
// that port (0: any free port). The program prints "CANBUS PORT <n>" once
// it answers, then runs until SIGINT or SIGTERM.
#include "sim/ecu/ecu_on_bus.h"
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

    simecu::cEcuOnBus ecu(scenario);
    if (!ecu.start(&error)) {
        std::fprintf(stderr, "unitecu: %s\n", error.c_str());
        return 1;
    }
    const unsigned port = ecu.port();
    std::printf("CANBUS PORT %u\n", port);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    ecu.stop();
    return 0;
}
