// An input file written by the input dialog's writer is read by the run and
// drives a pass: the program runs it against the simulated unit, and every
// value the writer put in reaches the unit and the report.
#include "gui/input_file.h"
#include "tests/gui/main_job_support.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

TEST(InputRoundTrip, DialogsInputDrivesAConfiguringPass)
{
    guitest::cMainJobRunner runner;
    ASSERT_TRUE(runner.isValid());
    const QString report = runner.workDir() + QStringLiteral("/dialog-report.ini");
    const QString csv = runner.workDir() + QStringLiteral("/dialog-report.csv");

    inputfile::sProgramInput input;
    input.vin = QStringLiteral("XTA21099000000042");
    input.color = QStringLiteral("white;blue");
    input.vehicleType = QStringLiteral("m1");
    input.vehicleFuelType = QStringLiteral("diesel, cgaz");
    input.overthrowAngle = 30;
    input.passengersCount = 3;
    input.profileName = QStringLiteral("Lada \"Niva\"");
    input.make3DPositioning = 1;
    input.outFilePath = report;
    input.csvFilePath = csv;
    input.extParams.insert(QStringLiteral("gsm.apn"), QStringLiteral("internet"));
    const QString inputPath = runner.workDir() + QStringLiteral("/dialog-input.ini");
    ASSERT_TRUE(inputfile::writeProgramInput(inputPath, input));

    const guitest::sMainJob job = runner.run({QStringLiteral("--road"), QStringLiteral("mux"),
                                        QStringLiteral("--no-sound-test"), QStringLiteral("--input"), inputPath});
    ASSERT_TRUE(job.finished) << job.output.toStdString();
    ASSERT_EQ(job.exitCode, 0) << job.output.toStdString() << job.logText().right(6000).toStdString();
    EXPECT_TRUE(job.output.contains(QStringLiteral("== Result report: ") + report));

    auto value = [&report](const char* key) { return guitest::reportValue(report, QString::fromLatin1(key)); };
    EXPECT_EQ(value("RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(value("RESULTS/RunType").toString(), "TEST_AND_CFG");
    EXPECT_EQ(value("RESULTS/VINSaved").toString(), "XTA21099000000042");
    EXPECT_EQ(value("RESULTS/VehicleType").toString(), "M1");
    EXPECT_EQ(value("RESULTS/VehicleFuelType").toString(), "DIESEL, CGAZ");
    EXPECT_EQ(value("RESULTS/PassengersCount").toString(), "3");
    EXPECT_EQ(value("ROLLOVER/AngleStr").toString(), "ON, 30 deg.");
    EXPECT_EQ(value("OTHER/Make3DPos").toInt(), 1);

    EXPECT_EQ(job.dump("params/vehicle.id"), "XTA21099000000042");
    EXPECT_EQ(job.dump("params/vehicle.type"), "1");
    EXPECT_EQ(job.dump("params/vehicle.fuel_type"), "6");
    EXPECT_EQ(job.dump("params/accelerometer.overthrow.angle"), "30");
    EXPECT_EQ(job.dump("params/vehicle.number_of_passengers"), "3");
    // The text goes out in double quotes, which the unit takes off.
    EXPECT_TRUE(job.logText().contains(QStringLiteral("PARAMETER SET gsm.apn \"internet\"")))
        << job.logText().right(6000).toStdString();
    EXPECT_EQ(job.dump("params/gsm.apn"), "internet");
    EXPECT_EQ(job.dump("counters/position_calcs"), "1");
    EXPECT_EQ(job.dump("counters/saves"), "1");

    // The CSV line carries the texts with their separator and quotes intact.
    QFile line(csv);
    ASSERT_TRUE(line.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromLocal8Bit(line.readAll()),
              "89701000000000000022;XTA21099000000042;;\"Lada \"\"Niva\"\"\";\"white;blue\"\n");
}

} // namespace
