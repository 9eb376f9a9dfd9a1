// The sound test that the unit ends by itself (AutoStartSoundTest, new
// firmware): the run polls the unit's state until it is idle or the limit
// passes. A unit that is busy keeps the polls going; a unit pulled out
// mid-test fails the sound test at once instead of passing the loss on to
// the next step.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace proctest;
using zantor::test::LogCapture;

const char kPoll[] = ">> Executing CLI command: SELF_TEST STATE GET";

struct sPollCase {
    const char* name;
    std::function<void(cUnitBench&)> afterStart;
    bool passOk;
    int code;
    int step;
    const char* description;
    int fewestPollsAfter;
    int mostPollsAfter;
};

void PrintTo(const sPollCase& c, std::ostream* out)
{
    *out << c.name;
}

class SoundPolls : public ::testing::TestWithParam<sPollCase> {};

TEST_P(SoundPolls, EndAsTheUnitSays)
{
    const sPollCase& c = GetParam();
    cUnitBench bench(eRoad::Plain);
    // The unit's self-test never ends by itself within the test.
    QString scenario = kNewUnit;
    scenario.replace("self_test_polls=2", "self_test_polls=1000000");
    ASSERT_TRUE(bench.serve(scenario));
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 1}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", bench.workFile("result.ini")}});
    ASSERT_TRUE(driver.start(input));
    ASSERT_TRUE(driver.waitForEvent("soundTestStarted true")) << log.dump().toStdString();
    const int pollsBefore = log.count(kPoll);
    c.afterStart(bench);
    ASSERT_TRUE(driver.waitFinished()) << log.dump().toStdString();

    ASSERT_EQ(driver.finished.count(), 1);
    const QString report = driver.reportPath();
    EXPECT_EQ(driver.finished.at(0).at(0).toBool(), c.passOk) << log.dump().toStdString();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), c.code);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), c.step);
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), c.description);
    if (*c.description)
        EXPECT_TRUE(log.contains(QtCriticalMsg, c.description));
    const int pollsAfter = log.count(kPoll) - pollsBefore;
    EXPECT_GE(pollsAfter, c.fewestPollsAfter);
    EXPECT_LE(pollsAfter, c.mostPollsAfter);
    // Nothing after the sound test was tried on a unit that is gone.
    if (c.step == 3)
        EXPECT_FALSE(log.contains(">> Executing CLI command: SELF_TEST DTC GET"));
}

const sPollCase kPollCases[] = {
    // Busy to the end: the limit ends the polls and the test counts as done.
    {"BusyUnitIsPolledUntilTheLimit", [](cUnitBench&) {}, true, 0, 0, "", 3, 1 << 20},
    // At most the poll in flight when the unit went (its answer never
    // comes), then the one the port refuses.
    {"UnitPulledOutFailsTheSoundTestAtOnce", [](cUnitBench& bench) { bench.unplug(); }, false, 4, 3,
     "Device lost during sound test", 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, SoundPolls, ::testing::ValuesIn(kPollCases),
    [](const ::testing::TestParamInfo<sPollCase>& info) { return std::string(info.param.name); });

} // namespace
