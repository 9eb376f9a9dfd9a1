// What a configuring pass on the unit's USB line leaves in the unit and
// beside the report: the fuel names as bits, a parameter written twice, and
// no CSV line after a failure nor into a pipe.
#include "tests/process/pass_outcome.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using proctest::kNewUnit;
using proctest::reportValue;
using zantor::test::LogCapture;

QVariantMap configuring(std::initializer_list<std::pair<const QString, QVariant>> extra)
{
    QVariantMap input {{"INPUT/RunType", "TEST_AND_CFG"}};
    for (const auto& entry : extra)
        input.insert(entry.first, entry.second);
    return input;
}

void quietPass(const cUnitBench& bench)
{
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
}

struct sFuelCase {
    const char* names;
    const char* bits;
};

void PrintTo(const sFuelCase& row, std::ostream* out)
{
    *out << row.names;
}

class FuelNames : public ::testing::TestWithParam<sFuelCase> {};

// Each name is its own bit in what the unit holds; a pair is their sum.
TEST_P(FuelNames, ReachTheUnitAsTheirBits)
{
    const sFuelCase& row = GetParam();
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    quietPass(bench);
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, configuring({{"INPUT/VehicleFuelType", row.names}})));
    proctest::expectPassOutcome(driver, log, 0, 0, "");
    EXPECT_EQ(bench.dumpedParameters().value("vehicle.fuel_type").toStdString(), row.bits);
}

const sFuelCase kFuelCases[] = {
    {"gasoline", "1"}, {"diesel", "2"},    {"cgaz", "4"},          {"lgaz", "8"},
    {"electric", "16"}, {"hydrogen", "32"}, {"gasoline,lgaz", "9"},
};

INSTANTIATE_TEST_SUITE_P(Table, FuelNames, ::testing::ValuesIn(kFuelCases),
    [](const ::testing::TestParamInfo<sFuelCase>& info) {
        std::string name = info.param.names;
        for (char& c : name)
            if (c == ',')
                c = '_';
        return name;
    });

// An extra parameter and a later parameter set give the unit the same name:
// the check after the save asks for the last value, which a good unit holds.
TEST(ConfiguringPass, AParameterWrittenTwiceIsCheckedWithItsLastValue)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    quietPass(bench);
    ASSERT_TRUE(QDir().mkpath(bench.programFolder() + "/etc"));
    QFile file(bench.programFolder() + "/etc/cmd_param.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<cmd_params><cmd_param id=\"1\"><param id=\"gsm.apn\">second</param></cmd_param></cmd_params>");
    file.close();
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, configuring({{"EXT_PARAMS/gsm.apn", "first"}, {"INPUT/cmd_param", 1}})));
    proctest::expectPassOutcome(driver, log, 0, 0, "");
    EXPECT_EQ(bench.dumpedParameters().value("gsm.apn").toStdString(), "second");
    EXPECT_TRUE(log.contains(QtDebugMsg, "Written parameters checked:")) << log.dump().toStdString();
}

// The CSV file lists units that passed: a failed pass adds no line, and
// makes no file where there was none.
TEST(ConfiguringPass, AFailedPassWritesNoCsvLine)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    quietPass(bench);
    const QString csv = bench.workFile("result.csv");
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // A parameter set asked for, and no file that holds it.
    ASSERT_TRUE(proctest::runToEnd(bench, driver, configuring({{"INPUT/cmd_param", 1}, {"OUTPUT/CSVFilePath", csv}})));
    proctest::expectPassOutcome(driver, log, 6, 2, "Template not exists or cannot be opened");
    EXPECT_FALSE(QFile::exists(csv));

    // The same bench passes once the file is there: then the line comes.
    ASSERT_TRUE(proctest::writeCmdParamXml(bench));
    cRunDriver second(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, second, configuring({{"INPUT/cmd_param", 1}, {"OUTPUT/CSVFilePath", csv}})));
    proctest::expectPassOutcome(second, log, 0, 0, "");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(file.readAll().count('\n'), 1);
}

// A CSV path that names a named pipe (no reader) is no CSV file: the line
// is not written, and the pass ends with its report instead of waiting on
// the pipe.
TEST(ConfiguringPass, ACsvPathNamingAPipeIsRefusedAndThePassEnds)
{
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    quietPass(bench);
    ASSERT_TRUE(proctest::writeCmdParamXml(bench));
    const QString csv = bench.workFile("result.csv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(csv).constData(), 0600), 0);
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, configuring({{"INPUT/cmd_param", 1}, {"OUTPUT/CSVFilePath", csv}})));
    proctest::expectPassOutcome(driver, log, 0, 0, "");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to open CSV file")) << log.dump().toStdString();
}

} // namespace
