// USB passes that must fail, or must leave a value out of the report: the
// start wait, the factory number, the SIM query, an IMEI damaged on the
// link, and a reset the unit refuses. Each against the simulated unit
// through the real plug-in host and gnssflash.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <algorithm>
#include <functional>

namespace {

using namespace proctest;
using Reset = sim::cUnitCli::eResetAnswer;
using zantor::test::waitUntil;

// A unit's scenario without the lines that begin with `prefix`.
QString without(const QString& scenario, const QString& prefix)
{
    QStringList lines = scenario.split(QLatin1Char('\n'));
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }),
                lines.end());
    return lines.join(QLatin1Char('\n'));
}

QString newUnitWithout(const QString& prefix)
{
    return without(kNewUnit, prefix);
}

QString oldUnitWithout(const QString& prefix)
{
    return without(kOldUnit, prefix);
}

// Where the first event that begins with `prefix` stands; -1 when none.
int eventIndex(const cRunDriver& driver, const QString& prefix)
{
    const QStringList& events = driver.relay.events;
    for (int i = 0; i < events.size(); ++i) {
        if (events.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

// The plug-in's own retry count: one try per command, so a command the
// unit never finishes answering costs one time-out, not five.
void oneCliTry()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    settings.setValue(QStringLiteral("Plugins/Flash/gnssflash/Cli retries in test mode"), 1);
    settings.sync();
}

struct sUsbFault {
    const char* name;
    QString scenario;
    std::function<void(sim::cUnitCli&)> unit; // on top of the scenario
    const char* runType;
    int code;
    int step;
    const char* description;
    bool answerRefused; // the unit answered, with a text that is no factory number
};

// Keys of the unit's identity and SIM cards that a pass failing at or
// before identification must leave empty.
const char* const kIdentityKeys[] = {"RESULTS/SerialNumber", "TELEMATICS/MQTTID", "TELEMATICS/TID", "ICCID/ICCID",
                                     "TELEMATICS/IMEI"};

// A failing step of the start wait or the identification: the report names
// the step, the code and the text, and carries no number the unit did not
// give as its own.
TEST(UsbIdentificationFailures, EachFailsItsStepAndReportsNoIdentity)
{
    const QString factoryNumberRequest = QStringLiteral("PARAMETER GET device.factory_number");
    const auto rawFactoryNumber = [factoryNumberRequest](const QByteArray& body) {
        return [factoryNumberRequest, body](sim::cUnitCli& unit) { unit.setRawAnswer(factoryNumberRequest, body); };
    };
    const std::vector<sUsbFault> table = {
        {"StartFailed", kNewUnit + "[unit]\nrun_states=STARTING,FAILED\n", nullptr, "READ_PARAMS", 3, 1,
         "Device failed to start", false},
        {"FactoryNumberNotFound", newUnitWithout("device.factory_number="), nullptr, "READ_PARAMS", 6, 2,
         "Failed to get factory number", false},
        {"OldFactoryNumberNotFound", oldUnitWithout("factory_number="), nullptr, "TEST_AND_CFG", 6, 2,
         "Failed to get factory number", false},
        {"FactoryNumberEmpty", newUnitWithout("device.factory_number=") + "\n[params]\ndevice.factory_number=\n",
         nullptr, "TEST_AND_CFG", 6, 2, "Failed to get factory number", true},
        // The read itself refuses an answer of two lines.
        {"ConsoleLineBeforeTheNumber", kNewUnit, rawFactoryNumber("[GNSS] fix lost\r\n123456789012\r\nNVR: OK."),
         "TEST_AND_CFG", 6, 2, "Failed to get factory number", false},
        {"FactoryNumberWithBlank", kNewUnit, rawFactoryNumber("123456 789012\r\nNVR: OK."), "READ_PARAMS", 6, 2,
         "Failed to get factory number", true},
        {"FactoryNumberWithControlCharacter", kNewUnit, rawFactoryNumber("12345678901\x07\r\nNVR: OK."), "TEST_ONLY",
         6, 2, "Failed to get factory number", true},
        {"OldFactoryNumberInBrackets", oldUnitWithout("factory_number=") + "\n[params]\nfactory_number=[123456789000]\n",
         nullptr, "READ_PARAMS", 6, 2, "Failed to get factory number", true},
    };
    for (const sUsbFault& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain);
        ASSERT_TRUE(bench.serve(row.scenario));
        if (row.unit)
            row.unit(bench.cli());
        bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
        zantor::test::LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", row.runType}})) << log.dump().toStdString();
        ASSERT_EQ(driver.finished.count(), 1);
        EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
        const QString report = driver.reportPath();
        EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), row.code);
        EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), row.step);
        EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), row.description);
        EXPECT_TRUE(log.contains(QtCriticalMsg, row.description));
        EXPECT_EQ(log.contains(QtWarningMsg, "Incorrect factory number:"), row.answerRefused);
        for (const char* key : kIdentityKeys)
            EXPECT_EQ(reportValue(report, key).toString(), "") << key;
        EXPECT_EQ(driver.factoryNumber.count(), 0);
        EXPECT_FALSE(bench.cli().requests().join('|').contains("PARAMETER SET"));
        EXPECT_EQ(bench.cli().saveCount(), 0);
    }
}

// A factory number of letters and digits of another length reaches the
// report; only the user number derived from 12 characters stays empty.
TEST(UsbIdentification, FactoryNumberOfAnotherLengthIsReportedWithoutUserNumber)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(newUnitWithout("device.factory_number=") + "\n[params]\ndevice.factory_number=AB123\n"));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/SerialNumber").toString(), "AB123");
    EXPECT_EQ(reportValue(report, "TELEMATICS/MQTTID").toString(), "AB123");
    EXPECT_EQ(reportValue(report, "TELEMATICS/TID").toString(), "");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Wrong factory number size. Should be 12, got 5"));
    ASSERT_EQ(driver.factoryNumber.count(), 1);
    EXPECT_EQ(driver.factoryNumber.at(0).at(0).toString(), "AB123");
}

// The board read asks the unit's CLI version itself rather than taking the
// one the binding read: two version queries per pass.
TEST(UsbIdentification, BoardReadAsksTheCliVersionAgain)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    EXPECT_EQ(log.count("[getCliVersion] version: 2 , isNewFirmware: 1"), 2);
    EXPECT_TRUE(log.contains(QtDebugMsg, "BOARD TYPE_AND_VERSION GET = 'ERA-GLONASS UNIT v2.1"));
    // The version query is the plug-in's own: the unit is asked once.
    EXPECT_EQ(bench.cli().requests().count("HELP"), 1);
}

// A SIM query the plug-in cannot read fails the pass on every run type
// that reads the SIM cards; an emergency-call SIM that never shows fails
// the configuring pass at its end, unless "/nocheckiccid" is given.
TEST(UsbSimFailures, QueryFailureAndEmptyEmergencyCallSim)
{
    struct sRow {
        const char* name;
        QString gsm; // the scenario's [gsm] lines on top of kNewUnit
        QStringList arguments;
        const char* runType;
        bool ok;
        const char* description; // of the failure, or the warning of a pass that goes on
        const char* iccid;       // the report's
        const char* imei;
    };
    const char* const era = "89701000000000000022";
    const char* const imei = "861234567890127";
    const std::vector<sRow> table = {
        {"NoSecondSlotConfiguring", "slot2_present=0", {"zantor"}, "TEST_AND_CFG", false, "Failed to request ICCID", "",
         ""},
        {"NoSecondSlotReading", "slot2_present=0", {"zantor"}, "READ_PARAMS", false, "Failed to request ICCID", "", ""},
        {"NoSecondSlotTesting", "slot2_present=0", {"zantor"}, "TEST_ONLY", false, "Failed to request ICCID", "", ""},
        {"EraSimEmpty", "iccid_slot2=", {"zantor"}, "TEST_AND_CFG", false, "Failed to request ICCID, empty result", "",
         imei},
        {"EraSimEmptyNotChecked", "iccid_slot2=", {"zantor", "/nocheckiccid"}, "TEST_AND_CFG", true,
         "Failed to request ICCID, empty result", "", imei},
        {"TelematicsSimEmpty", "iccid_slot1=", {"zantor"}, "TEST_AND_CFG", true,
         "Failed to request ICCID_TLM, empty result", era, imei},
    };
    for (const sRow& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain, row.arguments);
        ASSERT_TRUE(bench.serve(kNewUnit + "[gsm]\n" + row.gsm + "\n"));
        bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
        zantor::test::LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", row.runType}})) << log.dump().toStdString();
        ASSERT_EQ(driver.finished.count(), 1);
        EXPECT_EQ(driver.finished.at(0).at(0).toBool(), row.ok) << log.dump().toStdString();
        const QString report = driver.reportPath();
        if (row.ok) {
            EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
            EXPECT_TRUE(log.contains(QtWarningMsg, row.description));
            EXPECT_FALSE(log.contains(QtCriticalMsg, row.description));
        } else {
            EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 6);
            EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 5);
            EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), row.description);
            EXPECT_TRUE(log.contains(QtCriticalMsg, row.description));
        }
        EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), row.iccid);
        EXPECT_EQ(reportValue(report, "TELEMATICS/IMEI").toString(), row.imei);
    }
}

// An IMEI that fails its check digit was damaged on the way, and one of
// zeros is a module's whose IMEI was never written: every run type that
// reads the SIM cards reports none (with a warning) and goes on.
TEST(UsbImei, DamagedImeiNeverReachesTheReport)
{
    struct sRow {
        const char* runType;
        const char* imei;
        const char* reported;
    };
    const sRow table[] = {
        {"TEST_AND_CFG", "861234567890123", ""},
        {"READ_PARAMS", "861234567890123", ""},
        {"TEST_ONLY", "861234567890123", ""},
        {"READ_PARAMS", "861234567890137", ""},  // one digit flipped
        {"READ_PARAMS", "86123456789O127", ""},  // a letter for a digit
        {"TEST_AND_CFG", "000000000000000", ""}, // never written
        {"READ_PARAMS", "000000000000000", ""},
        {"READ_PARAMS", "0", ""},
        {"READ_PARAMS", "490154203237518", "490154203237518"},
    };
    for (const sRow& row : table) {
        SCOPED_TRACE(std::string(row.runType) + " " + row.imei);
        cUnitBench bench(eRoad::Mux);
        ASSERT_TRUE(bench.serve(kNewUnit + QStringLiteral("[gsm]\nimei=%1\n").arg(row.imei)));
        bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
        zantor::test::LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", row.runType}})) << log.dump().toStdString();
        ASSERT_EQ(driver.finished.count(), 1);
        const QString report = driver.reportPath();
        EXPECT_EQ(reportValue(report, "TELEMATICS/IMEI").toString(), row.reported);
        const bool damaged = QString(row.reported).isEmpty();
        EXPECT_EQ(log.contains(QtWarningMsg, QStringLiteral("Incorrect IMEI, not taken: \"%1\"").arg(row.imei)), damaged);
        if (QString(row.runType) != "TEST_ONLY") {
            EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
            EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
        }
        EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
    }
}

// A reset the unit refuses with "NVR: FAIL." fails the reboot; silence or a
// cut answer after the command is a unit restarting and counts as a reboot.
TEST(UsbReboot, RefusedResetFailsTheRebootPass)
{
    struct sRow {
        const char* name;
        const char* runType;
        Reset answer;
        bool ok;
    };
    const sRow table[] = {
        {"RebootRefused", "REBOOT", Reset::Fail, false},
        {"ResetRefused", "RESET", Reset::Fail, false},
        {"RebootCut", "REBOOT", Reset::Cut, true},
        {"RebootSilent", "REBOOT", Reset::Silent, true},
    };
    for (const sRow& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain);
        ASSERT_TRUE(bench.serve(kNewUnit));
        bench.cli().setResetAnswer(row.answer);
        bench.writeSettings();
        if (row.answer == Reset::Silent || row.answer == Reset::Cut)
            oneCliTry();
        zantor::test::LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", row.runType}})) << log.dump().toStdString();
        ASSERT_TRUE(waitUntil([&] { return driver.rebooted.count() == 1; }, 10000));
        // The close of a reboot run always finishes the reboot, after progress 100.
        EXPECT_TRUE(driver.rebooted.at(0).at(0).toBool());
        const int rebootFinished = eventIndex(driver, "rebootFinished true");
        EXPECT_LT(eventIndex(driver, "progress 100"), rebootFinished);
        EXPECT_TRUE(bench.cli().requests().contains("BOARD RESET FIRMWARE"));
        if (row.ok) {
            EXPECT_EQ(driver.finished.count(), 0);
            EXPECT_FALSE(QFile::exists(bench.workFile("result.ini")));
            EXPECT_FALSE(log.contains("Failed to reboot"));
            continue;
        }
        ASSERT_EQ(driver.finished.count(), 1);
        EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
        const int processFinished = eventIndex(driver, "processFinished false");
        EXPECT_GE(processFinished, 0);
        EXPECT_LT(processFinished, rebootFinished);
        const QString report = driver.reportPath();
        EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 3);
        EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 9);
        EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), "Failed to reboot");
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to reset"));
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to reboot"));
        EXPECT_FALSE(log.contains("Reboot ok"));
    }
}

// The reboot that ends a configuring pass: a refusal fails the pass after
// the unit was configured, and the report keeps what the unit did give.
TEST(UsbReboot, RefusedResetAfterConfiguringFailsThePass)
{
    cUnitBench bench(eRoad::Mux);
    ASSERT_TRUE(bench.serve(kNewUnit + "[unit]\nreset=fail\n"));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 1}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/PassengersCount", 3}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(driver.rebooted.count(), 0);
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 3);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 9);
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), "Failed to reboot");
    EXPECT_EQ(reportValue(report, "RESULTS/SerialNumber").toString(), "123456789012");
    EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
    EXPECT_EQ(reportValue(report, "TELEMATICS/IMEI").toString(), "861234567890127");
    EXPECT_EQ(bench.cli().parameter("vehicle.number_of_passengers"), "3");
    EXPECT_EQ(bench.cli().saveCount(), 1);
    EXPECT_TRUE(bench.cli().resets().isEmpty());
}

} // namespace
