// The start-up decision: one input file with and without AutoStart, a
// switch alone, two arguments and none, the input dialog cancelled with
// AutoExit, settings accepted from within the input dialog; and the program
// itself, started as a child with one input file, running its pass alone and
// ending with exit code 0.
#include "compat/winextras/win_taskbar.h"
#include "gui/input_dialog.h"
#include "tests/gui/main_window/window_bench.h"
#include "tests/gui/window_parts.h"
#include "tests/process/pass_support.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

namespace {

using mwtest::cWindowBench;
using proctest::reportValue;
using zantor::test::waitUntil;

enum class eArgs { None, InputFile, LoopStart, InputFileAndSwitch };
// What open() must lead to: a pass that starts by itself, a Start button that waits for the
// operator, or a modal input dialog.
enum class eOutcome { PassRuns, StartWaits, InputDialog };

// One row of the table below. The name becomes the last part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct sStartCase {
    const char* name;
    eArgs args;
    int autoStart;
    eOutcome outcome;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of sStartCase;
// without it a failing case prints as raw bytes.
void PrintTo(const sStartCase& c, std::ostream* out)
{
    *out << c.name;
}

// With the input file alone, AutoStart picks between running and waiting. A switch alone leads to
// the dialog with AutoStart at 1 and at 0, and so does a second argument after the file, even with
// AutoStart at 1.
const sStartCase kStartCases[] = {
    {"InputFileWithAutoStartRunsAlone", eArgs::InputFile, 1, eOutcome::PassRuns},
    {"InputFileWithoutAutoStartWaitsForStart", eArgs::InputFile, 0, eOutcome::StartWaits},
    {"LoopStartAloneAsksForInput", eArgs::LoopStart, 1, eOutcome::InputDialog},
    {"LoopStartAloneWithoutAutoStartAsksForInput", eArgs::LoopStart, 0, eOutcome::InputDialog},
    {"TwoArgumentsAskForInput", eArgs::InputFileAndSwitch, 1, eOutcome::InputDialog},
    {"NoArgumentAsksForInput", eArgs::None, 1, eOutcome::InputDialog},
};

class StartUp : public ::testing::TestWithParam<sStartCase> {};

// The operator who cancels every input dialog that opens while it lives.
class cCanceller {
public:
    cCanceller()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // A modal dialog blocks its caller but runs an event loop of its own, so this timer
            // still fires and finds the dialog from inside.
            auto* dialog = qobject_cast<cInputDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible()) {
                // Counted before the click, which closes the dialog and lets its caller go on. A
                // dialog that opens again is counted again, so a check for exactly 1 also rules
                // out a second asking.
                ++cancelled;
                dialog->cancelBtn->click();
            }
        });
        m_timer.start(20);
    }
    int cancelled = 0;

private:
    QTimer m_timer;
};

QStringList commandLine(eArgs args, const QString& input)
{
    switch (args) {
    case eArgs::None:
        return {QStringLiteral("zantor")};
    case eArgs::InputFile:
        return {QStringLiteral("zantor"), input};
    case eArgs::LoopStart:
        return {QStringLiteral("zantor"), QStringLiteral("/loop_start")};
    case eArgs::InputFileAndSwitch:
        return {QStringLiteral("zantor"), input, QStringLiteral("/nocheckiccid")};
    }
    return {};
}

TEST_P(StartUp, DecidesByTheCommandLineAndAutoStart)
{
    const sStartCase& c = GetParam();
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    bench.writeSettings({{"ZANTOR/AutoStart", c.autoStart}, {"ZANTOR/RunSoundTest", 0}});
    const QString input = bench.writeInput({{"INPUT/RunType", "READ_PARAMS"}});
    // Polling before open(), so no input dialog stands unanswered; declared after the bench, so it
    // goes before the window does.
    cCanceller canceller;
    bench.open(commandLine(c.args, input));

    switch (c.outcome) {
    case eOutcome::PassRuns:
        // Start is already off when open() returns, although the pass itself is only queued; it
        // runs once waitPassEnd() lets events through.
        EXPECT_FALSE(bench.startButton()->isEnabled());
        ASSERT_TRUE(bench.waitPassEnd()) << bench.logView().toStdString();
        EXPECT_EQ(bench.finishedOk, QList<bool> {true});
        EXPECT_EQ(canceller.cancelled, 0);
        EXPECT_TRUE(bench.startButton()->isEnabled());
        break;
    case eOutcome::StartWaits:
        EXPECT_TRUE(bench.startButton()->isEnabled());
        // That nothing starts can't be polled for, so events run for a fixed time in which a
        // queued start would show itself as progress.
        QTest::qWait(1500);
        EXPECT_TRUE(bench.progress.isEmpty());
        EXPECT_TRUE(bench.runIdle());
        EXPECT_EQ(canceller.cancelled, 0);
        // Each press runs a pass on the same file.
        bench.startButton()->click();
        // The count is of passes since the bench was made, not since the last wait: hence 1 here
        // and 2 after the second press.
        ASSERT_TRUE(bench.waitPassEnd(1)) << bench.logView().toStdString();
        // click() does nothing on a disabled button, and the wait for the second pass would then
        // last its full 120 seconds.
        ASSERT_TRUE(bench.startButton()->isEnabled());
        bench.startButton()->click();
        ASSERT_TRUE(bench.waitPassEnd(2)) << bench.logView().toStdString();
        EXPECT_EQ(bench.finishedOk, (QList<bool> {true, true}));
        EXPECT_EQ(canceller.cancelled, 0);
        break;
    case eOutcome::InputDialog:
        // Cancelled: a failed pass without a report, and Start to try again.
        ASSERT_TRUE(waitUntil([&] { return canceller.cancelled == 1 && bench.startButton()->isEnabled(); }, 10000));
        EXPECT_TRUE(waitUntil([&] { return bench.logView().contains("Show report: false"); }));
        EXPECT_TRUE(bench.window().taskbarProgress()->isStopped());
        QTest::qWait(300);
        EXPECT_TRUE(bench.progress.isEmpty());
        EXPECT_TRUE(bench.runIdle());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, StartUp, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<sStartCase>& info) { return info.param.name; });

TEST(StartUpExit, CancelledInputDialogWithAutoExitEndsTheProgramWithZero)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    bench.writeSettings({{"ZANTOR/AutoExit", 1}, {"ZANTOR/ShowReport", 1}});
    cCanceller canceller;
    bench.open({QStringLiteral("zantor")});
    // An exit request counts only while exec() runs, which runApplication() provides. A time-out
    // returns -99, so it can't pass for the expected 0.
    EXPECT_EQ(mwtest::runApplication(30000), 0) << bench.logView().toStdString();
    EXPECT_EQ(canceller.cancelled, 1);
    EXPECT_TRUE(bench.progress.isEmpty());
    // The report view was asked for, with no report to show.
    ASSERT_TRUE(waitUntil([&] { return bench.logView().contains("output filename is empty"); }));
    EXPECT_TRUE(bench.logView().contains("Show report: true"));
}

// The program as the line runs it: its own process, settings and log.
struct sProgramCase {
    const char* name;
    const char* runType;
    // The ResultCode expected in the report, not the process's exit code: the unknown run type
    // reports 1, yet the program must still end with 0.
    int resultCode;
};

void PrintTo(const sProgramCase& c, std::ostream* out)
{
    *out << c.name;
}

class Program : public ::testing::TestWithParam<sProgramCase> {};

// The bench opens no window here: it supplies the served unit, the settings, the input file and
// the paths, while the window lives in the child process.
TEST_P(Program, RunsThePassOfItsInputFileAloneAndEndsWithZero)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    // AutoExit ends the child after its pass; with it off the wait below would run out. AutoStart
    // 1 and ShowReport 0 come from the bench's defaults.
    bench.writeSettings({{"ZANTOR/AutoExit", 1}, {"ZANTOR/RunSoundTest", 0}});
    const QString input = bench.writeInput({{"INPUT/RunType", GetParam().runType}});

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt's offscreen platform keeps caches alive until exit.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(ZANTOR_PROGRAM), {input});
    ASSERT_TRUE(program.waitForStarted(10000));
    // QProcess learns of the child's end through events, so its state is polled while events are
    // handled.
    const bool ended = waitUntil([&] { return program.state() == QProcess::NotRunning; }, 120000);
    // A hung child is killed and waited for before the assertion, so its output can still be read
    // into the failure message.
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const std::string output = program.readAll().toStdString();
    ASSERT_TRUE(ended) << output << bench.logFiles().toStdString();
    // An exit code means something only after a normal exit, so a crash is told apart first.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;
    // Installed before the window: a tracker behind the dongle can be woken.
    EXPECT_NE(output.find("Tracker wake-up installed"), std::string::npos) << output;

    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultCode").toInt(), GetParam().resultCode)
        << bench.logFiles().toStdString();
    const QString log = bench.logFiles();
    for (const QString& text : {QStringLiteral("zantor application started on pc:"),
                                QStringLiteral("[process] Writing report to"), QStringLiteral("Show report: false")})
        EXPECT_TRUE(log.contains(text)) << text.toStdString() << "\n" << log.toStdString();
}

const sProgramCase kProgramCases[] = {
    {"ReadParameters", "READ_PARAMS", 0},
    {"ConfigureAndTest", "TEST_AND_CFG", 0},
    {"UnknownRunType", "FLASH_ALL", 1},
};

INSTANTIATE_TEST_SUITE_P(Passes, Program, ::testing::ValuesIn(kProgramCases),
                         [](const ::testing::TestParamInfo<sProgramCase>& info) { return info.param.name; });

} // namespace

namespace {

// Clicks later from the event loop: a click that opens a modal dialog
// returns only when the dialog closes.
void clickLater(QPushButton* button)
{
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}

TEST(StartUpSettings, SettingsAcceptedInTheInputDialogMoveTheLogAndRelabelTheWindow)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    bench.writeSettings({{"ADAPTERINFO/DeviceID", 7}});
    const QString newFolder = bench.unit().workFile(QStringLiteral("newlogs"));
    ASSERT_TRUE(QDir().mkpath(newFolder));

    // The operator: settings from the input dialog, a new log folder and
    // unit id, accepted; then the input dialog cancelled.
    int step = 0;
    // step lets each action happen once, though the timer may fire again before a queued click is
    // handled: 0 waits for the input dialog, 1 for another modal window, 2 for the input dialog
    // again, and 3 is done.
    QTimer operatorAtWindow;
    QObject::connect(&operatorAtWindow, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        auto* input = qobject_cast<cInputDialog*>(modal);
        if (step == 0 && input) {
            step = 1;
            clickLater(input->settingsBtn);
        } else if (step == 1 && !input) {
            step = 2;
            modal->findChild<QLineEdit*>(QStringLiteral("outputLineEdit"))->setText(newFolder);
            modal->findChild<QSpinBox*>(QStringLiteral("deviceIDSpinBox"))->setValue(42);
            clickLater(modal->findChild<QPushButton*>(QStringLiteral("okBtn")));
        } else if (step == 2 && input) {
            step = 3;
            clickLater(input->cancelBtn);
        }
    });
    operatorAtWindow.start(20);
    bench.open({QStringLiteral("zantor")});
    const QLabel* idLabel = nullptr;
    // Found by its first text, before the operator has changed it; the pointer is kept so that the
    // later check for 42 looks at the same label.
    for (QLabel* label : bench.window().statusBar()->findChildren<QLabel*>())
        if (label->text() == "ID: 7")
            idLabel = label;
    ASSERT_NE(idLabel, nullptr);

    ASSERT_TRUE(waitUntil([&] { return step == 3 && bench.startButton()->isEnabled(); }, 20000)) << step;
    EXPECT_EQ(idLabel->text(), "ID: 42");
    // The adapter label is taken by position, as the second label found in the status bar, so the
    // order of the labels matters.
    EXPECT_EQ(bench.window().statusBar()->findChildren<QLabel*>().at(1)->text(),
              QStringLiteral("Adapter: %1")
                  .arg(QSettings().value(QStringLiteral("Settings/ADAPTERINFO/AdapterStr")).toString()));

    // The log goes on in a new file in the new folder.
    const QStringList newLogs = QDir(newFolder).entryList({QStringLiteral("zantor__*.log")}, QDir::Files);
    ASSERT_EQ(newLogs.size(), 1);
    QFile newLog(QDir(newFolder).filePath(newLogs.first()));
    ASSERT_TRUE(waitUntil([&] { return newLog.size() > 0; }));
    ASSERT_TRUE(newLog.open(QIODevice::ReadOnly));
    const QString newText = QString::fromUtf8(newLog.readAll());
    EXPECT_TRUE(newText.contains("Logs:")) << newText.toStdString();
    EXPECT_TRUE(newText.contains("Show report: false")) << newText.toStdString();
    // logFiles() reads the old folder. The line is written after the cancel, when the log has
    // already moved, so it must be missing there.
    EXPECT_FALSE(bench.logFiles().contains("Show report:"));
}

} // namespace
