#pragma once
// The byte stream of a unit that dials in over TCP, or TCP with TLS, as a
// serial device. The link is passive: an IO thread of its own listens on the
// configured port and adopts a connection only from the configured host;
// the unit dials the tool. Callers exchange bytes through a receive and a
// transmit buffer; when the connection drops, or a new one arrives, the IO
// thread replaces the socket by the next acceptable connection by itself.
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

    // How long one connection may take to finish its TLS handshake.
    static constexpr int tlsHandshakeTimeoutMs = 30000;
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
    enum class eEncryption { Encrypted, Refused, Unavailable };

    QTcpSocket* createLinkSocket();
    QTcpSocket* adoptPending(bool* unusable);
    bool freshDescriptor();
    void takeNewcomer();
    void sendRemaining();
    QTcpSocket* makeTlsSocket();
    eEncryption encrypt(QTcpSocket* socket);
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
    std::atomic_bool m_descriptorPending {false};
    qintptr m_descriptor = -1;
    bool m_descriptorUsed = true;
    QMutex m_descriptorMutex {QMutex::Recursive};
    std::atomic_bool m_reconnectRequested {false};
    // The IO thread ended by itself and said so through connectionClosed().
    std::atomic_bool m_lossReported {false};
    // A close found the IO thread still running after its stop and left the
    // socket and the buffers to it: the link counts as closed.
    std::atomic_bool m_leftRunning {false};
    std::atomic_int m_connectionWaitMs {connectionWaitMs};
    std::atomic_int m_idleWakeMs {idleWakeMs};
    // The IO thread's event dispatcher while its run lasts (it is deleted
    // when the thread ends).
    QAbstractEventDispatcher* m_ioDispatcher = nullptr;
    QMutex m_dispatcherMutex;

    // IO-thread state.
    cTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_wakeTimer = nullptr;
    QList<QHostAddress> m_hostAddresses;
};
