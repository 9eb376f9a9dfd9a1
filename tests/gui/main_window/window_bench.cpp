/*
 * Puts the main window on top of a simulated unit and records what its run reports, so that tests
 * can work it through its own buttons. A test lets the unit serve, writes settings and input, then
 * calls open(), which replaces the former window, shortens the run's waits and connects the run's
 * signals to the public lists. The waits and look-ups read those lists and the live widgets, so
 * they need an open window. cOperator polls the same bench from a timer and clicks through the
 * dialogs, while runApplication() turns the event loop until an exit or the time limit.
 */
#include "tests/gui/main_window/window_bench.h"

#include "gui/ask_dialog.h"
#include "gui/gui_resources.h"
#include "gui/result_dialog.h"
#include "process/process.h"
#include "tests/process/run_driver.h"
#include "tests/support/process_helpers.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

namespace mwtest {

namespace {

// Counts the showings of the widget it watches.
class cShowCounter : public QObject {
public:
    using QObject::QObject;
    int shows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        // The base class returns false, so the watched widget still receives the event.
        return QObject::eventFilter(watched, event);
    }
};

// A run a thousand times faster than real time still gives the unit's
// answers their order; the tests hold no timing figures.
constexpr double kClockScale = 0.002;

} // namespace

cWindowBench::cWindowBench(proctest::eRoad road) : m_unit(road)
{
    guiresources::init();
    QDir().mkpath(logFolder());
}

cWindowBench::~cWindowBench()
{
    // The window and its run end first, while the unit, m_context and the lists that the run's
    // signals fill still exist.
    m_window.reset();
}

void cWindowBench::writeSettings(const QVariantMap& extra)
{
    QVariantMap values {
        {QStringLiteral("ZANTOR/AutoStart"), 1},
        {QStringLiteral("ZANTOR/AutoExit"), 0},
        {QStringLiteral("ZANTOR/ShowReport"), 0},
        {QStringLiteral("ZANTOR/Debug"), logFolder()},
    };
    // insert() replaces a value under the same key: an extra ZANTOR/AutoStart of 0 wins over the 1
    // above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    m_unit.writeSettings(values);
}

QString cWindowBench::writeInput(QVariantMap input)
{
    if (!input.contains(QStringLiteral("OUTPUT/OutFilePath")))
        input.insert(QStringLiteral("OUTPUT/OutFilePath"), reportPath());
    return proctest::cRunDriver::writeInput(m_unit.workFile(QStringLiteral("input.ini")), input);
}

cMainWindow& cWindowBench::open(const QStringList& arguments)
{
    // One window at a time: its run takes the process-wide plug-in host and
    // scanner with it when it goes.
    m_window.reset();
    m_window = std::make_unique<cMainWindow>(nullptr, arguments, m_unit.programFolder());
    // The first start is queued: the scale holds before any pass begins.
    m_window->process()->clock().setScale(kClockScale);
    cProcess* run = m_window->process();
    // With m_context as receiver, a signal sent from another thread is queued to the test's
    // thread, which alone touches the lists. A new open() doesn't clear them, so waitPassEnd()
    // counts the passes of earlier windows too.
    QObject::connect(run, &cProcess::processFinished, &m_context, [this](bool ok, QString path) {
        finishedOk << ok;
        reportPaths << path;
    });
    QObject::connect(run, &cProcess::progress, &m_context, [this](uchar p) { progress << int(p); });
    // Each window gets a new counter, so askShows() starts again from 0; m_context owns them all.
    auto* counter = new cShowCounter(&m_context);
    m_showCounter = counter;
    m_window->askDialog()->installEventFilter(counter);
    m_window->show();
    return *m_window;
}

QPushButton* cWindowBench::startButton() const
{
    // Searched below the central widget because the sound-test window has a startBtn of its own.
    return m_window->centralWidget()->findChild<QPushButton*>(QStringLiteral("startBtn"));
}

QProgressBar* cWindowBench::progressBar() const
{
    return m_window->findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
}

QLabel* cWindowBench::fnLabel() const
{
    return m_window->findChild<QLabel*>(QStringLiteral("FNLabel"));
}

QPushButton* cWindowBench::askButton(const char* name) const
{
    return m_window->askDialog()->findChild<QPushButton*>(QLatin1String(name));
}

bool cWindowBench::askShown() const
{
    return m_window->askDialog()->isVisible();
}

int cWindowBench::askShows() const
{
    // Needs open() first: only there is m_showCounter set, and to a cShowCounter, which makes the
    // cast valid.
    return static_cast<cShowCounter*>(m_showCounter)->shows;
}

bool cWindowBench::linkShows(const QString& picture) const
{
    const QPixmap shown = m_window->linkLabel()->pixmap(Qt::ReturnByValue);
    // Two null pictures compare equal, so without the first test an empty label would match a
    // resource that doesn't load.
    return !shown.isNull() && shown.toImage() == QPixmap(picture).toImage();
}

QString cWindowBench::logView() const
{
    const auto* view = m_window->findChild<QPlainTextEdit*>();
    return view ? view->toPlainText() : QString();
}

QString cWindowBench::logFiles() const
{
    QString text;
    const QDir folder(logFolder());
    for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

bool cWindowBench::runIdle() const
{
    return !m_window->process()->isRunning();
}

bool cWindowBench::waitPassEnd(int passes, int timeoutMs)
{
    // The finished signal can arrive while the run thread is still ending, so both conditions are
    // required.
    return zantor::test::waitUntil([&] { return finishedOk.size() >= passes && runIdle(); }, timeoutMs);
}

cOperator::cOperator(cWindowBench& bench, bool verdict) : m_bench(bench), m_verdict(verdict)
{
    connect(&m_timer, &QTimer::timeout, this, &cOperator::look);
    m_timer.start(10);
}

void cOperator::look()
{
    if (m_bench.askShown()) {
        // The notes are taken once, before a click below can change the window.
        if (!sawAsk) {
            sawAsk = true;
            askStartOffered = m_bench.askButton("startBtn")->isEnabled();
            fnAtAsk = m_bench.fnLabel()->text();
            linkOkAtAsk = m_bench.linkShows(QStringLiteral(":/icon/ok.png"));
            startEnabledAtAsk = m_bench.startButton()->isEnabled();
            progressAtAsk = m_bench.progressBar()->value();
        }
        // A tick clicks one button at most: Start while it is offered, the verdict on a later
        // tick. The state of okBtn stands for both answers.
        if (m_bench.askButton("startBtn")->isEnabled())
            m_bench.askButton("startBtn")->click();
        else if (m_bench.askButton("okBtn")->isEnabled())
            m_bench.askButton(m_verdict ? "okBtn" : "errorBtn")->click();
        return;
    }
    if (auto* result = qobject_cast<cResultDialog*>(QApplication::activeModalWidget())) {
        if (result->isVisible()) {
            resultText = result->findChild<QLabel*>(QStringLiteral("resultLabel"))->text();
            resultRows.clear();
            if (auto* table = result->findChild<QTableWidget*>()) {
                for (int row = 0; row < table->rowCount(); ++row)
                    resultRows << table->item(row, 0)->text() + QStringLiteral(": ") + table->item(row, 1)->text();
            }
            closedResult = true;
            result->findChild<QPushButton*>(QStringLiteral("closeBtn"))->click();
        }
    }
}

int runApplication(int timeoutMs)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    // The timer is local, so it ends with this call and can't stop a later loop.
    limit.start(timeoutMs);
    // The application's own loop: an exit asked for while it runs ends it
    // with that code, and the next loop of the test runs normally again.
    return QCoreApplication::exec();
}

} // namespace mwtest
