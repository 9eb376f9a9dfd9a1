#pragma once
// Turns what the SKORVIN dongle offers into device entries for the port
// scanner: by default the dongle's own two multiplexed links; with
// "/donglescan2" or "/donglescan3" the trackers its CLI lists over BLE
// (through the plug-in that serves the dongle). Runs on a thread of its own,
// started by a port-scanner pass.
//
// Every long wait here runs in 100 ms steps that watch for an interruption
// request, and a scan looks for one again before each further step, so the
// owner can stop a scan within its stop limit.
#include "port/device_records.h"
#include "runtime/thread_helper.h"

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVector>

struct iDevice;

class cSkorvinScanner : public QThread, public rt_threads::iThreadHelper {
    Q_OBJECT
public:
    enum class eState { IDLE = 0, RUNNING = 1, DONE = 2, ERROR = 3 };

    // `arguments` are the program's arguments (the variant switches and
    // "/ble=" are looked up in them).
    explicit cSkorvinScanner(QObject* parent, const QStringList& arguments);
    ~cSkorvinScanner() override;

    // Nothing while a scan runs; otherwise takes both interface records and
    // starts a scan.
    void startScan(const port::sIODevice& iface2, const port::sIODevice& iface0);
    eState state();
    QVector<port::sIODevice> results();

    // Stretches or shrinks every wait of a scan (1 = as specified); for
    // tests of a prompt simulated dongle.
    static void setTimeScale(double scale);

protected:
    void run() override;

private:
    // What a variant ends with: its list (published only when `publish`)
    // and its final state.
    struct sOutcome {
        eState state = eState::ERROR;
        QString text;
        bool publish = false;
        QVector<port::sIODevice> list;
    };
    class cDongleSession;

    void setState(eState state, const QString& text = QString());
    sOutcome scan1();
    sOutcome scan2();
    sOutcome scan3();
    void addTestEntry(QVector<port::sIODevice>& list) const;
    // Sleeps `ms` (scaled) in 100 ms steps; false when interrupted.
    bool sleepScaled(qint64 ms);
    // A multiplexed entry whose raw link is `raw`'s port, with the
    // wake-up channel on interface 2 when asked.
    port::sIODevice linkEntry(const QString& name, const QString& description, const port::sIODevice& raw,
                              bool withWakeup) const;

    port::sIODevice m_iface2;
    port::sIODevice m_iface0;
    QVector<port::sIODevice> m_results;
    QMutex m_resultsMutex;
    eState m_state = eState::IDLE;
    QMutex m_stateMutex;
    QStringList m_arguments;
};

namespace discovery {
// A MAC given as six hexadecimal pairs joined by ":".
bool isMacAddress(const QString& text);
// The tracker record of an advertisement (hexadecimal text): true with the
// user number and id when it is a tracker's; `why` tells the skip otherwise.
struct sTrackerAdvert {
    quint32 kindId = 0;
    quint32 userNumber = 0;
    QString userId;
};
bool parseTrackerAdvert(const QByteArray& bytes, sTrackerAdvert& advert, QString& why);
} // namespace discovery
