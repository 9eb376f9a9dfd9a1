// The main window through whole passes against the real run and the
// simulated unit: what it shows while the run works and when it ends, the
// end of the program after a pass, a start the run refuses, and the log
// button.
#include "compat/winextras/win_taskbar.h"
#include "gui/input_dialog.h"
#include "gui/result_dialog.h"
#include "tests/gui/main_window/window_bench.h"
#include "tests/gui/window_parts.h"
#include "tests/process/pass_support.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

namespace {

using mwtest::cOperator;
using mwtest::cWindowBench;
using proctest::reportValue;
using zantor::test::waitUntil;

QVariantMap configureInput()
{
    return {
        {QStringLiteral("INPUT/RunType"), QStringLiteral("TEST_AND_CFG")},
        {QStringLiteral("INPUT/VIN"), QStringLiteral("XTA21099000000001")},
        {QStringLiteral("INPUT/VehicleType"), QStringLiteral("m1")},
        {QStringLiteral("INPUT/PassengersCount"), 4},
    };
}

QString resultTextFor(bool ok)
{
    cResultDialog dialog;
    dialog.setResult(ok);
    return dialog.findChild<QLabel*>(QStringLiteral("resultLabel"))->text();
}

TEST(MainWindow, PassShowsProgressUnitNumberLinkAndLogThenEndsTheProgramWithZero)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    bench.writeSettings({{"ZANTOR/AutoExit", 1}, {"ZANTOR/ShowReport", 1}, {"ZANTOR/AutoStartSoundTest", 0}});
    const QString input = bench.writeInput(configureInput());
    bench.open({QStringLiteral("zantor"), input});
    EXPECT_TRUE(bench.linkShows(":/icon/err.png"));
    EXPECT_EQ(bench.fnLabel()->text(), "#FN:");
    cOperator operatorAtWindow(bench, true);

    const int exitCode = mwtest::runApplication();
    ASSERT_EQ(exitCode, 0) << bench.logView().toStdString();

    // While the run waited for the operator.
    EXPECT_TRUE(operatorAtWindow.sawAsk);
    EXPECT_TRUE(operatorAtWindow.askStartOffered);
    EXPECT_EQ(operatorAtWindow.fnAtAsk, "#FN: 123456789012");
    EXPECT_TRUE(operatorAtWindow.linkOkAtAsk);
    EXPECT_FALSE(operatorAtWindow.startEnabledAtAsk);
    EXPECT_GT(operatorAtWindow.progressAtAsk, 0);
    EXPECT_LT(operatorAtWindow.progressAtAsk, 100);

    // The report was shown, and the program ended only once it was closed.
    EXPECT_TRUE(operatorAtWindow.closedResult);
    EXPECT_EQ(operatorAtWindow.resultText, resultTextFor(true));

    ASSERT_EQ(bench.finishedOk, QList<bool> {true});
    EXPECT_EQ(bench.reportPaths.value(0), bench.reportPath());
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultCode").toInt(), 0);
    // The run closes with its last progress after the end of the pass.
    ASSERT_TRUE(waitUntil([&] { return bench.progressBar()->value() == 100; }));
    EXPECT_EQ(bench.progress.value(0), 1);
    EXPECT_EQ(bench.progress.last(), 100);
    EXPECT_EQ(bench.window().taskbarProgress()->value(), 100);
    EXPECT_FALSE(bench.window().taskbarProgress()->isStopped());
    EXPECT_EQ(bench.fnLabel()->text(), "#FN: 123456789012");
    EXPECT_TRUE(bench.startButton()->isEnabled());
    EXPECT_FALSE(bench.askShown());

    // The log: the start banner, the pass, the end, in the view and the file.
    ASSERT_TRUE(waitUntil([&] { return bench.logView().contains("Show report: true"); }));
    for (const QString& text : {QStringLiteral("zantor application started on pc:"), QStringLiteral("Adapter: USB ID: -1"),
                                QStringLiteral("System locale:"), QStringLiteral("[process] Writing report to"),
                                QStringLiteral("ask = true"), QStringLiteral("Show report: true")}) {
        EXPECT_TRUE(bench.logView().contains(text)) << text.toStdString();
        EXPECT_TRUE(bench.logFiles().contains(text)) << text.toStdString();
    }
}

// An input file the run refuses while it connects (gone, a folder, or far
// too large to be one) is a failed pass like any other: its "Connection
// error" report is written to the connect default in the working folder,
// shown with its code and description, and only then does AutoExit end the
// program.
TEST(MainWindow, InputRefusedWhileConnectingIsReportedAndShown)
{
    for (const char* kind : {"missing", "folder", "large"}) {
        SCOPED_TRACE(kind);
        cWindowBench bench;
        ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
        bench.writeSettings({{"ZANTOR/AutoExit", 1}, {"ZANTOR/ShowReport", 1}});
        const QString input = bench.unit().workFile(QStringLiteral("input-%1.ini").arg(QLatin1String(kind)));
        if (QByteArray(kind) == "folder") {
            ASSERT_TRUE(QDir().mkpath(input));
        }
        if (QByteArray(kind) == "large") {
            proctest::writeOversizedInput(input, {{"INPUT/RunType", "READ_PARAMS"},
                                                  {"OUTPUT/OutFilePath", bench.unit().workFile("large.ini")}});
        }
        bench.open({QStringLiteral("zantor"), input});
        cOperator operatorAtWindow(bench, true);

        ASSERT_EQ(mwtest::runApplication(), 0) << bench.logView().toStdString();
        EXPECT_TRUE(operatorAtWindow.closedResult);
        EXPECT_EQ(operatorAtWindow.resultText, resultTextFor(false));
        ASSERT_EQ(bench.finishedOk, QList<bool> {false});
        const QString report = bench.reportPaths.value(0);
        ASSERT_FALSE(report.isEmpty()) << bench.logView().toStdString();
        EXPECT_EQ(QFileInfo(report).absoluteFilePath(), QDir::current().absoluteFilePath(QStringLiteral("result.ini")));
        EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), 2);
        EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString(), QStringLiteral("Connection error"));
        EXPECT_EQ(reportValue(report, "RESULTS/SerialNumber").toString(), QString());
        // No run type was read: the report names the one an input without
        // it stands for, so the operator sees why.
        EXPECT_EQ(reportValue(report, "RESULTS/RunType").toString(), QStringLiteral("TEST_AND_CFG"));
        EXPECT_TRUE(operatorAtWindow.resultRows.contains(QStringLiteral("Test number: 1")))
            << operatorAtWindow.resultRows.join('\n').toStdString();
        EXPECT_TRUE(operatorAtWindow.resultRows.contains(QStringLiteral("Result code: 2")));
        EXPECT_TRUE(operatorAtWindow.resultRows.contains(QStringLiteral("Result description: Connection error")));
        EXPECT_FALSE(QFile::exists(bench.unit().workFile("large.ini")));
        EXPECT_TRUE(bench.window().taskbarProgress()->isStopped());
        EXPECT_FALSE(bench.logView().contains(QStringLiteral("Report file is not writable")))
            << bench.logView().toStdString();
        const QString refusal = QByteArray(kind) == "missing"
            ? QStringLiteral("Config file %1 not exists").arg(input)
            : QStringLiteral("Incorrect config file '%1'").arg(input);
        EXPECT_TRUE(bench.logView().contains(refusal)) << bench.logView().toStdString();
    }
}

// The operator at the input dialog: answers it with Program (a configuring
// pass into the bench's report) while `answer` is set, and notes every
// showing of it.
class cInputOperator {
public:
    cInputOperator(cWindowBench& bench) : m_bench(bench)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<cInputDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog == m_handled)
                return;
            m_handled = dialog;
            ++shows;
            if (answer) {
                dialog->vinCheckBox->setChecked(true);
                dialog->vinEdit->setText(QStringLiteral("XTA21099000000001"));
                dialog->outputFileEdit->setText(m_bench.reportPath());
                QMetaObject::invokeMethod(dialog->programBtn, "click", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(dialog->cancelBtn, "click", Qt::QueuedConnection);
            }
        });
        // A dialog that has closed may show again.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_handled && !m_handled->isVisible())
                m_handled = nullptr;
        });
        m_timer.start(10);
    }
    bool answer = true;
    int shows = 0;

private:
    cWindowBench& m_bench;
    QPointer<cInputDialog> m_handled;
    QTimer m_timer;
};

TEST(MainWindow, RefusedStartLeavesStartEnabledAndTheNextStartRuns)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    // The input dialog's file goes into this test's own folder.
    zantor::test::ScopedEnv tmp("TMPDIR", bench.unit().workFile(QString()).toLocal8Bit());
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 0}});
    cInputOperator inputOperator(bench);
    bench.open({QStringLiteral("zantor")});

    // The run holds at the sound test, waiting for the operator's Start.
    ASSERT_TRUE(waitUntil([&] { return bench.askShown(); }, 120000)) << bench.logView().toStdString();
    ASSERT_EQ(inputOperator.shows, 1);
    const QString inputPath = bench.window().inputDialog()->inputFilePath();
    QFile input(inputPath);
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    const QByteArray inputText = input.readAll();
    input.close();
    ASSERT_TRUE(inputText.contains("TEST_AND_CFG"));

    // A failed connection attempt of the CAN road enables Start mid-run; a
    // press there is refused at once: no input dialog (whose Cancel would
    // end the program, whose Read would rewrite the running pass's input).
    inputOperator.answer = false;
    EXPECT_FALSE(bench.startButton()->isEnabled());
    bench.window().disconnectSlot();
    ASSERT_TRUE(bench.startButton()->isEnabled());
    bench.startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return bench.logView().contains("Process already active"); }, 10000))
        << bench.logView().toStdString();
    EXPECT_TRUE(waitUntil([&] { return bench.logView().contains("a pass is still running"); }));
    EXPECT_EQ(inputOperator.shows, 1);
    EXPECT_TRUE(bench.startButton()->isEnabled());
    EXPECT_TRUE(bench.window().taskbarProgress()->isStopped());
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    EXPECT_EQ(input.readAll(), inputText);
    input.close();

    // The refusal left the waiting pass alone; it ends as the operator says,
    // as the pass it began as.
    cOperator operatorAtWindow(bench, true);
    ASSERT_TRUE(bench.waitPassEnd()) << bench.logView().toStdString();
    EXPECT_EQ(bench.finishedOk, QList<bool> {true});
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/RunType").toString(), "TEST_AND_CFG");
    EXPECT_EQ(inputOperator.shows, 1);

    // Start works again: the input dialog, a second pass.
    inputOperator.answer = true;
    ASSERT_TRUE(bench.startButton()->isEnabled());
    bench.startButton()->click();
    ASSERT_TRUE(bench.waitPassEnd(2)) << bench.logView().toStdString();
    EXPECT_EQ(inputOperator.shows, 2);
    EXPECT_EQ(bench.finishedOk, (QList<bool> {true, true}));
    EXPECT_FALSE(bench.window().taskbarProgress()->isStopped());
    EXPECT_TRUE(bench.startButton()->isEnabled());
}

TEST(MainWindow, LogButtonShowsAndHidesTheLogAndTheChoiceSurvivesARestart)
{
    cWindowBench bench;
    bench.writeSettings({{"ZANTOR/AutoStart", 0}});
    const QStringList commandLine {QStringLiteral("zantor"), bench.writeInput({{"INPUT/RunType", "READ_PARAMS"}})};
    const auto logView = [&] { return bench.window().findChild<QPlainTextEdit*>(); };
    const auto logButton = [&] { return bench.window().findChild<QToolButton*>(QStringLiteral("logShowHideBtn")); };

    bench.open(commandLine);
    EXPECT_TRUE(logView()->isHidden());
    logButton()->click();
    EXPECT_TRUE(logView()->isVisible());
    EXPECT_TRUE(QSettings().value(QStringLiteral("GUI/LogVisible")).toBool());

    bench.open(commandLine);
    EXPECT_TRUE(logView()->isVisible());
    logButton()->click();
    EXPECT_TRUE(logView()->isHidden());
    bench.open(commandLine);
    EXPECT_TRUE(logView()->isHidden());
}

} // namespace

// Two passes of one window over a USB line that hung up when the run closed
// the port, as a real one does: the second finds and opens the unit again
// and shows and reports the unit as it is then, not the first pass's.
TEST(MainWindow, SecondPassOnAHungUpLineReadsTheUnitAgain)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    zantor::test::ScopedEnv tmp("TMPDIR", bench.unit().workFile(QString()).toLocal8Bit());
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 0}});
    const QString input = bench.writeInput(configureInput());
    bench.open({QStringLiteral("zantor"), input});
    cOperator operatorAtWindow(bench, true);
    ASSERT_TRUE(bench.waitPassEnd()) << bench.logView().toStdString();
    ASSERT_EQ(bench.finishedOk, QList<bool> {true});
    EXPECT_EQ(bench.fnLabel()->text(), "#FN: 123456789012");

    // The run has closed the port: the line hangs up now. Another unit's
    // number on the same line.
    bench.unit().hangUpOnClose();
    bench.unit().cli().setParameter("device.factory_number", "123456789099");
    ASSERT_TRUE(bench.startButton()->isEnabled());
    bench.startButton()->click();
    ASSERT_TRUE(bench.waitPassEnd(2)) << bench.logView().toStdString();
    EXPECT_EQ(bench.finishedOk, (QList<bool> {true, true})) << bench.logView().toStdString();
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultCode").toInt(), 0);
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/SerialNumber").toString(), "123456789099");
    EXPECT_EQ(bench.fnLabel()->text(), "#FN: 123456789099");
    EXPECT_EQ(bench.unit().cli().selfTestStarts(), 2);
    EXPECT_FALSE(bench.logView().contains("Device was not inited"));
}
