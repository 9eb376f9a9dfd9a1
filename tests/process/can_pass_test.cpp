// Whole passes on the CAN road: cProcess binds our adapter library (beside
// the test program), finds the simulated ECU on the virtual bus on 11-bit,
// 29-bit or J1939, and runs every run type; each report must be the one the
// USB road writes for a unit holding the same data. Also: each step's
// failure with its text (the writes and the reset refused by the unit
// among them), a silent bus, and no security key or constant in any log
// line under every debug switch.
#include "sim/ecu/ecu_keys.h"
#include "sim/ecu/ecu_scenario.h"
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"
#include "tests/support/process_helpers.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using proctest::cUnitBench;
using proctest::ecuScenario;
using proctest::eRoad;
using proctest::kCanScale;
using proctest::kSecurity;
using proctest::runPass;
using proctest::sPassOutcome;
using proctest::writeCanSettings;
using proctest::writeEcuScenario;
using zantor::test::CanBench;

// The USB road's outcome of a run type against the same unit data, made
// once per run type.
const sPassOutcome& usbOutcome(const QString& runType)
{
    static std::map<QString, sPassOutcome> outcomes;
    auto it = outcomes.find(runType);
    if (it != outcomes.end())
        return it->second;
    cUnitBench bench(eRoad::Plain);
    EXPECT_TRUE(bench.serve(proctest::canUnit()));
    bench.writeSettings();
    return outcomes[runType] = runPass(bench, runType, 0.002);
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
        EXPECT_EQ(outcome.report.value("TELEMATICS/IMEI"), proctest::kCanUnitImei);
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
    // The pass fails after the operator's sound test, who answers it.
    bool pastSoundTest = false;
    // The program's switches after its name.
    QStringList arguments = {};
};

// The first `times` writes of `identifier` answered 7F 2E `code`.
std::function<void(simecu::sScenario&)> refuseWrite(uint16_t identifier, int code, int times = -1)
{
    return [=](simecu::sScenario& s) { s.refusals.push_back({0x2E, identifier, code, times}); };
}

// The unit's trouble codes of both kinds, one of each that counts either
// way, an unknown code and a short rest that is no record.
const simecu::Bytes kBothKindsOfCodes {0x9A, 0x60, 0x00, 0x08, 0x9A, 0x61, 0x00, 0x09, 0x9A, 0x62, 0x00, 0x02,
    0x9A, 0x69, 0x00, 0x08, 0x9A, 0x63, 0x00};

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
        {"CurrentCodesAsked", "READ_PARAMS", [](simecu::sScenario& s) { s.dtcRecords = kBothKindsOfCodes; }, {}, 5, 4,
         "DTC errors: mic_failure, speakers_failure"},
        {"StoredCodesAsked", "READ_PARAMS", [](simecu::sScenario& s) { s.dtcRecords = kBothKindsOfCodes; }, {}, 5, 4,
         "DTC errors: mic_connection_failure, speakers_failure", false, {QStringLiteral("/get_stored_dtc_errors")}},
        {"TrackerProtocolUnread", "READ_PARAMS", [](simecu::sScenario& s) { s.params.erase("ndtp_2.protocol_type"); },
         {}, 6, 8, "Failed to calculate cmd_param st.1"},
        {"FirstTrackerSettingUnread", "READ_PARAMS",
         [](simecu::sScenario& s) { s.params.erase("ndtp_1.tracker.connect.by_tm_h"); }, {}, 6, 8,
         "Failed to calculate cmd_param st.3"},
        {"SecondTrackerSettingUnread", "READ_PARAMS",
         [](simecu::sScenario& s) { s.params["ndtp_2.protocol_type"] = "NDTP"; }, {}, 6, 8,
         "Failed to calculate cmd_param st.5"},
        {"WrongKeyConstant", "TEST_AND_CFG", [](simecu::sScenario&) {},
         {{QStringLiteral("SECURITY/Mode1Mask"), QStringLiteral("0000")}}, 3, 2, "Failed to send key, command failed"},
        {"MissingKeyConstant", "TEST_AND_CFG", [](simecu::sScenario&) {},
         {{QStringLiteral("SECURITY/Mode1StartValue"), QString()}}, 3, 2,
         "Security access constants for mode 1 are not set"},
        {"EraSimNotReady", "READ_PARAMS", [](simecu::sScenario& s) { s.data[0xFD03] = simecu::Bytes(8, 0); }, {}, 6, 5,
         "Failed to request ICCID, timeout"},
        // The one-byte writes by identifier, refused.
        {"AngleWriteRefused", "TEST_AND_CFG", refuseWrite(0xFD04, 0x31), {}, 6, 6,
         "Failed to write overthrow angle, command failed"},
        {"VehicleTypeWriteRefused", "TEST_AND_CFG", refuseWrite(0xFD01, 0x22), {}, 6, 6,
         "Failed to write vehicle type, command failed", true},
        {"FuelTypeWriteRefused", "TEST_AND_CFG", refuseWrite(0xFD02, 0x7F), {}, 6, 7,
         "Failed to write vehicle fuel type, command failed", true},
        // The VIN write: a refusal other than "not in this session" ends it;
        // that one is met with a new security access, nine times at most.
        {"VinWriteRefused", "TEST_AND_CFG", refuseWrite(0xF190, 0x31), {}, 6, 8, "Failed to write VIN", true},
        {"VinWriteNotInSessionNineTimes", "TEST_AND_CFG", refuseWrite(0xF190, 0x7F, 9), {}, 6, 8,
         "Write VIN failed, attempt count exceeded", true},
        {"VinAcknowledgedButNotKept", "TEST_AND_CFG", [](simecu::sScenario& s) { s.writesNotKept = {0xF190}; }, {}, 6,
         8, "VIN written to device and VIN read from device are different", true},
    };
    for (const sCanFault& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain, QStringList {QStringLiteral("zantor")} + row.arguments);
        simecu::sScenario scenario = ecuScenario(bench, simecu::eAddressing::Bit11);
        row.unit(scenario);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        writeCanSettings(bench, row.settings);
        const sPassOutcome outcome = runPass(bench, QString::fromLatin1(row.runType), 0.01, row.pastSoundTest);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_EQ(outcome.finishedCount, 1);
        EXPECT_FALSE(outcome.finishedOk);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultCode").toInt(), row.code);
        EXPECT_EQ(outcome.report.value("RESULTS/TestNum").toInt(), row.step);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription"), row.description);
        EXPECT_TRUE(outcome.log.contains(row.description));
        // A configuring pass that failed reports no VIN as saved.
        if (QLatin1String(row.runType) == QLatin1String("TEST_AND_CFG")) {
            EXPECT_EQ(outcome.report.value("RESULTS/VINSaved"), "Not set");
        }
    }
}

// A unit that answers the VIN write eight times with "not in this session"
// gets a new security access each time and takes the ninth write.
TEST(CanPassVin, WriteRefusedEightTimesForTheSessionPassesAfterEightNewAccesses)
{
    int keysOfAPlainPass = 0;
    for (const int refusals : {0, 8}) {
        SCOPED_TRACE(refusals);
        cUnitBench bench(eRoad::Plain);
        simecu::sScenario scenario = ecuScenario(bench, simecu::eAddressing::Bit11);
        if (refusals > 0)
            refuseWrite(0xF190, 0x7F, refusals)(scenario);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        writeCanSettings(bench);
        const sPassOutcome outcome = runPass(bench, QStringLiteral("TEST_AND_CFG"), 0.01);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
        EXPECT_EQ(outcome.report.value("RESULTS/VINSaved"), "XTA21099000000001");
        const int keys = can.ecu().responder().keyRequestCount();
        if (refusals == 0)
            keysOfAPlainPass = keys;
        else
            EXPECT_EQ(keys, keysOfAPlainPass + refusals);
    }
}

struct sRebootFault {
    const char* name;
    const char* refusal; // the ECU's answer to the reset, as a scenario writes it
    const char* description;
};

// A reset the unit refuses or leaves unanswered fails step 9 with code 3: a
// reboot pass then writes its report and sends processFinished false, and
// rebootFinished true after the close of the run; a configuring pass that
// reboots at its end fails the same way and sends no rebootFinished.
TEST(CanPassReboot, FailedResetIsReportedAndTheRunStillCloses)
{
    const sRebootFault faults[] = {
        {"Refused", "11=22", "Failed to reboot"},
        {"Unreadable", "11=garbled", "Failed to reboot (cmd exec error)"},
    };
    for (const sRebootFault& fault : faults) {
        for (const char* runType : {"REBOOT", "TEST_AND_CFG"}) {
            SCOPED_TRACE(std::string(fault.name) + " " + runType);
            const bool reboot = QLatin1String(runType) == QLatin1String("REBOOT");
            cUnitBench bench(eRoad::Plain);
            const QString path = writeEcuScenario(bench, false);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(QByteArray("[refuse]\n") + fault.refusal + "\n");
            file.close();
            bool ok = false;
            std::string error;
            const simecu::sScenario scenario = simecu::loadScenario(path.toStdString(), &ok, &error);
            ASSERT_TRUE(ok) << error;
            CanBench can(scenario);
            ASSERT_TRUE(can.isValid());
            writeCanSettings(bench);
            const sPassOutcome outcome = runPass(bench, QString::fromLatin1(runType), 0.01);
            ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
            EXPECT_EQ(outcome.finishedCount, 1);
            EXPECT_FALSE(outcome.finishedOk);
            EXPECT_EQ(outcome.report.value("RESULTS/ResultCode"), "3");
            EXPECT_EQ(outcome.report.value("RESULTS/TestNum"), "9");
            EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription"), fault.description);
            EXPECT_FALSE(outcome.log.contains(QStringLiteral("Reboot ok")));
            EXPECT_GE(can.ecu().responder().requestCount(0x11), 1);
            const int finished = int(outcome.events.indexOf(QRegularExpression(QStringLiteral("processFinished false .+"))));
            const int closed = int(outcome.events.indexOf(QStringLiteral("progress 100")));
            const int rebooted = int(outcome.events.indexOf(QStringLiteral("rebootFinished true")));
            EXPECT_GE(finished, 0);
            EXPECT_GT(closed, finished);
            if (reboot) {
                EXPECT_GT(rebooted, closed);
                EXPECT_EQ(outcome.rebootedCount, 1);
            } else {
                EXPECT_EQ(outcome.rebootedCount, 0);
            }
        }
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
