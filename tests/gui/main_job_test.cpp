// The README's first command, scripts/run-main.sh, runs one pass of the
// real program against the simulated unit on every road and run type; the
// report, the unit's store and the script's verdict must say what the
// committed scenario and the script's input imply.
#include "tests/gui/main_job_support.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using guitest::cMainJobRunner;
using guitest::sMainJob;

const QString kUnit = QStringLiteral("new_unit.ini");
// What the script's own input file writes.
const QString kInputVin = QStringLiteral("XTA21099000000001");
// A pass ends well within this limit even on a loaded machine; the script
// stops the program there and still reports, before the runner's own limit.
constexpr int kPassLimitS = 150;

QString unitValue(const QString& key)
{
    return guitest::scenarioValue(kUnit, key);
}

std::string describe(const sMainJob& job)
{
    return (job.output + QStringLiteral("\n--- log ---\n") + job.logText().right(6000)).toStdString();
}

// The pass is over, it said so, and it named its report, dump and log.
void expectSucceeded(const sMainJob& job)
{
    ASSERT_TRUE(job.finished) << describe(job);
    ASSERT_EQ(job.exitCode, 0) << describe(job);
    EXPECT_TRUE(job.output.contains(QStringLiteral("zantor: the pass succeeded"))) << describe(job);
    EXPECT_TRUE(job.output.contains(QStringLiteral("== The unit's stored parameters: ") + job.dumpFile()));
    EXPECT_TRUE(job.output.contains(QStringLiteral("== Log: ") + job.workDir + QStringLiteral("/logs/")));
    EXPECT_FALSE(job.logText().isEmpty());
}

// Every road and run type, each its own case: the script's verdict, the
// report and, on the USB roads, the unit's store. The ECU of the CAN road
// (can_ecu.ini) is the unit of new_unit.ini, so the report says the same
// on every road; the CAN road keeps no store and reads no current angle.
struct sJobCase {
    const char* road;
    const char* runType;
};

void PrintTo(const sJobCase& c, std::ostream* out)
{
    *out << c.road << " " << c.runType;
}

std::string jobCaseName(const ::testing::TestParamInfo<sJobCase>& info)
{
    const std::string road = info.param.road;
    std::string name = road == "plain" ? "Plain" : road == "mux" ? "Multiplexed" : "Can";
    for (const char* p = info.param.runType; *p; ++p) {
        if (*p != '_')
            name += *p;
    }
    return name;
}

class MainJobEveryRoad : public ::testing::TestWithParam<sJobCase> {};

TEST_P(MainJobEveryRoad, PassSucceedsAndTouchesTheUnitAsItsTypeSays)
{
    const sJobCase c = GetParam();
    const QString runType = QString::fromLatin1(c.runType);
    const bool usb = QLatin1String(c.road) != QLatin1String("can");
    cMainJobRunner runner;
    ASSERT_TRUE(runner.isValid());
    const sMainJob job = runner.run({QStringLiteral("--road"), QString::fromLatin1(c.road), QStringLiteral("--run-type"),
                                     runType, QStringLiteral("--timeout"), QString::number(kPassLimitS)});
    expectSucceeded(job);
    // Nothing but a configuring pass saves parameters.
    if (usb && runType != QLatin1String("TEST_AND_CFG")) {
        EXPECT_EQ(job.dump("counters/saves"), "0");
    }

    if (runType == QLatin1String("REBOOT")) {
        EXPECT_FALSE(QFile::exists(job.reportFile()));
        EXPECT_TRUE(job.output.contains(QStringLiteral("(a reboot pass writes no report)")));
        EXPECT_TRUE(job.logText().contains(QStringLiteral("Reboot ok")));
        if (usb) {
            EXPECT_EQ(job.dump("counters/resets"), "1");
        }
        return;
    }
    EXPECT_TRUE(job.output.contains(QStringLiteral("== Result report: ") + job.reportFile()));
    EXPECT_EQ(job.report("RESULTS/ResultCode").toInt(), 0) << describe(job);
    EXPECT_EQ(job.report("RESULTS/TestNum").toInt(), 0);
    EXPECT_EQ(job.report("RESULTS/RunType").toString(), runType);
    EXPECT_EQ(job.report("RESULTS/SerialNumber").toString(), unitValue("params/device.factory_number"));
    EXPECT_EQ(job.report("ICCID/ICCID").toString(), unitValue("gsm/iccid_slot2"));
    EXPECT_EQ(job.report("TELEMATICS/MTSICCID").toString(), unitValue("gsm/iccid_slot1"));
    EXPECT_EQ(job.report("TELEMATICS/IMEI").toString(), unitValue("gsm/imei"));

    if (runType == QLatin1String("TEST_AND_CFG")) {
        EXPECT_EQ(job.report("RESULTS/VINSaved").toString(), kInputVin);
        EXPECT_EQ(job.report("RESULTS/VehicleType").toString(), "M1");
        EXPECT_EQ(job.report("RESULTS/VehicleFuelType").toString(), "DIESEL");
        EXPECT_EQ(job.report("RESULTS/PassengersCount").toString(), "4");
        EXPECT_EQ(job.report("ROLLOVER/AngleStr").toString(), "ON, 45 deg.");
        EXPECT_TRUE(job.logText().contains(QStringLiteral("Sound test finished!")));
        if (usb) {
            // The unit holds what the pass wrote, saved once, ran its own
            // sound test once and was reset at the end.
            EXPECT_EQ(job.dump("params/vehicle.id"), kInputVin);
            EXPECT_EQ(job.dump("params/accelerometer.overthrow.angle"), "45");
            EXPECT_EQ(job.dump("params/vehicle.number_of_passengers"), "4");
            EXPECT_EQ(job.dump("params/vehicle.type"), "1");
            EXPECT_EQ(job.dump("counters/saves"), "1");
            EXPECT_EQ(job.dump("counters/self_test_starts"), "1");
            EXPECT_EQ(job.dump("counters/resets"), "1");
        } else {
            EXPECT_TRUE(job.logText().contains(QStringLiteral("Reboot ok")));
        }
        return;
    }
    // What the unit holds comes back unchanged.
    EXPECT_EQ(job.report("RESULTS/VINSaved").toString(), unitValue("params/vehicle.id"));
    EXPECT_EQ(job.report("RESULTS/VehicleType").toString(), unitValue("params/vehicle.type"));
    EXPECT_EQ(job.report("RESULTS/PassengersCount").toString(), unitValue("params/vehicle.number_of_passengers"));
    EXPECT_EQ(job.report("ROLLOVER/AngleStr").toString(),
              QStringLiteral("ON, %1 deg.").arg(unitValue("params/accelerometer.overthrow.angle")));
    EXPECT_EQ(job.report("ROLLOVER/AngleCurrent").toString(), usb ? unitValue("unit/current_angle") : QString());
    EXPECT_EQ(job.report("OTHER/quaternion_1_2").toString(),
              unitValue("params/accelerometer.position_3d.quaternion_1_2"));
    // Only the test pass runs the unit's sound test.
    const bool testOnly = runType == QLatin1String("TEST_ONLY");
    EXPECT_EQ(job.logText().contains(QStringLiteral("Sound test finished!")), testOnly);
    if (usb) {
        EXPECT_EQ(job.dump("params/vehicle.id"), unitValue("params/vehicle.id"));
        EXPECT_EQ(job.dump("counters/resets"), "0");
        EXPECT_EQ(job.dump("counters/self_test_starts"), testOnly ? "1" : "0");
    }
}

INSTANTIATE_TEST_SUITE_P(
    RoadByRunType, MainJobEveryRoad,
    ::testing::Values(sJobCase {"plain", "TEST_AND_CFG"}, sJobCase {"plain", "TEST_ONLY"},
                      sJobCase {"plain", "READ_PARAMS"}, sJobCase {"plain", "REBOOT"}, sJobCase {"mux", "TEST_AND_CFG"},
                      sJobCase {"mux", "TEST_ONLY"}, sJobCase {"mux", "READ_PARAMS"}, sJobCase {"mux", "REBOOT"},
                      sJobCase {"can", "TEST_AND_CFG"}, sJobCase {"can", "TEST_ONLY"}, sJobCase {"can", "READ_PARAMS"},
                      sJobCase {"can", "REBOOT"}),
    jobCaseName);

// A unit that refuses to save: the report carries the failure and the
// script exits non-zero, saying so.
TEST(MainJob, FailedPassMakesTheScriptFail)
{
    cMainJobRunner runner;
    ASSERT_TRUE(runner.isValid());
    const QString scenario = runner.workDir() + QStringLiteral("/refusing_unit.ini");
    {
        QFile source(zantor::test::sourceDir() + QStringLiteral("/sim/scenarios/") + kUnit);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QByteArray text = source.readAll();
        text.replace("[unit]\n", "[unit]\nsave=fail\n");
        QFile out(scenario);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    const sMainJob job = runner.run({QStringLiteral("--road"), QStringLiteral("plain"), QStringLiteral("--no-sound-test"),
                                     QStringLiteral("--scenario"), scenario});
    ASSERT_TRUE(job.finished) << describe(job);
    EXPECT_EQ(job.exitCode, 1) << describe(job);
    EXPECT_TRUE(job.output.contains(QStringLiteral("zantor: the pass FAILED")));
    EXPECT_FALSE(job.output.contains(QStringLiteral("zantor: the pass succeeded")));
    ASSERT_TRUE(QFile::exists(job.reportFile()));
    EXPECT_NE(job.report("RESULTS/ResultCode").toInt(), 0);
    EXPECT_FALSE(job.report("RESULTS/ResultDescription").toString().isEmpty());
    EXPECT_EQ(job.dump("counters/saves"), "0");
}

} // namespace
