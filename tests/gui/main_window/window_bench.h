#pragma once
// The main window over the simulated unit: a unit bench (fake USB port, the
// real plug-in host, the simulated unit), the settings and input file of a
// pass, one cMainWindow built on them with the run's waits scaled down, and
// what the run told the window on the way. Also the operator, who plays the
// sound-test window and the result dialog through their buttons.
#include "gui/main_window.h"
#include "tests/process/unit_bench.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace mwtest {

class cWindowBench {
public:
    explicit cWindowBench(proctest::eRoad road = proctest::eRoad::Plain);
    ~cWindowBench();
    cWindowBench(const cWindowBench&) = delete;
    cWindowBench& operator=(const cWindowBench&) = delete;

    proctest::cUnitBench& unit() { return m_unit; }

    // The bench's USB settings plus the window's own (AutoStart 1, AutoExit
    // 0, ShowReport 0, the log into logFolder()), with `extra` on top.
    void writeSettings(const QVariantMap& extra = {});
    // The input file (report to reportPath() unless given); returns its path.
    QString writeInput(QVariantMap input);
    QString reportPath() const { return m_unit.workFile(QStringLiteral("result.ini")); }
    QString logFolder() const { return m_unit.workFile(QStringLiteral("logs")); }

    // Builds and shows the window for this command line (program first),
    // after closing the one opened before.
    cMainWindow& open(const QStringList& arguments);
    cMainWindow& window() { return *m_window; }

    QPushButton* startButton() const;
    QProgressBar* progressBar() const;
    QLabel* fnLabel() const;
    // "startBtn", "okBtn" or "errorBtn" of the sound-test window.
    QPushButton* askButton(const char* name) const;
    bool askShown() const;
    // Times the sound-test window was shown.
    int askShows() const;
    // Whether the status bar's link picture is this resource.
    bool linkShows(const QString& picture) const;
    QString logView() const;
    // Every log file in logFolder(), joined.
    QString logFiles() const;

    // What the run sent, as the window received it.
    QList<bool> finishedOk;
    QStringList reportPaths;
    QList<int> progress;
    // Until a pass ended with its report and the run thread is over.
    bool waitPassEnd(int passes = 1, int timeoutMs = 120000);
    bool runIdle() const;

private:
    proctest::cUnitBench m_unit;
    QObject m_context;
    QObject* m_showCounter = nullptr;
    std::unique_ptr<cMainWindow> m_window;
};

// The operator at the window while the application's loop runs: starts the
// sound test when its Start is offered, gives the verdict when the answers
// are offered, and closes the result dialog; notes what the window showed
// when the sound-test window first appeared.
class cOperator : public QObject {
    Q_OBJECT
public:
    cOperator(cWindowBench& bench, bool verdict);

    // At the first showing of the sound-test window.
    bool sawAsk = false;
    bool askStartOffered = false;
    QString fnAtAsk;
    bool linkOkAtAsk = false;
    bool startEnabledAtAsk = true;
    int progressAtAsk = -1;
    // The result dialog: its result text and rows ("label: value"), closed
    // by the operator.
    QString resultText;
    QStringList resultRows;
    bool closedResult = false;

private:
    void look();

    cWindowBench& m_bench;
    bool m_verdict;
    QTimer m_timer;
};

// Runs the application's event loop as main does until something asks the
// application to exit; returns that exit code, or -99 after `timeoutMs`.
int runApplication(int timeoutMs = 120000);

} // namespace mwtest
