// A unit that prints a console line of its own inside an answer, on both
// USB roads: the pass reports what the unit holds or fails, never the line
// as a value, and the trouble codes it holds are judged as without the line.
#include "tests/process/pass_outcome.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using proctest::kNewUnit;
using proctest::reportKeys;
using zantor::test::LogCapture;

const QString kConsole = QStringLiteral("[GNSS] fix lost");

std::string roadName(eRoad road)
{
    return road == eRoad::Plain ? "Plain" : "Mux";
}

// The unit of kNewUnit with a console line after the echo of every request
// that begins with `prefix`, set from the scenario file.
QString unitPrinting(const QString& prefix, const QString& more = QString())
{
    return kNewUnit + QStringLiteral("[unit]\n") + more
        + QStringLiteral("console_line=%1\nconsole_for=%2\n").arg(kConsole, prefix);
}

// What the report of a read or test-only pass on kNewUnit says when every
// value was read.
const QMap<QString, QString> kHeld {
    {"RESULTS/VINSaved", "XTA21099000000777"},
    {"RESULTS/VehicleType", "3"},
    {"RESULTS/VehicleFuelType", "2"},
    {"RESULTS/SerialNumber", "123456789012"},
    {"RESULTS/PassengersCount", "5"},
    {"RESULTS/cmd_param", "2"},
    {"ROLLOVER/AngleStr", "ON, 60 deg."},
    {"ROLLOVER/AngleCurrent", "12"},
    {"OTHER/Make3DPos", "1"},
    {"OTHER/quaternion_1_0", "0.5"},
    {"OTHER/quaternion_1_1", "0.25"},
    {"OTHER/quaternion_1_2", "0.125"},
    {"OTHER/user_custom_data_1", "lot 7"},
    {"VEHICLE/vehicle_manufacturer", "LADA"},
    {"VEHICLE/vehicle_model", "NIVA"},
    {"ICCID/ICCID", "89701000000000000022"},
    {"TELEMATICS/MTSICCID", "89701000000000000011"},
    {"TELEMATICS/IMEI", "861234567890127"},
};

// A value a pass leaves when it did not read it (or read only its first
// half, the roll-over detection before its angle).
bool isUnread(const QString& key, const QString& value)
{
    static const QMap<QString, QString> unread {
        {"RESULTS/VINSaved", "Not set"}, {"RESULTS/VehicleType", "0"}, {"RESULTS/VehicleFuelType", "0"},
        {"RESULTS/cmd_param", "-2"}, {"OTHER/Make3DPos", "0"}, {"ROLLOVER/AngleStr", "ON"}};
    return value.isEmpty() || unread.value(key) == value;
}

// Every value of the report is the unit's own; a pass that succeeded holds
// all of them except the `unread` ones (reads whose failure only logs).
void expectOnlyTheUnitsValues(const QString& report, bool passed, const QStringList& unread)
{
    const QMap<QString, QString> keys = reportKeys(report);
    ASSERT_FALSE(keys.isEmpty());
    for (auto it = keys.begin(); it != keys.end(); ++it)
        EXPECT_FALSE(it.value().contains(QLatin1String("[GNSS]"))) << it.key().toStdString();
    for (auto it = kHeld.begin(); it != kHeld.end(); ++it) {
        const QString value = keys.value(it.key());
        if (passed && !unread.contains(it.key()))
            EXPECT_EQ(value, it.value()) << it.key().toStdString();
        else
            EXPECT_TRUE(value == it.value() || isUnread(it.key(), value))
                << it.key().toStdString() << " = " << value.toStdString();
    }
}

// ---- trouble codes ----------------------------------------------------------

using TroubleRow = std::tuple<eRoad, const char*>;

class ConsoleLineInTroubleCodes : public ::testing::TestWithParam<TroubleRow> {};

// The current code 9A600009 fails the pass: the line in front of the list
// leaves the read unproven, so no code, and no "no fault", is reported.
TEST_P(ConsoleLineInTroubleCodes, TheCodeTheUnitHoldsFailsThePass)
{
    const eRoad road = std::get<0>(GetParam());
    const QString runType = QString::fromLatin1(std::get<1>(GetParam()));
    cUnitBench bench(road);
    ASSERT_TRUE(bench.serve(unitPrinting(QStringLiteral("SELF_TEST DTC GET"), QStringLiteral("trouble_codes=9A600009\n"))));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", runType}})) << log.dump().toStdString();
    proctest::expectPassOutcome(driver, log, 5, 4, "Failed to get DTC errors");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Trouble-code list holds more than one line"));
    EXPECT_EQ(proctest::reportValue(driver.reportPath(), "RESULTS/DTCErrors").toString(), "");
    EXPECT_GE(bench.cli().consoleLinesPrinted(), 1);
    if (runType != QLatin1String("TEST_AND_CFG"))
        expectOnlyTheUnitsValues(driver.reportPath(), false, {});
}

INSTANTIATE_TEST_SUITE_P(Roads, ConsoleLineInTroubleCodes,
    ::testing::Combine(::testing::Values(eRoad::Plain, eRoad::Mux),
                       ::testing::Values("TEST_AND_CFG", "TEST_ONLY", "READ_PARAMS")),
    [](const ::testing::TestParamInfo<TroubleRow>& info) {
        return roadName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
    });

// ---- reads of values --------------------------------------------------------

struct sReadRow {
    const char* name;
    // The requests whose answers carry the line.
    const char* prefix;
    // Extra [unit] keys (the old dialect).
    const char* unit;
    // The outcome: code 0 is a pass that succeeded.
    int code;
    int step;
    const char* description;
    // Reads whose failure the pass only logs, left out of a passed report.
    QStringList unread;
};

void PrintTo(const sReadRow& row, std::ostream* out)
{
    *out << row.name;
}

const sReadRow kReadRows[] = {
    {"Board", "BOARD TYPE_AND_VERSION GET", "", 3, 1, "Failed to get board type and version", {}},
    {"FactoryNumber", "PARAMETER GET device.factory_number", "", 6, 2, "Failed to get factory number", {}},
    {"Vin", "PARAMETER GET vehicle.id", "", 6, 8, "Failed to read VIN", {}},
    {"RollOverOn", "PARAMETER GET accelerometer.overthrow.enable", "", 6, 8, "Failed to read Angle (1)", {}},
    {"RollOverAngle", "PARAMETER GET accelerometer.overthrow.angle", "", 6, 8, "Failed to read Angle (2)", {}},
    {"Passengers", "PARAMETER GET vehicle.number_of_passengers", "", 6, 8, "Failed to read passengers count", {}},
    {"PositionReady", "PARAMETER GET accelerometer.position_3d.is_ready", "", 6, 8, "Failed to read 3DPos readiness",
     {}},
    {"Quaternion", "PARAMETER GET accelerometer.position_3d.quaternion_1_1", "", 6, 8, "Failed to read quaternions",
     {}},
    {"VehicleType", "PARAMETER GET vehicle.type", "", 6, 8, "Failed to read vehicle type", {}},
    {"FuelType", "PARAMETER GET vehicle.fuel_type", "", 6, 8, "Failed to read vehicle fuel type", {}},
    {"Manufacturer", "PARAMETER GET vehicle.manufacturer", "", 0, 0, "", {"VEHICLE/vehicle_manufacturer"}},
    {"UserData", "PARAMETER GET device.user_custom_data_1", "", 0, 0, "", {"OTHER/user_custom_data_1"}},
    {"TrackerProtocol", "PARAMETER GET ndtp_1.protocol_type", "", 6, 8, "Failed to calculate cmd_param st.1", {}},
    {"TrackerSetting", "PARAMETER GET ndtp_1.tracker.nd_send.enable", "", 6, 8, "Failed to calculate cmd_param st.2",
     {}},
    // Values between marks on their own lines: the line changes nothing.
    {"SimData", "GSM INFO GET", "", 0, 0, "", {}},
    {"OldDialectVin", "PARAMETER GET vehicle.id", "cli_version=1\n", 0, 0, "", {}},
    {"OldDialectSimData", "GSM_INFO", "cli_version=1\n", 0, 0, "", {}},
    {"OldDialectBoard", "BOARD_TYPE_AND_VERSION", "cli_version=1\n", 3, 1, "Failed to get board type and version", {}},
    // The start wait reads the state again.
    {"RunState", "BOARD RUN_STATE GET", "console_count=1\n", 0, 0, "", {}},
    // The current angle's failure is only logged.
    {"CurrentAngle", "ACCELEROMETER OVERTHROW_ANGLE GET", "", 0, 0, "", {"ROLLOVER/AngleCurrent"}},
    {"TroubleCodes", "SELF_TEST DTC GET", "", 5, 4, "Failed to get DTC errors", {}},
};

// The test-only pass reads the same way; a few of the rows for it.
const sReadRow kTestOnlyRows[] = {kReadRows[2], kReadRows[8], kReadRows[10], kReadRows[14], kReadRows[19],
                                  kReadRows[20]};

using ReadParam = std::tuple<sReadRow, eRoad, const char*>;

class ConsoleLineInReads : public ::testing::TestWithParam<ReadParam> {};

TEST_P(ConsoleLineInReads, ReportHoldsTheUnitsValuesOrThePassFails)
{
    const sReadRow& row = std::get<0>(GetParam());
    cUnitBench bench(std::get<1>(GetParam()));
    ASSERT_TRUE(bench.serve(unitPrinting(QString::fromLatin1(row.prefix), QString::fromLatin1(row.unit))));
    bench.writeSettings();
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", std::get<2>(GetParam())}}))
        << log.dump().toStdString();
    proctest::expectPassOutcome(driver, log, row.code, row.step, row.description);
    EXPECT_GE(bench.cli().consoleLinesPrinted(), 1);
    expectOnlyTheUnitsValues(driver.reportPath(), row.code == 0, row.unread);
}

std::string readRowName(const ::testing::TestParamInfo<ReadParam>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + roadName(std::get<1>(info.param)) + "_"
        + std::get<2>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Read, ConsoleLineInReads,
    ::testing::Combine(::testing::ValuesIn(kReadRows), ::testing::Values(eRoad::Plain, eRoad::Mux),
                       ::testing::Values("READ_PARAMS")),
    readRowName);
INSTANTIATE_TEST_SUITE_P(TestOnly, ConsoleLineInReads,
    ::testing::Combine(::testing::ValuesIn(kTestOnlyRows), ::testing::Values(eRoad::Plain, eRoad::Mux),
                       ::testing::Values("TEST_ONLY")),
    readRowName);

// A unit that prints the line inside the answer to every parameter read
// never gets it into the report: the pass fails at its first read.
TEST(ConsoleLineInEveryRead, PassFailsWithoutTheLineInTheReport)
{
    for (const eRoad road : {eRoad::Plain, eRoad::Mux}) {
        SCOPED_TRACE(roadName(road));
        cUnitBench bench(road);
        ASSERT_TRUE(bench.serve(unitPrinting(QStringLiteral("PARAMETER GET"))));
        bench.writeSettings();
        LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
        proctest::expectPassOutcome(driver, log, 6, 2, "Failed to get factory number");
        expectOnlyTheUnitsValues(driver.reportPath(), false, {});
    }
}

// A console line with digits of its own between the current angle and the
// status: the angle is left unread rather than taken from the line.
TEST(ConsoleLineBesideTheAngle, DigitsOfTheLineAreNotTheAngle)
{
    for (const eRoad road : {eRoad::Plain, eRoad::Mux}) {
        SCOPED_TRACE(roadName(road));
        cUnitBench bench(road);
        ASSERT_TRUE(bench.serve(kNewUnit));
        bench.cli().setConsoleLine(QStringLiteral("[GNSS] sats 5"), sim::cUnitCli::eConsoleAt::AfterFirstLine,
                                   QStringLiteral("ACCELEROMETER OVERTHROW_ANGLE GET"));
        bench.writeSettings();
        LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(proctest::runToEnd(bench, driver, {{"INPUT/RunType", "READ_PARAMS"}})) << log.dump().toStdString();
        proctest::expectPassOutcome(driver, log, 0, 0, "");
        EXPECT_EQ(bench.cli().consoleLinesPrinted(), 1);
        EXPECT_EQ(proctest::reportValue(driver.reportPath(), "ROLLOVER/AngleCurrent").toString(), "");
        EXPECT_TRUE(log.contains(QtWarningMsg, "Current angle answer holds more than one line"));
        expectOnlyTheUnitsValues(driver.reportPath(), true, {"ROLLOVER/AngleCurrent"});
    }
}

} // namespace
