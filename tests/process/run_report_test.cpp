// A report holds only what its own run read: a run that cannot connect,
// after a good pass of the same worker, reports nothing of that unit and
// leaves its report alone; input numbers beyond their type, and input
// paths that are no readable file, are refused before anything reaches the
// unit; refused passes under "/loop_start" wait between them; a test-only
// pass never waits for a Start nobody is asked for; the writer's own
// failures are logged as such.
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace proctest;
using zantor::test::CanBench;
using zantor::test::LogCapture;

bool isRoot()
{
    return geteuid() == 0;
}

// Keys that carry what a unit gave.
const char* const kUnitKeys[] = {
    "ICCID/ICCID",          "TELEMATICS/IMEI",       "TELEMATICS/MTSICCID",  "TELEMATICS/TICCID",
    "TELEMATICS/MQTTID",    "TELEMATICS/TID",        "RESULTS/SerialNumber", "RESULTS/DTCErrors",
    "RESULTS/PassengersCount", "ROLLOVER/AngleStr",  "ROLLOVER/AngleCurrent", "OTHER/quaternion_1_0",
    "OTHER/quaternion_1_1", "OTHER/quaternion_1_2",
};

// The report of a run that could not connect: "Connection error", nothing
// of any unit, every input number at its not-given value.
void expectConnectionErrorOnly(const QString& path)
{
    const QMap<QString, QString> keys = reportKeys(path);
    ASSERT_FALSE(keys.isEmpty()) << path.toStdString();
    const auto value = [&keys](const char* key) { return keys.value(QLatin1String(key)).toStdString(); };
    EXPECT_EQ(value("RESULTS/ResultCode"), "2");
    EXPECT_EQ(value("RESULTS/TestNum"), "1");
    EXPECT_EQ(value("RESULTS/ResultDescription"), "Connection error");
    for (const char* key : kUnitKeys)
        EXPECT_EQ(value(key), "") << key;
    for (const char* key : {"RESULTS/VehicleType", "RESULTS/VehicleFuelType"})
        EXPECT_TRUE(value(key).empty() || value(key) == "0") << key << ": " << value(key);
    EXPECT_EQ(value("RESULTS/VINSaved"), "Not set");
    EXPECT_EQ(value("OTHER/Make3DPos"), "0");
    EXPECT_EQ(value("RESULTS/cmd_param"), "-2");
    EXPECT_EQ(value("RESULTS/AudioProfile"), "255");
    EXPECT_EQ(value("ROLLOVER/Angle"), "-1");
    for (const QString& key : keys.keys())
        EXPECT_FALSE(key.startsWith("VEHICLE/") || key.startsWith("OTHER/user_custom_data")) << key.toStdString();
}

QString makeFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

QString makePipe(const QString& path)
{
    EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

QString makeUnreadable(const QString& path)
{
    cRunDriver::writeInput(path, {{"INPUT/RunType", "READ_PARAMS"}});
    QFile::setPermissions(path, QFileDevice::Permissions());
    return path;
}

struct sRefusedInput {
    const char* name;
    std::function<QString(const cUnitBench&)> path;
    const char* logged; // %1: the path
    bool ordinaryUserOnly;
};

TEST(ConnectionFailure, AfterAGoodUsbPassReportsNothingOfThatUnitAndLeavesItsReportAlone)
{
    const std::vector<sRefusedInput> table = {
        {"NoInputPath", [](const cUnitBench&) { return QString(); }, "Config file not set", false},
        {"InputGone", [](const cUnitBench& b) { return b.workFile("gone.ini"); }, "Config file %1 not exists", false},
        {"InputIsAFolder", [](const cUnitBench& b) { return makeFolder(b.workFile("folder.ini")); },
         "Incorrect config file '%1'", false},
        {"InputIsAPipe", [](const cUnitBench& b) { return makePipe(b.workFile("pipe.ini")); },
         "Incorrect config file '%1'", false},
        {"InputUnreadable", [](const cUnitBench& b) { return makeUnreadable(b.workFile("locked.ini")); },
         "Incorrect config file '%1'", true},
        // Not read at all, so its report path is not read either.
        {"InputTooLarge",
         [](const cUnitBench& b) {
             return writeOversizedInput(b.workFile("large.ini"),
                 {{"INPUT/RunType", "READ_PARAMS"}, {"OUTPUT/OutFilePath", b.workFile("unit.ini")}});
         },
         "Incorrect config file '%1'", false},
    };
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString unitReport = bench.workFile("unit.ini");
    const QString defaultReport = bench.workFile("result.ini");
    for (const sRefusedInput& row : table) {
        SCOPED_TRACE(row.name);
        if (row.ordinaryUserOnly && isRoot())
            continue;
        // A good pass fills every result of the unit.
        ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}, {"OUTPUT/OutFilePath", unitReport}}))
            << log.dump().toStdString();
        ASSERT_EQ(reportValue(unitReport, "ICCID/ICCID").toString(), "89701000000000000022");
        const QMap<QString, QString> good = reportKeys(unitReport);
        QFile::remove(defaultReport);

        const QString input = row.path(bench);
        log.clear();
        driver.clearRecord();
        ASSERT_TRUE(driver.start(input) && driver.waitFinished(30000)) << log.dump().toStdString();
        const QString logged = QString(row.logged).contains("%1") ? QString(row.logged).arg(input) : row.logged;
        EXPECT_TRUE(log.contains(QtCriticalMsg, logged)) << log.dump().toStdString();
        EXPECT_FALSE(log.contains("Report file is not writable")) << log.dump().toStdString();
        EXPECT_EQ(driver.connectOk.count(), 0);
        ASSERT_EQ(driver.finished.count(), 1);
        EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
        // No report path was read: the connection's default, in the working folder.
        EXPECT_EQ(driver.reportPath(), "result.ini");
        expectConnectionErrorOnly(defaultReport);
        // No run type was read: the one an input without it stands for.
        EXPECT_EQ(reportValue(defaultReport, "RESULTS/RunType").toString(), "TEST_AND_CFG");
        EXPECT_EQ(reportKeys(unitReport), good);
    }
}

// On the CAN road the attempt has read the report path: the connection
// error goes there, and holds nothing of the unit of the good pass before.
TEST(ConnectionFailure, AfterAGoodCanPassReportsNothingOfThatUnit)
{
    cUnitBench bench(eRoad::Plain);
    CanBench can(ecuScenario(bench, simecu::eAddressing::Bit11));
    ASSERT_TRUE(can.isValid());
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder(), 0.05);
    const QVariantMap input {{"INPUT/RunType", "READ_PARAMS"}};
    const QString report = bench.workFile("result.ini");
    const auto goodPass = [&] {
        writeCanSettings(bench);
        driver.process().clock().setScale(0.05);
        ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();
        ASSERT_EQ(driver.finished.count(), 1);
        ASSERT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
        ASSERT_EQ(reportValue(report, "RESULTS/SerialNumber").toString(), "123456789012");
        ASSERT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
        log.clear();
    };
    const auto expectConnectionError = [&] {
        ASSERT_EQ(driver.finished.count(), 1);
        EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
        EXPECT_EQ(driver.reportPath(), report);
        expectConnectionErrorOnly(report);
        EXPECT_EQ(reportValue(report, "RESULTS/RunType").toString(), "READ_PARAMS");
    };

    {
        SCOPED_TRACE("AdapterLibraryMissing");
        goodPass();
        writeCanSettings(bench, {{"ADAPTERINFO/AdapterStr", "NOSUCHRP32"}});
        ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();
        EXPECT_TRUE(log.contains(QtCriticalMsg, "RP1210 Api not resolved"));
        EXPECT_EQ(log.count("Connect attempt"), 1);
        expectConnectionError();
    }
    {
        SCOPED_TRACE("EcuGone");
        goodPass();
        can.ecu().stop();
        // Every framing is probed in each of the 25 attempts: at the
        // shortest times.
        driver.process().clock().setScale(0.002);
        ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();
        EXPECT_EQ(log.count("Connect attempt"), 25);
        expectConnectionError();
    }
}

struct sNumber {
    const char* key;
    const char* value;
    const char* description;
};

// Qt's conversions cut a number to the member's type: each of these would
// reach the unit wrapped (2147483648 as -2147483648, 4294967300 as 4,
// 4294967341 as 45, 4294967296 as 0, -4294967298 as -2, "not given"). Only
// the two low bytes of the audio profile reach the unit: 65536 would go out
// as gain 0 and volume 0.
TEST(InputNumbers, BeyondTheirTypeAreRefusedBeforeAnythingIsSent)
{
    const sNumber table[] = {
        {"PassengersCount", "2147483648", "PassengersCount parameter is incorrect"},
        {"PassengersCount", "4294967300", "PassengersCount parameter is incorrect"},
        {"PassengersCount", "-2147483649", "PassengersCount parameter is incorrect"},
        {"OverthrowAngle", "4294967341", "OverthrowAngle parameter is incorrect"},
        {"OverthrowAngle", "99999999999999999999", "OverthrowAngle parameter is incorrect"},
        {"AudioProfile", "65536", "AudioProfile parameter is incorrect"},
        {"AudioProfile", "4294967295", "AudioProfile parameter is incorrect"},
        {"AudioProfile", "4294967296", "AudioProfile parameter is incorrect"},
        {"AudioProfile", "-1", "AudioProfile parameter is incorrect"},
        {"cmd_param", "4294967298", "cmd_param parameter has incorrect value"},
        {"cmd_param", "-4294967298", "cmd_param parameter has incorrect value"},
        {"cmd_param", "99999999999999999999", "cmd_param parameter has incorrect value"},
        {"cmd_param", "2x", "cmd_param parameter set with error"},
    };
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    for (const sNumber& row : table) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}, {QString("INPUT/") + row.key, row.value}}))
            << log.dump().toStdString();
        expectInputRefused(driver, row.description);
        EXPECT_TRUE(bench.cli().requests().isEmpty()) << bench.cli().requests().join(' ').toStdString();
    }
}

// The largest numbers of each type pass; the two values that are never
// judged count as 0 beyond their type, as a text that is no number does.
// The skipped 3D stage still moves the progress to 92.
TEST(InputNumbers, LargestOfTheirTypeReachTheUnitAsWritten)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver,
        {{"INPUT/RunType", "TEST_AND_CFG"},
         {"INPUT/PassengersCount", "2147483647"},
         {"INPUT/OverthrowAngle", "300"},
         {"INPUT/AudioProfile", "65535"},
         {"INPUT/ProfileVersion", "4294967297"},
         {"INPUT/Make3DPositioning", "4294967297"}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool())
        << reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString().toStdString();
    const QMap<QString, QString> store = bench.dumpedParameters();
    EXPECT_EQ(store.value("vehicle.number_of_passengers"), "2147483647");
    // The USB road sends the angle as text, whatever its size.
    EXPECT_EQ(store.value("accelerometer.overthrow.angle"), "300");
    EXPECT_EQ(store.value("audio.gsm.mic.gain"), "255");
    EXPECT_EQ(store.value("audio.gsm.speaker.volume"), "255");
    EXPECT_EQ(reportValue(driver.reportPath(), "ROLLOVER/AngleStr").toString(), "ON, 300 deg.");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/AudioProfile").toString(), "65535");
    EXPECT_EQ(bench.cli().positionCalculations(), 0);
    const QList<int>& progress = driver.relay.progressValues;
    ASSERT_TRUE(progress.contains(86) && progress.contains(92)) << log.dump().toStdString();
    EXPECT_LT(progress.indexOf(86), progress.indexOf(92));
}

struct sCanAngle {
    const char* name;
    QVariant angle; // invalid: no key
    const char* description; // empty: accepted
    const char* angleText;
};

// The CAN road writes the angle as one byte.
TEST(CanAngle, OutsideOneByteIsRefusedBeforeAnythingIsWrittenAndNotGivenStillPasses)
{
    const sCanAngle table[] = {
        {"Above", 300, "OverthrowAngle parameter is incorrect", ""},
        {"JustAbove", 256, "OverthrowAngle parameter is incorrect", ""},
        {"Negative", -5, "OverthrowAngle parameter is incorrect", ""},
        {"Largest", 255, "", "ON, 255 deg."},
        {"NotGiven", -1, "", "Not set"},
        {"Absent", QVariant(), "", "Not set"},
    };
    cUnitBench bench(eRoad::Plain);
    CanBench can(ecuScenario(bench, simecu::eAddressing::Bit11));
    ASSERT_TRUE(can.isValid());
    writeCanSettings(bench, {{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder(), 0.05);
    const simecu::cUdsResponder& ecu = can.ecu().responder();
    for (const sCanAngle& row : table) {
        SCOPED_TRACE(row.name);
        QVariantMap input {{"INPUT/RunType", "TEST_AND_CFG"}};
        if (row.angle.isValid())
            input.insert("INPUT/OverthrowAngle", row.angle);
        const int keysBefore = ecu.requestCount(0x27);
        const int writesBefore = ecu.requestCount(0x2E);
        log.clear();
        ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();
        if (*row.description) {
            expectInputRefused(driver, row.description);
            EXPECT_EQ(ecu.requestCount(0x27), keysBefore);
            EXPECT_EQ(ecu.requestCount(0x2E), writesBefore);
            continue;
        }
        ASSERT_EQ(driver.finished.count(), 1);
        const QString report = driver.reportPath();
        EXPECT_TRUE(driver.finished.at(0).at(0).toBool())
            << reportValue(report, "RESULTS/ResultDescription").toString().toStdString();
        EXPECT_EQ(reportValue(report, "ROLLOVER/AngleStr").toString(), row.angleText);
        if (row.angle.toInt() == 255) {
            EXPECT_EQ(ecu.dataOf(0xFD04), simecu::Bytes {255});
        }
        EXPECT_TRUE(driver.relay.progressValues.contains(92));
    }
}

// Under "/loop_start" an input the pass refuses fails again at once; the
// passes wait between them, and say what they refused.
TEST(LoopStart, RefusedPassesWaitAndNameWhatTheyRefuse)
{
    cUnitBench bench(eRoad::Plain, {"zantor", "/loop_start"});
    ASSERT_TRUE(bench.serveNothing());
    bench.writeSettings();
    LogCapture log;
    // The wait between refused passes: 250 ms.
    cRunDriver driver(bench.arguments(), bench.programFolder(), 0.25);
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/cmd_param", 9}, {"OUTPUT/OutFilePath", bench.workFile("r.ini")}});
    ASSERT_TRUE(driver.start(input));
    ASSERT_TRUE(log.waitFor(" >>> Retry count:", 10000)) << log.dump().toStdString();
    QTest::qWait(500);
    // Without a wait, thousands would have gone by; a slow machine makes fewer.
    EXPECT_LE(log.count(" >>> Retry count:"), 4);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "cmd_param parameter has incorrect value"));

    const QString folder = makeFolder(bench.workFile("folder.ini"));
    driver.process().setInputFile(folder);
    EXPECT_TRUE(log.waitFor(QString("Incorrect config file '%1'").arg(folder), 10000)) << log.dump().toStdString();
    const QString pipe = makePipe(bench.workFile("pipe.ini"));
    driver.process().setInputFile(pipe);
    EXPECT_TRUE(log.waitFor(QString("Incorrect config file '%1'").arg(pipe), 10000)) << log.dump().toStdString();
    const QString large = writeOversizedInput(bench.workFile("large.ini"), {{"INPUT/RunType", "TEST_AND_CFG"}});
    driver.process().setInputFile(large);
    EXPECT_TRUE(log.waitFor(QString("Incorrect config file '%1'").arg(large), 10000)) << log.dump().toStdString();
    EXPECT_FALSE(log.contains("RunType parameter is incorrect"));

    // A stop request ends the wait and the loop.
    driver.process().requestInterruption();
    ASSERT_TRUE(driver.waitFinished(10000)) << log.dump().toStdString();
    EXPECT_EQ(driver.finished.count(), 0);
    EXPECT_EQ(driver.connectOk.count(), 1);
}

// A "TEST_ONLY" pass after a connection that read another run type: the
// operator's window never opens for it, so it starts the unit's test by
// itself; the configuring pass after it waits for the operator again.
TEST(LoopStart, TestOnlyPassStartsItsSoundTestItselfAndTheNextPassWaitsForStart)
{
    cUnitBench bench(eRoad::Plain, {"zantor", "/loop_start"});
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString report = bench.workFile("r.ini");
    const QString refused = cRunDriver::writeInput(bench.workFile("refused.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/cmd_param", 9}, {"OUTPUT/OutFilePath", report}});
    const QString testOnly = cRunDriver::writeInput(bench.workFile("test_only.ini"),
        {{"INPUT/RunType", "TEST_ONLY"}, {"OUTPUT/OutFilePath", report}});
    const QString configure = cRunDriver::writeInput(bench.workFile("configure.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", report}});
    ASSERT_TRUE(driver.start(refused));
    // The connection has read the configuring run type by now.
    ASSERT_TRUE(log.waitFor(" >>> Retry count:", 10000)) << log.dump().toStdString();
    driver.process().setInputFile(testOnly);
    ASSERT_TRUE(driver.waitForEvent("ask TEST_ONLY false", 30000)) << log.dump().toStdString();
    // Nobody presses Start.
    ASSERT_TRUE(driver.waitForEvent("soundTestStarted true", 30000)) << log.dump().toStdString();

    driver.process().setInputFile(configure);
    ASSERT_TRUE(driver.waitForEvent("ask TEST_AND_CFG true", 60000)) << log.dump().toStdString();
    const int started = driver.soundStarted.count();
    QTest::qWait(300);
    EXPECT_EQ(driver.soundStarted.count(), started);
    driver.process().requestInterruption();
    ASSERT_TRUE(driver.waitFinished(30000)) << log.dump().toStdString();
}

struct sWriterFault {
    const char* name;
    std::function<QVariantMap(const cUnitBench&)> output;
    QStringList logged; // critical lines
    bool reportWritten;
    bool ordinaryUserOnly;
};

// The writer's failures: a report it cannot write is named by no path; a
// CSV file it cannot open leaves the report as written.
TEST(ReportWriter, FailuresAreLoggedAndOnlyAWrittenReportIsNamed)
{
    const std::vector<sWriterFault> table = {
        {"FolderIsAFile",
         [](const cUnitBench& b) {
             QFile plain(b.workFile("plain"));
             EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
             return QVariantMap {{"OUTPUT/OutFilePath", b.workFile("plain/result.ini")}};
         },
         {"Report file is not writable (2)", "Report file is not writable (3)"}, false, false},
        {"ReportReadOnly",
         [](const cUnitBench& b) {
             const QString path = b.workFile("locked.ini");
             QFile locked(path);
             EXPECT_TRUE(locked.open(QIODevice::WriteOnly));
             locked.close();
             QFile::setPermissions(path, QFileDevice::ReadOwner);
             return QVariantMap {{"OUTPUT/OutFilePath", path}};
         },
         {"Report file is not writable (1)", "Report file is not writable (3)"}, false, true},
        {"CsvIsAFolder",
         [](const cUnitBench& b) {
             return QVariantMap {{"OUTPUT/OutFilePath", b.workFile("result.ini")},
                                 {"OUTPUT/CSVFilePath", makeFolder(b.workFile("csv"))}};
         },
         {"Failed to open CSV file"}, true, false},
    };
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    for (const sWriterFault& row : table) {
        SCOPED_TRACE(row.name);
        if (row.ordinaryUserOnly && isRoot())
            continue;
        QVariantMap input = row.output(bench);
        input.insert("INPUT/RunType", "READ_PARAMS");
        log.clear();
        ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();
        for (const QString& line : row.logged)
            EXPECT_TRUE(log.contains(QtCriticalMsg, line)) << line.toStdString() << "\n" << log.dump().toStdString();
        ASSERT_EQ(driver.finished.count(), 1);
        const QString outFile = input.value("OUTPUT/OutFilePath").toString();
        EXPECT_EQ(driver.reportPath(), row.reportWritten ? outFile : QString());
        if (row.reportWritten) {
            EXPECT_EQ(reportValue(outFile, "RESULTS/ResultCode").toInt(), 0);
            EXPECT_EQ(reportValue(outFile, "ICCID/ICCID").toString(), "89701000000000000022");
        }
    }
}

} // namespace
