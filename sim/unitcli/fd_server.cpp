/*
 * Runs an endpoint's input on a worker thread with its own event loop, switching between two
 * states. While the line is open, a socket notifier triggers readAvailable; after a hang-up the
 * notifier rests and a timer polls through lookForReopen until the line is back. Answers take the
 * other way through the sink to writeAll, on whichever thread the endpoint sends from.
 */
#include "sim/unitcli/fd_server.h"

#include "sim/unitcli/unit_cli.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

cFdServer::cFdServer(int fd, cPipeEndpoint& endpoint, cUnitCli* cli)
    : m_fd(fd), m_endpoint(endpoint), m_cli(cli)
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // Has no parent, because Qt does not move an object with a parent to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Set before the notifier exists, so the answer to the very first bytes already has a way out.
    m_endpoint.setSink([this](const QByteArray& data) { writeAll(data); });
    // A notifier and a timer have to be created on the thread that serves them. The blocking call
    // waits until both exist, and would deadlock if made from that thread itself.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, m_worker);
            QObject::connect(m_notifier, &QSocketNotifier::activated, m_worker, [this] { readAvailable(); });
            m_reopenWatch = new QTimer(m_worker);
            m_reopenWatch->setInterval(kReopenLookMs);
            QObject::connect(m_reopenWatch, &QTimer::timeout, m_worker, [this] { lookForReopen(); });
        },
        Qt::BlockingQueuedConnection);
}

cFdServer::~cFdServer()
{
    // They also have to be deleted on that thread, while its event loop still runs; hence this
    // step comes before quit.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            delete m_notifier;
            m_notifier = nullptr;
            delete m_reopenWatch;
            m_reopenWatch = nullptr;
            if (m_cli)
                m_cli->releaseThreadObjects();
            delete m_worker;
            m_worker = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Removed last, as the endpoint may still answer until the thread has ended.
    m_endpoint.setSink({});
}

void cFdServer::readAvailable()
{
    char buf[4096];
    // Reads until the descriptor is empty, which the non-blocking mode reports as EAGAIN. An end
    // of file or another error counts as a hang-up.
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_endpoint.onData(QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // Hang-up: the tool closed its side of the line. A hung-up line
        // wakes the notifier without end, so it rests until the tool opens
        // the line again, as it does for its next pass.
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_reopenWatch)
            m_reopenWatch->start();
        return;
    }
}

void cFdServer::lookForReopen()
{
    pollfd p {m_fd, POLLIN, 0};
    // poll reports a hang-up even though only POLLIN was asked for. The zero timeout keeps the
    // worker's event loop free.
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return;
    m_reopenWatch->stop();
    // A new session: what the tool left half-sent belongs to the last one.
    m_endpoint.onReset();
    // Enabled after the reset, so new bytes cannot be joined to old ones.
    m_notifier->setEnabled(true);
}

void cFdServer::writeAll(const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The line is full: wait up to 100 ms for room and try the same bytes again, however
            // often it takes. Other errors drop the rest.
            if (errno == EAGAIN) {
                pollfd p {m_fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        // A write may take only part of the data; the next round goes on behind it.
        done += n;
    }
}

} // namespace sim
