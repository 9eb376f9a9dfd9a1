// The configuring pass on the CAN road reads every written value back as
// the other passes read it: the angle, the vehicle type and the fuel type
// (written as one byte by identifier) by name, compared as the number the
// unit shows; the VIN by identifier, its zero padding no difference. And a
// unit of the old parameter names is asked only what such a unit holds.
#include "sim/ecu/ecu_scenario.h"
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using proctest::cUnitBench;
using proctest::eRoad;
using proctest::sPassOutcome;
using zantor::test::CanBench;

// The single-frame requests of `uds` the tool sent on the 11-bit road.
int requestsOf(const CanBench& can, const QByteArray& uds)
{
    int count = 0;
    for (const simcan::sRecordedFrame& record : can.framesWithId(0x768, false)) {
        const QByteArray data = zantor::test::frameData(record.frame);
        if (!data.isEmpty() && uint8_t(data.at(0)) == uds.size() && data.mid(1, uds.size()) == uds)
            ++count;
    }
    return count;
}

struct sReadBackCase {
    const char* name;
    std::function<void(simecu::sScenario&)> unit;
    int code;        // ResultCode
    const char* description; // null: a good pass
};

TEST(CanReadBack, WrittenValuesAreReadBackAsTheUnitShowsThem)
{
    const auto refuseIdReads = [](simecu::sScenario& s) {
        for (uint16_t id : {0xFD01, 0xFD02, 0xFD04})
            s.refusals.push_back({0x22, id, 0x31, -1});
    };
    const std::vector<sReadBackCase> table = {
        // A unit that keeps these values by name only and refuses reads of
        // their identifiers, as the other passes never send them.
        {"OneByteValuesRefusedByIdentifier", refuseIdReads, 0, nullptr},
        {"VinPaddedWithZeroBytes", [](simecu::sScenario& s) { s.padWrites[0xF190] = 20; }, 0, nullptr},
        // The unit acknowledged the angle and kept the old one (60).
        {"AngleNotKept", [](simecu::sScenario& s) { s.writesNotKept = {0xFD04}; }, 6,
         "overthrow angle written to device and overthrow angle read from device are different"},
        {"FuelTypeNotKept", [](simecu::sScenario& s) { s.writesNotKept = {0xFD02}; }, 6,
         "vehicle fuel type written to device and vehicle fuel type read from device are different"},
    };
    for (const sReadBackCase& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain);
        simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
        scenario.params["vehicle.fuel_type"] = "1";
        row.unit(scenario);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        proctest::writeCanSettings(bench);
        const sPassOutcome outcome = proctest::runPass(bench, QStringLiteral("TEST_AND_CFG"), 0.01);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_EQ(outcome.report.value("RESULTS/ResultCode").toInt(), row.code)
            << outcome.report.value("RESULTS/ResultDescription").toStdString();
        if (row.description) {
            EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription"), row.description);
        } else {
            EXPECT_TRUE(outcome.finishedOk);
            EXPECT_EQ(outcome.report.value("RESULTS/VINSaved"), "XTA21099000000001");
        }
        // Never read by identifier, the way no other pass reads them.
        for (const char* id : {"22FD01", "22FD02", "22FD04"})
            EXPECT_EQ(requestsOf(can, QByteArray::fromHex(id)), 0) << id;
    }
}

// The unit of the old names (it holds `factory_number` only): the ERA
// ICCID is read, the telematic ICCID and the IMEI are not asked for.
TEST(CanOldUnit, IsNotAskedForTheTelematicIccidNorTheImei)
{
    bool ok = false;
    std::string error;
    simecu::sScenario scenario = simecu::loadScenario(
        (zantor::test::sourceDir() + QStringLiteral("/sim/scenarios/can_old_unit.ini")).toStdString(), &ok, &error);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(scenario.params.count("device.factory_number"), 0u);
    scenario.busPort = 0;
    scenario.hostBus = false;
    cUnitBench bench(eRoad::Plain);
    CanBench can(scenario);
    ASSERT_TRUE(can.isValid());
    proctest::writeCanSettings(bench);
    const sPassOutcome outcome = proctest::runPass(bench, QStringLiteral("READ_PARAMS"), 0.01);
    ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
    EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
    EXPECT_EQ(outcome.report.value("ICCID/ICCID"), "89701000000000000033");
    EXPECT_GE(requestsOf(can, QByteArray::fromHex("22FD03")), 1);
    EXPECT_EQ(requestsOf(can, QByteArray::fromHex("22FD05")), 0);
    EXPECT_EQ(requestsOf(can, QByteArray::fromHex("22FD06")), 0);
}

} // namespace
