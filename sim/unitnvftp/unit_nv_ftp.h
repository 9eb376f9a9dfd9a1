#pragma once
// The unit's side of NV_FTP as a pipe endpoint. The engine runs on its own
// parser and FSM threads; the bytes the tool sends are queued for its
// parser, and each pack it writes passes the scripted faults and is sent
// through the endpoint's sink (on the transport's thread when one is set).
#include "sim/common/pipe_endpoint.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

class QObject;
class QThread;

namespace sim {

class cUnitNvFtp : public cPipeEndpoint {
public:
    // Faults on the packs the unit sends. The random ones touch frame
    // packs only (FRM_RQST, FRM_DT, FRM_ACK), which the protocol repairs.
    struct sFaults {
        double lossRate = 0;
        int duplicateEvery = 0;
        int reorderEvery = 0;
        int corruptEvery = 0;
        int delayMs = 0;             // every pack held back this long
        int silentAfterFrames = -1;  // answer nothing after this many FRM_DT
        bool silent = false;         // answer nothing at all
        bool badFileCrc = false;     // confirmations announce a wrong CRC
        quint32 seed = 1;
    };

    cUnitNvFtp();
    ~cUnitNvFtp() override;
    cUnitNvFtp(const cUnitNvFtp&) = delete;
    cUnitNvFtp& operator=(const cUnitNvFtp&) = delete;

    // Ends the engine's threads (before the transport goes away).
    void stop();

    void onData(const QByteArray& data) override;
    void onReset() override;

    // Sends go through an object on this thread (a transport whose sink
    // must run there, such as the multiplexer unit); null: directly.
    // backlog tells how many bytes the transport still holds unsent: a
    // write then waits while that and the sends not yet handed over exceed
    // a port's transmit room, as a unit's own port write does.
    void setSendThread(QThread* thread, std::function<qint64()> backlog = {});

    // The unit's files.
    void putFile(const QString& name, const QByteArray& data);
    bool file(const QString& name, QByteArray* data) const;
    void setFaults(const sFaults& faults);
    // Bytes to the tool as they are (a hand-built pack).
    void sendRaw(const QByteArray& bytes);

    // The engine's log (most recent lines) and a search in it.
    static QStringList log();
    static bool logContains(const QString& text);
    static void clearLog();
    // Packs the unit wrote, by type (before faults).
    int sentCount(int type) const;

private:
    struct sEngine;
    void writePack(const QByteArray& pack);
    void waitForTransmitRoom();
    void deliver(const QByteArray& bytes);
    size_t readInto(char* dst, size_t len, int timeoutMs);

    friend struct sPortGlue;

    std::unique_ptr<sEngine> m_engine;
    mutable QMutex m_mutex;
    QWaitCondition m_hasData;
    QByteArray m_in;
    QHash<QString, QByteArray> m_files;
    sFaults m_faults;
    std::mt19937 m_rng;
    int m_count = 0;
    int m_frames = 0;
    QByteArray m_held;
    QHash<int, int> m_sent;
    QObject* m_relay = nullptr;
    std::function<qint64()> m_backlog;
    std::atomic_bool m_stopping {false};
    struct sAlive {
        std::mutex mutex;
        bool alive = true;
        std::atomic<qint64> queued {0}; // posted to the relay, not yet sent
    };
    std::shared_ptr<sAlive> m_alive = std::make_shared<sAlive>();
};

} // namespace sim
