// Closing the window while the run waits for a silent unit on the CAN road:
// the run's end (cProcess's destruction) cuts the wait for the answer short
// instead of sitting out every attempt of the request, and the report tells
// the stop.
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"
#include "tests/process/pass_support.h"
#include "tests/process/run_driver.h"
#include "tests/process/unit_bench.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// How long the run waits for the answer to one attempt at a request.
constexpr auto kAttemptTimeOut = std::chrono::seconds(15);

using proctest::cRunDriver;
using proctest::cUnitBench;
using zantor::test::CanBench;

TEST(CanRunStop, ClosingDuringARequestToASilentUnitEndsTheRun)
{
    cUnitBench bench(proctest::eRoad::Plain);
    simecu::sScenario scenario = simecu::defaultScenario();
    // Never started: every request of the run is a read of the start state.
    scenario.data[0x5501] = {'B', 'O', 'O', 'T'};
    CanBench can(scenario);
    ASSERT_TRUE(can.isValid());
    bench.writeSettings({{QStringLiteral("ADAPTERINFO/AdapterStr"), QStringLiteral("PEAKRP32")}});
    ASSERT_TRUE(proctest::writeCmdParamXml(bench));
    const QString report = bench.workFile(QStringLiteral("result.ini"));
    const QString input = cRunDriver::writeInput(bench.workFile(QStringLiteral("input.ini")),
                                                 {{QStringLiteral("INPUT/RunType"), QStringLiteral("READ_PARAMS")},
                                                  {QStringLiteral("OUTPUT/OutFilePath"), report}});
    auto driver = std::make_unique<cRunDriver>(bench.arguments(), bench.programFolder(), 0.05);
    ASSERT_TRUE(driver->start(input));
    ASSERT_TRUE(driver->waitForEvent(QStringLiteral("connectOk"), 60000));
    can.ecu().hold();
    // The run's last frame to the unit is one the held unit will not answer:
    // it may have gone out before the hold or come after it.
    std::chrono::steady_clock::time_point asked;
    const auto unanswered = [&] {
        const auto tool = can.framesWithId(0x768, false);
        const auto unit = can.framesWithId(0x778, false);
        if (tool.empty() || (!unit.empty() && unit.back().time > tool.back().time))
            return false;
        asked = tool.back().time;
        return true;
    };
    ASSERT_TRUE(zantor::test::waitUntil(unanswered, 20000));

    driver.reset();
    // An attempt at a request ends no sooner than its time-out after it was
    // sent: a run that ended before that was stopped, not timed out, however
    // slow the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAttemptTimeOut) << "the request timed out before the run ended";
    EXPECT_EQ(proctest::reportValue(report, QStringLiteral("RESULTS/ResultCode")).toString(), QStringLiteral("3"));
    EXPECT_EQ(proctest::reportValue(report, QStringLiteral("RESULTS/ResultDescription")).toString(),
              QStringLiteral("Process stopped"));
}

// Whether `frame` is the single frame of `uds` or the first frame of a
// request that begins with it.
bool carriesRequest(const simcan::sFrame& frame, const QByteArray& uds)
{
    const QByteArray data = zantor::test::frameData(frame);
    if (data.isEmpty())
        return false;
    const int type = uint8_t(data.at(0)) >> 4;
    const int offset = type == 0 ? 1 : type == 1 ? 2 : -1;
    return offset > 0 && data.mid(offset, uds.size()) == uds;
}

// Stopping the run while a request waits for an answer the unit will not
// give, on each kind of request: the pass fails as stopped, in the step
// the request belongs to, and blames no unit.
TEST(CanRunStop, StopDuringARequestFailsThePassAsStoppedInItsStep)
{
    const struct {
        const char* what;
        const char* runType;
        simecu::sScenario::sRefusal silence;
        QByteArray request; // its first UDS bytes
        int step;
    } cases[] = {
        {"a write by name", "TEST_AND_CFG", {0x2E, 0xFD0F, simecu::sScenario::kNoAnswer, -1},
         QByteArray::fromHex("2EFD0F"), 2},
        {"a read of the ICCID", "READ_PARAMS", {0x22, 0xFD03, simecu::sScenario::kNoAnswer, -1},
         QByteArray::fromHex("22FD03"), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cUnitBench bench(proctest::eRoad::Plain);
        simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
        scenario.refusals.push_back(c.silence);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        proctest::writeCanSettings(bench);
        ASSERT_TRUE(proctest::writeCmdParamXml(bench));
        const QString report = bench.workFile(QStringLiteral("result.ini"));
        QVariantMap input = proctest::canInputFor(QString::fromLatin1(c.runType));
        input.insert(QStringLiteral("OUTPUT/OutFilePath"), report);
        const QString path = cRunDriver::writeInput(bench.workFile(QStringLiteral("input.ini")), input);
        auto driver = std::make_unique<cRunDriver>(bench.arguments(), bench.programFolder(), proctest::kCanScale);
        ASSERT_TRUE(driver->start(path));
        const auto asked = [&] {
            for (const simcan::sRecordedFrame& record : can.framesWithId(0x768, false))
                if (carriesRequest(record.frame, c.request))
                    return true;
            return false;
        };
        ASSERT_TRUE(zantor::test::waitUntil(asked, 120000));
        driver.reset();
        EXPECT_EQ(proctest::reportValue(report, QStringLiteral("RESULTS/ResultCode")).toString(), QStringLiteral("3"));
        EXPECT_EQ(proctest::reportValue(report, QStringLiteral("RESULTS/ResultDescription")).toString(),
                  QStringLiteral("Process stopped"));
        EXPECT_EQ(proctest::reportValue(report, QStringLiteral("RESULTS/TestNum")).toInt(), c.step);
    }
}

} // namespace
