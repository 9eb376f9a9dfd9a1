#include "sim/unitcli/fd_server.h"

#include "sim/unitcli/unit_cli.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

cFdServer::cFdServer(int fd, cPipeEndpoint& endpoint, cUnitCli* cli)
    : m_fd(fd), m_endpoint(endpoint), m_cli(cli)
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    m_endpoint.setSink([this](const QByteArray& data) { writeAll(data); });
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, m_worker);
            QObject::connect(m_notifier, &QSocketNotifier::activated, m_worker, [this] { readAvailable(); });
        },
        Qt::BlockingQueuedConnection);
}

cFdServer::~cFdServer()
{
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            delete m_notifier;
            m_notifier = nullptr;
            if (m_cli)
                m_cli->releaseThreadObjects();
            delete m_worker;
            m_worker = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_endpoint.setSink({});
}

void cFdServer::readAvailable()
{
    char buf[4096];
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
        // Hang-up or error: stop listening until the peer opens again.
        if (m_notifier)
            m_notifier->setEnabled(false);
        return;
    }
}

void cFdServer::writeAll(const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p {m_fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        done += n;
    }
}

} // namespace sim
