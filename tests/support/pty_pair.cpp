/*
 * Opens pseudo-terminals in raw mode and exposes their slave ends as COMn links in a temporary
 * folder that an environment variable names. The test talks through the non-blocking master, while
 * a spare slave descriptor holds the line up until it is released. A descriptor of -1 means
 * closed, so a repeated close does nothing.
 */
#include "tests/support/pty_pair.h"

#include "tests/support/temp_home.h"
#include "tests/support/write_all.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zantor::test {

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return;
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    // Raw mode on both sides, so nothing is echoed or translated before the
    // code under test configures the line itself.
    termios tio {};
    if (::tcgetattr(m_master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_master, TCSANOW, &tio);
    }
    // On Linux, reading the master fails with EIO once the last slave descriptor closes; this one
    // prevents that while the code under test has the line closed.
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slaveKeeper >= 0 && ::tcgetattr(m_slaveKeeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slaveKeeper, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    if (m_master >= 0)
        ::close(m_master);
}

void PtyPair::releaseSlave()
{
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
        m_slaveKeeper = -1;
    }
}

void PtyPair::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

bool PtyPair::write(const QByteArray& data)
{
    return writeAll(m_master, data.constData(), size_t(data.size()));
}

QByteArray PtyPair::read(int size, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (size < 0 || out.size() < size) {
        const qint64 left = deadline.remainingTime();
        // Zero means expired. A negative timeoutMs never expires and gives -1 here, so the loop
        // polls in 100 ms slices.
        if (left == 0)
            break;
        int wait = int(left < 0 ? 100 : qMin<qint64>(left, 100));
        if (size < 0 && !out.isEmpty())
            wait = 50;
        pollfd p {m_master, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (size < 0 && !out.isEmpty())
                break;
            continue;
        }
        char buf[4096];
        // Never takes more than asked, leaving the rest for the next call: with size 5000, a full
        // first read of 4096 bytes is followed by one of at most 904.
        const int want = size < 0 ? int(sizeof buf) : qMin<int>(int(sizeof buf), size - int(out.size()));
        const ssize_t n = ::read(m_master, buf, size_t(want));
        if (n > 0)
            out.append(buf, int(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        else if (n == 0)
            break;
    }
    return out;
}

void PtyPair::drain()
{
    // The loop ends because the master is non-blocking: with nothing waiting, read() fails instead
    // of blocking.
    char buf[4096];
    while (::read(m_master, buf, sizeof buf) > 0) {
    }
}

// m_dir is declared before m_env, so the folder exists before the variable names it and is removed
// only after the variable is restored.
ComDir::ComDir()
    : m_env(std::make_unique<ScopedEnv>("ZANTOR_COM_DIR", m_dir.path().toLocal8Bit()))
{
}

// Defined here, where ScopedEnv is a complete type, as the unique_ptr needs to delete it.
ComDir::~ComDir() = default;

bool ComDir::link(const QString& name, const QString& target)
{
    return QFile::link(target, m_dir.filePath(name));
}

QString ComDir::add(const PtyPair& pair)
{
    const QString name = QStringLiteral("COM%1").arg(m_next++);
    link(name, pair.slavePath());
    return name;
}

PtyLines::PtyLines(int count)
{
    for (int i = 0; i < count; ++i) {
        // Held by pointer because a PtyPair can be neither copied nor moved.
        m_pairs.push_back(std::make_unique<PtyPair>());
        m_names << m_dir.add(*m_pairs.back());
    }
}

bool PtyLines::isValid() const
{
    for (const auto& pair : m_pairs) {
        if (!pair->isValid())
            return false;
    }
    return true;
}

} // namespace zantor::test
