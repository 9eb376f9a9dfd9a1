// One unit served pass after pass on the plain road, over a line that hangs
// up whenever the run closes the port, as a real USB serial line does: each
// pass finds the unit again, opens the port once, and reports what the unit
// holds at that pass, not what an earlier pass read.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace proctest;
using zantor::test::LogCapture;

TEST(PlainLine, ProgramThenReadEachReportTheUnitAsItIsThen)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());

    ASSERT_TRUE(runToEnd(bench, driver,
                         {{"INPUT/RunType", "TEST_AND_CFG"},
                          {"INPUT/VIN", "XTA21099000000888"},
                          {"INPUT/PassengersCount", 3}}))
        << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool())
        << reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString().toStdString();
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/SerialNumber").toString(), "123456789012");
    EXPECT_EQ(bench.cli().parameter("vehicle.id"), "XTA21099000000888");

    // The run has closed the port: the line hangs up now. And between the
    // passes the unit changes: another unit's number, a passenger count set
    // by someone else.
    bench.hangUpOnClose();
    bench.cli().setParameter("device.factory_number", "123456789099");
    bench.cli().setParameter("vehicle.number_of_passengers", "7");
    bench.cli().clearRequests();

    ASSERT_TRUE(runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
    ASSERT_EQ(driver.finished.count(), 1);
    const QString report = driver.reportPath();
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool())
        << reportValue(report, "RESULTS/ResultDescription").toString().toStdString() << log.dump().toStdString();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(reportValue(report, "RESULTS/SerialNumber").toString(), "123456789099");
    EXPECT_EQ(reportValue(report, "RESULTS/VINSaved").toString(), "XTA21099000000888");
    EXPECT_EQ(reportValue(report, "RESULTS/PassengersCount").toString(), "7");
    EXPECT_FALSE(bench.cli().requests().isEmpty());
    EXPECT_FALSE(log.contains("Device was not inited"));
}

// Under "/loop_start" the passes follow one another on the same unit until
// the run is stopped; each finds, opens and reads the unit.
TEST(PlainLine, LoopStartRunsPassAfterPassOnTheUnit)
{
    cUnitBench bench(eRoad::Plain, {"zantor", "/loop_start"});
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.hangUpOnClose();
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    const QString input = cRunDriver::writeInput(bench.workFile("input.ini"),
        {{"INPUT/RunType", "READ_PARAMS"}, {"OUTPUT/OutFilePath", bench.workFile("r.ini")}});
    ASSERT_TRUE(driver.start(input));
    ASSERT_TRUE(log.waitFor(" >>> Retry count: 3 ", 180000)) << log.dump().toStdString();
    // A stop that finds the next pass opening the unit refuses its requests,
    // so only the passes before it must have bound the unit.
    const QString beforeStop = log.dump();
    driver.process().requestInterruption();
    ASSERT_TRUE(driver.waitFinished(60000)) << log.dump().toStdString();

    EXPECT_TRUE(log.contains(" >>> Retry count: 3 , error count: 0")) << log.dump().toStdString();
    EXPECT_FALSE(beforeStop.contains("Device was not inited"));
    EXPECT_GE(driver.factoryNumber.count(), 3);
    for (const QList<QVariant>& number : driver.factoryNumber)
        EXPECT_EQ(number.at(0).toString(), "123456789012");
}

} // namespace
