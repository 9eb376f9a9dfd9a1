/*
 * Runs the unit's end of the link on its own thread, where the transport, the parser and the
 * endpoints are used. Incoming bytes pass from a socket or descriptor through onBytes and handle
 * to an endpoint; answers come back through the endpoint's sink to queueOut, which numbers them
 * and applies scripted faults, and then writeOut. Public calls either hop to that thread through
 * runOnThread or touch scripted and recorded state under m_mutex. That mutex is not recursive, so
 * code holding it must not call back into anything that locks it.
 */
#include "sim/unitsim/unit_sim.h"

#include "mux/tls_gost.h"
#include "sim/common/pipe_endpoint.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/default_cli_responder.h"

#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

// The thread must be running before setEndpoint, which blocks until the unit's thread has done the
// work; the CLI is therefore in place when the constructor returns.
cUnitSim::cUnitSim()
{
    m_served = {kPipeLog, kPipeCli, kPipeNmea, kPipeFtp};
    m_thread.setObjectName(QStringLiteral("unitsim"));
    m_thread.start();
    moveToThread(&m_thread);
    setEndpoint(kPipeCli, new cDefaultCliResponder);
}

cUnitSim::~cUnitSim()
{
    // An object can only be moved away by the thread it lives on, so the last step of the cleanup
    // hands this one back to the destroying thread, where the base destructor then runs.
    QThread* home = QThread::currentThread();
    runOnThread([this, home] {
        m_redial = false;
        stopTransport();
        if (m_ownFd && m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        // Endpoints may hold objects of this thread (the CLI's timers of
        // delayed answers): they go while it still runs.
        QHash<quint32, cPipeEndpoint*> endpoints;
        {
            QMutexLocker lock(&m_mutex);
            // Swapped out under the lock but deleted after it, so an endpoint that sends while
            // being destroyed doesn't wait for a mutex this thread already holds.
            endpoints.swap(m_endpoints);
            m_defaultCli = nullptr;
            m_unitCli = nullptr;
        }
        qDeleteAll(endpoints);
        moveToThread(home);
    }, true);
    m_thread.quit();
    m_thread.wait();
}

// Called on the unit's thread, fn runs at once, because a blocking queued call to one's own thread
// would deadlock. With wait false the caller goes on before fn has run, so such a lambda must
// capture its arguments by value.
void cUnitSim::runOnThread(const std::function<void()>& fn, bool wait)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

// Swaps the endpoint on the unit's thread and waits, so no onData call is under way during the
// swap and the old endpoint is deleted by the time this returns. Pointers got earlier from
// unitCli() or defaultCli() dangle if they named it.
void cUnitSim::setEndpoint(quint32 pipe, cPipeEndpoint* endpoint)
{
    runOnThread([this, pipe, endpoint] {
        cPipeEndpoint* old = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            old = m_endpoints.take(pipe);
            if (old == m_defaultCli)
                m_defaultCli = nullptr;
            if (old == m_unitCli)
                m_unitCli = nullptr;
            if (endpoint) {
                m_endpoints.insert(pipe, endpoint);
                if (pipe == kPipeCli) {
                    // A cDefaultCliResponder sets both pointers, another cUnitCli sets just the
                    // second, and any other endpoint leaves both null.
                    m_defaultCli = dynamic_cast<cDefaultCliResponder*>(endpoint);
                    m_unitCli = dynamic_cast<cUnitCli*>(endpoint);
                }
            }
        }
        delete old;
        if (!endpoint)
            return;
        // The sink uses unit-thread state such as the packet counter, so endpoints must call it on
        // that thread. The delay is read per answer: if one is held for 200 ms and the delay is
        // then set to 0, the next answer overtakes it.
        endpoint->setSink([this, pipe](const QByteArray& data) {
            int delay = 0;
            {
                QMutexLocker lock(&m_mutex);
                delay = m_delayMs;
            }
            if (delay <= 0) {
                queueOut(pipe, kCmdData, data);
                return;
            }
            QTimer::singleShot(delay, this, [this, pipe, data] { queueOut(pipe, kCmdData, data); });
        });
    }, true);
}

cUnitCli* cUnitSim::unitCli() const
{
    QMutexLocker lock(&m_mutex);
    return m_unitCli;
}

cDefaultCliResponder* cUnitSim::defaultCli() const
{
    QMutexLocker lock(&m_mutex);
    return m_defaultCli;
}

// Waits for startFd, so linkUp() already holds on return, whether or not the tool has opened its
// side.
bool cUnitSim::attachFd(int fd)
{
    if (fd < 0)
        return false;
    runOnThread([this, fd] { startFd(fd, false); }, true);
    return true;
}

QString cUnitSim::openPty()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return {};
    }
    const char* name = ::ptsname(master);
    const QString path = name ? QString::fromLocal8Bit(name) : QString();
    // A raw line from the start: the tool may not have set the line up yet
    // when the unit first talks, and an echoing line would talk back.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios tio {};
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
        // Kept open (leaked on purpose for the life of the process) so the
        // master never sees a hang-up while the tool reopens its side.
    }
    runOnThread([this, master] { startFd(master, true); }, true);
    return path;
}

// Returns before the connection exists, which lets one thread dial and then block in the tool's
// open call. The outcome shows in linkUp() and linkError().
void cUnitSim::dial(const QString& host, quint16 port, bool tls, const QString& caFile)
{
    runOnThread([=] { startSocket(host, port, tls, caFile); }, false);
}

void cUnitSim::setRedial(bool redial)
{
    QMutexLocker lock(&m_mutex);
    m_redial = redial;
}

void cUnitSim::disconnectLink()
{
    runOnThread([this] {
        if (m_socket) {
            // Forgotten first: aborting reports the loss synchronously.
            QTcpSocket* socket = m_socket;
            // With m_socket cleared, the handlers from startSocket treat this socket as replaced,
            // so a deliberate cut schedules no redial.
            m_socket = nullptr;
            socket->abort();
            onLinkDown();
            socket->deleteLater();
        } else if (m_readNotifier) {
            m_readNotifier->setEnabled(false);
            onLinkDown();
        }
    }, true);
}

void cUnitSim::setServedPipes(const QList<quint32>& pipes)
{
    QMutexLocker lock(&m_mutex);
    m_served = pipes;
}

void cUnitSim::setInitiate(bool initiate)
{
    QMutexLocker lock(&m_mutex);
    m_initiate = initiate;
}

void cUnitSim::setAnswerPresence(bool answer)
{
    QMutexLocker lock(&m_mutex);
    m_answerPresence = answer;
}

void cUnitSim::dropOutgoing(int count)
{
    QMutexLocker lock(&m_mutex);
    // Replaces what is left of an earlier count instead of adding to it.
    m_drop = count;
}

void cUnitSim::corruptOutgoing(int count)
{
    QMutexLocker lock(&m_mutex);
    m_corrupt = count;
}

void cUnitSim::skipPacketNumbers(quint32 count)
{
    QMutexLocker lock(&m_mutex);
    m_skip = count;
}

void cUnitSim::setReplyDelay(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_delayMs = ms;
}

// Goes straight to queueOut, so scripted faults apply but the reply delay does not.
void cUnitSim::sendData(quint32 pipe, const QByteArray& data)
{
    runOnThread([=] { queueOut(pipe, kCmdData, data); }, true);
}

void cUnitSim::sendControl(quint32 pipe, quint32 command)
{
    runOnThread([=] { queueOut(pipe, command, {}); }, true);
}

// Bypasses numbering and faults: no packet number is used up and no drop or corrupt count is
// spent.
void cUnitSim::sendRaw(const QByteArray& bytes)
{
    runOnThread([=] { writeOut(bytes); }, true);
}

QString cUnitSim::sessionCipher() const
{
    QMutexLocker lock(&m_mutex);
    return m_cipher;
}

QString cUnitSim::linkError() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

bool cUnitSim::toolListens(quint32 pipe) const
{
    QMutexLocker lock(&m_mutex);
    return m_toolListens.contains(pipe);
}

QList<sUnitPacket> cUnitSim::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

int cUnitSim::receivedCount(quint32 pipe, quint32 command) const
{
    QMutexLocker lock(&m_mutex);
    int count = 0;
    for (const sUnitPacket& p : m_received)
        count += (p.pipe == pipe && p.command == command) ? 1 : 0;
    return count;
}

QByteArray cUnitSim::receivedData(quint32 pipe) const
{
    QMutexLocker lock(&m_mutex);
    QByteArray out;
    for (const sUnitPacket& p : m_received)
        if (p.pipe == pipe && p.command == kCmdData)
            out += p.data;
    return out;
}

// Holds the stream as it came in, including skipped bytes and rejected packets that received()
// lacks.
QByteArray cUnitSim::rawReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_raw;
}

int cUnitSim::badPackets() const
{
    QMutexLocker lock(&m_mutex);
    return m_parser.badPackets();
}

// Empties the packet and byte records only; the bad-packet and connection counts, error text and
// known listeners stay.
void cUnitSim::clearRecord()
{
    QMutexLocker lock(&m_mutex);
    m_received.clear();
    m_raw.clear();
}

// ---- unit thread ----------------------------------------------------------

void cUnitSim::startFd(int fd, bool own)
{
    // The old transport goes first, while its notifiers still belong to the old descriptor.
    // Non-blocking mode is essential, since the read loop below runs until read() reports nothing
    // left, and a full line must not stall the unit's thread.
    stopTransport();
    m_fd = fd;
    m_ownFd = own;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // Off until flushFd leaves bytes behind; an idle writable descriptor would otherwise fire it
    // continuously.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                onBytes(QByteArray(buf, int(n)));
                continue;
            }
            // Nothing more for now, or an interrupted call; the notifier fires again while input
            // is waiting.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // The other side is gone for good (no keeper of the slave).
            m_readNotifier->setEnabled(false);
            onLinkDown();
            return;
        }
    });
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flushFd(); });
    onLinkUp();
}

void cUnitSim::startSocket(const QString& host, quint16 port, bool tls, const QString& caFile)
{
    // Replaces the current transport and keeps the arguments, which the redial timer passes back
    // in here. Plain TCP counts as up once connected, TLS only once encrypted, so no packet is
    // queued during the TLS handshake.
    stopTransport();
    m_host = host;
    m_port = port;
    m_tls = tls;
    m_caFile = caFile;
    if (!tls) {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, [this] { onLinkUp(); });
    } else {
        auto* ssl = new QSslSocket(this);
        m_socket = ssl;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2);
        config.setCiphers(mux::gostCipherSuites());
        QList<QSslCertificate> cas;
        if (!caFile.isEmpty()) {
            QFile file(caFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                // PEM is tried first; a DER file yields no certificates that way and is then
                // parsed again. A named file that can't be read leaves the list empty and does not
                // fall back to the compiled-in certificate.
                cas = QSslCertificate::fromData(bytes, QSsl::Pem);
                if (cas.isEmpty())
                    cas = QSslCertificate::fromData(bytes, QSsl::Der);
            }
        } else {
            const QSslCertificate own = mux::linkCertificate();
            if (!own.isNull())
                cas.append(own);
        }
        config.setCaCertificates(cas);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl->setSslConfiguration(config);
        connect(ssl, &QSslSocket::encrypted, this, [this, ssl] {
            {
                QMutexLocker lock(&m_mutex);
                m_cipher = ssl->sessionCipher().name();
            }
            m_encrypted = true;
            onLinkUp();
        });
        // The errors are only recorded. As ignoreSslErrors() is not called, a failed check ends
        // the handshake.
        connect(ssl, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError>& errors) {
                QMutexLocker lock(&m_mutex);
                for (const QSslError& e : errors)
                    m_error += e.errorString() + QLatin1Char('\n');
            });
    }
    // The handlers compare their own socket with m_socket, so late signals from a replaced one
    // change nothing.
    QTcpSocket* socket = m_socket;
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (socket == m_socket)
            m_outBacklog = socket->bytesToWrite();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == m_socket)
            onBytes(socket->readAll());
    });
    // The link is over: the tool refused, cut or never answered the call.
    auto lost = [this, socket] {
        // Both an error and the disconnect may lead here for one loss; the first call clears
        // m_socket, which makes the second return.
        if (socket != m_socket)
            return;
        onLinkDown();
        m_socket = nullptr;
        m_outBacklog = 0;
        // This runs inside one of the socket's own signals, so it can't be deleted on the spot.
        socket->deleteLater();
        bool redial = false;
        {
            QMutexLocker lock(&m_mutex);
            redial = m_redial;
        }
        if (redial)
            QTimer::singleShot(1000, this, [this] {
                // Another dial may have taken place during the second of waiting; its socket is
                // left alone.
                if (!m_socket)
                    startSocket(m_host, m_port, m_tls, m_caFile);
            });
    };
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket, lost](QAbstractSocket::SocketError) {
        {
            QMutexLocker lock(&m_mutex);
            m_error += socket->errorString() + QLatin1Char('\n');
        }
        // A call that never connected emits no disconnected signal, so a refusal is caught here.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            lost();
    });
    connect(socket, &QTcpSocket::disconnected, this, lost);
    // The second host is the peer name that the certificate is checked against.
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(host, port, host);
    else
        socket->connectToHost(host, port);
}

void cUnitSim::stopTransport()
{
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        // Cleared before abort(), as in disconnectLink, so the loss handler neither redials nor
        // deletes the socket a second time.
        m_socket = nullptr;
        socket->abort();
        delete socket;
    }
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_fdOut.clear();
    m_outBacklog = 0;
    if (m_linkUp.load())
        onLinkDown();
}

void cUnitSim::onLinkUp()
{
    // Drops half a packet left from the previous link. m_counter is not reset, so packet numbers
    // run on across reconnects.
    m_parser.reset();
    m_linkUp = true;
    ++m_connections;
    bool initiate = false;
    {
        QMutexLocker lock(&m_mutex);
        m_toolListens.clear();
        initiate = m_initiate;
        // onReset runs with m_mutex held, and an endpoint that sent through its sink from there
        // would deadlock.
        for (cPipeEndpoint* e : qAsConst(m_endpoints))
            e->onReset();
    }
    emit linkChanged(true);
    if (initiate)
        queueOut(kPipeRoot, kCmdWhoIsThere, {});
}

void cUnitSim::onLinkDown()
{
    // The exchange lets several paths report the same loss while linkChanged(false) goes out once
    // per link.
    if (!m_linkUp.exchange(false))
        return;
    m_encrypted = false;
    emit linkChanged(false);
}

void cUnitSim::onBytes(const QByteArray& bytes)
{
    QList<sUnitPacket> packets;
    {
        QMutexLocker lock(&m_mutex);
        m_raw += bytes;
        packets = m_parser.feed(bytes);
        m_received += packets;
    }
    // Handled after the lock is released, since handle and the sinks lock it again. The packets
    // are recorded first, so a test that sees an answer also finds its request in received().
    for (const sUnitPacket& p : qAsConst(packets))
        handle(p);
}

void cUnitSim::handle(const sUnitPacket& packet)
{
    QList<quint32> served;
    bool answerPresence = true;
    cPipeEndpoint* endpoint = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        served = m_served;
        answerPresence = m_answerPresence;
        // The pointer stays valid after the lock is released, because setEndpoint deletes
        // endpoints on this same thread.
        endpoint = m_endpoints.value(packet.pipe);
        if (packet.command == kCmdIAmThere)
            m_toolListens.insert(packet.pipe);
        else if (packet.command == kCmdIAmNotThere)
            m_toolListens.remove(packet.pipe);
    }
    if (packet.pipe == kPipeRoot) {
        if (packet.command == kCmdWhoIsThere && answerPresence) {
            // ROOT answers first, then each served pipe: with the default list five packets leave,
            // for ROOT and pipes 1, 2, 3 and 4.
            queueOut(kPipeRoot, kCmdIAmThere, {});
            for (quint32 pipe : qAsConst(served))
                queueOut(pipe, kCmdIAmThere, {});
        }
        return;
    }
    switch (packet.command) {
    case kCmdData:
        // Data reaches the endpoint even when its pipe is not in the served list; that list
        // affects presence answers only.
        if (endpoint)
            endpoint->onData(packet.data);
        break;
    case kCmdWhoIsThere:
        // A question about an unserved pipe gets silence, not I_AM_NOT_THERE, and
        // setAnswerPresence has no effect here.
        if (served.contains(packet.pipe))
            queueOut(packet.pipe, kCmdIAmThere, {});
        break;
    default:
        break;
    }
}

void cUnitSim::queueOut(quint32 pipe, quint32 command, const QByteArray& data)
{
    bool drop = false;
    bool corrupt = false;
    {
        QMutexLocker lock(&m_mutex);
        // With the counter at 5 and a skip of 3, the next packet carries number 8 and the one
        // after it 9.
        m_counter += m_skip;
        m_skip = 0;
        // Drops are used up before corruptions: with one of each set, the first packet vanishes
        // and the second goes out damaged.
        if (m_drop > 0) {
            --m_drop;
            drop = true;
        } else if (m_corrupt > 0) {
            --m_corrupt;
            corrupt = true;
        }
    }
    // The number is taken before the drop is applied, so the tool sees a gap in the sequence.
    QByteArray packet = buildUnitPacket(pipe, m_counter++, command, data);
    if (drop)
        return;
    // This is the first CRC byte, index 27 for 3 data bytes. Flipping one bit fails the CRC while
    // header, data and trailer stay intact.
    if (corrupt)
        packet[24 + data.size()] = char(packet[24 + data.size()] ^ 0x01);
    writeOut(packet);
}

// A socket takes precedence over a descriptor; with neither, the bytes are discarded, though
// queueOut has already used up their number.
void cUnitSim::writeOut(const QByteArray& bytes)
{
    if (m_socket) {
        m_socket->write(bytes);
        m_outBacklog = m_socket->bytesToWrite();
        return;
    }
    if (m_fd >= 0) {
        m_fdOut += bytes;
        flushFd();
    }
}

// Writes as much as the line takes. A short write loops again; a full line ends the loop, and the
// write notifier calls back here for the rest.
void cUnitSim::flushFd()
{
    while (!m_fdOut.isEmpty()) {
        const ssize_t n = ::write(m_fd, m_fdOut.constData(), size_t(m_fdOut.size()));
        if (n > 0) {
            m_fdOut.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    m_outBacklog = m_fdOut.size();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_fdOut.isEmpty());
}

} // namespace sim
