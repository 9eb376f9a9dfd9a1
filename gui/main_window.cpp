/*
 * Runs the operator's main window: it obtains an input file, hands it to the process object and
 * shows how the pass goes. A start goes from the startInit signal through startInitSlot, which
 * takes the path from the command line or the input dialog, to startProcess. From there the
 * process reports back by signals that drive the progress bars, the link icon, the sound question
 * and the end of the pass. The Start button and m_inputPath are shared by these steps. Settings
 * are loaded before the logger is created, and the process is deleted before the rest of the
 * window.
 */
#include "gui/main_window.h"

#include "compat/platform.h"
#include "compat/winextras/win_taskbar.h"
#include "gui/ask_dialog.h"
#include "gui/input_dialog.h"
#include "gui/report_view.h"
#include "gui/settings_store.h"
#include "process/process.h"
#include "runtime/build_info.h"
#include "runtime/log_prefix.h"
#include "runtime/logger.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QElapsedTimer>

namespace {

const char kTestOnly[] = "TEST_ONLY";

void sleepOnGuiThread(int ms)
{
    // QThread::msleep resumes after a signal; the loop keeps the full time
    // even where the platform's sleep returns early.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(ms - timer.elapsed()));
}

} // namespace

// The order matters: the labels and the log view exist before loadSettings and restoreLogVisible
// touch them, the log folder is known before the logger is made, and the dialogs and the process
// exist before a start can be requested.
cMainWindow::cMainWindow(QWidget* parent, const QStringList& arguments, const QString& programFolder)
    : QMainWindow(parent), m_arguments(arguments)
{
    m_taskbarButton = new QWinTaskbarButton(this);
    m_taskbarProgress = m_taskbarButton->progress();

    setWindowTitle(QStringLiteral("%1 (RU.00000000.00000-01)").arg(build_info::title()));

    QStatusBar* status = statusBar();
    m_linkLabel = new QLabel(status);
    m_adapterLabel = new QLabel(status);
    m_idLabel = new QLabel(status);
    m_spareLabel1 = new QLabel(status);
    m_spareLabel2 = new QLabel(status);
    for (QLabel* label : {m_linkLabel, m_adapterLabel, m_idLabel, m_spareLabel1, m_spareLabel2})
        status->addWidget(label, 0);
    // An empty widget with stretch 3 beside items with stretch 0 takes the free width and pushes
    // the log button to the far end.
    status->addWidget(new QWidget(status), 3);
    auto* logButton = new QToolButton(status);
    logButton->setObjectName(QStringLiteral("logShowHideBtn"));
    logButton->setAutoRaise(true);
    connect(logButton, &QToolButton::clicked, this, &cMainWindow::logShowHide);
    status->addWidget(logButton, 0);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* buttons = new QHBoxLayout();
    m_startBtn = new QPushButton(tr("Start"), central);
    m_startBtn->setObjectName(QStringLiteral("startBtn"));
    m_startBtn->setEnabled(false);
    connect(m_startBtn, &QPushButton::clicked, this, &cMainWindow::startBtnPressed);
    m_rebootBtn = new QPushButton(tr("Reboot"), central);
    m_rebootBtn->setObjectName(QStringLiteral("rebootBtnMainWindow"));
    m_rebootBtn->setEnabled(false);
    m_rebootBtn->hide();
    connect(m_rebootBtn, &QPushButton::clicked, this, &cMainWindow::rebootBtnPressed);
    buttons->addWidget(m_startBtn);
    buttons->addWidget(m_rebootBtn);
    layout->addLayout(buttons);
    m_progressBar = new QProgressBar(central);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    m_progressBar->setRange(0, 100);
    layout->addWidget(m_progressBar);
    m_fnLabel = new QLabel(QStringLiteral("#FN:"), central);
    m_fnLabel->setObjectName(QStringLiteral("FNLabel"));
    layout->addWidget(m_fnLabel);
    m_logView = new QPlainTextEdit(central);
    m_logView->setReadOnly(true);
    m_logView->hide();
    layout->addWidget(m_logView, 1);
    layout->addStretch();
    setCentralWidget(central);

    resize(640, 480);

    loadSettings();
    restoreLogVisible();

    // Created before the lines below are logged, so that the banner, the adapter and the locale
    // can reach the log.
    m_logger = new logger::cLogger(this, m_logFolder, true);
    m_logger->setPlainTextEdit(m_logView, true);

    qInfo().noquote() << build_info::startBanner();
    qDebug().noquote() << "Current date:" << QDateTime::currentDateTime().toString();
    qDebug().noquote() << "Adapter:" << m_adapterStr << "ID:" << m_deviceId;
    dumpSystemLocale();

    m_askDialog = new cAskDialog(this);
    connect(m_askDialog, &cAskDialog::start, this, &cMainWindow::askStartTest);
    connect(m_askDialog, &cAskDialog::ok, this, &cMainWindow::askOk);
    connect(m_askDialog, &cAskDialog::err, this, &cMainWindow::askError);

    m_inputDialog = new cInputDialog(this);

    m_process = new cProcess(this, m_arguments, programFolder);
    // The default connection type compares the emitting thread with the window's thread. A signal
    // sent from the run thread is therefore queued, and these slots touch widgets on the GUI
    // thread only.
    connect(m_process, &cProcess::connectOk, this, &cMainWindow::connectOk);
    connect(m_process, &cProcess::disconnectSignal, this, &cMainWindow::disconnectSlot);
    connect(m_process, &cProcess::ask, this, &cMainWindow::ask);
    connect(m_process, &cProcess::processFinished, this, &cMainWindow::processFinished);
    connect(m_process, &cProcess::rebootFinished, this, &cMainWindow::rebootFinished);
    connect(m_process, &cProcess::soundTestStarted, this, &cMainWindow::soundTestStarted);
    connect(m_process, &cProcess::fnChanged, this, &cMainWindow::fnChanged);
    connect(m_process, &cProcess::progress, this, &cMainWindow::updateProgress);

    // Queued, because the constructor itself may emit startInit. The slot sleeps and can open a
    // modal dialog, so it has to wait until the constructor has returned and the event loop is
    // running.
    connect(this, &cMainWindow::startInit, this, &cMainWindow::startInitSlot, Qt::QueuedConnection);

    // Only a given input file with auto start off waits for a click on Start. With auto start on
    // the pass begins at once, and with no file the input dialog opens at once, whatever the auto
    // start setting says.
    if (hasInputFileArgument() && !m_autoStart)
        m_startBtn->setEnabled(true);
    else
        emit startInit();
}

cMainWindow::~cMainWindow()
{
    // The run goes first, while this window is still whole: a signal it sends
    // while stopping must not reach a half-destroyed window.
    if (m_process) {
        m_process->disconnect(this);
        delete m_process;
        m_process = nullptr;
    }
}

bool cMainWindow::hasInputFileArgument() const
{
    // The list includes the program itself, so size 2 means exactly one argument. "app input.ini"
    // counts if the argument is not a switch; "app a b" does not.
    return m_arguments.size() == 2 && !compat::isSwitchArgument(m_arguments.at(1));
}

// Runs at construction and again after the input dialog reports changed settings. It also puts the
// link icon back to the error picture, so call it only while no link is up. The log folder is just
// stored here; a running logger has to be told separately, as startInitSlot does.
void cMainWindow::loadSettings()
{
    const settingsstore::sMainWindowSettings settings = settingsstore::readMainWindowSettings();
    m_adapterStr = settings.adapter;
    m_deviceId = settings.deviceId;
    m_autoStart = settings.autoStart;
    m_autoExit = settings.autoExit;
    m_showReport = settings.showReport;
    m_autoStartSoundTest = settings.autoStartSoundTest;
    m_logFolder = settings.logFolder;

    m_linkLabel->setPixmap(QPixmap(QStringLiteral(":/icon/err.png")));
    m_adapterLabel->setText(tr("Adapter: %1").arg(m_adapterStr));
    m_idLabel->setText(QStringLiteral("ID: %1").arg(m_deviceId));
}

void cMainWindow::saveLogVisible()
{
    // The view's own state: isVisible() also depends on the window being shown.
    settingsstore::writeLogVisible(!m_logView->isHidden());
}

void cMainWindow::restoreLogVisible()
{
    m_logView->setVisible(settingsstore::readMainWindowSettings().logVisible);
}

void cMainWindow::resetTaskbarProgress()
{
    // Undoes the stop() that a failed pass or a refused start leaves on the taskbar, before the
    // value returns to zero.
    m_taskbarProgress->resume();
    m_taskbarProgress->setValue(0);
    m_taskbarProgress->setVisible(true);
}

void cMainWindow::showEvent(QShowEvent* event)
{
    // The native window handle is not available before the window is being shown, so the taskbar
    // button is attached here and not in the constructor.
    m_taskbarButton->setWindow(windowHandle());
    event->accept();
}

void cMainWindow::startBtnPressed()
{
    emit startInit();
}

void cMainWindow::rebootBtnPressed()
{
    qDebug() << RT_LOG_PREFIX << "Reboot requested";
}

void cMainWindow::startInitSlot()
{
    // Start is enabled while the run thread still works (the CAN road's
    // failed attempts, the end of a pass): that pass reads the input file
    // again at its next attempt, so a second start must not ask for, or
    // write, another one; and Cancel there would end the program mid-pass.
    if (m_process->isRunning()) {
        qDebug() << "Process already active";
        refuseStart();
        return;
    }
    sleepOnGuiThread(600);
    // Clears the path of the previous pass, so that a cancelled dialog leaves it empty and the
    // check below stops the start.
    m_inputPath.clear();
    resetTaskbarProgress();

    if (hasInputFileArgument()) {
        m_inputPath = m_arguments.at(1);
    } else {
        if (m_inputDialog->exec() == QDialog::Accepted)
            m_inputPath = m_inputDialog->inputFilePath();
        else
            processFinished(false, QString());
        // Checked after Cancel as well as after OK, since settings may have been changed before
        // the dialog was cancelled.
        if (m_inputDialog->settingsChanged()) {
            loadSettings();
            m_logger->setLogPath(m_logFolder);
        }
    }

    m_startBtn->setEnabled(false);
    if (m_inputPath.isEmpty()) {
        m_startBtn->setEnabled(true);
        return;
    }
    // The path must be set before startProcess, because go() takes no argument.
    m_process->setInputFile(m_inputPath);
    startProcess();
}

void cMainWindow::startProcess()
{
    resetTaskbarProgress();
    if (m_process->go()) {
        m_startBtn->setEnabled(false);
        m_rebootBtn->setEnabled(false);
        m_fnLabel->setText(QStringLiteral("#FN:"));
        return;
    }
    refuseStart();
}

void cMainWindow::refuseStart()
{
    m_taskbarProgress->stop();
    QApplication::alert(this, 0);
    // A refused start must not leave the operator without a Start button: the
    // run that refused ends with its own signals, and the operator can try again.
    m_startBtn->setEnabled(true);
    qWarning() << RT_LOG_PREFIX << "The run did not start: a pass is still running";
}

void cMainWindow::connectOk()
{
    m_linkLabel->setPixmap(QPixmap(QStringLiteral(":/icon/ok.png")));
}

void cMainWindow::disconnectSlot()
{
    // Losing the link enables Start even though the run may still be active; the isRunning check
    // in startInitSlot deals with a click that comes too early.
    m_startBtn->setEnabled(true);
    m_linkLabel->setPixmap(QPixmap(QStringLiteral(":/icon/err.png")));
}

void cMainWindow::fnChanged(QString fn)
{
    m_fnLabel->setText(QStringLiteral("#FN: %1").arg(fn));
}

// Both bars get the same number. The window's bar has the range 0 to 100, and QProgressBar ignores
// a value outside it, so 101 would leave it where it was.
void cMainWindow::updateProgress(uchar p)
{
    m_progressBar->setValue(p);
    m_taskbarProgress->setValue(p);
}

// Shared by the normal and the reboot endings. With a duration of 0 the alert lasts until the
// window becomes active, and it does nothing if the window is active already.
void cMainWindow::endOfPass(bool ok)
{
    if (!ok)
        m_taskbarProgress->stop();
    QApplication::alert(this, 0);
}

// Also called directly by startInitSlot when the input dialog is cancelled, so it must cope with
// an empty report name and with a pass that never began.
void cMainWindow::processFinished(bool ok, QString reportFileName)
{
    endOfPass(ok);
    qDebug().noquote() << "Show report:" << (m_showReport ? "true" : "false");
    if (m_showReport)
        showReport(ok, reportFileName);
    m_startBtn->setEnabled(true);
    m_rebootBtn->setEnabled(true);
    if (m_autoExit)
        QCoreApplication::exit(0);
}

// Ends like processFinished, but shows no report.
void cMainWindow::rebootFinished(bool ok)
{
    endOfPass(ok);
    m_startBtn->setEnabled(true);
    m_rebootBtn->setEnabled(true);
    if (m_autoExit)
        QCoreApplication::exit(0);
}

void cMainWindow::showReport(bool ok, const QString& reportFileName)
{
    report_view::show(this, ok, reportFileName, m_inputPath);
}

void cMainWindow::ask(QString runType, bool isOldParams)
{
    // A test-only pass has no Start step: the run waits for one verdict
    // exactly when it says the operator takes part, so the window opens then,
    // with Start already off.
    const bool testOnly = runType == QLatin1String(kTestOnly);
    // For the other run types the window stays closed in one case only: isOldParams is false and
    // m_autoStartSoundTest is true. With isOldParams true it opens whatever the setting says.
    const bool show = testOnly ? isOldParams : (isOldParams || !m_autoStartSoundTest);
    qDebug().noquote() << RT_LOG_PREFIX << "ask =" << (show ? "true" : "false");
    if (!show)
        return;
    m_askDialog->init();
    // With the automatic sound test, or in a test-only pass, the start step is taken for the
    // operator, before the window appears.
    if (testOnly || m_autoStartSoundTest)
        m_askDialog->startSlot();
    m_askDialog->show();
    QApplication::setActiveWindow(m_askDialog);
}

void cMainWindow::askStartTest()
{
    m_process->continueSound();
}

void cMainWindow::askOk()
{
    // The verdict goes to the run first, then the window closes; askError does the same with
    // false.
    m_process->setSoundOk(true);
    m_askDialog->hide();
}

void cMainWindow::askError()
{
    m_process->setSoundOk(false);
    m_askDialog->hide();
}

// The answer buttons follow the outcome of starting the sound: on failure there is nothing to
// judge, so they are disabled and the window is closed.
void cMainWindow::soundTestStarted(bool ok)
{
    m_askDialog->enableAnswer(ok);
    if (!ok)
        m_askDialog->hide();
}

void cMainWindow::logShowHide()
{
    // A hidden view becomes visible and a visible one hidden. The new state is saved at once, so
    // restoreLogVisible finds it at the next start.
    m_logView->setVisible(m_logView->isHidden());
    saveLogVisible();
}

// Logs the system's locale, not the language chosen in the program, between two lines of 35
// dashes.
void dumpSystemLocale()
{
    const QLocale locale = QLocale::system();
    const QString rule(35, QLatin1Char('-'));
    qDebug().noquote() << rule;
    qDebug().noquote() << "System locale:";
    qDebug().noquote() << "script:" << QLocale::scriptToString(locale.script());
    qDebug() << "uiLanguages:" << locale.uiLanguages();
    qDebug().noquote() << "country:" << QLocale::countryToString(locale.country());
    qDebug().noquote() << "language:" << QLocale::languageToString(locale.language());
    qDebug().noquote() << "nativeCountryName:" << locale.nativeCountryName();
    qDebug().noquote() << "nativeLanguageName:" << locale.nativeLanguageName();
    qDebug().noquote() << "bcp47Name:" << locale.bcp47Name();
    qDebug().noquote() << rule;
}
