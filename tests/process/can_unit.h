#pragma once
// The unit of the USB passes (kNewUnit) as the simulated ECU of the CAN
// road, and the tool settings that reach it through our adapter library.
#include "sim/ecu/ecu_scenario.h"
#include "tests/process/unit_bench.h"

#include <QString>
#include <QVariantMap>

namespace proctest {

// The security constants the ECU of ecuScenario checks keys against, as
// the tool's Settings/SECURITY keys.
extern const QVariantMap kCanSecurity;

// Writes the ECU's scenario file into the bench's home; `hostBus`: the
// program that loads it hosts the bus itself.
QString writeEcuScenario(cUnitBench& bench, bool hostBus);
simecu::sScenario ecuScenario(cUnitBench& bench, simecu::eAddressing addressing);
// The bench's settings for the adapter "PEAKRP32" with kCanSecurity, and
// `extra` on top.
void writeCanSettings(const cUnitBench& bench, const QVariantMap& extra = {});

} // namespace proctest
