#pragma once
// The program's one top-level window: link state, adapter and unit id, the
// Start button, the pass's progress, the unit's factory number and the log.
// It owns the run, the logger, the input dialog and the sound-test window,
// decides at start whether a pass starts by itself, relays the sound test
// between the operator and the run, shows the report and ends the program
// after a pass when the settings ask for it.
#include <QCoreApplication>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QWinTaskbarButton;
class QWinTaskbarProgress;
class cAskDialog;
class cInputDialog;
class cProcess;

namespace logger {
class cLogger;
}

class cMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` is the command line the start-up decision and the run
    // read; `programFolder` the folder the run takes its "etc" files from.
    explicit cMainWindow(QWidget* parent = nullptr, const QStringList& arguments = QCoreApplication::arguments(),
                         const QString& programFolder = QCoreApplication::applicationDirPath());
    ~cMainWindow() override;

    // The report view of a finished pass; returns when the operator closed it.
    void showReport(bool ok, const QString& reportFileName);
    void loadSettings();
    void saveLogVisible();
    void restoreLogVisible();
    void resetTaskbarProgress();

    // For tests: what the window shows and owns.
    cProcess* process() const { return m_process; }
    cAskDialog* askDialog() const { return m_askDialog; }
    cInputDialog* inputDialog() const { return m_inputDialog; }
    QWinTaskbarProgress* taskbarProgress() const { return m_taskbarProgress; }
    QLabel* linkLabel() const { return m_linkLabel; }

signals:
    void startInit();

public slots:
    void startInitSlot();
    void connectOk();
    void disconnectSlot();
    void startProcess();
    void startBtnPressed();
    void rebootBtnPressed();
    void ask(QString runType, bool isOldParams);
    void processFinished(bool ok, QString reportFileName);
    void rebootFinished(bool ok);
    void askStartTest();
    void askOk();
    void askError();
    void soundTestStarted(bool ok);
    void fnChanged(QString fn);
    void updateProgress(uchar p);
    void logShowHide();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One input file on the command line: exactly one argument that is not a switch.
    bool hasInputFileArgument() const;
    void endOfPass(bool ok);
    // The run is busy with a pass: taskbar progress stopped and flashing.
    void refuseStart();

    QLabel* m_linkLabel = nullptr;
    QLabel* m_adapterLabel = nullptr;
    QLabel* m_idLabel = nullptr;
    QLabel* m_spareLabel1 = nullptr;
    QLabel* m_spareLabel2 = nullptr;
    QString m_adapterStr;
    int m_deviceId = -1;
    QString m_logFolder;
    QPushButton* m_startBtn = nullptr;
    QPushButton* m_rebootBtn = nullptr;
    QPlainTextEdit* m_logView = nullptr;
    cProcess* m_process = nullptr;
    cAskDialog* m_askDialog = nullptr;
    QString m_inputPath;
    bool m_autoStart = true;
    bool m_autoExit = true;
    bool m_autoStartSoundTest = true;
    bool m_showReport = true;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_fnLabel = nullptr;
    cInputDialog* m_inputDialog = nullptr;
    QWinTaskbarProgress* m_taskbarProgress = nullptr;
    QWinTaskbarButton* m_taskbarButton = nullptr;
    logger::cLogger* m_logger = nullptr;
    QStringList m_arguments;
};

// Logs the system locale's script, languages, country and names.
void dumpSystemLocale();
