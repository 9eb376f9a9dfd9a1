// Input files and old reports that hold a value in the settings store's
// serialized form. Written "\x40Variant(", it passes any search for the
// literal text, and the store, unescaping first, would rebuild a list of
// 2^31 - 1 texts from it and abort the program. A pass reads around such a
// value, writes its report and goes on. Malformed lines beside good ones
// are skipped as the store skips them: the rest of the file is the input.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using namespace proctest;

const QByteArray kSerialized = "\\x40Variant(\\0\\0\\0\\x0b\\x7f\\xff\\xff\\xff)";

struct TypedValueInput : ::testing::Test {
    cUnitBench bench {eRoad::Plain};
    zantor::test::LogCapture log;

    void SetUp() override
    {
        ASSERT_TRUE(bench.serve(kNewUnit));
        bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    }

    QString writeFile(const QString& name, const QByteArray& text)
    {
        const QString path = bench.workFile(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    // Runs one pass on an input file of `lines` and the report path given.
    bool run(cRunDriver& driver, const QByteArray& lines, const QString& report)
    {
        const QString input = writeFile(QStringLiteral("input.ini"),
                                        lines + "\n[OUTPUT]\nOutFilePath=" + report.toUtf8() + "\n");
        driver.clearRecord();
        return driver.start(input) && driver.waitFinished() && driver.finished.count() == 1;
    }
};

TEST_F(TypedValueInput, InTheInputFileFailsThePassWithItsReport)
{
    struct sCase {
        const char* name;
        QByteArray lines;
        const char* description;
    };
    const sCase cases[] = {
        {"RunType", "[INPUT]\nRunType=" + kSerialized, "RunType parameter is incorrect"},
        {"ExtParam", "[INPUT]\nRunType=TEST_AND_CFG\n[EXT_PARAMS]\ngsm.apn=" + kSerialized,
         "Incorrect value for parameter 'gsm.apn'"},
    };
    cRunDriver driver(bench.arguments(), bench.programFolder());
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString report = bench.workFile(QStringLiteral("%1.ini").arg(QLatin1String(c.name)));
        ASSERT_TRUE(run(driver, c.lines, report)) << log.dump().toStdString();
        EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
        ASSERT_EQ(driver.reportPath(), report);
        EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 1);
        EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), 1);
        EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), c.description);
        EXPECT_TRUE(log.contains(QtCriticalMsg, c.description)) << log.dump().toStdString();
    }
    EXPECT_FALSE(bench.dumpedParameters().contains("gsm.apn"));
}

// A line without "=" or a header without "]" is no reason to refuse the
// file: the pass reads the rest, as the store would, and goes on.
TEST_F(TypedValueInput, MalformedLinesAreSkippedAndTheRestIsRead)
{
    const std::pair<const char*, QByteArray> cases[] = {
        {"NoEqualsSign", "[INPUT]\nthis line has no equals sign\nRunType=READ_PARAMS"},
        {"UnclosedHeader", "[BROKEN\n[INPUT]\nRunType=READ_PARAMS"},
    };
    cRunDriver driver(bench.arguments(), bench.programFolder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const QString report = bench.workFile(QStringLiteral("%1.ini").arg(QLatin1String(c.first)));
        ASSERT_TRUE(run(driver, c.second, report)) << log.dump().toStdString();
        EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
        ASSERT_EQ(driver.reportPath(), report);
        EXPECT_EQ(reportValue(report, "RESULTS/RunType").toString(), "READ_PARAMS");
        EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
        EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
    }
}

// The report writer used to parse the old report before clearing it.
TEST_F(TypedValueInput, InAnOldReportIsRemovedUnread)
{
    const QString report =
        writeFile(QStringLiteral("result.ini"), "[RESULTS]\nRunType=" + kSerialized + "\nStale=previous unit\n");
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(run(driver, "[INPUT]\nRunType=READ_PARAMS", report)) << log.dump().toStdString();
    EXPECT_TRUE(driver.finished.at(0).at(0).toBool()) << log.dump().toStdString();
    ASSERT_EQ(driver.reportPath(), report);
    EXPECT_EQ(reportValue(report, "RESULTS/RunType").toString(), "READ_PARAMS");
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(reportValue(report, "ICCID/ICCID").toString(), "89701000000000000022");
    EXPECT_FALSE(reportValue(report, "RESULTS/Stale").isValid());
}

// What cannot be removed is not written over, and no path is handed on.
TEST_F(TypedValueInput, AnOldReportThatCannotBeRemovedStays)
{
    const QString report = bench.workFile(QStringLiteral("result.ini"));
    ASSERT_TRUE(QDir().mkpath(report));
    const QString inside = writeFile(QStringLiteral("result.ini/kept"), "kept");
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(run(driver, "[INPUT]\nRunType=READ_PARAMS", report)) << log.dump().toStdString();
    EXPECT_EQ(driver.reportPath(), QString());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Report file is not writable (3)")) << log.dump().toStdString();
    QFile kept(inside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
}

} // namespace
