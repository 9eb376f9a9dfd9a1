#include "tests/process/can_unit.h"

#include "tests/process/pass_support.h"

#include <gtest/gtest.h>

#include <QFile>

namespace proctest {

namespace {

// The unit of the USB passes (kNewUnit) as an ECU: its parameters by name
// are taken from kNewUnit (writeEcuScenario), its VIN, ICCIDs (ERA in slot 2)
// and IMEI are here as the ECU keeps them (8-byte numbers); no trouble
// codes. The security constants are test values; the tool gets the same
// ones through its settings (kCanSecurity).
const char kEcuScenario[] =
    "[bus]\nport=0\nhost=false\n"
    "[ecu]\naddressing=11bit\n"
    "[security]\nmode=1\nseedSubFunction=3\nkeySubFunction=4\n"
    "Mode1Mask=C3A5\nMode1StartValue=1D2B\nMode1FirstSelectorBit=B\nMode1FirstSetValue=8E47\n"
    "Mode1FirstClearValue=39D1\nMode1SecondSelectorBit=5\nMode1SecondSetValue=6AF3\nMode1SecondClearValue=D27C\n"
    "Mode2Mask=5A3C96E1\nMode3Key=0F1E2D3C4B5A69788796A5B4C3D2E1F0\n"
    "[data]\n5501=DONE\nF190=XTA21099000000777\n"
    "FD03=hex:86A0E01A16108016\nFD05=hex:86A0E01A1610800B\nFD06=hex:00030F49CC7CC4CB\n"
    "[params]\nvehicle_bus_1.uds.security_access.mode=1\n";

} // namespace

const QVariantMap kCanSecurity {
    {QStringLiteral("SECURITY/Mode1Mask"), QStringLiteral("C3A5")},
    {QStringLiteral("SECURITY/Mode1StartValue"), QStringLiteral("1D2B")},
    {QStringLiteral("SECURITY/Mode1FirstSelectorBit"), QStringLiteral("B")},
    {QStringLiteral("SECURITY/Mode1FirstSetValue"), QStringLiteral("8E47")},
    {QStringLiteral("SECURITY/Mode1FirstClearValue"), QStringLiteral("39D1")},
    {QStringLiteral("SECURITY/Mode1SecondSelectorBit"), QStringLiteral("5")},
    {QStringLiteral("SECURITY/Mode1SecondSetValue"), QStringLiteral("6AF3")},
    {QStringLiteral("SECURITY/Mode1SecondClearValue"), QStringLiteral("D27C")},
    {QStringLiteral("SECURITY/Mode2Mask"), QStringLiteral("5A3C96E1")},
    {QStringLiteral("SECURITY/Mode3Key"), QStringLiteral("0F1E2D3C4B5A69788796A5B4C3D2E1F0")},
};

// The ECU's scenario file: kEcuScenario with kNewUnit's parameters by name.
QString writeEcuScenario(cUnitBench& bench, bool hostBus)
{
    const QString path = bench.workFile(QStringLiteral("ecu.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text(kEcuScenario);
    if (hostBus)
        text.replace("host=false", "host=true");
    const QByteArray unit = kNewUnit.toUtf8();
    text += unit.mid(unit.indexOf("[params]\n") + int(sizeof "[params]\n" - 1));
    file.write(text);
    return path;
}

simecu::sScenario ecuScenario(cUnitBench& bench, simecu::eAddressing addressing)
{
    bool ok = false;
    std::string error;
    simecu::sScenario scenario = simecu::loadScenario(writeEcuScenario(bench, false).toStdString(), &ok, &error);
    EXPECT_TRUE(ok) << error;
    scenario.addressing = addressing;
    return scenario;
}

void writeCanSettings(const cUnitBench& bench, const QVariantMap& extra)
{
    QVariantMap values = kCanSecurity;
    values.insert(QStringLiteral("ADAPTERINFO/AdapterStr"), QStringLiteral("PEAKRP32"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    bench.writeSettings(values);
}

} // namespace proctest
