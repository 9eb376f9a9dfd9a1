#pragma once
// Pieces the CAN road's pass tests share: the unit of the USB passes as an
// ECU scenario, the tool's settings for it, and one run from input to its
// close with its signals, report and log.
#include "sim/ecu/ecu_scenario.h"
#include "tests/process/pass_support.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace proctest {

// The unit both roads play: kNewUnit with an IMEI whose check digit holds.
QString canUnit();
// The IMEI of canUnit(), the one its ECU keeps (as an 8-byte number).
extern const QString kCanUnitImei;
// The security constants of the ECU's scenario, as the tool's settings.
extern const QVariantMap kSecurity;
// A CAN pass's fixed waits run at this share of the real ones: short enough
// for a quick probe of the framings the ECU does not speak, long enough for
// an answer across the loopback bus.
constexpr double kCanScale = 0.05;

struct sPassOutcome {
    bool closed = false;
    int finishedCount = 0;
    bool finishedOk = false;
    int rebootedCount = 0;
    // The signals in the order they came ("processFinished false", ...).
    QStringList events;
    QMap<QString, QString> report;
    QString log;
};

// The input of a pass of `runType` (a configuring pass writes vehicle data).
QVariantMap canInputFor(const QString& runType);
// Every key of a report file, "GROUP/Key" -> text, without the keys only
// one road writes.
QMap<QString, QString> reportContents(const QString& path);
// One run of `runType` on the bench with its settings written; with
// `soundTest` the operator answers a configuring pass's sound test "good".
// `requestScale` shortens the time-outs of the run's requests to the unit.
sPassOutcome runPass(cUnitBench& bench, const QString& runType, double scale, bool soundTest = true,
                     double requestScale = 1.0);
// The ECU's scenario file for canUnit() (hosting the bus itself or not).
QString writeEcuScenario(cUnitBench& bench, bool hostBus);
simecu::sScenario ecuScenario(cUnitBench& bench, simecu::eAddressing addressing);
// The tool's settings for the CAN road: PEAKRP32 and kSecurity, and `extra`.
void writeCanSettings(const cUnitBench& bench, const QVariantMap& extra = {});

} // namespace proctest
