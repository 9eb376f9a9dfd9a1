#include "mux/network_io_device.h"

#include "mux/command_line_switches.h"
#include "mux/link_newcomers.h"
#include "mux/mux_protocol.h"
#include "mux/tcp_server.h"
#include "mux/tls_gost.h"
#include "runtime/log_prefix.h"
#include "runtime/thread_keeper.h"

#include <QAbstractEventDispatcher>
#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <unistd.h>
#endif

namespace {

void closeDescriptor(qintptr descriptor)
{
    if (descriptor < 0)
        return;
#ifdef _WIN32
    ::closesocket(SOCKET(descriptor));
#else
    ::close(int(descriptor));
#endif
}

void logCipher(const QSslCipher& cipher)
{
    qDebug() << "--- cipher:" << cipher.name() << cipher.protocolString() << cipher.encryptionMethod()
             << cipher.authenticationMethod();
}

} // namespace

cNetworkIODevice::cNetworkIODevice(const QString& address, bool tls, QObject* parent)
    : QThread(parent)
    , m_tls(tls)
{
    m_thread = this;
    m_debug = false;
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    m_portwrapDebug = mux::commandLineHas(QStringLiteral("/portwrap_debug"));
    m_portIoStat = mux::commandLineHas(QStringLiteral("/port_io_stat"));
    m_portDebugIoData = mux::commandLineHas(QStringLiteral("/port_debug_io_data"));
    const QStringList parts = address.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() == 2) {
        m_host = parts.at(0);
        bool ok = false;
        const qulonglong value = parts.at(1).toULongLong(&ok, 10);
        m_port = ok ? quint16(value & 0xFFFFu) : 0;
    } else {
        m_host = address;
        m_port = 7000;
    }
    qDebug() << RT_LOG_PREFIX << "Created for:" << m_host << ", port:" << m_port << ", parent:" << parent;
    qDebug() << "Supported ciphers:";
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers())
        qDebug() << "  cipher name:" << cipher.name() << ", protocol string:" << cipher.protocolString();
}

cNetworkIODevice::~cNetworkIODevice()
{
    internalClose();
    // The IO thread may still be using its socket, the buffers and the object.
    rt_threads::waitUntilFinished(this, RT_LOG_PREFIX);
    qDebug() << RT_LOG_PREFIX << "deleted for:" << m_host;
}

bool cNetworkIODevice::event(QEvent* event)
{
    if (rt_threads::holdDeletionWhileRunning(this, event, [this] { internalClose(); }, RT_LOG_PREFIX))
        return true;
    return QThread::event(event);
}

QObject* cNetworkIODevice::toQObject()
{
    return this;
}

QString cNetworkIODevice::deviceName()
{
    return m_host;
}

bool cNetworkIODevice::isOpen() const
{
    return isRunning() && !m_leftRunning.load();
}

bool cNetworkIODevice::open()
{
    qDebug() << RT_LOG_PREFIX;
    if (isOpen()) {
        qDebug() << RT_LOG_PREFIX << "device already opened:" << m_host;
        return true;
    }
    if (isRunning()) {
        qCritical() << RT_LOG_PREFIX << "IO thread of the last link still running, not opened:" << m_host;
        return false;
    }
    // What the last link left behind when its close could not wait for it.
    if (m_leftRunning.exchange(false))
        flush();
    m_opening = true;
    m_lossReported = false;
    {
        QMutexLocker lock(&m_rxMutex);
        m_rxEnded = false;
    }
    start(QThread::TimeCriticalPriority);
    while (m_opening.load()) {
        QThread::msleep(200);
        if (isInterruptionRequested()) {
            qDebug() << RT_LOG_PREFIX << "Connection canceled";
            break;
        }
    }
    QThread::msleep(200);
    qDebug() << RT_LOG_PREFIX << "Open status:" << isRunning();
    return isRunning();
}

void cNetworkIODevice::close()
{
    internalClose();
}

void cNetworkIODevice::cancelConnectDisconnect()
{
    qDebug() << RT_LOG_PREFIX;
    internalClose();
}

void cNetworkIODevice::internalClose()
{
    qDebug() << RT_LOG_PREFIX;
    // A loss the IO thread reported itself is not reported twice.
    const bool reported = m_lossReported.exchange(false);
    if (!isRunning() || m_leftRunning.load())
        return;
    endReaders();
    // The IO thread may be asleep: the stop must not wait for its next round.
    requestInterruption();
    wakeIoThread();
    stopThisThread(6000);
    if (isRunning()) {
        // It still uses its socket and the buffers; it deletes the socket
        // and its server itself when it ends.
        m_leftRunning = true;
        qCritical() << RT_LOG_PREFIX << "IO thread still running, link closed when it ends:" << m_host;
    } else {
        flush();
        qDebug() << RT_LOG_PREFIX << "thread stopped";
    }
    if (!reported)
        emit connectionClosed();
}

bool cNetworkIODevice::gpioGetState(const QString&, bool*)
{
    return false;
}

bool cNetworkIODevice::gpioSetState(const QString&, bool)
{
    return true;
}

bool cNetworkIODevice::hasGPIO(const QString&)
{
    return false;
}

QStringList cNetworkIODevice::enumerateGPIO() const
{
    return {};
}

bool cNetworkIODevice::flush()
{
    {
        QMutexLocker lock(&m_rxMutex);
        m_rxBuffer.clear();
    }
    {
        QMutexLocker lock(&m_txMutex);
        m_txBuffer.clear();
    }
    return true;
}

bool cNetworkIODevice::setBaudRate(quint32)
{
    return true;
}

void cNetworkIODevice::setOnDataCb(tfn_rt_serial_on_data)
{
}

bool cNetworkIODevice::write(const QByteArray& data, int* written)
{
    if (!isOpen()) {
        qCritical() << RT_LOG_PREFIX << "writing on a closed device:" << m_host;
        return false;
    }
    {
        QMutexLocker lock(&m_txMutex);
        m_txBuffer.append(data);
    }
    wakeIoThread();
    if (written)
        *written = data.size();
    return true;
}

bool cNetworkIODevice::read(QByteArray& out, int size, int timeout_ms)
{
    return readImpl(out, size, timeout_ms, false);
}

bool cNetworkIODevice::read_any(QByteArray& out, int max_size, int timeout_ms)
{
    return readImpl(out, max_size, timeout_ms, true);
}

bool cNetworkIODevice::readImpl(QByteArray& out, int size, int timeout_ms, bool any)
{
    QElapsedTimer operation;
    operation.start();
    if (m_portwrapDebug.load())
        qDebug() << RT_LOG_PREFIX << 1 << m_host;
    if (!isOpen()) {
        qCritical() << RT_LOG_PREFIX << "reading on a closed device:" << m_host;
        return false;
    }
    if (m_portwrapDebug.load())
        qDebug() << RT_LOG_PREFIX << m_host << "sz:" << size << "tm:" << timeout_ms;
    out.clear();
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    {
        QMutexLocker lock(&m_rxMutex);
        for (;;) {
            if (timer.elapsed() > timeout_ms)
                break;
            bool done = false;
            if (any) {
                const int held = m_rxBuffer.size();
                const int n = qMin(qMax(size, 0), held);
                out = m_rxBuffer.left(n);
                m_rxBuffer.remove(0, n);
                done = n > 0 || held >= size;
            } else {
                const int n = qMin(m_rxBuffer.size(), qMax(size - out.size(), 0));
                out.append(m_rxBuffer.left(n));
                m_rxBuffer.remove(0, n);
                done = out.size() >= size;
            }
            if (done)
                break;
            if (m_rxEnded) {
                ended = true;
                break;
            }
            // Until the first millisecond past the time-out, as the check above counts.
            m_rxChanged.wait(&m_rxMutex, QDeadlineTimer(timeout_ms - timer.elapsed() + 1));
        }
    }
    if (ended) {
        qCritical() << RT_LOG_PREFIX << "reading on a closed device:" << m_host;
        return false;
    }
    if (m_portDebugIoData.load() && !out.isEmpty())
        qDebug() << RT_LOG_PREFIX << "<<< Data o" << out.size() << "recieved:" << muxHexText(out) << "" << out;
    if (m_portIoStat.load())
        qDebug() << RT_LOG_PREFIX << "IO stat <<<" << size << "bytes requested," << out.size() << "bytes read,"
                 << timeout_ms << "ms timeout requested," << operation.elapsed() << "ms for this operation,"
                 << "hndl:" << m_host;
    return true;
}

// ---- slots (IO thread) -------------------------------------------------------------

void cNetworkIODevice::connectionDetected(qintptr socketDescriptor)
{
    if (isInterruptionRequested()) {
        // Nobody will adopt it: do not leave the peer hanging on it.
        closeDescriptor(socketDescriptor);
        return;
    }
    qDebug() << RT_LOG_PREFIX << "Found connection, descriptor:" << socketDescriptor;
    // Several may come in one event pass (a stranger and the unit among
    // them): each is kept for its own check.
    QMutexLocker lock(&m_descriptorMutex);
    m_descriptors.append(socketDescriptor);
}

void cNetworkIODevice::disconnected()
{
    qWarning() << RT_LOG_PREFIX << "remote device disconnected:" << m_host << isRunning();
    m_reconnectRequested = true;
}

void cNetworkIODevice::errorOccurred(QAbstractSocket::SocketError socketError)
{
    // The bounded socket waits (handshake, farewell flush) report a time-out
    // when one round ends without progress, which is no fault.
    if (socketError == QAbstractSocket::SocketTimeoutError)
        return;
    qCritical() << RT_LOG_PREFIX << "error:" << socketError;
}

void cNetworkIODevice::stateChanged(QAbstractSocket::SocketState socketState)
{
    qDebug() << RT_LOG_PREFIX << "state:" << socketState;
}

void cNetworkIODevice::proxyAuthenticationRequired(const QNetworkProxy&, QAuthenticator*)
{
    qWarning() << RT_LOG_PREFIX << "!!!";
}

void cNetworkIODevice::readyRead()
{
    qDebug() << RT_LOG_PREFIX;
}

// ---- IO thread -----------------------------------------------------------------------

void cNetworkIODevice::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void cNetworkIODevice::waitForWork(qint64 ms)
{
    // Work announced since the last look (a write, a stop) is seen to
    // first; its wake-up may have been spent already by an event pass.
    // Nothing between this and the sleep runs an event pass, so a wake-up
    // that comes later is still pending when the sleep begins and ends it.
    if (m_wakeRequested.exchange(false))
        return;
    // The timer only bounds the sleep; its event ends it.
    m_wakeTimer->start(int(qBound<qint64>(0, ms, m_idleWakeMs.load())));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    m_wakeTimer->stop();
}

// The dispatcher's wake-up alone can be lost: any event pass that does not
// wait takes it, including the IO loop's own passes between its last look
// at the work and its sleep, and the sleep that follows then waits for the
// next event. The flag, set before the wake-up, keeps the work announced
// until the IO thread looks right before it sleeps.
void cNetworkIODevice::wakeIoThread()
{
    m_wakeRequested = true;
    QMutexLocker lock(&m_dispatcherMutex);
    if (m_ioDispatcher)
        m_ioDispatcher->wakeUp();
}

void cNetworkIODevice::setIoDispatcher(QAbstractEventDispatcher* dispatcher)
{
    QMutexLocker lock(&m_dispatcherMutex);
    m_ioDispatcher = dispatcher;
}

void cNetworkIODevice::endReaders()
{
    QMutexLocker lock(&m_rxMutex);
    m_rxEnded = true;
    m_rxChanged.wakeAll();
}

void cNetworkIODevice::resolveHost()
{
    m_hostAddresses.clear();
    if (m_host.isEmpty()) {
        qCritical() << RT_LOG_PREFIX << "No host configured: no connection will be adopted";
        return;
    }
    QHostAddress literal;
    if (literal.setAddress(m_host)) {
        m_hostAddresses.append(literal);
        return;
    }
    const QHostInfo info = QHostInfo::fromName(m_host);
    m_hostAddresses = info.addresses();
    if (m_hostAddresses.isEmpty())
        qCritical() << RT_LOG_PREFIX << "Cannot resolve host:" << m_host << info.errorString();
}

bool cNetworkIODevice::acceptable(QTcpSocket* socket) const
{
    if (socket->localPort() != m_port)
        return false;
    const QHostAddress peer = socket->peerAddress();
    for (const QHostAddress& address : m_hostAddresses)
        if (peer.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    return false;
}

void cNetworkIODevice::run()
{
    qDebug() << RT_LOG_PREFIX << "starting thread with IP:" << m_host << ", port:" << m_port;
    QTimer wakeTimer;
    wakeTimer.setSingleShot(true);
    m_wakeTimer = &wakeTimer;
    setIoDispatcher(QAbstractEventDispatcher::instance());
    // However the thread ends: nobody may wake a dispatcher that is about to
    // go, and readers must not wait for bytes that no longer come.
    const auto ending = qScopeGuard([this] {
        setIoDispatcher(nullptr);
        m_wakeTimer = nullptr;
        endReaders();
    });
    const bool serverMode = mux::commandLineHas(QStringLiteral("/server"));
    {
        QMutexLocker lock(&m_descriptorMutex);
        m_descriptors.clear();
    }
    m_reconnectRequested = false;
    m_socket = nullptr;
    m_server = new cTcpServer(nullptr);
    if (!serverMode) {
        connect(m_server, &cTcpServer::connectionDetected, this, &cNetworkIODevice::connectionDetected,
            Qt::DirectConnection);
        if (!m_server->startServerListening(m_port)) {
            qWarning() << RT_LOG_PREFIX << "Exiting from IO thread";
            m_opening = false;
            delete m_server;
            m_server = nullptr;
            return;
        }
    }
    resolveHost();
    cLinkNewcomers newcomers;
    m_newcomers = &newcomers;

    auto finish = [this] {
        m_opening = false;
        delete m_server;
        m_server = nullptr;
        closeReportedDescriptors();
        m_newcomers->clear();
        m_newcomers = nullptr;
    };

    m_socket = createLinkSocket();
    if (!m_socket) {
        if (isInterruptionRequested())
            qDebug() << RT_LOG_PREFIX << "Thread stop requested. Exiting...";
        else
            qCritical() << RT_LOG_PREFIX << "No socket. Failed to open:" << m_host;
        finish();
        return;
    }
    qDebug() << RT_LOG_PREFIX << "Starting IO loop";
    m_opening = false;

    bool lost = false;
    for (;;) {
        if (isInterruptionRequested())
            break;
        processEvents();
        bool busy = false;
        if (m_socket->bytesAvailable() > 0) {
            const QByteArray bytes = m_socket->readAll();
            if (!bytes.isEmpty()) {
                busy = true;
                if (m_portDebugIoData.load())
                    qDebug() << RT_LOG_PREFIX << "<<< RX, sz:" << bytes.size() << ", data:" << muxHexText(bytes);
                {
                    QMutexLocker lock(&m_rxMutex);
                    m_rxBuffer.append(bytes);
                    m_rxChanged.wakeAll();
                }
                emit hasData();
            }
        }
        processEvents();
        {
            QMutexLocker lock(&m_txMutex);
            // A connection that is gone would drop them: bytes queued while
            // the unit is away wait for its next connection.
            if (!m_txBuffer.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState) {
                busy = true;
                if (m_portDebugIoData.load())
                    qDebug() << RT_LOG_PREFIX << ">>> TX, sz:" << m_txBuffer.size() << ", data:" << muxHexText(m_txBuffer);
                const qint64 result = m_socket->write(m_txBuffer);
                if (result < 0)
                    qCritical() << RT_LOG_PREFIX << "Failed to write to socket";
                else if (result != m_txBuffer.size())
                    qCritical() << RT_LOG_PREFIX
                                << QStringLiteral("Socket write size mistmatch, expected %1, actual: %2")
                                       .arg(m_txBuffer.size())
                                       .arg(result);
                m_txBuffer.clear();
                // Out now, not when the dispatcher next looks at the socket.
                m_socket->flush();
            }
        }
        if (!isInterruptionRequested()) {
            bool unusable = false;
            if (QTcpSocket* newcomer = nextReadyConnection(&unusable)) {
                replaceLink(newcomer);
                continue;
            }
        }
        if (m_reconnectRequested.load() && !isInterruptionRequested()) {
            qDebug() << RT_LOG_PREFIX << "Try to reconnect...";
            m_socket = createLinkSocket();
            if (!m_socket) {
                if (isInterruptionRequested()) {
                    qDebug() << RT_LOG_PREFIX << "Reconnection canceled";
                } else {
                    qCritical() << RT_LOG_PREFIX << "Reconnect failed";
                    lost = true;
                }
                break;
            }
            m_reconnectRequested = false;
            continue;
        }
        // Idle: sleep until the socket (bytes in, bytes out, a drop), the
        // server (a newcomer), a writer or a stop has work. Bytes the socket
        // took in during the second event pass or the write (TLS reads
        // there too) bring no further event: they would wait out the sleep.
        if (!busy && m_socket->bytesAvailable() == 0)
            waitForWork(m_idleWakeMs.load());
    }

    processEvents();
    if (m_socket) {
        sendRemaining();
        m_socket->disconnectFromHost();
        processEvents();
        deleteSocket();
    }
    qDebug() << RT_LOG_PREFIX << "Exiting IO loop";
    finish();
    if (lost) {
        // Nobody would notice otherwise: the container keeps reading a link
        // whose thread is gone. It takes this as the loss of its link.
        m_lossReported = true;
        emit connectionClosed();
    }
}

// What writers queued before the stop (the multiplexer's farewells among
// it) still goes out, within a bound, before the connection closes.
void cNetworkIODevice::sendRemaining()
{
    {
        QMutexLocker lock(&m_txMutex);
        if (!m_txBuffer.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->write(m_txBuffer);
        m_txBuffer.clear();
    }
    QElapsedTimer timer;
    timer.start();
    while (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState
        && timer.elapsed() < farewellFlushMs)
        m_socket->waitForBytesWritten(50);
    // Unread bytes at close would make the connection end in a reset,
    // which can cost the peer what it has not read yet.
    m_socket->readAll();
}

bool cNetworkIODevice::takeDescriptor(qintptr* descriptor)
{
    QMutexLocker lock(&m_descriptorMutex);
    if (m_descriptors.isEmpty())
        return false;
    *descriptor = m_descriptors.takeFirst();
    return true;
}

// Connections the IO thread never looked at are not left hanging.
void cNetworkIODevice::closeReportedDescriptors()
{
    QMutexLocker lock(&m_descriptorMutex);
    for (const qintptr descriptor : qAsConst(m_descriptors))
        closeDescriptor(descriptor);
    m_descriptors.clear();
}

// A connection that finished its handshake while the link is up replaces
// the live one; until then the live one carries on untouched.
void cNetworkIODevice::replaceLink(QTcpSocket* newcomer)
{
    // Closing the old connection is logged as its disconnection.
    m_socket->abort();
    deleteSocket();
    m_socket = newcomer;
    attachLink(m_socket);
    m_reconnectRequested = false;
}

void cNetworkIODevice::refuse(QTcpSocket* socket)
{
    delete socket;
    if (m_socket)
        qWarning() << RT_LOG_PREFIX << "New connection refused, the link stays:" << m_host;
}

void cNetworkIODevice::deleteSocket()
{
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    delete socket;
}

QTcpSocket* cNetworkIODevice::makeTlsSocket()
{
    qDebug() << "Creating QSslSocket...";
    auto* socket = new QSslSocket;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2);
    bool opened = false;
    const QSslCertificate certificate = mux::linkCertificate(&opened);
    if (!opened)
        qCritical() << RT_LOG_PREFIX << "Cannot open local certificate";
    else
        config.setLocalCertificate(certificate);
    const QList<QSslCipher> ciphers = mux::gostCipherSuites();
    for (const QSslCipher& cipher : ciphers)
        logCipher(cipher);
    config.setCiphers(ciphers);
    socket->setSslConfiguration(config);
    qDebug() << RT_LOG_PREFIX << "ciphers:";
    const QList<QSslCipher> installed = socket->sslConfiguration().ciphers();
    for (const QSslCipher& cipher : installed)
        qDebug() << "  cipher:" << cipher.name() << "," << cipher.protocolString();
    for (const QSslCipher& cipher : installed)
        logCipher(cipher);
    qDebug() << RT_LOG_PREFIX << "SSL socket info:";
    qDebug() << "   sslLibraryBuildVersionString:" << QSslSocket::sslLibraryBuildVersionString();
    qDebug() << "   sslLibraryVersionNumber:" << QSslSocket::sslLibraryVersionNumber();
    qDebug() << "   sslLibraryVersionString:" << QSslSocket::sslLibraryVersionString();
    qDebug() << "   sslLibraryBuildVersionNumber:" << QSslSocket::sslLibraryBuildVersionNumber();
    qDebug() << "   supportsSsl:" << QSslSocket::supportsSsl();
    return socket;
}

// The tool plays the TLS server on the connection the unit dialled: the
// compiled-in certificate with the private key from the file the setting
// names, TLS 1.2 and the GOST suites only. The handshake itself runs among
// the newcomers, beside the live link.
bool cNetworkIODevice::startEncryption(QTcpSocket* plain)
{
    auto* socket = qobject_cast<QSslSocket*>(plain);
    if (!socket)
        return false;
    if (socket->sslConfiguration().ciphers().isEmpty()) {
        // An empty list would let Qt fall back to its default suites.
        qCritical() << RT_LOG_PREFIX
                    << "No GOST cipher suite available: the GOST engine is not loaded (OPENSSL_CONF)";
        return false;
    }
    QString why;
    const QSslKey key = mux::loadPrivateKey(mux::linkKeyFilePath(), &why);
    if (key.isNull()) {
        qCritical() << RT_LOG_PREFIX << "TLS private key not available (setting"
                    << mux::linkKeySettingsGroup() + QLatin1Char('/') + mux::linkKeySettingsKey() << "):" << why;
        return false;
    }
    socket->setPrivateKey(key);
    m_newcomers->startHandshake(socket, m_handshakeTimeoutMs.load());
    return true;
}

QTcpSocket* cNetworkIODevice::createLinkSocket()
{
    QElapsedTimer timer;
    timer.start();
    if (m_socket)
        deleteSocket();
    QTcpSocket* socket = nullptr;
    for (;;) {
        if (timer.elapsed() > m_connectionWaitMs.load() || isInterruptionRequested())
            break;
        processEvents();
        bool unusable = false;
        socket = nextReadyConnection(&unusable);
        // Without a key or the GOST suites no connection can ever pass.
        if (socket || unusable)
            break;
        // Woken by a new connection, a newcomer's handshake or its deadline.
        waitForWork(m_connectionWaitMs.load() - timer.elapsed() + 1);
    }
    if (isInterruptionRequested() && socket) {
        delete socket;
        socket = nullptr;
    }
    if (socket)
        attachLink(socket);
    return socket;
}

QTcpSocket* cNetworkIODevice::nextReadyConnection(bool* unusable)
{
    qintptr descriptor = -1;
    while (takeDescriptor(&descriptor)) {
        if (QTcpSocket* socket = admit(descriptor, unusable))
            return socket;
        if (*unusable)
            return nullptr;
    }
    if (m_newcomers->dropFailed() > 0 && m_socket)
        qWarning() << RT_LOG_PREFIX << "New connection refused, the link stays:" << m_host;
    QSslSocket* encrypted = m_newcomers->takeEncrypted();
    if (encrypted) {
        qDebug() << RT_LOG_PREFIX << "socket is encrypted";
        qDebug() << RT_LOG_PREFIX << "TLS session:" << encrypted->sessionCipher().name()
                 << encrypted->sessionProtocol();
    }
    return encrypted;
}

// Makes a socket of a reported connection and checks the peer and the local
// port. A plain connection that passes is returned, ready; a TLS one starts
// its handshake among the newcomers (null is returned). A refused one is
// closed at once. *unusable tells that the link itself cannot take any
// connection (TLS without key or suites).
QTcpSocket* cNetworkIODevice::admit(qintptr descriptor, bool* unusable)
{
    qDebug() << RT_LOG_PREFIX << "Recieved socket descriptor, creating socket";
    QTcpSocket* socket = nullptr;
    if (!m_tls) {
        qDebug() << "Creating QTcpSocket...";
        socket = new QTcpSocket;
    } else {
        socket = makeTlsSocket();
    }
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCritical() << RT_LOG_PREFIX << "Failed to set descriptor for socket, error:" << socket->error();
        closeDescriptor(descriptor);
        refuse(socket);
        return nullptr;
    }
    qDebug() << QStringLiteral("Socket created. Peer: %1:%3, local: %2:%4")
                    .arg(socket->peerAddress().toString(), socket->localAddress().toString())
                    .arg(socket->peerPort())
                    .arg(socket->localPort());
    qDebug() << "Socket state:" << socket->state();
    if (!acceptable(socket)) {
        qWarning() << "This socket is NOT OK!";
        refuse(socket);
        return nullptr;
    }
    qDebug() << "This socket is OK!";
    if (!m_tls)
        return socket;
    if (!startEncryption(socket)) {
        qCritical() << RT_LOG_PREFIX << "socket is NOT encrypted";
        *unusable = true;
        refuse(socket);
    }
    return nullptr;
}

void cNetworkIODevice::attachLink(QTcpSocket* socket)
{
    connect(socket, &QTcpSocket::disconnected, this, &cNetworkIODevice::disconnected, Qt::DirectConnection);
    connect(socket, &QAbstractSocket::errorOccurred, this, &cNetworkIODevice::errorOccurred, Qt::DirectConnection);
    connect(socket, &QAbstractSocket::proxyAuthenticationRequired, this, &cNetworkIODevice::proxyAuthenticationRequired,
        Qt::DirectConnection);
    connect(socket, &QAbstractSocket::stateChanged, this, &cNetworkIODevice::stateChanged, Qt::DirectConnection);
}
