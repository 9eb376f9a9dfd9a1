#pragma once
// The run's CAN road: one RP1210 adapter client, found on 11-bit or 29-bit
// ISO-TP or on J1939, the frame transport every UDS request travels by, and
// the UDS services of the pass (session, security access, parameters by
// name). cProcess owns one cCanLink and calls it on the run thread; the
// link keeps the adapter binding, the client, the protocol, the six CAN
// addresses and the pass's security-access and identifier block.
#include "devicelib/rp1210_api.h"
#include "process/can/iso_tp_frame.h"
#include "process/can/process_settings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>

struct sSecurityConstants;
class QThread;

class cCanLink : public QObject {
    Q_OBJECT
public:
    // The settings of "Settings/ADAPTERINFO" and "Settings/ADDRESSES" that
    // the connection uses, with their defaults.
    struct sConfig {
        QString adapterStr = QStringLiteral("PEAKRP32");
        int deviceId = -1;
        bool setCanSpeed = false;
        QString canSpeed = QStringLiteral("500k");
        uint16_t obd11LocalAddr = 0x768;
        uint16_t obd11RemoteAddr = 0x778;
        uint8_t obd29LocalAddr = 0xF1;
        uint8_t obd29RemoteAddr = 0x4A;
    };
    // Reads the two groups from the program's settings store.
    static sConfig readConfig();

    enum class eConnectResult {
        Connected,      // m_protocol is 1, 2 or 3; the client stays open
        NotConnected,   // no client left open; try again later
        ApiNotResolved, // the adapter library cannot be bound: give up
    };

    enum eProtocol : uint8_t { PROTOCOL_NONE = 0, PROTOCOL_J1939 = 1, PROTOCOL_CAN29 = 2, PROTOCOL_CAN11 = 3 };

    explicit cCanLink(QObject* parent = nullptr);
    ~cCanLink() override;

    // Takes the settings for the next connection (the J1939 addresses are
    // copies of the 29-bit ones).
    void setConfig(const sConfig& config);
    const sConfig& config() const { return m_config; }
    // Factor (0, 1] on the link's fixed pauses and probe time-outs, so tests
    // can run connections at a fraction of the real times; 1 by default.
    // The time-outs of the pass's own requests are not scaled by it.
    void setTimeScale(double scale);
    // Factor (0, 1] on the time-outs of requests made through makeRequest,
    // 1 (the real time-outs) unless a test plays a unit that answers late.
    void setRequestTimeScale(double scale);
    // The adapter name in use: "PCANRP32" after that fall-back was taken.
    QString adapterStr() const { return m_config.adapterStr; }
    // The thread whose interruption request ends the link's waits and its
    // request loops early (the run's own thread), so a stop does not sit
    // out every attempt on a silent unit; none by default.
    void setStopThread(const QThread* thread) { m_stopThread = thread; }
    bool stopRequested() const;

    // Connection (run thread).
    eConnectResult connectDevice();
    bool disconnectDevice();
    QString hardwareStatus();

    // Transport.
    void initBuf(char* buffer) const;
    // A request buffer: the send header followed by `uds`.
    QByteArray request(const QByteArray& uds) const;
    QByteArray makeRequest(const QByteArray& request, bool* ok, qint64 timeoutMs);
    QByteArray makeRequestCAN(const QByteArray& request, bool* ok, qint64 timeoutMs, int attempts);
    QByteArray makeRequestJ1939(const QByteArray& request, bool* ok, qint64 timeoutMs);
    QByteArray readAnswerWithParse(qint64 timeoutMs, bool* ok);
    QByteArray readMessage(qint64 timeoutMs, bool* ok, bool verbose);
    sIsoTpFrame parseFrame(const QByteArray& message, bool verbose) const;
    bool sendFlowFrame(const QByteArray& prefix, uint8_t blockSize);
    // Pauses while emptying the adapter's receive queue; false (early) when
    // `thread` is asked to stop.
    bool sleep(int ms, const QThread* thread = nullptr);
    QString rp1210ErrorText(int16_t code) const;

    // UDS services. On failure `error` holds the reason for the report.
    bool switchSession(QString& error);
    bool securityAccessCAN(QString& error);
    bool getParam(const QString& name, QString& value, QString& error);
    // The same read, the value as the unit's bytes up to the first zero byte.
    bool getParamBytes(const QString& name, QByteArray& value, QString& error);
    bool setParam(const QString& name, const QString& value, QString& error);

    sProcessSettings& settings() { return m_settings; }
    uint8_t protocol() const { return m_protocol; }
    int16_t clientId() const { return m_clientId; }
    uint8_t j1939LocalAddr() const { return m_j1939LocalAddr; }
    uint8_t j1939RemoteAddr() const { return m_j1939RemoteAddr; }

signals:
    // The client was taken down (also a refused one, whose code was kept).
    void disconnectSignal();

protected:
    // Takes an adapter whose entry points are bound already, with its open
    // client and the protocol found on it, in place of connectDevice: for
    // programs that stand in for the adapter library in-process.
    void attachAdapter(const sRP1210Api& api, int16_t clientId, uint8_t protocol);
    // Drops what the adapter already holds for the client, an answer among
    // it paying the debt it answers; answers the number dropped. An in-process adapter that answers every read at once
    // has nothing waiting and leaves it out.
    virtual int discardWaiting();
    // Waits out the receiver's separation time between two consecutive frames.
    virtual void waitSeparationTime(uint32_t microseconds);

private:
    int scaled(int ms) const;
    void pause(int ms) const;
    int16_t sendCommand(int16_t command, const QByteArray& arguments);
    bool probeAnswered(const QByteArray& answer, bool ok);
    QByteArray canPrefix() const;
    bool isAnswerIdentifier(const sIsoTpFrame& frame) const;
    // Byte text of a message for the log, with the bytes of a security key hidden.
    QString logText(const QByteArray& bytes, int udsOffset) const;
    void markSecret(const QByteArray& request);
    // Reads and joins the unit's answer to the request in flight; `*next`
    // asks for a new attempt.
    QByteArray readAnswer(const QByteArray& prefix, qint64 timeoutMs, bool* next, bool* done);
    // One J1939 message that answers the request in flight, empty when none came in time.
    QByteArray readJ1939Answer(qint64 timeoutMs);
    // Who an answer from the unit belongs to.
    enum class eOwner {
        Current, // the request now waiting (an attempt of it, or a pending answer to it)
        Earlier, // a request that ran out before: the answer pays its debt and is dropped
        Other,   // no request still owed an answer of this kind
    };
    // Settles `head` (a whole answer, or the start of one when `whole` is
    // false) against the requests that still owe an answer, oldest first.
    eOwner settle(const QByteArray& head, bool whole);
    // The whole request `uds` went out: it owes an answer from now on.
    void owe(const QByteArray& uds, qint64 timeoutMs);
    // The answer taken for the current call: attempts of it still owed can
    // only be paid by the same answer.
    void keepAnswer(const QByteArray& answer);
    void forgetDebts();
    // The call a request belongs to; a new one unless makeRequest holds one.
    void beginCall();
    // Before a request goes out: what waits came before it, so it pays the
    // debts it answers and is dropped.
    void dropBeforeRequest();
    // What waits in the adapter as the start of a unit's answer (empty: none).
    QByteArray answerHead(const QByteArray& message, bool* whole) const;
    // The log line of an answer passed over.
    void logOtherAnswer(const QByteArray& answer) const;
    bool sendMultiFrame(const QByteArray& prefix, const QByteArray& uds, qint64 timeoutMs, bool* next);
    int16_t sendMessage(const QByteArray& message);
    // A by-name request, refused (false) beyond the size limits.
    bool buildByName(const QByteArray& uds, QByteArray* request) const;

    sConfig m_config;
    sRP1210Api m_api;
    int16_t m_clientId = -1;
    uint8_t m_protocol = PROTOCOL_NONE;
    uint16_t m_obd11LocalAddr = 0x768;
    uint16_t m_obd11RemoteAddr = 0x778;
    uint8_t m_obd29LocalAddr = 0xF1;
    uint8_t m_obd29RemoteAddr = 0x4A;
    uint8_t m_j1939LocalAddr = 0xF1;
    uint8_t m_j1939RemoteAddr = 0x4A;
    sProcessSettings m_settings;
    // The UDS bytes of the request in flight from this offset on are a key.
    int m_secretFrom = -1;
    int m_secretTo = -1;
    double m_timeScale = 1.0;
    double m_requestTimeScale = 1.0;
    // Every request that went out and has not been answered yet, oldest
    // first. A unit takes one request at a time and answers in that order,
    // and an answer to a read by name carries only the identifier: counting
    // is the only way to tell whose answer comes.
    struct sDebt {
        QByteArray uds;
        quint64 call = 0;
        uint8_t protocol = PROTOCOL_NONE;
        QByteArray known; // the answer already taken for this call, if any
        qint64 lifetimeMs = 0;
        QDeadlineTimer expiry;
    };
    std::deque<sDebt> m_debts;
    quint64 m_call = 0;
    bool m_callHeld = false;
    const QThread* m_stopThread = nullptr;
};
