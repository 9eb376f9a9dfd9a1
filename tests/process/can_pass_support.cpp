/*
 * Prepares both ends of a CAN pass, runs passes of the tool on a bench, and collects what they
 * leave behind. writeEcuScenario() joins the fixed scenario text with the parameters of canUnit(),
 * and ecuScenario() loads that file for use inside the test process. writeCanSettings() gives the
 * tool the matching constants, and must run before a pass that needs them. runPass() then writes
 * the input, drives the run to its end and returns counts, events, log and report;
 * reportContents() strips the report of keys that differ between roads.
 */
#include "tests/process/can_pass_support.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace proctest {

namespace {

// The ECU keeps the VIN, the ICCIDs (ERA in slot 2) and the IMEI of
// canUnit() by identifier (8-byte numbers); its parameters by name come from
// canUnit() (writeEcuScenario); no trouble codes. The security constants are
// test values; the tool gets the same ones through its settings (kSecurity).
const char kEcuScenario[] =
    "[bus]\nport=0\nhost=false\n"
    "[ecu]\naddressing=11bit\n"
    "[security]\nmode=1\nseedSubFunction=3\nkeySubFunction=4\n"
    "Mode1Mask=C3A5\nMode1StartValue=1D2B\nMode1FirstSelectorBit=B\nMode1FirstSetValue=8E47\n"
    "Mode1FirstClearValue=39D1\nMode1SecondSelectorBit=5\nMode1SecondSetValue=6AF3\nMode1SecondClearValue=D27C\n"
    "Mode2Mask=5A3C96E1\nMode3Key=0F1E2D3C4B5A69788796A5B4C3D2E1F0\n"
    "[data]\n5501=DONE\nF190=XTA21099000000777\n"
    "FD03=hex:86A0E01A16108016\nFD05=hex:86A0E01A1610800B\nFD06=hex:00030F49CC7CC4CF\n"
    "[params]\nvehicle_bus_1.uds.security_access.mode=1\n";

// Keys a road writes from what only it reads (the USB unit's current angle
// and SIM service flags) and the time of writing.
const QStringList kRoadOnlyKeys {
    QStringLiteral("RESULTS/DateTime"),
    QStringLiteral("ROLLOVER/AngleCurrent"),
    QStringLiteral("OTHER/flag_gprs_era"),
    QStringLiteral("OTHER/flag_voice_call_era"),
};

} // namespace

// canUnit() puts this number into the unit text in place of the one in kNewUnit.
const QString kCanUnitImei = QStringLiteral("861234567890127");

// The pattern takes in the newlines on both sides, so only a whole imei line matches and not a key
// that merely ends in "imei". The replacement puts both newlines back; without them the
// neighbouring lines would run together.
QString canUnit()
{
    return QString(kNewUnit).replace(QRegularExpression(QStringLiteral("\nimei=[^\n]*\n")),
                                     QStringLiteral("\nimei=") + kCanUnitImei + QLatin1Char('\n'));
}

// Keys carry the SECURITY/ group, as writeSettings() receives them. writeCanSettings() starts from
// this map, so a test can override a single constant there.
const QVariantMap kSecurity {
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

// Run types other than TEST_AND_CFG need nothing but the type itself.
QVariantMap canInputFor(const QString& runType)
{
    QVariantMap input {{QStringLiteral("INPUT/RunType"), runType}};
    if (runType != QLatin1String("TEST_AND_CFG"))
        return input;
    // This VIN ends in 0001 while the scenario's F190 ends in 0777, so a VIN written by the pass
    // can be told from the one the ECU had before.
    input.insert(QStringLiteral("INPUT/VIN"), QStringLiteral("XTA21099000000001"));
    input.insert(QStringLiteral("INPUT/VehicleType"), QStringLiteral("m1"));
    input.insert(QStringLiteral("INPUT/VehicleFuelType"), QStringLiteral("diesel, cgaz"));
    input.insert(QStringLiteral("INPUT/AudioProfile"), 2565);
    input.insert(QStringLiteral("INPUT/OverthrowAngle"), 45);
    input.insert(QStringLiteral("INPUT/PassengersCount"), 4);
    input.insert(QStringLiteral("INPUT/cmd_param"), 1);
    input.insert(QStringLiteral("EXT_PARAMS/gsm.apn"), QStringLiteral("internet"));
    return input;
}

// Returns the report as plain text by key. An empty path or an absent file gives an empty map, so
// a missing report looks the same as one without keys.
QMap<QString, QString> reportContents(const QString& path)
{
    QMap<QString, QString> out;
    if (path.isEmpty() || !QFile::exists(path))
        return out;
    QSettings ini(path, QSettings::IniFormat);
    // The codec must be set before any value is read, or Cyrillic text would be decoded wrongly.
    ini.setIniCodec("Windows-1251");
    for (const QString& key : ini.allKeys())
        out.insert(key, ini.value(key).toString());
    for (const QString& key : kRoadOnlyKeys)
        out.remove(key);
    return out;
}

// Runs one pass from input file to report. When the start fails, the outcome comes back with its
// defaults, and when the operator's part fails it holds only the log, so callers should check
// closed and finishedCount before the report.
sPassOutcome runPass(cUnitBench& bench, const QString& runType, double scale, bool soundTest, double requestScale)
{
    sPassOutcome outcome;
    EXPECT_TRUE(writeCmdParamXml(bench));
    // Created before the driver so that the log also covers its setup and start.
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder(), scale);
    driver.process().clock().setRequestScale(requestScale);
    QVariantMap input = canInputFor(runType);
    input.insert(QStringLiteral("OUTPUT/OutFilePath"), bench.workFile(QStringLiteral("result.ini")));
    const QString path = cRunDriver::writeInput(bench.workFile(QStringLiteral("input.ini")), input);
    if (!driver.start(path))
        return outcome;
    // The operator is played only for TEST_AND_CFG with the sound test on; in other cases the run
    // goes straight to waiting for its end.
    if (soundTest && runType == QLatin1String("TEST_AND_CFG") && !playOperator(driver, true)) {
        outcome.log = log.dump();
        return outcome;
    }
    outcome.closed = driver.waitFinished();
    // rebootFinished follows the close of the run's progress 100.
    if (runType == QLatin1String("REBOOT"))
        driver.waitForEvent(QStringLiteral("rebootFinished"), 10000);
    // Read after the wait above, so that a late rebootFinished is still included in the events.
    outcome.finishedCount = driver.finished.count();
    // Demands exactly one finish that reports success. The count is tested first, so at(0) is not
    // reached on an empty list, and a second finish makes the result false.
    outcome.finishedOk = outcome.finishedCount == 1 && driver.finished.at(0).at(0).toBool();
    outcome.rebootedCount = driver.rebooted.count();
    outcome.events = driver.relay.events;
    outcome.report = reportContents(driver.reportPath());
    outcome.log = log.dump();
    return outcome;
}

// Writes ecu.ini into the bench's work folder, replacing an earlier one. The file is closed when
// this function returns, so its text is complete before the caller uses the path.
QString writeEcuScenario(cUnitBench& bench, bool hostBus)
{
    const QString path = bench.workFile(QStringLiteral("ecu.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text(kEcuScenario);
    if (hostBus)
        text.replace("host=false", "host=true");
    const QByteArray unit = canUnit().toUtf8();
    // The fixed text ends inside its own [params] section, so the unit's lines continue that
    // section. sizeof counts the closing zero, hence 10 - 1 = 9 characters are skipped to drop the
    // unit's header. This relies on canUnit() containing that header.
    text += unit.mid(unit.indexOf("[params]\n") + int(sizeof "[params]\n" - 1));
    file.write(text);
    return path;
}

// The file states 11bit addressing, so the requested one is set after loading. The bus is not
// hosted by the ECU here.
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
    QVariantMap values = kSecurity;
    values.insert(QStringLiteral("ADAPTERINFO/AdapterStr"), QStringLiteral("PEAKRP32"));
    // Inserted last, so an entry in extra replaces a constant or the adapter of the same key.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    bench.writeSettings(values);
}

} // namespace proctest
