// Whole passes on the CAN road against an ECU that misbehaves: one that
// answers reads by name after their time-out. The report holds only what
// the ECU holds for each key, or the pass fails.
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using proctest::cUnitBench;
using proctest::eRoad;
using proctest::sPassOutcome;
using zantor::test::CanBench;

// The pass's request time-out (15 s) cut to 1 s for the ECUs below.
constexpr double kRequestScale = 1000.0 / 15000.0;

sPassOutcome readParamsPass(const std::function<void(simecu::sScenario&)>& change)
{
    cUnitBench bench(eRoad::Plain);
    simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
    change(scenario);
    CanBench can(scenario);
    EXPECT_TRUE(can.isValid());
    proctest::writeCanSettings(bench);
    return proctest::runPass(bench, QStringLiteral("READ_PARAMS"), proctest::kCanScale, true, kRequestScale);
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
        s.lateByNameMs = 1500;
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
    EXPECT_TRUE(late.log.contains(QStringLiteral("Waiting 1000 ms for a late answer to the attempt that ran out")));
}

} // namespace
