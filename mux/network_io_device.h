#pragma once
// The byte stream of a unit that dials in over TCP, or TCP with TLS, as a
// serial device. The link is passive: an IO thread of its own listens on the
// configured port and adopts a connection only from the configured host;
// the unit dials the tool. Callers exchange bytes through a receive and a
// transmit buffer; when the connection drops, or a new one arrives, the IO
// thread replaces the socket by the next acceptable connection by itself.
// A TLS newcomer's handshake runs beside the live link with a deadline of
// its own; only a finished one replaces the link.
#include "port/io_device.h"
#include "runtime/thread_helper.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class QAbstractEventDispatcher;
class QAuthenticator;
class QNetworkProxy;
class QTcpSocket;
class QTimer;
class cLinkNewcomers;
class cTcpServer;

class cNetworkIODevice : public QThread, public rt::iSerialDevice, public rt_threads::iThreadHelper {
    Q_OBJECT

public:
    // "host[:port]"; the port defaults to 7000.
    cNetworkIODevice(const QString& address, bool tls, QObject* parent = nullptr);
    ~cNetworkIODevice() override;

    QObject* toQObject() override;
    QString deviceName() override;
    // Blocks until a connection is adopted, the wait (300 s) runs out or
    // the link is cancelled; true when the link is up.
    bool open() override;
    void close() override;
    bool isOpen() const override;
    void cancelConnectDisconnect() override;
    bool gpioGetState(const QString& line, bool* state) override;
    bool gpioSetState(const QString& line, bool state) override;
    bool hasGPIO(const QString& line) override;
    QStringList enumerateGPIO() const override;
    bool flush() override;
    bool setBaudRate(quint32 baud) override;
    bool read(QByteArray& out, int size, int timeout_ms) override;
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override;
    bool write(const QByteArray& data, int* written) override;
    void setOnDataCb(tfn_rt_serial_on_data cb) override;

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    // How long one connection may take to finish its TLS handshake. Nothing
    // waits on it, so it only bounds what a stalled peer holds; a unit on a
    // slow mobile link still gets its few round trips.
    static constexpr int tlsHandshakeTimeoutMs = 10000;
    // The handshake's deadline (tlsHandshakeTimeoutMs unless changed; tests
    // change it).
    void setHandshakeTimeoutMs(int ms) { m_handshakeTimeoutMs = ms; }
    // How long the socket step waits for an acceptable connection.
    static constexpr int connectionWaitMs = 300000;
    // How long queued bytes may take to leave when the link is closed.
    static constexpr int farewellFlushMs = 1000;
    // The socket step's wait (connectionWaitMs unless changed; tests shorten it).
    void setConnectionWaitMs(int ms) { m_connectionWaitMs = ms; }
    // The longest the idle IO thread sleeps unwoken (idleWakeMs unless
    // changed; tests lengthen it). Its socket, its server, a write, a close
    // and a cancel wake it at once; the bound serves a stop asked for by
    // other means.
    static constexpr int idleWakeMs = 100;
    void setIdleWakeMs(int ms) { m_idleWakeMs = ms; }

signals:
    void hasData() override;
    void createTcpServerRequest(ushort port, QObject* requester, const char* method);
    void deleteTcpServerRequest(cTcpServer* srv);
    void connectionClosed();

public slots:
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError socketError);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void stateChanged(QAbstractSocket::SocketState socketState);
    void readyRead();
    void connectionDetected(qintptr socketDescriptor);

protected:
    void run() override;
    // A deferred deletion while the IO thread still runs waits for its end.
    bool event(QEvent* event) override;

private:
    QTcpSocket* createLinkSocket();
    // A connection ready to be the link (plain and accepted, or TLS with its
    // handshake finished), after the ones reported since the last look have
    // been checked; null when there is none yet.
    QTcpSocket* nextReadyConnection(bool* unusable);
    bool takeDescriptor(qintptr* descriptor);
    QTcpSocket* admit(qintptr descriptor, bool* unusable);
    void refuse(QTcpSocket* socket);
    void replaceLink(QTcpSocket* newcomer);
    void attachLink(QTcpSocket* socket);
    void closeReportedDescriptors();
    void sendRemaining();
    QTcpSocket* makeTlsSocket();
    // Starts the handshake among the newcomers; false when the link cannot
    // encrypt at all (no key, no GOST suites).
    bool startEncryption(QTcpSocket* socket);
    bool acceptable(QTcpSocket* socket) const;
    void resolveHost();
    void internalClose();
    void deleteSocket();
    void processEvents();
    // Sleeps until the socket, the server, a writer or a stop has work for
    // the IO thread, ms at most.
    void waitForWork(qint64 ms);
    // Ends the IO thread's sleep; callable from any thread.
    void wakeIoThread();
    void setIoDispatcher(QAbstractEventDispatcher* dispatcher);
    // Readers blocked on the receive buffer see the link closed.
    void endReaders();
    bool readImpl(QByteArray& out, int size, int timeout_ms, bool any);

    QString m_host;
    quint16 m_port = 7000;
    QByteArray m_rxBuffer;
    QMutex m_rxMutex;
    // Signalled under m_rxMutex when bytes are appended or the link ends
    // (closed, or its IO thread gone); open() starts it afresh.
    QWaitCondition m_rxChanged;
    bool m_rxEnded = false;
    QByteArray m_txBuffer;
    QMutex m_txMutex {QMutex::Recursive};
    std::atomic_bool m_portwrapDebug {false};
    std::atomic_bool m_portIoStat {false};
    std::atomic_bool m_portDebugIoData {false};
    std::atomic_bool m_opening {false};
    bool m_tls = false;
    // Connections the listening server reported, not yet looked at, oldest
    // first: each one is checked, none is dropped unseen.
    QList<qintptr> m_descriptors;
    QMutex m_descriptorMutex {QMutex::Recursive};
    // The live connection is lost: the IO loop must replace its socket.
    std::atomic_bool m_reconnectRequested {false};
    // The IO thread ended by itself and said so through connectionClosed().
    std::atomic_bool m_lossReported {false};
    // A close found the IO thread still running after its stop and left the
    // socket and the buffers to it: the link counts as closed.
    std::atomic_bool m_leftRunning {false};
    std::atomic_int m_connectionWaitMs {connectionWaitMs};
    std::atomic_int m_handshakeTimeoutMs {tlsHandshakeTimeoutMs};
    std::atomic_int m_idleWakeMs {idleWakeMs};
    // Set by every waker before it wakes the IO thread; the IO thread
    // clears it right before it sleeps and stays awake when it was set.
    std::atomic_bool m_wakeRequested {false};
    // The IO thread's event dispatcher while its run lasts (it is deleted
    // when the thread ends).
    QAbstractEventDispatcher* m_ioDispatcher = nullptr;
    QMutex m_dispatcherMutex;

    // IO-thread state.
    cTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    cLinkNewcomers* m_newcomers = nullptr;
    QTimer* m_wakeTimer = nullptr;
    QList<QHostAddress> m_hostAddresses;
};
