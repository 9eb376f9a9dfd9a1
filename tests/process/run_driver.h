#pragma once
// The headless driver of the run: builds cProcess without a GUI, writes the
// settings and the input file, starts a run, plays the operator through the
// four calls and records the eight signals (queued to the test's thread, in
// order, and as QSignalSpy lists).
#include "process/process.h"

#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace proctest {

// Re-emits the run's signals on the test's thread.
class cSignalRelay : public QObject {
    Q_OBJECT
public:
    QStringList events; // "progress 11", "ask TEST_AND_CFG true", ...
    QList<int> progressValues;

signals:
    void connectOk();
    void disconnectSignal();
    void ask(QString runType, bool isOldParams);
    void soundTestStarted(bool ok);
    void processFinished(bool ok, QString reportFileName);
    void rebootFinished(bool ok);
    void fnChanged(QString fn);
    void progress(uchar p);

public slots:
    void onConnectOk();
    void onDisconnect();
    void onAsk(QString runType, bool isOldParams);
    void onSoundTestStarted(bool ok);
    void onProcessFinished(bool ok, QString reportFileName);
    void onRebootFinished(bool ok);
    void onFnChanged(QString fn);
    void onProgress(uchar p);
};

class cRunDriver {
public:
    // The settings store must already point at a temporary home.
    cRunDriver(const QStringList& arguments, const QString& programFolder, double scale = 0.002);
    ~cRunDriver();

    cProcess& process() { return *m_process; }

    // "GROUP/Key" -> value under Settings/ of the program's store.
    static void writeSettings(const QVariantMap& values);
    // "GROUP/Key" -> value; writes the INI and returns its path.
    static QString writeInput(const QString& path, const QVariantMap& values);

    // Forgets what earlier runs sent.
    void clearRecord();
    bool start(const QString& inputFile);
    // Until the run sends progress 100 (the close of the run).
    bool waitFinished(int timeoutMs = 180000);
    bool waitForEvent(const QString& prefix, int timeoutMs = 120000);
    int count(const QString& prefix) const;

    // The operator.
    void pressStart() { m_process->continueSound(); }
    void giveVerdict(bool ok) { m_process->setSoundOk(ok); }

    // The report path of the last processFinished, empty when none.
    QString reportPath() const;

    cSignalRelay relay;
    QSignalSpy connectOk;
    QSignalSpy disconnected;
    QSignalSpy asked;
    QSignalSpy soundStarted;
    QSignalSpy finished;
    QSignalSpy rebooted;
    QSignalSpy factoryNumber;
    QSignalSpy progressed;

private:
    std::unique_ptr<cProcess> m_process;
};

} // namespace proctest
