#pragma once
// Runs the multiplexer protocol on one raw link to one unit: the link (a COM
// port or a TCP/TLS network link) carries up to seven pipes in framed,
// CRC-protected packets. The container owns the link, keeps one receive
// buffer per pipe, queues outgoing packets, and runs a thread that reads the
// link, cuts packets out of the byte stream, fills the pipe buffers, answers
// the presence hand-shake and writes the queued packets. Each pipe is offered
// to the rest of the system as a device of its own (cBufIODevice).
#include "mux/channel_controller.h"
#include "mux/mux_protocol.h"
#include "port/io_device.h"
#include "runtime/thread_helper.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <functional>

// Counters of one link session, as printSessionStat shows them.
struct sMuxSessionStat {
    int crcFailures = 0;
    int sizeMismatches = 0;
    int lostPackets = 0;
    quint32 packetsReceived = 0;
    quint32 packetsSent = 0;
    quint32 packetsNotSent = 0;
};

// How the thread's idle waits after an empty read ended.
struct sMuxIdleWaitStat {
    int waits = 0;    // waits begun
    int woken = 0;    // ended early by work (a queued packet, link bytes, a stop)
    int timedOut = 0; // ran out their deadline
    int skipped = 0;  // not begun: work was already waiting
};

class cBufIODeviceContainer : public QThread, public rt::iChannelController, public rt_threads::iThreadHelper {
    Q_OBJECT

public:
    // A unit on serial ports: the raw link, optionally a COM port to wake a
    // tracker through and the unit's plain AT port. Nothing is opened here.
    cBufIODeviceContainer(const QString& rawPort, const QString& wakeupPort, const QString& atPort,
                          const QString& id, const QString& wrapId, const QString& bleMac,
                          const QString& name, QObject* parent = nullptr);
    // A unit that dials in over TCP (or TLS): "host[:port]".
    cBufIODeviceContainer(const QString& address, bool tls, QObject* parent = nullptr);
    ~cBufIODeviceContainer() override;

    // Opens the links and starts the thread; false leaves the thread stopped.
    bool open();
    // Stops the thread (farewells included) and closes the links. False
    // when the thread is still running after its stop: the container then
    // counts as closed, and the raw link, which the thread still uses, is
    // closed by the thread when it ends.
    bool close();
    // The link carries a secret: no byte dumps of it, whatever the debug
    // switches say. Call before open().
    void markCarriesSecret();

    // Pipe-level operations of the pipe devices. A read waits for its pipe
    // to receive; a stop of the thread (a close) ends a waiting read with false.
    bool read(quint32 pipe, QByteArray& out, int size, int timeout_ms);
    bool readAny(quint32 pipe, QByteArray& out, int maxSize, int timeout_ms);
    bool write(quint32 pipe, const QByteArray& data, int* written);
    bool clearPipe(quint32 pipe);
    bool setBaudRate(quint32 pipe, quint32 baud);
    bool gpioGetState(quint32 pipe, const QString& line, bool* state);
    bool gpioSetState(quint32 pipe, const QString& line, bool state);
    bool hasGPIO(quint32 pipe, const QString& line);
    QStringList enumerateGPIO(quint32 pipe);
    void cancelConnectDisconnect();

    QByteArray* getPipe(quint32 pipe);
    QMutex* getPipeMutex(quint32 pipe);
    std::atomic_bool* getPipeConnFlag(quint32 pipe);
    // The AT link; whoever takes it (the unit description) owns it from then on.
    rt::iSerialDevice* getRawAtDevice();
    rt::iSerialDevice* getRawDevice();

    QByteArray makeDataPacket(quint32 pipe, const QByteArray& data);
    QByteArray makeControlPacket(quint32 pipe, quint32 command);
    void queuePacket(const QByteArray& packet, bool force);
    bool queueIAmThere(quint32 pipe);
    bool queueIAmNotThere(quint32 pipe);

    bool channelConnectRequest(const QString& channel) override;
    bool channelDisconnectRequest(const QString& channel) override;
    QObject* toQObject() override;

    // State for the tool and its tests.
    bool isOpened() const { return m_opened.load(); }
    bool isConnected() const { return m_connected.load(); }
    bool isLinkLost() const { return m_linkLost.load(); }
    sMuxSessionStat sessionStat() const;
    QString name() const { return m_name; }

    // A header whose sz_data is at most this much is waited for until the
    // whole packet is there, or until the stream shows that it is not
    // coming (see findPacketEnd); larger ones are taken for corrupt. write
    // sends larger data in several packets of at most this much.
    static constexpr int maxPacketData = 1024 * 1024;
    // The longest the thread rests after an empty read when nothing wakes it
    // (a link that does not signal its bytes).
    static constexpr int idleWaitMs = 50;
    // The most bytes the receive buffer keeps while no packet completes.
    static constexpr int receiveBufferLimit = 4 * maxPacketData;
    // How long a header whose packet has not completed keeps its chance
    // once a whole packet behind it shows up (see findPacketEnd).
    static constexpr int claimGraceMs = 1000;

    // CRC-16 of a packet header as the link computes it (20 bytes).
    static quint16 headerCrc(const QByteArray& header);

public slots:
    void networkDeviceDisconnected();

private slots:
    // The raw link received bytes (its hasData signal, on the link's thread).
    void wakeIdleWait();

protected:
    // A container on a link made elsewhere, which it takes over (tests put
    // a scripted link here).
    cBufIODeviceContainer(rt::iSerialDevice* rawLink, const QString& id, const QString& wrapId, const QString& name,
                          QObject* parent = nullptr);

    void run() override;
    // A deferred deletion while the thread still runs waits for its end.
    bool event(QEvent* event) override;
    // How long a stop waits for the thread (tests shorten it).
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // How long the thread rests after an empty read at most (tests lengthen
    // it, so that only a wake-up can end the rest in time).
    void setIdleWaitMs(int ms) { m_idleWaitMs = ms; }
    // How long a header whose packet has not completed keeps its chance
    // (claimGraceMs; tests move the moment it runs out where they need it).
    void setClaimGraceMs(int ms);
    // The most bytes the receive buffer keeps (receiveBufferLimit; tests
    // lower it to reach it with short streams).
    void setReceiveBufferLimit(int bytes);
    // Readers waiting on a pipe right now.
    int pipeReaders(quint32 pipe);

    // The receiving side, also driven directly by tests.
    void appendReceived(const QByteArray& bytes);
    void parseBuf();
    bool parseOnePacket();
    void sendPacket(const QByteArray& packet);
    void trimPipes();
    void printSessionStat();
    int receiveBufferSize() const;
    QVector<QByteArray> sendQueue() const;
    QVector<QByteArray> heldBackQueue() const;
    void takeSendQueue(QVector<QByteArray>* out);
    sMuxIdleWaitStat idleWaitStat() const;

private:
    struct sPipeSlot {
        quint32 pipe;
        QByteArray buffer;
        // Not recursive: readers wait on `received` with it.
        QMutex mutex;
        QWaitCondition received;
        int readers = 0;
        std::atomic_bool connected {false};
    };

    // Where a packet's body ends and from where the buffer is kept; a
    // bodyEnd of -1 means: wait for more bytes.
    struct sPacketCut {
        int bodyEnd = -1;
        int keepFrom = -1;
    };

    void initInternalData();
    void watchLinkData();
    // Asks the thread to stop and wakes it and every waiting pipe reader.
    void requestStop();
    // Rests after an empty read until there is work or idleWaitMs passed.
    void idleWait();
    bool workWaiting() const;
    // Queued packets leave without the thread finishing its rest.
    void wakeForSending();
    enum class ePipeWait { Ready, TimedOut, Stopped };
    // The pipe a read is for, with the lines of a pipe that is not there.
    sPipeSlot* readableSlot(quint32 pipe);
    // With the slot's mutex held: waits until `ready` holds for the pipe's
    // bytes, the time-out has passed, or a stop cuts the wait off.
    ePipeWait waitOnPipe(sPipeSlot& slot, int timeout_ms, const std::function<bool(const QByteArray&)>& ready);
    static void takeFromPipe(sPipeSlot& slot, QByteArray& out, int size);
    sPipeSlot* slotOf(quint32 pipe);
    sPacketCut findPacketEnd(int preamblePos);
    static bool plausibleHeader(const QByteArray& bytes, int headerPos);
    int laterWholePacket(int from) const;
    void forgetLaterPacket();
    // Notes what the raw link did with bytes: a refused write marks the
    // link lost, bytes carried either way mark it live again.
    void noteLinkOutcome(bool carried);
    bool laterPacketWaiting() const;
    static int skippedPackets(quint32 last, quint32 number);
    // True when it dropped bytes in front of a preamble it kept: what
    // follows that preamble may be a whole packet.
    bool boundReceiveBuffer();
    void dropWaitingPacket(int drop);
    // A packet given up for its size: counted, logged and skipped.
    void logSizeMismatch(const QString& fromPacket, int actual);
    void dispatch(quint32 pipe, quint32 command, const QByteArray& data);
    void moveHeldBack();
    void writeFarewells();
    void stopStep();
    // Stops the thread; true when it has ended.
    bool stopThread();
    void closeLinks(bool withRawLink);
    // Deletes a link, or leaves it to be deleted once its own thread has ended.
    void releaseLink(rt::iSerialDevice*& link);
    QString tag() const;

    rt::iSerialDevice* m_rawDevice = nullptr;
    rt::iSerialDevice* m_wakeupDevice = nullptr;
    rt::iSerialDevice* m_atDevice = nullptr;
    std::atomic_bool m_opened {false};
    // The raw link refused its last write (a USB port pulled out refuses
    // every byte, yet counts as open): pipe writes are refused until the
    // link carries bytes again, either way.
    std::atomic_bool m_linkLost {false};
    QString m_rawPort;
    QString m_wakeupPort;
    int m_preamblePos = -1;
    // A whole packet found behind a header that is still waited for, and
    // since when (receive-buffer mutex).
    int m_laterPacketPos = -1;
    QElapsedTimer m_laterPacketSince;
    int m_claimGraceMs = claimGraceMs;
    int m_receiveBufferLimit = receiveBufferLimit;
    QByteArray m_preamble;
    QByteArray m_trailer;
    std::atomic<quint32> m_packetCounter {1};
    QByteArray m_rxBuffer;
    mutable QMutex m_rxMutex {QMutex::Recursive};
    std::atomic_bool m_connected {false};
    sPipeSlot m_pipes[7];
    QVector<QByteArray> m_sendQueue;
    mutable QMutex m_sendMutex {QMutex::Recursive};
    QVector<QByteArray> m_heldBack;
    mutable QMutex m_heldBackMutex {QMutex::Recursive};
    bool m_logMain = false;
    bool m_logDetail = false;
    QString m_id;
    QString m_wrapId;
    std::atomic_int m_crcFailures {0};
    std::atomic_int m_sizeMismatches {0};
    std::atomic<quint32> m_lastPacketNumber {0};
    std::atomic_int m_lostPackets {0};
    std::atomic<quint32> m_packetsReceived {0};
    std::atomic<quint32> m_packetsSent {0};
    std::atomic<quint32> m_packetsNotSent {0};
    QString m_bleMac;
    QString m_name;
    std::atomic_int m_stopWaitMs {10000};
    // The last stop found the thread still running after its wait.
    std::atomic_bool m_stopOverran {false};
    // Counts stop requests: a pipe read that sees it change while it waits
    // was cut off by a stop (each waiter is woken under its pipe's mutex
    // after the change).
    std::atomic<quint32> m_stopRequests {0};
    // The thread's rest after an empty read ends early on work: a wake-up
    // pending from before the wait began is kept in m_wakePending.
    mutable QMutex m_idleMutex;
    QWaitCondition m_idleCondition;
    bool m_wakePending = false;
    // The raw link's hasData reaches wakeIdleWait.
    std::atomic_bool m_linkSignalsData {false};
    std::atomic_int m_idleWaitMs {idleWaitMs};
    sMuxIdleWaitStat m_idleStat;
};
