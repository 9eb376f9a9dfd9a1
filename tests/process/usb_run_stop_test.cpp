// A run stopped on the USB roads (the window closed mid-pass): from the stop
// on, nothing more reaches the unit, the pass ends as "Process stopped" in
// the step it was in, and the run ends without waiting out the unit.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using namespace proctest;

struct sStopCase {
    const char* name;
    eRoad road;
    // The request whose arrival at the unit stops the run.
    QString stopOn;
    int step;
    // Sets the unit and the files up; the input's extra keys.
    std::function<QVariantMap(cUnitBench&)> prepare;
};

// Drops the unit's request hook however the test leaves, before the
// values the hook uses go.
struct sHookReset {
    sim::cUnitCli& cli;
    ~sHookReset() { cli.setRequestHook(nullptr); }
};

void PrintTo(const sStopCase& c, std::ostream* out)
{
    *out << c.name;
}

QVariantMap configureInput()
{
    return {{"INPUT/RunType", "TEST_AND_CFG"},
            {"INPUT/VIN", "XTA21099000000001"},
            {"INPUT/OverthrowAngle", 45},
            {"INPUT/PassengersCount", 4},
            {"EXT_PARAMS/gsm.apn", "internet"},
            {"EXT_PARAMS/gsm.apn2", "backup"}};
}

QVariantMap uploadInput(cUnitBench& bench)
{
    // Large enough that a transfer that goes on after the stop would still
    // be under way when the stop is seen.
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i * 13));
    QFile file(bench.workFile("big.bin"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    QVariantMap input = configureInput();
    input.insert("FILES/f1", bench.workFile("big.bin") + "|/data|param");
    return input;
}

class UsbRunStop : public ::testing::TestWithParam<sStopCase> {};

TEST_P(UsbRunStop, NoRequestFollowsTheStopAndThePassEndsStoppedInItsStep)
{
    const sStopCase& c = GetParam();
    cUnitBench bench(c.road);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
    const QVariantMap input = c.prepare(bench);
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());

    // The stop comes as the request arrives, before the unit answers it,
    // as a window closed at that moment would ask for it.
    std::atomic<int> stopAt {-1};
    cProcess* process = &driver.process();
    sim::cUnitCli& cli = bench.cli();
    cli.setRequestHook([&](const QString& request) {
        if (stopAt.load() < 0 && request.startsWith(c.stopOn)) {
            stopAt.store(cli.requests().size());
            process->requestInterruption();
        }
    });
    const sHookReset hookReset {cli};
    ASSERT_TRUE(runToEnd(bench, driver, input)) << log.dump().toStdString();

    ASSERT_GE(stopAt.load(), 0) << cli.requests().join('\n').toStdString();
    const QStringList after = cli.requests().mid(stopAt.load() + 1);
    EXPECT_TRUE(after.isEmpty()) << "after the stop: " << after.join(" | ").toStdString();
    ASSERT_EQ(driver.finished.count(), 1) << driver.relay.events.join('\n').toStdString();
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 3) << log.dump().toStdString();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), "Process stopped");
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), c.step);
    EXPECT_TRUE(log.contains("Process stopped"));
    // The stopped wait gave up at once rather than at its time-out.
    EXPECT_FALSE(log.contains("cli__board__wait_start. Timeout."));
    EXPECT_FALSE(bench.dumpedFiles().contains("/data/big.bin"));
}

const sStopCase kStops[] = {
    {"StartWaitPlain", eRoad::Plain, "BOARD RUN_STATE GET", 1,
     [](cUnitBench& bench) {
         bench.cli().setRunStates({"STARTING"});
         return configureInput();
     }},
    {"StartWaitMux", eRoad::Mux, "BOARD RUN_STATE GET", 1,
     [](cUnitBench& bench) {
         bench.cli().setRunStates({"STARTING"});
         return configureInput();
     }},
    {"ParameterWritesPlain", eRoad::Plain, "PARAMETER SET vehicle.number_of_passengers", 2,
     [](cUnitBench&) { return configureInput(); }},
    {"ParameterWritesMux", eRoad::Mux, "PARAMETER SET vehicle.number_of_passengers", 2,
     [](cUnitBench&) { return configureInput(); }},
    {"ExtraParameterWritesPlain", eRoad::Plain, "PARAMETER SET gsm.apn ", 2,
     [](cUnitBench&) { return configureInput(); }},
    {"FileUploadMux", eRoad::Mux, "FS FILE PUT", 2, uploadInput},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsbRunStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<sStopCase>& info) { return info.param.name; });

// The window closed while the unit still starts: the run goes with it (its
// owner deletes it, which stops it and waits for it), the unit hears
// nothing after the close, and the report says where the pass stood.
TEST(UsbRunClose, DeletingTheRunDuringTheStartWaitEndsItWithoutAnotherRequest)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
    bench.cli().setRunStates({"STARTING"});
    zantor::test::LogCapture log;
    auto driver = std::make_unique<cRunDriver>(bench.arguments(), bench.programFolder());
    std::atomic<int> polls {0};
    std::atomic<bool> closing {false};
    QMutex mutex;
    QStringList after;
    bench.cli().setRequestHook([&](const QString& request) {
        if (closing.load()) {
            QMutexLocker lock(&mutex);
            after.append(request);
        } else if (request.startsWith("BOARD RUN_STATE GET")) {
            ++polls;
        }
    });
    const sHookReset hookReset {bench.cli()};
    const QString report = bench.workFile("result.ini");
    ASSERT_TRUE(driver->start(cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "TEST_AND_CFG"}, {"OUTPUT/OutFilePath", report}})));
    ASSERT_TRUE(zantor::test::waitUntil([&] { return polls.load() > 0; }, 60000)) << log.dump().toStdString();
    closing.store(true);
    driver.reset();

    EXPECT_TRUE(after.isEmpty()) << "after the close: " << after.join(" | ").toStdString();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 3) << log.dump().toStdString();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), "Process stopped");
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 1);
    EXPECT_FALSE(log.contains("cli__board__wait_start. Timeout."));
}

} // namespace
