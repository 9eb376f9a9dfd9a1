// The parameter sets of "cmd_param.xml" in a configuring pass, through the
// real pass against the simulated unit: which set reaches the unit, how it
// is sent, and what each fault of the file reports.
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

// What stands under the file's name besides a file with the row's text: the
// hostile ones are made by the test.
enum class eShape { Text, Deep, Large, Pipe, Folder };

// kNewUnit keeps the connect-by-time "0" and no access point before the pass.
struct sSetsCase {
    const char* name;
    // The file's text; null: no file at all.
    const char* file;
    // The input's cmd_param; -2: none given.
    int mode;
    int code;
    int step;
    const char* description;
    // What the unit holds after the pass.
    const char* connectByTime;
    const char* apn;
    eShape shape = eShape::Text;
};

// Deep enough to overflow the stack of a parser that recurses per level.
QByteArray deepFile()
{
    return "<cmd_params><cmd_param id=\"1\">" + QByteArray("<a>").repeated(50000) + QByteArray("</a>").repeated(50000)
           + "</cmd_param></cmd_params>";
}

// Well-formed and with the mode's set, only too large to be read.
QByteArray largeFile()
{
    QByteArray text = "<cmd_params><cmd_param id=\"1\"><param id=\"gsm.apn\">large</param></cmd_param>";
    while (text.size() <= 1024 * 1024)
        text += "<cmd_param id=\"7\"><param id=\"gsm.apn\">padding padding padding</param></cmd_param>\n";
    return text + "</cmd_params>";
}

void makeFixture(const QString& path, const sSetsCase& row)
{
    switch (row.shape) {
    case eShape::Pipe:
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return;
    case eShape::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        return;
    default:
        break;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(row.shape == eShape::Deep ? deepFile() : row.shape == eShape::Large ? largeFile() : QByteArray(row.file));
}

void PrintTo(const sSetsCase& row, std::ostream* out)
{
    *out << row.name;
}

class CmdParamSets : public ::testing::TestWithParam<sSetsCase> {};

TEST_P(CmdParamSets, ReachTheUnitOrFailTheStep)
{
    const sSetsCase& row = GetParam();
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(kNewUnit));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}, {"ZANTOR/RebootOnFinish", 0}});
    if (row.file) {
        ASSERT_TRUE(QDir().mkpath(bench.programFolder() + "/etc"));
        makeFixture(bench.programFolder() + "/etc/cmd_param.xml", row);
    }
    QVariantMap input {{"INPUT/RunType", "TEST_AND_CFG"}};
    if (row.mode != -2)
        input.insert("INPUT/cmd_param", row.mode);
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, input)) << log.dump().toStdString();
    proctest::expectPassOutcome(driver, log, row.code, row.step, row.description);
    EXPECT_EQ(reportValue(driver.reportPath(), "RESULTS/cmd_param").toInt(), row.mode);
    const QMap<QString, QString> store = bench.dumpedParameters();
    EXPECT_EQ(store.value("ndtp_1.tracker.connect.by_tm_h").toStdString(), row.connectByTime);
    EXPECT_EQ(store.value("gsm.apn").toStdString(), row.apn);
}

const sSetsCase kSetsCases[] = {
    // The set's values go out as written: no quotes around a text.
    {"MatchingSetWritten", "<cmd_params><cmd_param id=\"0\"/>"
                           "<cmd_param id=\"1\"><param id=\"ndtp_1.tracker.connect.by_tm_h\">24</param>"
                           "<param id=\"gsm.apn\">internet</param></cmd_param></cmd_params>",
     1, 0, 0, "", "24", "internet"},
    {"OnlyTheFirstMatchingSet", "<cmd_params><cmd_param id=\"1\"><param id=\"gsm.apn\">first</param></cmd_param>"
                                "<cmd_param id=\"1\"><param id=\"ndtp_1.tracker.connect.by_tm_h\">48</param>"
                                "</cmd_param></cmd_params>",
     1, 0, 0, "", "0", "first"},
    {"BadIdAfterTheMatchIsNotRead", "<cmd_params><cmd_param id=\"1\"><param id=\"gsm.apn\">apn</param></cmd_param>"
                                    "<cmd_param id=\"one\"/></cmd_params>",
     1, 0, 0, "", "0", "apn"},
    {"NoSetForTheMode", "<cmd_params><cmd_param id=\"0\"><param id=\"gsm.apn\">zero</param></cmd_param></cmd_params>",
     2, 0, 0, "", "0", ""},
    // No mode given: the file is never looked at, not even for being there.
    {"NoModeNoFile", nullptr, -2, 0, 0, "", "0", ""},
    {"NoFile", nullptr, 1, 6, 2, "Template not exists or cannot be opened", "0", ""},
    {"NotXml", "<cmd_params><cmd_param id=\"1\">", 1, 6, 2, "Template is incorrect", "0", ""},
    {"OtherRoot", "<params><cmd_param id=\"1\"/></params>", 1, 6, 2, "Template is incorrect (cmd_params)", "0", ""},
    {"BadIdBeforeTheMatch", "<cmd_params><cmd_param id=\"\"/><cmd_param id=\"1\">"
                            "<param id=\"gsm.apn\">apn</param></cmd_param></cmd_params>",
     1, 6, 2, "Template is incorrect (cmd_param id)", "0", ""},
    // A name with a line break would carry a second command: never sent.
    {"WriteRefused", "<cmd_params><cmd_param id=\"1\"><param id=\"gsm.apn&#10;FS FOLDER\">apn</param>"
                     "</cmd_param></cmd_params>",
     1, 6, 2, "cmd_param parameter was not set", "0", ""},
    // Hostile files end the step as an unreadable or a malformed one does,
    // and nothing of them reaches the unit.
    {"DeepFile", "", 1, 6, 2, "Template is incorrect", "0", "", eShape::Deep},
    {"LargeFile", "", 1, 6, 2, "Template is incorrect", "0", "", eShape::Large},
    {"NamedPipe", "", 1, 6, 2, "Template not exists or cannot be opened", "0", "", eShape::Pipe},
    {"Folder", "", 1, 6, 2, "Template not exists or cannot be opened", "0", "", eShape::Folder},
};

INSTANTIATE_TEST_SUITE_P(Table, CmdParamSets, ::testing::ValuesIn(kSetsCases),
    [](const ::testing::TestParamInfo<sSetsCase>& info) { return std::string(info.param.name); });

} // namespace
