// What a pass must never do: carry an earlier unit's results, take an
// operator's stray answer for a later question, block the GUI thread, save
// nothing while reporting success, send a text that splits a command, name
// a file after an unsafe VIN. And the input table a pass refuses.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>

namespace {

using namespace proctest;
using zantor::test::waitUntil;

// One row of the table: `input` maps "GROUP/key" to a value, and `description` must equal the
// report's ResultDescription exactly. `name` labels a failure, and the loop also compares it, so
// renaming RunTypeMissing changes what that row tests.
struct sBadInput {
    const char* name;
    QVariantMap input;
    const char* description;
};

// One driver and one unit serve the whole table. The good pass at the start leaves real values
// behind, and every refused pass after it must report none of them.
TEST(BadInput, EachIsRefusedWithCodeOneAndNoValueOfTheUnitBefore)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // A good pass first fills every result of the unit.
    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    // This is iccid_slot2 of kNewUnit. Without a filled value here, the empty ICCID expected of
    // each row below would prove nothing about clearing.
    ASSERT_EQ(reportValue(driver.reportPath(), "ICCID/ICCID").toString(), "89701000000000000022");

    // The file entries below name a file that exists, so a row fails on the form of its entry and
    // not on a missing source.
    QFile source(bench.workFile("a.bin"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("data");
    source.close();
    const QString file = bench.workFile("a.bin");
    // Each row has one fault. 256 is there because it becomes 0 when cut to eight bits, and 0
    // would pass for a good cmd_param if the range were checked after such a cut. The file entries
    // are counted by their "|": two parts are too few and five too many.
    const std::vector<sBadInput> table = {
        {"RunTypeMissing", {}, "RunType parameter is incorrect"},
        {"RunTypeUnknown", {{"INPUT/RunType", "FLASH"}}, "RunType parameter is incorrect"},
        {"AudioProfileNegative", {{"INPUT/AudioProfile", "-1"}}, "AudioProfile parameter is incorrect"},
        {"OverthrowAngleText", {{"INPUT/OverthrowAngle", "abc"}}, "OverthrowAngle parameter is incorrect"},
        {"PassengersText", {{"INPUT/PassengersCount", "x"}}, "PassengersCount parameter is incorrect"},
        {"CmdParamText", {{"INPUT/cmd_param", "one"}}, "cmd_param parameter set with error"},
        {"CmdParamThree", {{"INPUT/cmd_param", 3}}, "cmd_param parameter has incorrect value"},
        {"CmdParamWrapsToZero", {{"INPUT/cmd_param", 256}}, "cmd_param parameter has incorrect value"},
        {"FileEntryTwoParts", {{"FILES/f1", file + "|/data"}}, "Incorrect file entry (size): f1"},
        {"FileEntryFiveParts", {{"FILES/f1", file + "|/data|p|b|x"}}, "Incorrect file entry (size): f1"},
        {"FileDestinationLineBreak", {{"FILES/f1", file + "|/data\nFS FOLDER DELETE /|p"}},
         "Incorrect file entry (invalid): f1"},
        {"ExtParamCarriageReturn", {{"EXT_PARAMS/gsm.apn", "x\rPARAMETER SET gsm.pin 0"}},
         "Incorrect value for parameter 'gsm.apn'"},
        {"ExtParamEscape", {{"EXT_PARAMS/gsm.apn", QString("x") + QChar(0x1B) + "[2J"}},
         "Incorrect value for parameter 'gsm.apn'"},
    };
    for (const sBadInput& row : table) {
        SCOPED_TRACE(row.name);
        QVariantMap input = row.input;
        // Rows about other keys get a good RunType, so that only their own fault can refuse them.
        // RunTypeMissing must stay without one, and RunTypeUnknown brings its own.
        if (QString(row.name) != "RunTypeMissing" && !input.contains("INPUT/RunType"))
            input.insert("INPUT/RunType", "TEST_AND_CFG");
        // The list of requests keeps growing over the passes of one bench, so the count is taken
        // anew before each row.
        const int requestsBefore = bench.cli().requests().size();
        ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();
        // A fatal failure inside this helper returns from the helper only; the checks below and
        // the remaining rows still run.
        expectInputRefused(driver, row.description);
        const QString report = driver.reportPath();
        for (const char* key : {"ICCID/ICCID", "TELEMATICS/IMEI", "TELEMATICS/MTSICCID", "RESULTS/SerialNumber",
                                "TELEMATICS/TID", "RESULTS/DTCErrors", "ROLLOVER/AngleStr", "OTHER/quaternion_1_0"})
            EXPECT_EQ(reportValue(report, key).toString(), "") << key;
        // The VIN has a text of its own for "no value", so it cannot stand in the list of empty
        // keys above.
        EXPECT_EQ(reportValue(report, "RESULTS/VINSaved").toString(), "Not set");
        EXPECT_EQ(reportValue(report, "OTHER/Make3DPos").toInt(), 0);
        // A refused input never reaches the unit.
        EXPECT_EQ(bench.cli().requests().size(), requestsBefore);
    }
}

// One row of the table: `code` and `step` are the ResultCode and TestNum the report must show, and
// `description` must match both the report and a critical log line.
struct sUnitFault {
    const char* name;
    // Text put after kNewUnit to change how the unit behaves. It is empty where the input alone
    // causes the failure.
    QString scenario;
    QVariantMap input;
    int code;
    int step;
    const char* description;
};

class UnitFaults : public ::testing::TestWithParam<sUnitFault> {};

// Every row gets its own bench, unit and driver, so no row depends on what an earlier one wrote to
// the unit.
TEST_P(UnitFaults, FailTheirStep)
{
    const sUnitFault& row = GetParam();
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit + row.scenario));
    // With the sound test off the pass has no question for the operator. Nobody answers one here,
    // so runToEnd would otherwise wait in vain.
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver, row.input)) << log.dump().toStdString();
    // This must stay fatal: the next line reads the first recorded signal, which exists only if
    // the count is not zero.
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), row.code);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), row.step);
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), row.description);
    EXPECT_TRUE(log.contains(QtCriticalMsg, row.description));
    // Nothing that would split a command reached the unit.
    for (const QString& request : bench.cli().requests())
        EXPECT_FALSE(request.startsWith("FS FOLDER DELETE")) << request.toStdString();
}

// Rows differ in where the pass stops: values it will not write give code 1 at the step of that
// value (6 type, 7 fuel, 8 VIN), a failed save gives code 3 at step 9, and a failed read gives
// code 5. Both bad VINs are 17 characters long, for example 7 + a blank + 9, so their length is
// right and only the blank or the line break can refuse them.
const sUnitFault kUnitFaults[] = {
    {"SaveUnanswered", "[unit]\nsave=silent\n", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/AudioProfile", 2565}},
     3, 9, "Failed to save parameters"},
    {"SaveRefused", "[unit]\nsave=fail\n", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/PassengersCount", 3}},
     3, 9, "Failed to save parameters"},
    {"FuelAllUnknown", "", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/VehicleFuelType", "water, steam"}},
     1, 7, "Failed to write vehicle fuel type, incorrect value"},
    {"VehicleTypeUnknown", "", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/VehicleType", "M4"}},
     1, 6, "Failed to write vehicle type, incorrect value"},
    {"VinWithBlank", "", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/VIN", "XTA2109 000000001"}},
     1, 8, "Failed to write VIN, incorrect value"},
    {"VinWithLineBreak", "", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/VIN", "XTA2109\rFS FOLDER"}},
     1, 8, "Failed to write VIN, incorrect value"},
    {"TroubleCodeReadNotOk", "[unit]\ntrouble_status=FAIL\n", {{"INPUT/RunType", "READ_PARAMS"}},
     5, 4, "Failed to get DTC errors"},
    {"ProfileForOldUnits", "", {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/ProfileVersion", 1}},
     1, 2, "Incorrect vehicle profile version for this device"},
};

// The row's name becomes part of the test's name, so names in the table must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, UnitFaults, ::testing::ValuesIn(kUnitFaults),
    [](const ::testing::TestParamInfo<sUnitFault>& info) { return std::string(info.param.name); });

// The driver first gives answers while no pass runs, then starts one and checks that it still
// waits. After that it hands over another input from a second thread, and last it plays the real
// Start with two opposite verdicts.
TEST(SoundHandShake, StrayAnswersNeverAnswerALaterQuestionAndTheInputPathNeverWaits)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // Answers nobody asked for, doubled.
    driver.giveVerdict(true);
    driver.giveVerdict(true);
    // If this early Start were kept, the pass would go straight on to the sound test instead of
    // waiting at its question.
    driver.pressStart();
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    // From this event on the pass is waiting for Start; the checks that nothing has started mean
    // little before it.
    ASSERT_TRUE(driver.waitForEvent("ask TEST_AND_CFG true")) << log.dump().toStdString();
    // Half a second for a kept answer to show its effect. QTest::qWait runs the event loop
    // meanwhile, so queued signals still arrive.
    QTest::qWait(500);
    EXPECT_EQ(driver.soundStarted.count(), 0);
    EXPECT_FALSE(bench.cli().requests().contains("SELF_TEST START"));

    // The pass holds the unit for as long as the operator takes; the GUI
    // thread's hand-over of the next input never waits for it.
    auto handOver = std::async(std::launch::async, [&] { driver.process().setInputFile(input); });
    // The call runs on its own thread so that a blocked hand-over shows up as a timeout here, not
    // as a hung wait.
    EXPECT_EQ(handOver.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    driver.pressStart();
    ASSERT_TRUE(driver.waitForEvent("soundTestStarted true")) << log.dump().toStdString();
    // The failing verdict goes first on purpose: if the later "true" replaced it, the pass would
    // not end with code 4.
    driver.giveVerdict(false);
    driver.giveVerdict(true); // doubled: the first verdict counts
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultCode").toInt(), 4);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(), "Sound test error");
}

struct sEarlyAnswer {
    const char* name;
    // What the operator does too early. It is called while the unit still owes its answer to the
    // start of the test.
    std::function<void(cRunDriver&)> give;
};

// GoogleTest finds this by the type of its argument and uses it to show the parameter. Without it
// the output would be the raw bytes of the struct.
void PrintTo(const sEarlyAnswer& c, std::ostream* out)
{
    *out << c.name;
}

class SoundEarlyAnswer : public ::testing::TestWithParam<sEarlyAnswer> {};

// An answer given after Start but before the unit confirmed the start of
// its test (the unit is slow to answer) is no verdict on that test: only
// the operator's answer after the start counts.
TEST_P(SoundEarlyAnswer, BeforeTheUnitStartedIsNoVerdict)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    ASSERT_TRUE(driver.waitForEvent("ask TEST_AND_CFG true")) << log.dump().toStdString();
    // The unit holds its answer to the start until the early answer is in.
    bench.cli().setAnswerDelay(3000);
    driver.pressStart();
    // Once the request is recorded the unit has the command but holds its answer for 3000 ms. The
    // early answer has to fall into that gap, so it is given right after this wait.
    ASSERT_TRUE(waitUntil([&] { return bench.cli().requests().contains("SELF_TEST START"); }, 30000))
        << log.dump().toStdString();
    GetParam().give(driver);
    bench.cli().setAnswerDelay(0);
    // Only a verdict given after this event counts, so the real one must not move above it.
    ASSERT_TRUE(driver.waitForEvent("soundTestStarted true")) << log.dump().toStdString();
    // The opposite of the early "true" in the table: had that one been taken, the pass would have
    // succeeded, so code 4 can come only from this answer.
    driver.giveVerdict(false);
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultCode").toInt(), 4);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/TestNum").toInt(), 3);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(), "Sound test error");
    // Guards the SecondStart row: a second press must not make the unit begin its test again.
    EXPECT_EQ(bench.cli().selfTestStarts(), 1);
}

// Both rows end alike, with code 4 at step 3. The first could start the test twice, the second
// could pass a unit nobody has listened to yet.
const sEarlyAnswer kEarlyAnswers[] = {
    {"SecondStart", [](cRunDriver& driver) { driver.pressStart(); }},
    {"PassLeftFromThePreviousUnit", [](cRunDriver& driver) { driver.giveVerdict(true); }},
};

INSTANTIATE_TEST_SUITE_P(Table, SoundEarlyAnswer, ::testing::ValuesIn(kEarlyAnswers),
    [](const ::testing::TestParamInfo<sEarlyAnswer>& info) { return std::string(info.param.name); });

// The pass is stopped while it waits for Start, which never comes. It must still finish once, as
// failed, and write a report.
TEST(SoundHandShake, StoppingTheRunEndsAWaitingPassAsFailed)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    // The stop has to meet a pass that is already waiting; requested sooner, it could end the run
    // at an earlier step than the 3 expected below.
    ASSERT_TRUE(driver.waitForEvent("ask ")) << log.dump().toStdString();
    driver.process().requestInterruption();
    ASSERT_TRUE(driver.waitFinished(30000)) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(), "Process stopped");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/TestNum").toInt(), 3);
}

// With TEST_ONLY on kOldUnit the order differs from the tests above: the question is still
// announced, but the test starts with no press of Start, and one verdict ends the wait.
TEST(SoundHandShake, TestOnlyOnOldFirmwareWaitsForOneVerdictOnly)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kOldUnit));
    bench.writeSettings();
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_ONLY"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    ASSERT_TRUE(driver.waitForEvent("ask TEST_ONLY true")) << log.dump().toStdString();
    ASSERT_TRUE(driver.waitForEvent("soundTestStarted true")) << log.dump().toStdString();
    driver.giveVerdict(true); // no Start: the run never waits for one here
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    // The old unit knows the start of the test by another command than the "SELF_TEST START" of
    // kNewUnit.
    EXPECT_TRUE(bench.cli().requests().contains("SELF_TEST_ENTER"));
    // Comes from eCall_VIN in kOldUnit, so the VIN is read under the old parameter name as well.
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/VINSaved").toString(), "XTA21099000000111");
    // The input gives no cmd_param, and the report shows that as -2, not as 0, which would look
    // like a chosen value.
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/cmd_param").toInt(), -2);
}

TEST(Report, UnsafeVinNeverNamesTheReportFile)
{
    cUnitBench bench(eRoad::Plain);
    // kNewUnit already has a vehicle.id; the one added after it wins, as the VINSaved check below
    // confirms.
    ASSERT_TRUE(bench.serve(kNewUnit + "[params]\nvehicle.id=../../x/../evil\n"));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
    const QString folder = bench.workFile("reports");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The inner block matters: QSettings writes its changes out at the latest when it is
        // destroyed, which is before the driver is created.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Kelvarin", "zantor");
        settings.setValue("InputData/VINOutputEnabled", true);
        settings.setValue("InputData/Output", folder);
    }
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    // With this VIN the report keeps the plain name and stays in the chosen folder. Joined to the
    // folder, "../../x/../evil" would have led out of it.
    EXPECT_EQ(driver.reportPath(), QDir(folder).filePath("result.read.ini"));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("result.read.ini")));
    // Only the file name avoids the VIN; the report itself still shows it exactly as the unit gave
    // it.
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/VINSaved").toString(), "../../x/../evil");

    // A VIN of letters and digits names it.
    bench.cli().setParameter("vehicle.id", "XTA21099000000777");
    // The same driver runs again, so the name must follow the VIN read in this pass and not the
    // one before.
    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    EXPECT_EQ(driver.reportPath(), QDir(folder).filePath("XTA21099000000777.read.ini"));
}

// Sends two files in one pass and compares what the unit stored, byte for byte, including values
// that a text transfer would change.
TEST(Files, TwoEntriesReachTheUnitByteEqual)
{
    cUnitBench bench(eRoad::Mux);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    // 7 and 256 share no factor, so i * 7 cut to one byte goes through all 256 values before it
    // repeats; i = 37 gives 259, stored as 3. 3000 bytes hold more than eleven such rounds.
    QByteArray first;
    for (int i = 0; i < 3000; ++i)
        first.append(char(i * 7));
    // The length is given because QByteArray would otherwise stop at the zero byte. The 22 bytes
    // are the 21 written ones and the literal's closing zero.
    const QByteArray second("second file\r\n\x00\x01 bytes", 22);
    // Comparing with the full size also catches a short write. The file closes when the lambda
    // returns, before the pass opens it.
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(bench.workFile(name));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    ASSERT_TRUE(write("first.bin", first));
    ASSERT_TRUE(write("second.cfg", second));
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // An entry reads source|destination|third part. The destination is a folder with or without a
    // closing slash: "/data" gives /data/first.bin, and "/etc/unit/" gives /etc/unit/second.cfg.
    ASSERT_TRUE(runToEnd(bench, driver,
        {{"INPUT/RunType", "TEST_AND_CFG"},
         {"FILES/f1", bench.workFile("first.bin") + "|/data|param"},
         {"FILES/f2", bench.workFile("second.cfg") + "|/etc/unit/|param"}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    const QMap<QString, QByteArray> files = bench.dumpedFiles();
    // A file that never arrived reads as an empty array and fails the comparison; the message then
    // lists the paths that did arrive.
    EXPECT_EQ(files.value("/data/first.bin"), first) << files.keys().join(' ').toStdString();
    EXPECT_EQ(files.value("/etc/unit/second.cfg"), second) << files.keys().join(' ').toStdString();
}

} // namespace

namespace {

// A value with a comma, written unquoted by hand or by another tool, reads
// back from the INI file as a list; it must reach the unit and the report
// as written, not as an empty text.
TEST(InputCommas, UnquotedValueWithCommaReachesTheUnitAsWritten)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = bench.workFile("input.ini");
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written as raw bytes, not through writeInput, so that the commas surely stand unquoted in
    // the file.
    file.write("[INPUT]\nRunType=TEST_AND_CFG\nColor=white,blue\nVehicleFuelType=diesel,cgaz\n"
               "[EXT_PARAMS]\ngsm.apn=internet,backup\n"
               "[OUTPUT]\nOutFilePath=" + bench.workFile("result.ini").toUtf8() + "\n");
    file.close();
    driver.clearRecord();
    ASSERT_TRUE(driver.start(input) && driver.waitFinished()) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    EXPECT_TRUE(bench.cli().requests().contains("PARAMETER SET gsm.apn \"internet,backup\""));
    EXPECT_EQ(bench.dumpedParameters().value("gsm.apn"), "internet,backup");
    // kNewUnit starts with 2, so 6 shows that a new value was written, and that both fuels of the
    // list went into one number.
    EXPECT_EQ(bench.dumpedParameters().value("vehicle.fuel_type"), "6");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/Color").toString(), "white,blue");
    // Fuel names come back in capitals, while the free text of Color above keeps its case.
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/VehicleFuelType").toString(), "DIESEL,CGAZ");
}

} // namespace
