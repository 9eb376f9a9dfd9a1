// Input files the fuzz harness found mishandled, kept as the smallest
// inputs that showed it. An unquoted value with a comma whose item begins
// with "@" reads from the INI file as a list of variants, not of texts.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using namespace proctest;

struct InputWithAtItem : ::testing::Test {
    cUnitBench bench {eRoad::Plain};
    zantor::test::LogCapture log;

    // Runs a pass on the input file holding `lines` as written.
    bool runRaw(cRunDriver& driver, const QByteArray& lines)
    {
        const QString input = bench.workFile("input.ini");
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("[INPUT]\nRunType=TEST_AND_CFG\n" + lines + "[OUTPUT]\nOutFilePath="
                   + bench.workFile("result.ini").toUtf8() + "\n");
        file.close();
        driver.clearRecord();
        return driver.start(input) && driver.waitFinished() && driver.finished.count() == 1;
    }
};

TEST_F(InputWithAtItem, ReachesTheUnitAndTheReportAsWritten)
{
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runRaw(driver, "Color=white,@blue\n[EXT_PARAMS]\ngsm.apn=,@M\n")) << log.dump().toStdString();
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    EXPECT_TRUE(bench.cli().requests().contains("PARAMETER SET gsm.apn \",@M\""));
    EXPECT_EQ(bench.dumpedParameters().value("gsm.apn"), ",@M");
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/Color").toString(), "white,@blue");
}

TEST_F(InputWithAtItem, HoldingAControlCharacterIsRefused)
{
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runRaw(driver, "[EXT_PARAMS]\ngsm.apn=@x,a\\x1b[2J\n")) << log.dump().toStdString();
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/ResultDescription").toString(),
              "Incorrect value for parameter 'gsm.apn'");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Incorrect value for parameter 'gsm.apn'")) << log.dump().toStdString();
    EXPECT_FALSE(bench.dumpedParameters().contains("gsm.apn"));
}

// Qt's INI reader rebuilds "@Variant(" values from their binary form, and
// this one asks for all of memory. Ours never rebuilds one: the value, in a
// key the pass does not read, changes nothing.
TEST_F(InputWithAtItem, SerializedValueIsNeverRebuilt)
{
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    cRunDriver driver(bench.arguments(), bench.programFolder());
    // As found: the backslash sequences stand in the file as written.
    static const char kValue[] = R"x(sub\\key=@Variant(\0\0\0\tera\xAyab\0c))x" "\n";
    ASSERT_TRUE(runRaw(driver, QByteArray(kValue, sizeof kValue - 1))) << log.dump().toStdString();
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/RunType").toString(), "TEST_AND_CFG");
}

} // namespace
