#pragma once
// The simulated unit's side of the multiplexer: it carries the unit's pipes
// over a pseudo-terminal (the master side of a pair whose slave the tool
// opens), or over a TCP or TLS connection that it dials to the tool, answers
// the presence hand-shake, hands each pipe's data to a cPipeEndpoint and
// sends what the endpoints answer.
//
// The unit runs on a thread of its own, so a tool that blocks its caller
// (opening a network link waits for the unit to dial) can be tested from one
// thread. Every public call is thread-safe; endpoints run on the unit's thread.
//
// Tests script it: drop, corrupt or delay the packets it sends, skip packet
// numbers, send any packet or raw bytes, and cut the link.
#include "sim/unitsim/unit_mux_codec.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace sim {

class cPipeEndpoint;
class cDefaultCliResponder;
class cUnitCli;

class cUnitSim : public QObject {
    Q_OBJECT
public:
    cUnitSim();
    ~cUnitSim() override;
    cUnitSim(const cUnitSim&) = delete;
    cUnitSim& operator=(const cUnitSim&) = delete;

    // Puts an endpoint on a pipe (taking it over; null removes one). The CLI
    // pipe starts with the unit's full command line (a cDefaultCliResponder,
    // which is a cUnitCli with simple answer scripting on top).
    void setEndpoint(quint32 pipe, cPipeEndpoint* endpoint);
    // The unit CLI on the CLI pipe (the one it started with, or any cUnitCli
    // put there since), or null while another kind of endpoint serves it.
    cUnitCli* unitCli() const;
    // The CLI the unit started with, or null once another endpoint replaced it.
    cDefaultCliResponder* defaultCli() const;

    // Transports. attachFd takes the master side of a pseudo-terminal pair
    // (the caller keeps it open); openPty makes a pair of its own and
    // returns the slave's path. dial connects to the tool (TLS: GOST suites,
    // TLS 1.2, the tool's certificate checked against caFile when given).
    bool attachFd(int fd);
    QString openPty();
    void dial(const QString& host, quint16 port, bool tls, const QString& caFile = {});
    // Dial again a second after the link dropped (as a unit keeps trying).
    void setRedial(bool redial);
    // Cuts a network link (the pty stays, but the unit stops listening).
    void disconnectLink();

    // Hand-shake behaviour: the pipes the unit says it listens on (LOG, CLI,
    // NMEA, FTP by default) and whether it asks WHO_IS_THERE itself as soon
    // as the link is up.
    void setServedPipes(const QList<quint32>& pipes);
    void setInitiate(bool initiate);
    // When off, the unit ignores WHO_IS_THERE on ROOT (a silent unit).
    void setAnswerPresence(bool answer);

    // Faults on the packets the unit sends from now on.
    void dropOutgoing(int count);          // not written, number used up
    void corruptOutgoing(int count);       // CRC wrong
    void skipPacketNumbers(quint32 count); // the next packet jumps ahead
    void setReplyDelay(int ms);            // endpoint answers held back
    // Sends a data packet, a control packet or bytes as they are.
    void sendData(quint32 pipe, const QByteArray& data);
    void sendControl(quint32 pipe, quint32 command);
    void sendRaw(const QByteArray& bytes);

    // What happened so far.
    bool linkUp() const { return m_linkUp.load(); }
    bool encrypted() const { return m_encrypted.load(); }
    QString sessionCipher() const;
    QString linkError() const;
    // The tool said I_AM_THERE on the CLI pipe (its part of the hand-shake).
    bool toolListens(quint32 pipe) const;
    QList<sUnitPacket> received() const;
    int receivedCount(quint32 pipe, quint32 command) const;
    QByteArray receivedData(quint32 pipe) const;
    QByteArray rawReceived() const;
    int badPackets() const;
    // Bytes the unit took to send that the link has not taken yet (a slow
    // reader on the tool's side lets them pile up here).
    qint64 outBacklog() const { return m_outBacklog.load(); }
    int connections() const { return m_connections.load(); }
    void clearRecord();

signals:
    void linkChanged(bool up);

private:
    // Everything below runs on the unit's thread.
    void runOnThread(const std::function<void()>& fn, bool wait);
    void startFd(int fd, bool own);
    void startSocket(const QString& host, quint16 port, bool tls, const QString& caFile);
    void onLinkUp();
    void onLinkDown();
    void onBytes(const QByteArray& bytes);
    void handle(const sUnitPacket& packet);
    void queueOut(quint32 pipe, quint32 command, const QByteArray& data);
    void writeOut(const QByteArray& bytes);
    void flushFd();
    void stopTransport();

    QThread m_thread;
    mutable QMutex m_mutex; // guards what tests read and script
    QHash<quint32, cPipeEndpoint*> m_endpoints;
    cDefaultCliResponder* m_defaultCli = nullptr;
    cUnitCli* m_unitCli = nullptr;
    QList<quint32> m_served;
    QSet<quint32> m_toolListens;
    QList<sUnitPacket> m_received;
    QByteArray m_raw;
    QString m_cipher;
    QString m_error;
    bool m_initiate = false;
    bool m_answerPresence = true;
    int m_drop = 0;
    int m_corrupt = 0;
    quint32 m_skip = 0;
    int m_delayMs = 0;
    bool m_redial = false;

    std::atomic_bool m_linkUp{false};
    std::atomic_bool m_encrypted{false};
    std::atomic_int m_connections{0};
    std::atomic<qint64> m_outBacklog{0};

    // Unit-thread state.
    quint32 m_counter = 1;
    cUnitStreamParser m_parser;
    int m_fd = -1;
    bool m_ownFd = false;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_fdOut;
    QTcpSocket* m_socket = nullptr;
    QString m_host;
    quint16 m_port = 0;
    bool m_tls = false;
    QString m_caFile;
};

} // namespace sim
