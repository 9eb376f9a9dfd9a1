#pragma once
// A peer of the network link in a thread of its own, so that the test
// thread may block in the device's calls while the peer sends and receives:
// the unit's end of a plain or GOST TLS link, or a stranger that dials and
// says as much of a TLS hello as the test wants.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslCipher>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <functional>

class QTcpSocket;

namespace muxtest {

class LinkPeer {
public:
    // Dials 127.0.0.1:port from `local`; with tls, the handshake offers
    // `ciphers` (the GOST suites when empty) and checks the tool against the
    // TEST certificate.
    LinkPeer(quint16 port, bool tls, const QList<QSslCipher>& ciphers = {},
        const QString& local = QStringLiteral("127.0.0.1"));
    // A plain connection that sends `opening` once connected and then
    // stays silent.
    static LinkPeer* stranger(quint16 port, const QByteArray& opening, const QString& local = QStringLiteral("127.0.0.1"));
    ~LinkPeer();
    LinkPeer(const LinkPeer&) = delete;
    LinkPeer& operator=(const LinkPeer&) = delete;

    void send(const QByteArray& bytes, int afterMs = 0);
    void hangUp();
    // Waits until n bytes came in all; what came.
    QByteArray waitForReceived(int n, int ms = 20000);
    bool waitForConnected(int ms);
    // Waits until the dial connected or failed (nobody listens yet); true
    // when it connected.
    bool waitForDialled(int ms);
    bool waitForEncrypted(int ms);
    // Waits until the connection is gone (refused, closed or cut by the tool).
    bool waitForDisconnected(int ms);

private:
    struct sTls {
        bool on = false;
        QList<QSslCipher> ciphers;
    };
    LinkPeer(quint16 port, const sTls& tls, const QByteArray& opening, const QString& local);
    void dial(quint16 port, const sTls& tls, const QByteArray& opening, const QString& local);
    bool waitFor(const std::function<bool()>& done, int ms);
    void note(const std::function<void()>& change);

    QThread m_thread;
    QObject m_context;
    QTcpSocket* m_socket = nullptr;
    QMutex m_mutex;
    QWaitCondition m_changed;
    QByteArray m_received;
    bool m_connected = false;
    bool m_encrypted = false;
    bool m_gone = false;
};

// The first bytes of a TLS 1.2 ClientHello: a record header announcing far
// more than follows, so that the other side waits for the rest.
QByteArray halfClientHello();

} // namespace muxtest
