// The sound test that the unit ends by itself (AutoStartSoundTest, new
// firmware): the run polls the unit's state until it is idle or the limit
// passes. A unit that is busy keeps the polls going; a unit pulled out
// mid-test fails the sound test at once instead of passing the loss on to
// the next step, on the plain line and on the multiplexed one; a console
// line of the unit inside a state answer is no state.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace proctest;
using zantor::test::LogCapture;

// The state poll of each dialect, as the run logs it.
QString pollLine(int cliVersion)
{
    return QStringLiteral(">> Executing CLI command: ")
        + (cliVersion >= 2 ? QStringLiteral("SELF_TEST STATE GET") : QStringLiteral("SELF_TEST IS_IN_PROGRESS"));
}

const char kFinished[] = "Sound test finished!";

struct sPollCase {
    const char* name;
    eRoad road;
    int cliVersion;
    // The unit's self-test reports idle from this poll on.
    int selfTestPolls;
    std::function<void(sim::cUnitCli&)> beforeRun;
    std::function<void(cUnitBench&)> afterStart;
    // The unit's idle answer, not the limit, ended the polls.
    bool finishedByUnit;
    bool passOk;
    int code;
    int step;
    const char* description;
    int fewestPollsAfter;
    int mostPollsAfter;
    // The run's clock: wide enough that the polls a row needs fit into the
    // 500 s limit on a loaded machine.
    double scale;
};

void PrintTo(const sPollCase& c, std::ostream* out)
{
    *out << c.name;
}

class SoundPolls : public ::testing::TestWithParam<sPollCase> {};

TEST_P(SoundPolls, EndAsTheUnitSays)
{
    const sPollCase& c = GetParam();
    cUnitBench bench(c.road);
    QString scenario = kNewUnit;
    ASSERT_TRUE(scenario.contains("self_test_polls=2") && scenario.contains("cli_version=2"));
    scenario.replace("self_test_polls=2", QStringLiteral("self_test_polls=%1").arg(c.selfTestPolls));
    scenario.replace("cli_version=2", QStringLiteral("cli_version=%1").arg(c.cliVersion));
    ASSERT_TRUE(bench.serve(scenario));
    c.beforeRun(bench.cli());
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 1}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder(), c.scale);
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    ASSERT_TRUE(driver.waitForEvent("soundTestStarted true")) << log.dump().toStdString();
    const QString poll = pollLine(c.cliVersion);
    const int pollsBefore = log.count(poll);
    c.afterStart(bench);
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();

    ASSERT_EQ(driver.finished.count(), 1);
    const QString report = driver.reportPath();
    EXPECT_EQ(driver.finished.at(0).at(0).toBool(), c.passOk) << log.dump().toStdString();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), c.code);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), c.step);
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), c.description);
    if (*c.description) {
        EXPECT_TRUE(log.contains(QtCriticalMsg, c.description));
    }
    EXPECT_EQ(log.contains(QtDebugMsg, kFinished), c.finishedByUnit) << log.dump().toStdString();
    const int pollsAfter = log.count(poll) - pollsBefore;
    EXPECT_GE(pollsAfter, c.fewestPollsAfter);
    EXPECT_LE(pollsAfter, c.mostPollsAfter);
    // Nothing after the sound test was tried on a unit that is gone.
    if (c.step == 3) {
        EXPECT_FALSE(log.contains(">> Executing CLI command: SELF_TEST DTC GET"));
    }
}

// The unit's self-test never ends by itself within the test.
constexpr int kBusy = 1000000;
// 500 s of the run's time are 1 s, or 5 s where a row needs several polls.
constexpr double kFast = 0.002;
constexpr double kRoomy = 0.01;
const char kConsoleIdle[] = "[AUDIO] IDLE";
const char kOldConsoleIdle[] = "[AUDIO] OK. IDLE.";

void nothing(sim::cUnitCli&) {}
void leaveIt(cUnitBench&) {}
void unplug(cUnitBench& bench)
{
    bench.unplug();
}
// The unit prints a line of its own, with the state's word in it, inside
// the first `count` state answers (every one when negative).
std::function<void(sim::cUnitCli&)> consoleLineInPolls(int count, const char* line = kConsoleIdle,
                                                       const char* poll = "SELF_TEST STATE GET")
{
    return [count, line, poll](sim::cUnitCli& cli) {
        cli.setConsoleLine(line, sim::cUnitCli::eConsoleAt::AfterEcho, poll, count);
    };
}

const sPollCase kPollCases[] = {
    // Busy to the end: the limit ends the polls and the test counts as done.
    {"BusyUnitIsPolledUntilTheLimit", eRoad::Plain, 2, kBusy, nothing, leaveIt, false, true, 0, 0, "", 3, 1 << 20, kRoomy},
    {"BusyMuxUnitIsPolledUntilTheLimit", eRoad::Mux, 2, kBusy, nothing, leaveIt, false, true, 0, 0, "", 3, 1 << 20, kRoomy},
    // At most the poll in flight when the unit went (its answer never
    // comes), then the one the port refuses.
    {"UnitPulledOutFailsTheSoundTestAtOnce", eRoad::Plain, 2, kBusy, nothing, unplug, false, false, 4, 3,
     "Device lost during sound test", 1, 2, kFast},
    {"MuxUnitPulledOutFailsTheSoundTestAtOnce", eRoad::Mux, 2, kBusy, nothing, unplug, false, false, 4, 3,
     "Device lost during sound test", 1, 2, kFast},
    // A busy unit whose console line holds the idle word is still busy.
    {"ConsoleLineOfABusyUnitIsNoState", eRoad::Plain, 2, kBusy, consoleLineInPolls(-1), leaveIt, false, true, 0, 0,
     "", 3, 1 << 20, kRoomy},
    // Idle from the third poll on, but the first three answers carry the
    // line: only the fourth, clean one ends the wait.
    {"IdleIsTakenFromTheFirstCleanAnswer", eRoad::Plain, 2, 2, consoleLineInPolls(3), leaveIt, true, true, 0, 0, "",
     4, 4, kRoomy},
    // The same in the old dialect, whose idle answer is the whole answer.
    {"OldDialectIdleIsTakenFromTheFirstCleanAnswer", eRoad::Plain, 1, 2,
     consoleLineInPolls(3, kOldConsoleIdle, "SELF_TEST IS_IN_PROGRESS"), leaveIt, true, true, 0, 0, "", 4, 4, kRoomy},
    // An old-dialect answer that is only a console line with the idle
    // words: the unit's own answer begins its line with "OK.".
    {"OldDialectConsoleLineAloneIsNoState", eRoad::Plain, 1, kBusy,
     [](sim::cUnitCli& cli) { cli.setRawAnswer("SELF_TEST IS_IN_PROGRESS", kOldConsoleIdle); }, leaveIt, false, true,
     0, 0, "", 3, 1 << 20, kRoomy},
};

INSTANTIATE_TEST_SUITE_P(Table, SoundPolls, ::testing::ValuesIn(kPollCases),
    [](const ::testing::TestParamInfo<sPollCase>& info) { return std::string(info.param.name); });

} // namespace
