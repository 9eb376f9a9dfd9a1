// Whole passes on the CAN road: cProcess binds our adapter library (beside
// the test program), finds the simulated ECU on the virtual bus on 11-bit,
// 29-bit or J1939, and runs every run type; each report must be the one the
// USB road writes for a unit holding the same data. Also: a silent bus, and
// no security key or constant in any log line under every debug switch.
#include "sim/ecu/ecu_keys.h"
#include "sim/ecu/ecu_scenario.h"
#include "tests/process/can/can_bench.h"
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using zantor::test::CanBench;
using zantor::test::LogCapture;

// The unit of the USB passes (kNewUnit) as an ECU: its parameters by name
// are taken from kNewUnit (writeEcuScenario), its VIN, ICCIDs (ERA in slot 2)
// and IMEI are here as the ECU keeps them (8-byte numbers); no trouble
// codes. The security constants are test values; the tool gets the same
// ones through its settings (kSecurity).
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

// Keys a road writes from what only it reads (the USB unit's current angle
// and SIM service flags) and the time of writing.
const QStringList kRoadOnlyKeys {
    QStringLiteral("RESULTS/DateTime"),
    QStringLiteral("ROLLOVER/AngleCurrent"),
    QStringLiteral("OTHER/flag_gprs_era"),
    QStringLiteral("OTHER/flag_voice_call_era"),
};

// A CAN pass's fixed waits run at this share of the real ones: short enough
// for a quick probe of the framings the ECU does not speak, long enough for
// an answer across the loopback bus.
constexpr double kCanScale = 0.05;

QVariantMap inputFor(const QString& runType)
{
    QVariantMap input {{QStringLiteral("INPUT/RunType"), runType}};
    if (runType != QLatin1String("TEST_AND_CFG"))
        return input;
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

// Every key of a report file, "GROUP/Key" -> text.
QMap<QString, QString> reportContents(const QString& path)
{
    QMap<QString, QString> out;
    if (path.isEmpty() || !QFile::exists(path))
        return out;
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("Windows-1251");
    for (const QString& key : ini.allKeys())
        out.insert(key, ini.value(key).toString());
    for (const QString& key : kRoadOnlyKeys)
        out.remove(key);
    return out;
}

struct sPassOutcome {
    bool closed = false;
    int finishedCount = 0;
    bool finishedOk = false;
    int rebootedCount = 0;
    QMap<QString, QString> report;
    QString log;
};

// One run of `runType` on the bench with its settings written; the operator
// answers the configuring pass's sound test with "good" (unless the pass is
// to fail before it).
sPassOutcome runPass(cUnitBench& bench, const QString& runType, double scale, bool soundTest = true)
{
    sPassOutcome outcome;
    EXPECT_TRUE(proctest::writeCmdParamXml(bench));
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder(), scale);
    QVariantMap input = inputFor(runType);
    input.insert(QStringLiteral("OUTPUT/OutFilePath"), bench.workFile(QStringLiteral("result.ini")));
    const QString path = cRunDriver::writeInput(bench.workFile(QStringLiteral("input.ini")), input);
    if (!driver.start(path))
        return outcome;
    if (soundTest && runType == QLatin1String("TEST_AND_CFG") && !proctest::playOperator(driver, true)) {
        outcome.log = log.dump();
        return outcome;
    }
    outcome.closed = driver.waitFinished();
    // rebootFinished follows the close of the run's progress 100.
    if (runType == QLatin1String("REBOOT"))
        driver.waitForEvent(QStringLiteral("rebootFinished"), 10000);
    outcome.finishedCount = driver.finished.count();
    outcome.finishedOk = outcome.finishedCount == 1 && driver.finished.at(0).at(0).toBool();
    outcome.rebootedCount = driver.rebooted.count();
    outcome.report = reportContents(driver.reportPath());
    outcome.log = log.dump();
    return outcome;
}

// The USB road's outcome of a run type against the same unit data, made
// once per run type.
const sPassOutcome& usbOutcome(const QString& runType)
{
    static std::map<QString, sPassOutcome> outcomes;
    auto it = outcomes.find(runType);
    if (it != outcomes.end())
        return it->second;
    cUnitBench bench(eRoad::Plain);
    EXPECT_TRUE(bench.serve(proctest::kNewUnit));
    bench.writeSettings();
    return outcomes[runType] = runPass(bench, runType, 0.002);
}

// The ECU's scenario file: kEcuScenario with kNewUnit's parameters by name.
QString writeEcuScenario(cUnitBench& bench, bool hostBus)
{
    const QString path = bench.workFile(QStringLiteral("ecu.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text(kEcuScenario);
    if (hostBus)
        text.replace("host=false", "host=true");
    const QByteArray unit = proctest::kNewUnit.toUtf8();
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

void writeCanSettings(const cUnitBench& bench, const QVariantMap& extra = {})
{
    QVariantMap values = kSecurity;
    values.insert(QStringLiteral("ADAPTERINFO/AdapterStr"), QStringLiteral("PEAKRP32"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    bench.writeSettings(values);
}

struct sRow {
    simecu::eAddressing addressing;
    const char* runType;
};

std::string rowText(const sRow& row)
{
    const char* road = row.addressing == simecu::eAddressing::Bit11 ? "Bit11"
        : row.addressing == simecu::eAddressing::Bit29              ? "Bit29"
                                                                    : "J1939";
    std::string type = row.runType;
    type.erase(std::remove(type.begin(), type.end(), '_'), type.end());
    return std::string(road) + "_" + type;
}

std::string rowName(const ::testing::TestParamInfo<sRow>& info)
{
    return rowText(info.param);
}

void PrintTo(const sRow& row, std::ostream* out)
{
    *out << rowText(row);
}

class CanPass : public ::testing::TestWithParam<sRow> {};

TEST_P(CanPass, ReportEqualsTheUsbRoadsForTheSameUnit)
{
    const QString runType = QString::fromLatin1(GetParam().runType);
    const sPassOutcome& usb = usbOutcome(runType);
    ASSERT_TRUE(usb.closed) << usb.log.toStdString();

    cUnitBench bench(eRoad::Plain);
    CanBench can(ecuScenario(bench, GetParam().addressing));
    ASSERT_TRUE(can.isValid());
    writeCanSettings(bench);
    const sPassOutcome outcome = runPass(bench, runType, kCanScale);
    ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();

    const bool reboot = runType == QLatin1String("REBOOT");
    // A good reboot pass writes no report and sends no processFinished.
    EXPECT_EQ(outcome.finishedCount, reboot ? 0 : 1) << outcome.log.toStdString();
    EXPECT_EQ(outcome.rebootedCount, reboot ? 1 : 0);
    EXPECT_EQ(usb.finishedCount, outcome.finishedCount);
    if (!reboot) {
        EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
        EXPECT_TRUE(usb.finishedOk);
        EXPECT_EQ(outcome.report, usb.report);
    }
    // What the scenario implies, named once more beside the comparison.
    const simecu::cUdsResponder& ecu = can.ecu().responder();
    if (runType == QLatin1String("TEST_AND_CFG")) {
        EXPECT_EQ(outcome.report.value("RESULTS/VINSaved"), "XTA21099000000001");
        EXPECT_EQ(outcome.report.value("ICCID/ICCID"), "89701000000000000022");
        EXPECT_EQ(outcome.report.value("TELEMATICS/MTSICCID"), "89701000000000000011");
        EXPECT_EQ(outcome.report.value("TELEMATICS/IMEI"), "861234567890127");
        EXPECT_EQ(outcome.report.value("ROLLOVER/AngleStr"), "ON, 45 deg.");
        const std::map<std::string, std::string> params = ecu.params();
        const std::map<std::string, std::string> written {
            {"audio.gsm.mic.gain", "5"},
            {"audio.gsm.speaker.volume", "10"},
            {"vehicle.number_of_passengers", "4"},
            {"gsm.apn", "internet"},
            {"ndtp_1.tracker.nd_send.enable", "1"},
            {"ndtp_1.tracker.connect.by_tm_h", "24"},
        };
        for (const auto& entry : written)
            EXPECT_EQ(params.count(entry.first) ? params.at(entry.first) : "", entry.second) << entry.first;
        EXPECT_EQ(ecu.dataOf(0xFD01), simecu::Bytes {0x01});
        EXPECT_EQ(ecu.dataOf(0xFD02), simecu::Bytes {0x06});
        EXPECT_EQ(ecu.dataOf(0xFD04), simecu::Bytes {45});
        const QByteArray vin("XTA21099000000001");
        EXPECT_EQ(ecu.dataOf(0xF190), simecu::Bytes(vin.begin(), vin.end()));
    } else if (!reboot) {
        EXPECT_EQ(outcome.report.value("RESULTS/VINSaved"), "XTA21099000000777");
        EXPECT_EQ(outcome.report.value("ROLLOVER/AngleStr"), "ON, 60 deg.");
        EXPECT_EQ(outcome.report.value("RESULTS/cmd_param"), "2");
    }
    EXPECT_EQ(ecu.requestCount(0x11), reboot || runType == QLatin1String("TEST_AND_CFG") ? 1 : 0);
    EXPECT_EQ(ecu.requestCount(0x2E) > 0, runType == QLatin1String("TEST_AND_CFG"));
}

INSTANTIATE_TEST_SUITE_P(
    RoadByRunType, CanPass,
    ::testing::Values(sRow {simecu::eAddressing::Bit11, "TEST_AND_CFG"}, sRow {simecu::eAddressing::Bit11, "TEST_ONLY"},
                      sRow {simecu::eAddressing::Bit11, "READ_PARAMS"}, sRow {simecu::eAddressing::Bit11, "REBOOT"},
                      sRow {simecu::eAddressing::Bit29, "TEST_AND_CFG"}, sRow {simecu::eAddressing::Bit29, "TEST_ONLY"},
                      sRow {simecu::eAddressing::Bit29, "READ_PARAMS"}, sRow {simecu::eAddressing::Bit29, "REBOOT"},
                      sRow {simecu::eAddressing::J1939, "TEST_AND_CFG"}, sRow {simecu::eAddressing::J1939, "TEST_ONLY"},
                      sRow {simecu::eAddressing::J1939, "READ_PARAMS"}, sRow {simecu::eAddressing::J1939, "REBOOT"}),
    rowName);

// unitsim plays the same ECU as a program of its own, hosting the bus; the
// run reaches it through the port it prints.
TEST(CanPassUnitsim, UnitsimOnTheBusAnswersAReadPass)
{
    const sPassOutcome& usb = usbOutcome(QStringLiteral("READ_PARAMS"));
    cUnitBench bench(eRoad::Plain);
    QProcess unit;
    unit.start(zantor::test::binDir() + QStringLiteral("/unitsim"), {QStringLiteral("--can"), writeEcuScenario(bench, true)});
    ASSERT_TRUE(unit.waitForStarted(10000));
    ASSERT_TRUE(zantor::test::waitUntil([&] { return unit.canReadLine() || unit.state() != QProcess::Running; }, 20000));
    const QByteArray line = unit.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("CANBUS PORT ")) << line.constData();
    const bool hadPort = qEnvironmentVariableIsSet("ZANTOR_CANBUS_PORT");
    const QByteArray oldPort = qgetenv("ZANTOR_CANBUS_PORT");
    qputenv("ZANTOR_CANBUS_PORT", line.mid(12));
    writeCanSettings(bench);
    const sPassOutcome outcome = runPass(bench, QStringLiteral("READ_PARAMS"), kCanScale);
    if (hadPort)
        qputenv("ZANTOR_CANBUS_PORT", oldPort);
    else
        qunsetenv("ZANTOR_CANBUS_PORT");
    unit.terminate();
    EXPECT_TRUE(unit.waitForFinished(10000));
    EXPECT_EQ(unit.exitCode(), 0);
    ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
    EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
    EXPECT_EQ(outcome.report, usb.report);
}

struct sCanFault {
    const char* name;
    const char* runType;
    std::function<void(simecu::sScenario&)> unit;
    QVariantMap settings;
    int code;
    int step;
    const char* description;
};

// A unit or tool setting that fails its step on the CAN road: the report
// names the step, the code and the CAN branch's own text.
TEST(CanPassFailures, EachFailsItsStepWithItsText)
{
    const std::vector<sCanFault> table = {
        {"StartFailed", "READ_PARAMS", [](simecu::sScenario& s) { s.data[0x5501] = {'F', 'A', 'I', 'L', 'E', 'D'}; },
         {}, 3, 1, "Device failed to start"},
        {"NeverStarted", "READ_PARAMS",
         [](simecu::sScenario& s) { s.data[0x5501] = {'S', 'T', 'A', 'R', 'T', 'I', 'N', 'G'}; }, {}, 3, 1,
         "Device was not started"},
        {"UnknownKeyMode", "READ_PARAMS",
         [](simecu::sScenario& s) { s.params["vehicle_bus_1.uds.security_access.mode"] = "7"; }, {}, 6, 2,
         "Unknown security access alg type"},
        {"CurrentTroubleCode", "READ_PARAMS", [](simecu::sScenario& s) { s.dtcRecords = {0x9A, 0x61, 0x00, 0x09}; }, {},
         5, 4, "DTC errors: mic_failure"},
        {"WrongKeyConstant", "TEST_AND_CFG", [](simecu::sScenario&) {},
         {{QStringLiteral("SECURITY/Mode1Mask"), QStringLiteral("0000")}}, 3, 2, "Failed to send key, command failed"},
        {"MissingKeyConstant", "TEST_AND_CFG", [](simecu::sScenario&) {},
         {{QStringLiteral("SECURITY/Mode1StartValue"), QString()}}, 3, 2,
         "Security access constants for mode 1 are not set"},
        {"EraSimNotReady", "READ_PARAMS", [](simecu::sScenario& s) { s.data[0xFD03] = simecu::Bytes(8, 0); }, {}, 6, 5,
         "Failed to request ICCID, timeout"},
    };
    for (const sCanFault& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain);
        simecu::sScenario scenario = ecuScenario(bench, simecu::eAddressing::Bit11);
        row.unit(scenario);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        writeCanSettings(bench, row.settings);
        const sPassOutcome outcome = runPass(bench, QString::fromLatin1(row.runType), 0.01, false);
        ASSERT_TRUE(outcome.closed);
        EXPECT_EQ(outcome.finishedCount, 1);
        EXPECT_FALSE(outcome.finishedOk);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultCode").toInt(), row.code);
        EXPECT_EQ(outcome.report.value("RESULTS/TestNum").toInt(), row.step);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription"), row.description);
        EXPECT_TRUE(outcome.log.contains(row.description));
    }
}

TEST(CanPassFailures, SilentBusEndsInConnectionErrorAfterEveryAttempt)
{
    cUnitBench bench(eRoad::Plain);
    simecu::sScenario scenario = ecuScenario(bench, simecu::eAddressing::Bit11);
    scenario.silent = true;
    CanBench can(scenario);
    ASSERT_TRUE(can.isValid());
    writeCanSettings(bench);
    const sPassOutcome outcome = runPass(bench, QStringLiteral("READ_PARAMS"), 0.002);
    ASSERT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.finishedCount, 1);
    EXPECT_FALSE(outcome.finishedOk);
    EXPECT_EQ(outcome.report.value("RESULTS/ResultCode"), "2");
    EXPECT_EQ(outcome.report.value("RESULTS/TestNum"), "1");
    EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription"), "Connection error");
    EXPECT_EQ(outcome.log.count(QStringLiteral("Try old protocol (J1939)...")), 25);
}

const QStringList kEveryDebugSwitch {
    QStringLiteral("zantor"),           QStringLiteral("/portwrap_debug"),   QStringLiteral("/port_io_stat"),
    QStringLiteral("/port_debug_io_data"), QStringLiteral("/debugmuxmain"), QStringLiteral("/debugmuxdetail"),
    QStringLiteral("/handle_lock_debug"), QStringLiteral("/portscanlog"),    QStringLiteral("/get_stored_dtc_errors"),
    QStringLiteral("/nocheckiccid"),
};

// Under every debug switch of the program, a configuring pass in each key mode
// logs neither a computed key nor a constant of Settings/SECURITY.
TEST(CanPassSecrets, NoKeyOrConstantInAnyLogLine)
{
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        cUnitBench bench(eRoad::Plain, kEveryDebugSwitch);
        simecu::sScenario scenario = ecuScenario(bench, simecu::eAddressing::Bit11);
        scenario.mode = mode;
        scenario.params["vehicle_bus_1.uds.security_access.mode"] = std::to_string(mode);
        // Seeds fixed so the keys they give are known to the test.
        const simecu::Bytes seeds[] = {{0xB7, 0xE2}, {0x12, 0x34, 0x56, 0x79}, simecu::Bytes(16, 0x5A)};
        scenario.seed = seeds[mode - 1];
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        writeCanSettings(bench, {{QStringLiteral("ZANTOR/UseRawDTCErrors"), 1}});
        const sPassOutcome outcome = runPass(bench, QStringLiteral("TEST_AND_CFG"), kCanScale);
        ASSERT_TRUE(outcome.closed);
        EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
        ASSERT_GT(can.ecu().responder().keyRequestCount(), 0);

        const simecu::Bytes key = simecu::expectedKey(mode, scenario.seed, scenario.constants);
        const QString keyText = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size()))
                                                        .toHex(' ')
                                                        .toUpper());
        const QString log = outcome.log.toUpper();
        EXPECT_FALSE(log.contains(keyText)) << keyText.toStdString();
        EXPECT_FALSE(log.contains(QString(keyText).remove(QLatin1Char(' '))));
        for (auto it = kSecurity.begin(); it != kSecurity.end(); ++it) {
            const QString constant = it.value().toString();
            if (constant.size() >= 4) {
                EXPECT_FALSE(log.contains(constant)) << it.key().toStdString();
            }
        }
        // The key frame is in the log, masked.
        EXPECT_TRUE(log.contains(QStringLiteral("27 04 **"))) << "no masked key frame";
    }
}

} // namespace
