// Whole passes on the CAN road against an ECU that misbehaves: one that
// answers reads by name after their time-out, one that restarts mid-pass
// and loses what was written. The report holds only what the ECU holds for
// each key, or the pass fails.
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using proctest::cUnitBench;
using proctest::eRoad;
using proctest::sPassOutcome;
using zantor::test::CanBench;

// The pass's request time-out (15 s) cut to 2 s for the ECUs below.
constexpr double kRequestScale = 2000.0 / 15000.0;

sPassOutcome readParamsPass(const std::function<void(simecu::sScenario&)>& change, double requestScale = kRequestScale)
{
    cUnitBench bench(eRoad::Plain);
    simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
    change(scenario);
    CanBench can(scenario);
    EXPECT_TRUE(can.isValid());
    proctest::writeCanSettings(bench);
    return proctest::runPass(bench, QStringLiteral("READ_PARAMS"), proctest::kCanScale, true, requestScale);
}

// The ECU answers the first read of some names half a time-out after the
// read ran out, a refusal among them ("vehicle.part_number", which it does
// not hold). Each late answer would otherwise be the value of the read
// after it: the model would read as the manufacturer, the custom data as
// refused.
TEST(CanLateUnit, ReadsByNameAnsweredAfterTheirTimeOutLeaveEveryValueWithItsKey)
{
    const sPassOutcome reference = readParamsPass([](simecu::sScenario&) {});
    ASSERT_TRUE(reference.finishedOk) << reference.log.toStdString();
    const sPassOutcome late = readParamsPass([](simecu::sScenario& s) {
        s.lateByNameMs = 3000;
        s.lateNames = {"accelerometer.overthrow.angle", "vehicle.type", "vehicle.manufacturer", "vehicle.part_number"};
    });
    ASSERT_TRUE(late.closed) << late.log.toStdString();
    EXPECT_TRUE(late.finishedOk) << late.report.value("RESULTS/ResultDescription").toStdString();
    EXPECT_EQ(late.report.keys(), reference.report.keys());
    for (auto it = reference.report.begin(); it != reference.report.end(); ++it)
        EXPECT_EQ(late.report.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    // What the ECU holds, named once more beside the comparison.
    EXPECT_EQ(late.report.value("ROLLOVER/AngleStr"), "ON, 60 deg.");
    EXPECT_EQ(late.report.value("RESULTS/VehicleType"), "3");
    EXPECT_EQ(late.report.value("RESULTS/VehicleFuelType"), "2");
    EXPECT_EQ(late.report.value("VEHICLE/vehicle_manufacturer"), "LADA");
    EXPECT_EQ(late.report.value("VEHICLE/vehicle_model"), "NIVA");
    EXPECT_TRUE(late.log.contains(QStringLiteral("(late answer to an earlier request)")));
}

// Every read by name held on its way, repeats included, and answered in
// order later than one, two and three of its time-outs: key by key the
// report holds what the ECU holds.
TEST(CanLateUnit, EveryReadByNameLaterThanItsTimeOutsLeavesEveryValueWithItsKey)
{
    const sPassOutcome reference = readParamsPass([](simecu::sScenario&) {});
    ASSERT_TRUE(reference.finishedOk) << reference.log.toStdString();
    constexpr int kTimeoutMs = 300;
    for (const double late : {1.5, 2.5, 3.5}) {
        SCOPED_TRACE(late);
        const sPassOutcome outcome = readParamsPass(
            [late](simecu::sScenario& s) {
                s.lateEveryRead = true;
                s.lateByNameMs = int(late * kTimeoutMs);
            },
            double(kTimeoutMs) / 15000.0);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
        EXPECT_EQ(outcome.report.keys(), reference.report.keys());
        for (auto it = reference.report.begin(); it != reference.report.end(); ++it)
            EXPECT_EQ(outcome.report.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
        EXPECT_TRUE(outcome.log.contains(QStringLiteral("(late answer to an earlier request)")));
    }
}

// A configuring pass reads back every value it wrote before it ends well:
// an ECU that restarted by itself after the fourth write (the two audio
// values, the angle and the passengers, all lost; the writes after it go
// through once security access is made again) or that acknowledged a
// write it did not keep fails the step that wrote the value.
TEST(CanLostValues, APassEndsWellOnlyWhenTheUnitHoldsEveryValueItWrote)
{
    const struct {
        const char* what;
        std::function<void(simecu::sScenario&)> change;
        int code;
        int step;
        const char* description;
        int restarts;
    } table[] = {
        {"keeps every value", [](simecu::sScenario&) {}, 0, 0, "", 0},
        {"restarts after the fourth write", [](simecu::sScenario& s) { s.resetAfterWrites = 4; }, 6, 2,
         "audio.gsm.mic.gain written to device and audio.gsm.mic.gain read from device are different", 1},
        {"keeps no angle", [](simecu::sScenario& s) { s.writesNotKept = {0xFD04}; }, 6, 6,
         "overthrow angle written to device and overthrow angle read from device are different", 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        cUnitBench bench(eRoad::Plain);
        simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
        // What the ECU held before the pass, unlike what the pass writes.
        scenario.params["audio.gsm.mic.gain"] = "1";
        scenario.params["audio.gsm.speaker.volume"] = "2";
        scenario.data[0xFD04] = {60};
        row.change(scenario);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        proctest::writeCanSettings(bench);
        const sPassOutcome outcome = proctest::runPass(bench, QStringLiteral("TEST_AND_CFG"), 0.01);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_EQ(outcome.finishedOk, row.code == 0);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultCode").toInt(), row.code);
        EXPECT_EQ(outcome.report.value("RESULTS/TestNum").toInt(), row.step);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription").toStdString(), row.description);
        EXPECT_EQ(can.ecu().responder().restartCount(), row.restarts);
        EXPECT_EQ(outcome.log.contains(QStringLiteral("overthrow angle holds what was written")), row.code == 0);
    }
}

} // namespace
