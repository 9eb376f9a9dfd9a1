// The trouble-code step and the tracker profile of a read pass, through the
// real pass against the simulated unit on its USB port: which codes count,
// which answer is asked for, what each failure branch reports, and a stop
// that lands on the step.
#include "tests/process/pass_outcome.h"
#include "tests/support/log_capture.h"
#include "tests/support/on_log_message.h"

#include <gtest/gtest.h>

#include <memory>

#include <functional>

namespace {

using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using proctest::kNewUnit;
using proctest::reportValue;
using zantor::test::LogCapture;
using zantor::test::OnLogMessage;

const QString kStoredSwitch = QStringLiteral("/get_stored_dtc_errors");

// kNewUnit reports one tracker (enable 1, connect-by-time 0): cmd_param 2.
QString unitWith(const QString& troubleCodes)
{
    return kNewUnit + QStringLiteral("[unit]\ntrouble_codes=%1\n").arg(troubleCodes);
}

QString unitWithout(const QString& parameterLine)
{
    return QString(kNewUnit).remove(parameterLine + QLatin1Char('\n'));
}

struct sReadCase {
    const char* name;
    QString unit;
    QStringList arguments; // after the program's name
    QVariantMap settings;
    std::function<void(sim::cUnitCli&)> unitSetup;
    // The outcome: code 0 is a pass that succeeded.
    int code;
    int step;
    const char* description;
    const char* dtcErrors;
    int cmdParam;
    // The trouble-code request the unit must have seen.
    const char* request;
    // Log lines the branch writes (critical when marked so).
    QStringList logLines;
    QStringList criticalLines;
};

void PrintTo(const sReadCase& row, std::ostream* out)
{
    *out << row.name;
}

class ReadPass : public ::testing::TestWithParam<sReadCase> {};

TEST_P(ReadPass, ReportsWhatTheStepDecided)
{
    const sReadCase& row = GetParam();
    cUnitBench bench(eRoad::Plain, QStringList {QStringLiteral("zantor")} + row.arguments);
    ASSERT_TRUE(bench.serve(row.unit));
    if (row.unitSetup)
        row.unitSetup(bench.cli());
    bench.writeSettings(row.settings);
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    proctest::expectPassOutcome(driver, log, row.code, row.step, row.description);
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/DTCErrors").toString().toStdString(), row.dtcErrors);
    EXPECT_EQ(reportValue(report, "RESULTS/cmd_param").toInt(), row.cmdParam);

    const QStringList requests = bench.cli().requests();
    EXPECT_TRUE(requests.contains(row.request));
    EXPECT_EQ(requests.filter(QStringLiteral("SELF_TEST DTC GET")).filter(row.request).size(),
              requests.filter(QStringLiteral("SELF_TEST DTC GET")).size())
        << requests.join(", ").toStdString();
    // The console rows did print their line; no report holds it.
    EXPECT_EQ(bench.cli().consoleLinesPrinted() > 0, QString::fromLatin1(row.name).contains("ConsoleLine"));
    EXPECT_FALSE(proctest::reportKeys(report).values().join('|').contains("[GNSS]"));
    for (const QString& line : row.logLines)
        EXPECT_TRUE(log.contains(line)) << line.toStdString();
    for (const QString& line : row.criticalLines)
        EXPECT_TRUE(log.contains(QtCriticalMsg, line)) << line.toStdString();
}

// The unit answers the codes of both kinds; the switch decides which count
// beside status 02.
const QString kBothKinds = QStringLiteral("9A600008,9A610009,9A620002,9A690008");

// A console line of the unit inside the trouble-code answer, from the
// scenario file: after the echo, or between the list and the status.
QString consoleIn(const QString& unit, const char* at)
{
    return unit + QStringLiteral("console_line=[GNSS] fix lost\nconsole_for=SELF_TEST DTC GET\nconsole_at=%1\n").arg(at);
}

// The same from the unit's own interface, before the prompt.
void consoleBeforePrompt(sim::cUnitCli& unit)
{
    unit.setConsoleLine(QStringLiteral("[GNSS] fix lost."), sim::cUnitCli::eConsoleAt::BeforePrompt,
                        QStringLiteral("SELF_TEST DTC GET"));
}

const sReadCase kReadCases[] = {
    {"GnssIgnored", unitWith("9A6A0002"), {}, {}, {}, 0, 0, "", "", 2, "SELF_TEST DTC GET CURRENT",
     {"GNSS error detected, but ignored:"}, {}},
    {"GnssCounted", unitWith("9A6A0002"), {}, {{"ZANTOR/GNSSErrors", 1}}, {}, 5, 4,
     "DTC errors: gnss_receiver_failure", "gnss_receiver_failure", -2, "SELF_TEST DTC GET CURRENT",
     {"Append GNSS error:"}, {}},
    {"RawCodeUpperCased", unitWith("9A6a0002"), {}, {{"ZANTOR/GNSSErrors", 1}, {"ZANTOR/UseRawDTCErrors", 1}}, {}, 5,
     4, "DTC errors: 9A6A0002", "9A6A0002", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    // An item that is no record may stand for any code: the read proves
    // nothing, whatever else the list holds.
    {"ShortItemFailsTheRead", unitWith("9A6A000,9A6A0002"), {}, {}, {}, 5, 4, "Failed to get DTC errors", "", -2,
     "SELF_TEST DTC GET CURRENT", {}, {"Error code incorrect size"}},
    {"ShortItemBesideACodeFailsTheRead", unitWith("9A600009,9A6A000"), {}, {}, {}, 5, 4, "Failed to get DTC errors", "",
     -2, "SELF_TEST DTC GET CURRENT", {}, {"Error code incorrect size"}},
    {"ItemNotHexadecimalFailsTheRead", unitWith("9AZZ0009"), {}, {}, {}, 5, 4, "Failed to get DTC errors", "", -2,
     "SELF_TEST DTC GET CURRENT", {}, {"Error code is not a record:"}},
    {"OldDialectShortItemFailsTheRead", unitWith("9A60009") + "cli_version=1\n", {}, {}, {}, 5, 4,
     "Failed to get DTC errors", "", -2, "SELF_TEST DTC GET CURRENT", {}, {"Error code incorrect size"}},
    // A record of the kind not asked for stays dropped.
    {"StoredRecordInCurrentListDropped", unitWith("9A600008"), {}, {}, {}, 0, 0, "", "", 2,
     "SELF_TEST DTC GET CURRENT", {"exp not ok"}, {}},
    // A console line of the unit beside the list (in front of it or between
    // it and the status) may be the list or hide it: the read fails. Behind
    // the status it changes nothing of the codes the unit holds.
    {"ConsoleLineAfterEcho", consoleIn(unitWith("9A600009"), "echo"), {}, {}, {}, 5, 4, "Failed to get DTC errors",
     "", -2, "SELF_TEST DTC GET CURRENT", {}, {"Trouble-code list holds more than one line"}},
    {"ConsoleLineAfterEchoNoFails", consoleIn(unitWith("NO_FAILS"), "echo"), {}, {}, {}, 5, 4,
     "Failed to get DTC errors", "", -2, "SELF_TEST DTC GET CURRENT", {},
     {"Trouble-code list holds more than one line"}},
    {"ConsoleLineBeforePrompt", unitWith("9A600009"), {}, {}, consoleBeforePrompt, 5, 4,
     "DTC errors: mic_connection_failure", "mic_connection_failure", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    {"ConsoleLineInPlaceOfTheList", consoleIn(unitWith("NO_FAILS"), "first_line"), {}, {}, {}, 5, 4,
     "Failed to get DTC errors", "", -2, "SELF_TEST DTC GET CURRENT", {},
     {"Trouble-code list holds more than one line"}},
    {"ConsoleLineBetweenCodeAndStatus", consoleIn(unitWith("9A600009"), "first_line"), {}, {}, {}, 5, 4,
     "Failed to get DTC errors", "", -2, "SELF_TEST DTC GET CURRENT", {},
     {"Trouble-code list holds more than one line"}},
    {"OldDialectConsoleLineAfterEcho", consoleIn(unitWith("9A600009") + "cli_version=1\n", "echo"), {}, {}, {}, 5, 4,
     "DTC errors: mic_connection_failure", "mic_connection_failure", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    {"OldDialectConsoleLineBeforePrompt", unitWith("9A600009") + "cli_version=1\n", {}, {}, consoleBeforePrompt, 5,
     4, "DTC errors: mic_connection_failure", "mic_connection_failure", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    {"CurrentCodesAsked", unitWith(kBothKinds), {}, {}, {}, 5, 4, "DTC errors: mic_failure, speakers_failure",
     "mic_failure, speakers_failure", -2, "SELF_TEST DTC GET CURRENT", {"exp not ok"}, {}},
    {"StoredCodesAsked", unitWith(kBothKinds), {kStoredSwitch}, {}, {}, 5, 4,
     "DTC errors: mic_connection_failure, speakers_failure", "mic_connection_failure, speakers_failure", -2,
     "SELF_TEST DTC GET STORED", {"exp not ok", "Unknown DTC error: 105"}, {}},
    // The switch counts only whole and in its own case.
    {"StoredSwitchMisspelt", unitWith(kBothKinds), {"/GET_STORED_DTC_ERRORS", kStoredSwitch + "s"}, {}, {}, 5, 4,
     "DTC errors: mic_failure, speakers_failure", "mic_failure, speakers_failure", -2, "SELF_TEST DTC GET CURRENT",
     {}, {}},
    {"NoFails", unitWith("NO_FAILS"), {kStoredSwitch}, {}, {}, 0, 0, "", "", 2, "SELF_TEST DTC GET STORED",
     {"No errors"}, {}},
    // The old dialect has no status word.
    {"OldDialectCodes", unitWith(kBothKinds) + "cli_version=1\n", {}, {}, {}, 5, 4,
     "DTC errors: mic_failure, speakers_failure", "mic_failure, speakers_failure", -2, "SELF_TEST DTC GET CURRENT",
     {"OK. CURRENT DTC: 9A600008"}, {}},
    {"OldDialectNoFails", unitWith("NO_FAILS") + "cli_version=1\n", {}, {}, {}, 0, 0, "", "", 2,
     "SELF_TEST DTC GET CURRENT", {"OK. CURRENT DTC: NO_FAILS.", "No errors"}, {}},
    // 19.9 kB that never says how the read went: no form, so no proof.
    {"LongAnswerWithoutStatus", kNewUnit, {}, {},
     [](sim::cUnitCli& unit) {
         unit.setRawAnswer(QStringLiteral("SELF_TEST DTC GET CURRENT"),
                           QByteArray("9A600009, ").repeated(1990) + "\r\nNVR:");
     },
     5, 4, "", "", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    // The tracker profile: a read that fails names its stage.
    {"ProtocolTypeUnread", unitWithout("ndtp_2.protocol_type="), {}, {}, {}, 6, 8,
     "Failed to calculate cmd_param st.1", "", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    {"FirstTrackerSettingUnread", unitWithout("ndtp_1.tracker.connect.by_tm_h=0"), {}, {}, {}, 6, 8,
     "Failed to calculate cmd_param st.2", "", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
    {"SecondTrackerSettingUnread",
     QString(kNewUnit).replace("ndtp_2.protocol_type=\n", "ndtp_2.protocol_type=NDTP\n"), {}, {}, {}, 6, 8,
     "Failed to calculate cmd_param st.4", "", -2, "SELF_TEST DTC GET CURRENT", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadPass, ::testing::ValuesIn(kReadCases),
    [](const ::testing::TestParamInfo<sReadCase>& info) { return std::string(info.param.name); });

// A stop asked for when the step opens, or while its read is under way,
// ends the pass there: the codes the unit holds are not judged, nothing
// after the step runs, and the report says the run was stopped.
struct sStopPoint {
    const char* name;
    // The stop comes with this log line of the run, or (null) when the unit
    // receives `unitRequest`.
    const char* logLine;
    const char* unitRequest;
    bool codesAsked;
};

void PrintTo(const sStopPoint& point, std::ostream* out)
{
    *out << point.name;
}

class StopOnTroubleCodes : public ::testing::TestWithParam<sStopPoint> {};

TEST_P(StopOnTroubleCodes, EndsThePassAsStopped)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(unitWith("9A600009")));
    bench.writeSettings();
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    {
        const auto stop = [&driver] { driver.process().requestInterruption(); };
        std::unique_ptr<OnLogMessage> onLog;
        if (GetParam().logLine)
            onLog = std::make_unique<OnLogMessage>(QString::fromLatin1(GetParam().logLine), stop);
        const QString request = QString::fromLatin1(GetParam().unitRequest);
        bench.cli().setRequestHook([&](const QString& line) {
            if (!request.isEmpty() && line == request)
                stop();
        });
        const bool ended = proctest::runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}});
        bench.cli().setRequestHook(nullptr);
        ASSERT_TRUE(ended) << log.dump().toStdString();
    }
    proctest::expectPassOutcome(driver, log, 3, 4, "Process stopped");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/DTCErrors").toString().toStdString(), "");
    const QStringList requests = bench.cli().requests();
    EXPECT_EQ(requests.contains("SELF_TEST DTC GET CURRENT"), GetParam().codesAsked);
    EXPECT_TRUE(requests.filter("ndtp_1").isEmpty()) << requests.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Points, StopOnTroubleCodes,
    ::testing::Values(sStopPoint {"WhenTheStepOpens", ">>> Requesting DTC errors", nullptr, false},
                      // The unit has the request: its answer is under way.
                      sStopPoint {"DuringTheRead", nullptr, "SELF_TEST DTC GET CURRENT", true},
                      // Asked for as the request is about to go: it never reaches the unit.
                      sStopPoint {"AsTheReadIsSent", ">> Executing CLI command: SELF_TEST DTC GET", nullptr,
                                  false}),
    [](const ::testing::TestParamInfo<sStopPoint>& info) { return std::string(info.param.name); });

} // namespace
