// Whole passes of every USB run type against the simulated unit, plain on
// its port ("TESEO") and multiplexed ("RTMUX" twin), through the real
// plug-in host, the gnssflash plug-in and discovery.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <future>

namespace {

using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using proctest::kNewUnit;
using proctest::playOperator;
using proctest::reportValue;
using proctest::writeCmdParamXml;
using zantor::test::waitUntil;

// Gives each parameter value a readable suffix in the test's name. gtest needs these suffixes to
// be unique, and every value but Plain becomes "MultiplexedTwin", so a third road needs its own
// text here.
std::string roadName(const ::testing::TestParamInfo<eRoad>& info)
{
    return info.param == eRoad::Plain ? "PlainTeseo" : "MultiplexedTwin";
}

// An input that sets something in nearly every part of a configuring pass. The run type, vehicle
// type and fuel are in lower case on purpose: the report must show them in upper case. The colour
// holds the CSV separator and the profile name holds quotes, so the CSV line has something to
// escape.
QVariantMap configureInput(const cUnitBench& bench)
{
    // AudioProfile packs two numbers in one: 2565 is 10 * 256 + 5, so the low byte gives
    // microphone gain 5 and the next byte speaker volume 10.
    return {
        {QStringLiteral("INPUT/RunType"), QStringLiteral("test_and_cfg")},
        {QStringLiteral("INPUT/VIN"), QStringLiteral("XTA21099000000001")},
        {QStringLiteral("INPUT/VehicleType"), QStringLiteral("m1")},
        {QStringLiteral("INPUT/VehicleFuelType"), QStringLiteral("diesel, cgaz")},
        {QStringLiteral("INPUT/AudioProfile"), 2565},
        {QStringLiteral("INPUT/OverthrowAngle"), 45},
        {QStringLiteral("INPUT/PassengersCount"), 4},
        {QStringLiteral("INPUT/cmd_param"), 1},
        {QStringLiteral("INPUT/Make3DPositioning"), 1},
        {QStringLiteral("INPUT/Color"), QStringLiteral("white;blue")},
        {QStringLiteral("INPUT/ProfileName"), QStringLiteral("Lada \"Niva\"")},
        {QStringLiteral("EXT_PARAMS/gsm.apn"), QStringLiteral("internet")},
        {QStringLiteral("OUTPUT/OutFilePath"), bench.workFile(QStringLiteral("result.ini"))},
        {QStringLiteral("OUTPUT/CSVFilePath"), bench.workFile(QStringLiteral("result.csv"))},
    };
}

// Runs each TEST_P below once per road. The fixture holds no state: each test builds its own bench
// from GetParam(), so nothing passes from one road to the other.
class Roads : public ::testing::TestWithParam<eRoad> {};

// Follows one configuring pass from input to close and checks it from four sides: the report file,
// the unit's own parameter store, the CSV line and the signals. A value that is reported but not
// written, or written but not reported, fails on one of them.
TEST_P(Roads, ConfigureAndTestWritesEverythingAndReportsOneCsvLine)
{
    cUnitBench bench(GetParam());
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    writeCmdParamXml(bench);
    zantor::test::LogCapture log;
    // Declared after the bench and the log capture, so it is destroyed before them: the driver
    // goes while the unit and the log it works with still exist.
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"), configureInput(bench));
    ASSERT_TRUE(driver.start(input));
    // The settings leave the sound test on here, so the pass stops at its question. Without this
    // answer the wait for the close below would run out.
    ASSERT_TRUE(playOperator(driver, true)) << log.dump().toStdString();
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();

    // An ASSERT, because the next line takes element 0, which does not exist when no signal came.
    // On failure the list of events shows what came instead.
    ASSERT_EQ(driver.finished.count(), 1) << driver.relay.events.join('\n').toStdString();
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    const QString report = driver.reportPath();
    EXPECT_EQ(report, bench.workFile("result.ini"));
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 0);
    EXPECT_EQ(reportValue(report, "RESULTS/RunType").toString(), "TEST_AND_CFG");
    EXPECT_EQ(reportValue(report, "RESULTS/VINSaved").toString(), "XTA21099000000001");
    EXPECT_EQ(reportValue(report, "RESULTS/VehicleType").toString(), "M1");
    EXPECT_EQ(reportValue(report, "RESULTS/VehicleFuelType").toString(), "DIESEL, CGAZ");
    EXPECT_EQ(reportValue(report, "RESULTS/SerialNumber").toString(), "123456789012");
    EXPECT_EQ(reportValue(report, "RESULTS/PassengersCount").toString(), "4");
    EXPECT_EQ(reportValue(report, "RESULTS/cmd_param").toInt(), 1);
    // The unit holds two card numbers, ending in 22 and 11. Each must land under its own key, so a
    // swap of the two shows here.
    EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
    EXPECT_EQ(reportValue(report, "TELEMATICS/MTSICCID").toString(), "89701000000000000011");
    EXPECT_EQ(reportValue(report, "TELEMATICS/IMEI").toString(), "861234567890127");
    EXPECT_EQ(reportValue(report, "ROLLOVER/AngleStr").toString(), "ON, 45 deg.");
    EXPECT_EQ(reportValue(report, "OTHER/Make3DPos").toInt(), 1);

    // Read from the unit's side, not from the report, so these checks do not depend on what the
    // pass says about itself.
    const QMap<QString, QString> store = bench.dumpedParameters();
    // What the input must turn into on the unit: 2565 becomes gain 5 and volume 10, angle 45 also
    // switches the overthrow sensor on, "m1" becomes 1, and "diesel, cgaz" becomes the single
    // number 6. The two ndtp_1 values are in no input key; they come from parameter set 1 of the
    // XML file, chosen by cmd_param.
    const QMap<QString, QString> expected {
        {"audio.gsm.mic.gain", "5"},
        {"audio.gsm.speaker.volume", "10"},
        {"accelerometer.overthrow.enable", "1"},
        {"accelerometer.overthrow.angle", "45"},
        {"vehicle.number_of_passengers", "4"},
        {"gsm.apn", "internet"},
        {"ndtp_1.tracker.nd_send.enable", "1"},
        {"ndtp_1.tracker.connect.by_tm_h", "24"},
        {"vehicle.type", "1"},
        {"vehicle.fuel_type", "6"},
        {"vehicle.id", "XTA21099000000001"},
    };
    // A key the unit does not have reads as empty text and so fails as well. EXPECT lets the loop
    // go on, so one run names all the values that differ.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(store.value(it.key()), it.value()) << it.key().toStdString();
    // The text went out in double quotes, which the unit takes off.
    EXPECT_TRUE(bench.cli().requests().contains("PARAMETER SET gsm.apn \"internet\""));
    // Everything is kept with a single save, not one per parameter. The one position calculation
    // answers Make3DPositioning, and the one reset is the restart at the end of the pass, which
    // these settings leave on.
    EXPECT_EQ(bench.cli().saveCount(), 1);
    EXPECT_EQ(bench.cli().positionCalculations(), 1);
    EXPECT_EQ(bench.cli().resets().size(), 1);

    // One CSV line; the separator and quotes of the texts stay inside their fields.
    QFile csv(bench.workFile("result.csv"));
    // Text mode turns a platform line end of two characters into "\n", so the comparison below
    // holds on Windows too.
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    // Compares the whole file, so a second line would fail. A field with a quote or a semicolon is
    // put in quotes and its inner quotes are doubled: Lada "Niva" becomes "Lada ""Niva""". The
    // third field is empty but keeps its separator.
    EXPECT_EQ(QString::fromLocal8Bit(csv.readAll()),
              "89701000000000000022;XTA21099000000001;;\"Lada \"\"Niva\"\"\";\"white;blue\"\n");

    // Signals: run start first, close last; the factory number on the way.
    ASSERT_FALSE(driver.relay.progressValues.isEmpty());
    EXPECT_EQ(driver.relay.progressValues.first(), 1);
    EXPECT_EQ(driver.relay.progressValues.last(), 100);
    ASSERT_EQ(driver.factoryNumber.count(), 1);
    EXPECT_EQ(driver.factoryNumber.at(0).at(0).toString(), "123456789012");
    EXPECT_EQ(driver.connectOk.count(), 1);
    // The reset at the end of a configuring pass is not announced with this signal; a run whose
    // type is a reboot sends it.
    EXPECT_EQ(driver.rebooted.count(), 0);
}

// The expected values come from the scenario's own store and differ from those of configureInput
// (5 passengers and 60 degrees, not 4 and 45), so a report filled from an input could not pass.
TEST_P(Roads, ReadParamsReportsWhatTheUnitHolds)
{
    cUnitBench bench(GetParam());
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver,
        {{"INPUT/RunType", "READ_PARAMS"}, {"OUTPUT/OutFilePath", bench.workFile("read.ini")}})) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(reportValue(report, "RESULTS/VINSaved").toString(), "XTA21099000000777");
    // A read-only pass reports the vehicle type and the fuel as the unit's numbers, where a
    // configuring pass reports names such as "M1".
    EXPECT_EQ(reportValue(report, "RESULTS/VehicleType").toInt(), 3);
    EXPECT_EQ(reportValue(report, "RESULTS/VehicleFuelType").toInt(), 2);
    EXPECT_EQ(reportValue(report, "RESULTS/PassengersCount").toString(), "5");
    EXPECT_EQ(reportValue(report, "RESULTS/cmd_param").toInt(), 2);
    EXPECT_EQ(reportValue(report, "ROLLOVER/AngleStr").toString(), "ON, 60 deg.");
    EXPECT_EQ(reportValue(report, "ROLLOVER/AngleCurrent").toString(), "12");
    EXPECT_EQ(reportValue(report, "OTHER/Make3DPos").toInt(), 1);
    EXPECT_EQ(reportValue(report, "OTHER/quaternion_1_2").toString(), "0.125");
    EXPECT_EQ(reportValue(report, "OTHER/user_custom_data_1").toString(), "lot 7");
    // Looks for the key itself, since an empty value read through reportValue would look the same
    // as a missing one.
    EXPECT_FALSE(QSettings(report, QSettings::IniFormat).contains("OTHER/user_custom_data_2"));
    EXPECT_EQ(reportValue(report, "VEHICLE/vehicle_model").toString(), "NIVA");
    EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
    EXPECT_EQ(driver.asked.count(), 0);
    // Nothing is written to a unit that is only read.
    EXPECT_EQ(bench.cli().saveCount(), 0);
    // The requests are joined first because contains() on a list matches whole entries only, while
    // any request that begins with "PARAMETER SET" has to be found here.
    EXPECT_FALSE(bench.cli().requests().join('|').contains("PARAMETER SET"));
}

// A profile's numbers reach the input file as text, so Program sends them
// in double quotes; the unit takes a quoted token whole as its text, and
// the Read after it shows the numbers the profile gave.
TEST_P(Roads, ProfileNumbersWrittenByProgramReadBackRight)
{
    cUnitBench bench(GetParam());
    ASSERT_TRUE(bench.serve(kNewUnit));
    // With the sound test off the pass needs no operator, and with the reboot off the unit is not
    // restarted between the writing pass and the reading pass.
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // The numbers go in under EXT_PARAMS and as strings, the form this test is about.
    // INPUT/OverthrowAngle and INPUT/PassengersCount are left out, so they cannot be the source of
    // the values checked below.
    ASSERT_TRUE(proctest::runToEnd(bench, driver,
        {{"INPUT/RunType", "TEST_AND_CFG"},
         {"INPUT/ProfileName", "Passenger car M1"},
         {"EXT_PARAMS/vehicle.number_of_passengers", "4"},
         {"EXT_PARAMS/accelerometer.overthrow.enable", "1"},
         {"EXT_PARAMS/accelerometer.overthrow.angle", "45"},
         {"OUTPUT/OutFilePath", bench.workFile("program.ini")}})) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    // What the program sends stays as it was: text in double quotes.
    const QStringList sent = bench.cli().requests();
    // contains() compares whole entries, so each request must match to the last quote: a number
    // sent bare, as 45, would not be found.
    for (const char* request : {"PARAMETER SET vehicle.number_of_passengers \"4\"",
                                "PARAMETER SET accelerometer.overthrow.enable \"1\"",
                                "PARAMETER SET accelerometer.overthrow.angle \"45\""})
        EXPECT_TRUE(sent.contains(request)) << request << "\n" << sent.join('\n').toStdString();
    // The unit keeps 45 without the quotes. Had it kept them as part of the value, the angle would
    // not read back as a number.
    EXPECT_EQ(bench.cli().parameter("accelerometer.overthrow.angle"), "45");

    // The same driver and unit serve a second pass with its own report path. The count of finished
    // signals must be 1 again, not 2, so it covers the latest run only.
    ASSERT_TRUE(proctest::runToEnd(bench, driver,
        {{"INPUT/RunType", "READ_PARAMS"}, {"OUTPUT/OutFilePath", bench.workFile("read.ini")}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "ROLLOVER/AngleStr").toString(), "ON, 45 deg.");
    EXPECT_EQ(reportValue(report, "RESULTS/PassengersCount").toString(), "4");
    EXPECT_EQ(bench.dumpedParameters().value("vehicle.number_of_passengers"), "4");
}

// Each Roads test appears twice, for example as
// Usb/Roads.ReadParamsReportsWhatTheUnitHolds/PlainTeseo, and can be run alone under that name.
INSTANTIATE_TEST_SUITE_P(Usb, Roads, ::testing::Values(eRoad::Plain, eRoad::Mux), roadName);

TEST(Pass, NegativeVerdictFailsTheSoundTest)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    // Nobody has answered the question yet, so the run cannot have ended by the time of the second
    // start below.
    ASSERT_TRUE(driver.start(input));
    // A second start while the run is active is refused and leaves it alone.
    EXPECT_FALSE(driver.process().go());
    EXPECT_TRUE(log.contains(QtDebugMsg, "Process already active"));
    ASSERT_TRUE(playOperator(driver, false));
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    // A failed sound test still closes in the normal way, with one finished signal carrying false
    // and a full report. Code 4 and step 3 tell it from the connection failures, which have code
    // 2.
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultCode").toInt(), 4);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/TestNum").toInt(), 3);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(), "Sound test error");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Sound test error"));
    // The bad verdict ends the pass before anything is saved on the unit.
    EXPECT_EQ(bench.cli().saveCount(), 0);
}

TEST(Pass, TestOnlyPollsTheSelfTestAndReadsTroubleCodes)
{
    cUnitBench bench(eRoad::Mux);
    // The added section makes the unit slow on purpose: three self-test polls find it busy and two
    // card queries find no card. It also gives the unit two trouble codes, of which one must reach
    // the report.
    ASSERT_TRUE(bench.serve(kNewUnit
        + QStringLiteral("[unit]\nself_test_polls=3\nsim_not_ready_polls=2\ntrouble_codes=9A600009,9A6A0009\n")));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver,
        {{"INPUT/RunType", "TEST_ONLY"}, {"OUTPUT/OutFilePath", bench.workFile("test.ini")}})) << log.dump().toStdString();
    // The question is sent in a test-only run as well, but with false as its second value, and the
    // run reaches its close without an answer from playOperator.
    ASSERT_EQ(driver.asked.count(), 1);
    EXPECT_EQ(driver.asked.at(0).at(0).toString(), "TEST_ONLY");
    EXPECT_FALSE(driver.asked.at(0).at(1).toBool());
    EXPECT_EQ(bench.cli().selfTestStarts(), 1);
    // Three busy answers and one final answer make at least four polls. The lower bound leaves
    // room for a further query.
    EXPECT_GE(bench.cli().requests().count("SELF_TEST STATE GET"), 4);
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 5);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 4);
    // The GNSS code counts only with GNSSErrors set.
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), "DTC errors: mic_connection_failure");
    EXPECT_EQ(reportValue(report, "RESULTS/DTCErrors").toString(), "mic_connection_failure");
    EXPECT_TRUE(driver.relay.progressValues.contains(95));
    // The emergency-call SIM showed on the third query.
    EXPECT_EQ(bench.cli().requests().count("GSM INFO GET"), 3);
    EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
}

// An old-dialect unit reached through the multiplexer (not a "TESEO" kind)
// saves only when its HELP lists the save command.
class OldDialectSave : public ::testing::TestWithParam<bool> {};

// Both cases write the parameter and succeed; they differ only in whether the save command is
// sent.
TEST_P(OldDialectSave, FollowsTheHelpText)
{
    const bool listed = GetParam();
    cUnitBench bench(eRoad::Mux);
    // arg() belongs to the second literal alone and turns the flag into 1 or 0. Version 1 selects
    // the old dialect while the store keeps the new parameter names, which is why the passenger
    // count is checked under its new name.
    ASSERT_TRUE(bench.serve(kNewUnit + QStringLiteral("[unit]\ncli_version=1\nhelp_lists_save=%1\n").arg(listed)));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/PassengersCount", 3}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    EXPECT_EQ(bench.cli().parameter("vehicle.number_of_passengers"), "3");
    // When HELP does not list the command, the missing save is not an error: the pass still
    // reports success and only logs that there was no need.
    EXPECT_EQ(bench.cli().saveCount(), listed ? 1 : 0);
    EXPECT_EQ(log.contains("No need to save parameters"), !listed);
}

// Bool() yields false and true, and the lambda gives each a name that says which HELP text the
// unit has.
INSTANTIATE_TEST_SUITE_P(Help, OldDialectSave, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SaveListed" : "SaveNotListed"; });

TEST(Pass, RebootWritesNoReportAndFinishesTheReboot)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // "reset" in lower case is taken as a reboot run, just as "REBOOT" is in the loop test below.
    ASSERT_TRUE(proctest::runToEnd(bench, driver,
        {{"INPUT/RunType", "reset"}, {"OUTPUT/OutFilePath", bench.workFile("reboot.ini")}})) << log.dump().toStdString();
    // The run closes before the unit's reboot is over, so the signal may come after runToEnd has
    // returned and needs a wait of its own, up to ten seconds.
    ASSERT_TRUE(waitUntil([&] { return driver.rebooted.count() == 1; }, 10000));
    EXPECT_TRUE(driver.rebooted.at(0).at(0).toBool());
    EXPECT_EQ(driver.finished.count(), 0);
    EXPECT_FALSE(QFile::exists(bench.workFile("reboot.ini")));
    EXPECT_EQ(bench.cli().resets().size(), 1);
    const QStringList& events = driver.relay.events;
    // Ties down the order: the run's last progress value comes first and the end of the reboot
    // after it.
    EXPECT_LT(events.indexOf("progress 100"), events.indexOf("rebootFinished true"));
}

// The port exists but nothing answers on it. The pass must end by itself with code 2 at step 1,
// and still write a report.
TEST(Pass, SilentUnitIsNotBound)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serveSilent());
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}})) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultCode").toInt(), 2);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/TestNum").toInt(), 1);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(), "Device was not inited");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Device was not inited"));
}

TEST(Pass, EmptyFixtureSearchesThreeHundredTimes)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serveNothing());
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder(), 0.001);
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}})) << log.dump().toStdString();
    // The search gives up after exactly 300 tries. The result code is 2, as with a silent unit, so
    // the description is what tells an absent unit from one that does not answer.
    EXPECT_EQ(log.count("Search sor device:"), 300);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(),
              "Failed get device for device type TESEO");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultCode").toInt(), 2);
}

TEST(Pass, CanAdapterThatCannotBeBoundStopsTheAttempts)
{
    cUnitBench bench(eRoad::Plain);
    // Names an adapter whose driver cannot be loaded. No unit is served, as the pass must stop at
    // the adapter before it needs one.
    bench.writeSettings({{"ADAPTERINFO/AdapterStr", "NOSUCHRP32"}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}})) << log.dump().toStdString();
    // An adapter that cannot be bound is final: one attempt is logged and no retry follows.
    EXPECT_EQ(log.count("Connect attempt"), 1);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "RP1210 Api not resolved"));
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(), "Connection error");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultCode").toInt(), 2);
    EXPECT_EQ(driver.connectOk.count(), 0);
}

TEST(Pass, MissingInputFileStopsTheAttemptsAtOnce)
{
    cUnitBench bench(eRoad::Plain);
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // Uses start() directly because runToEnd would write an input file, and this test needs the
    // path to lead nowhere.
    ASSERT_TRUE(driver.start(bench.workFile("missing.ini")));
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();
    EXPECT_EQ(log.count("Connect attempt"), 1);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Config file " + bench.workFile("missing.ini") + " not exists"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Connection error"));
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(driver.connectOk.count(), 0);
}

TEST(Pass, LoopStartRunsPassesOnOneUnitUntilAReboot)
{
    cUnitBench bench(eRoad::Plain, {"zantor", "/loop_start"});
    ASSERT_TRUE(bench.serve(kNewUnit));
    // The loop has to run unattended, so the sound question is off, and the unit must stay up
    // between passes, so the closing reboot is off too.
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "READ_PARAMS"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    // Shows that three passes ran without an error before the input is changed. The two minutes
    // are an upper limit, not a pause.
    ASSERT_TRUE(log.waitFor(" >>> Retry count: 3 , error count: 0", 120000)) << log.dump().toStdString();
    // Swapping the input file while the loop runs is what ends it: a later pass picks up the new
    // path, finds a reboot and closes the run.
    driver.process().setInputFile(cRunDriver::writeInput(bench.workFile("reboot.ini"),
        {{"INPUT/RunType", "REBOOT"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}}));
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();
    // Passes inside a loop do not send the finished signal, and neither does the reboot that ends
    // it.
    EXPECT_EQ(driver.finished.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return driver.rebooted.count() == 1; }, 10000));
    EXPECT_FALSE(QFile::exists(bench.workFile("result.ini")));
    EXPECT_FALSE(log.contains(QtCriticalMsg, "Failed to open"));
    // Three passes need at least three reads of the VIN, so no pass was answered from values an
    // earlier one had read.
    EXPECT_GE(bench.cli().requests().count("PARAMETER GET vehicle.id"), 3);
}

} // namespace

namespace {

TEST(Pass, OldFirmwareTakesTheOldNamesAndNoParameterSets)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(proctest::kOldUnit));
    // A flag counts only as the integer 1: the text "true" clears it.
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", "true"}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // The input uses the same keys as for new firmware. Only ProfileVersion 1 marks the profile as
    // one for this unit, and the pass has to map each value to its old name.
    ASSERT_TRUE(proctest::runToEnd(bench, driver,
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/ProfileVersion", 1}, {"INPUT/AudioProfile", 2565},
         {"INPUT/PassengersCount", 2}, {"INPUT/VehicleType", "n1"}, {"INPUT/VIN", "XTA21099000000222"},
         {"INPUT/cmd_param", 2}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    // The encoding is the same under the old names: 2565 again gives 5 and 10, and "n1" becomes 4,
    // the fourth in the row M1, M2, M3, N1.
    const QMap<QString, QString> store = bench.dumpedParameters();
    EXPECT_EQ(store.value("DigMicGain"), "5");
    EXPECT_EQ(store.value("telit_clvl"), "10");
    EXPECT_EQ(store.value("eCall_num_passenger"), "2");
    EXPECT_EQ(store.value("eCall_vehicletype"), "4");
    EXPECT_EQ(store.value("eCall_VIN"), "XTA21099000000222");
    // The old dialect saves on a "TESEO" unit without asking its help.
    EXPECT_EQ(bench.cli().saveCount(), 1);
    // The input asked for set 2, but this unit takes no parameter sets. The report must say -1 and
    // not repeat the number asked for.
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/cmd_param").toInt(), -1);
    EXPECT_TRUE(log.contains("Skipped cmd_param config"));
    EXPECT_TRUE(log.contains("No DTC errors check because of old firmware"));
    // Shows the effect of the text "true" in the settings: the flag is off, so no reset is sent.
    EXPECT_TRUE(bench.cli().resets().isEmpty());

    // A profile made for new firmware does not fit it.
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/ProfileVersion", 2}}));
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(),
              "Incorrect vehicle profile version for this device");
}

} // namespace
