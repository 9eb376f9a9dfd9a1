/*
 * Runs one client socket on a private thread, so a test thread can block elsewhere while the peer
 * keeps talking. Public calls are queued to that thread, and only code running there touches the
 * socket. Socket signals record bytes and state flags under a mutex and wake the waiters. The wait
 * calls block the calling thread on those records, never on the socket itself.
 */
#include "tests/mux/link_peer.h"

#include "mux/tls_gost.h"
#include "tests/mux/mux_test_support.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace muxtest {

LinkPeer::LinkPeer(quint16 port, bool tls, const QList<QSslCipher>& ciphers, const QString& local)
    : LinkPeer(port, sTls {tls, ciphers}, QByteArray(), local)
{
}

LinkPeer* LinkPeer::stranger(quint16 port, const QByteArray& opening, const QString& local)
{
    return new LinkPeer(port, sTls {}, opening, local);
}

LinkPeer::LinkPeer(quint16 port, const sTls& tls, const QByteArray& opening, const QString& local)
{
    m_context.moveToThread(&m_thread);
    m_thread.start();
    // Blocks until dial() has run, so m_socket is set before any other call can use it. The
    // connection itself may still be pending.
    QMetaObject::invokeMethod(&m_context, [=] { dial(port, tls, opening, local); }, Qt::BlockingQueuedConnection);
}

LinkPeer::~LinkPeer()
{
    // The socket must be deleted on its own thread, so this comes before quit() while the event
    // loop still runs.
    QMetaObject::invokeMethod(&m_context, [this] { delete m_socket; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LinkPeer::send(const QByteArray& bytes, int afterMs)
{
    QMetaObject::invokeMethod(&m_context, [=] {
        // Delays run independently: send(a, 100) followed by send(b) puts b on the wire first.
        QTimer::singleShot(afterMs, &m_context, [=] {
            m_socket->write(bytes);
            m_socket->flush();
        });
    });
}

void LinkPeer::hangUp()
{
    QMetaObject::invokeMethod(&m_context, [this] { m_socket->disconnectFromHost(); });
}

QByteArray LinkPeer::waitForReceived(int n, int ms)
{
    // A time-out is not reported: the caller then gets fewer than n bytes. Nothing is consumed, so
    // a later call returns the earlier bytes again.
    waitFor([&] { return m_received.size() >= n; }, ms);
    QMutexLocker lock(&m_mutex);
    return m_received;
}

bool LinkPeer::waitForConnected(int ms)
{
    return waitFor([this] { return m_connected; }, ms);
}

bool LinkPeer::waitForDialled(int ms)
{
    waitFor([this] { return m_connected || m_gone; }, ms);
    QMutexLocker lock(&m_mutex);
    return m_connected;
}

bool LinkPeer::waitForEncrypted(int ms)
{
    return waitFor([this] { return m_encrypted; }, ms);
}

bool LinkPeer::waitForDisconnected(int ms)
{
    return waitFor([this] { return m_gone; }, ms);
}

bool LinkPeer::waitFor(const std::function<bool()>& done, int ms)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer deadline(ms);
    // Any change wakes the waiter, so the condition is tested again against the same fixed
    // deadline. It runs with m_mutex held and must not lock it.
    while (!done()) {
        if (!m_changed.wait(&m_mutex, deadline))
            return done();
    }
    return true;
}

void LinkPeer::note(const std::function<void()>& change)
{
    QMutexLocker lock(&m_mutex);
    change();
    m_changed.wakeAll();
}

void LinkPeer::dial(quint16 port, const sTls& tls, const QByteArray& opening, const QString& local)
{
    if (!tls.on) {
        m_socket = new QTcpSocket(&m_context);
    } else {
        auto* ssl = new QSslSocket(&m_context);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2);
        config.setCiphers(tls.ciphers.isEmpty() ? mux::gostCipherSuites() : tls.ciphers);
        config.setCaCertificates(QSslCertificate::fromPath(testCertPemPath()));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl->setSslConfiguration(config);
        QObject::connect(ssl, &QSslSocket::encrypted, &m_context, [this] { note([this] { m_encrypted = true; }); });
        m_socket = ssl;
    }
    QObject::connect(m_socket, &QTcpSocket::readyRead, &m_context, [this] {
        const QByteArray bytes = m_socket->readAll();
        note([&] { m_received += bytes; });
    });
    // The opening is written before the flag is set. With TLS this fires before the handshake,
    // which m_encrypted reports.
    QObject::connect(m_socket, &QTcpSocket::connected, &m_context, [this, opening] {
        if (!opening.isEmpty()) {
            m_socket->write(opening);
            m_socket->flush();
        }
        note([this] { m_connected = true; });
    });
    // Covers a failed dial as well as a lost link; the flag is never cleared.
    QObject::connect(m_socket, &QAbstractSocket::stateChanged, &m_context, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            note([this] { m_gone = true; });
    });
    m_socket->bind(QHostAddress(local), 0);
    if (tls.on)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    else
        m_socket->connectToHost(QHostAddress::LocalHost, port);
}

QByteArray halfClientHello()
{
    QByteArray hello;
    // Handshake record, TLS 1.0 framing as clients send it, 512 bytes long.
    hello += QByteArray::fromHex("1603010200");
    // ClientHello of 508 bytes, client version TLS 1.2, the random.
    hello += QByteArray::fromHex("010001fc0303");
    hello += QByteArray(32, '\x5a');
    // 43 bytes in all: a 5-byte header and 38 of the 512 announced, leaving 474 outstanding.
    return hello;
}

} // namespace muxtest
