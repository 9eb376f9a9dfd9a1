/*
 * Holds the measuring and set-up code the benchmarks have in common. A typical run parses its
 * switches, opens a raw pty or a multiplexed unit, collects one figure per run and turns the
 * figures into printed text through spreadOf and spreadText. Opening a unit depends on waitFor,
 * which keeps Qt events running on the calling thread while the link comes up. A unit opened here
 * is ended with closeUnit.
 */
#include "bench/bench_support.h"

#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "tests/support/mux_unit_description.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

sSpread spreadOf(QVector<double> values)
{
    sSpread s;
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.first();
    s.max = values.last();
    const int n = values.size();
    // An odd count takes the middle value, an even one the mean of the two middle ones: 1, 2, 4, 9
    // gives (2 + 4) / 2 = 3.
    s.median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
    return s;
}

QString spreadText(const sSpread& s, int decimals)
{
    return QStringLiteral("%1 / %2 / %3")
        .arg(s.min, 0, 'f', decimals)
        .arg(s.median, 0, 'f', decimals)
        .arg(s.max, 0, 'f', decimals);
}

int sOptions::value(const QString& name, int fallback) const
{
    const int at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    bool ok = false;
    const int v = args.at(at + 1).toInt(&ok);
    // Zero, negative and non-numeric words all give the fallback, so "--runs 0" runs the default
    // count and callers can divide by the result.
    return ok && v > 0 ? v : fallback;
}

QString sOptions::text(const QString& name, const QString& fallback) const
{
    const int at = args.indexOf(name);
    return at > 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

sOptions parseOptions(const QStringList& args, int quickRuns)
{
    sOptions o;
    o.args = args;
    o.quick = args.contains(QStringLiteral("--quick"));
    // value() searches o.args, so args must be filled before this call.
    o.runs = o.value(QStringLiteral("--runs"), o.quick ? quickRuns : 5);
    return o;
}

cRawPty::cRawPty()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0) {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    // Raw mode turns off echo, line buffering and newline translation, which would otherwise alter
    // or hold back the bytes being measured.
    for (const int fd : {m_master, m_slave}) {
        termios tio {};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
}

cRawPty::~cRawPty()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        // A signal that interrupts the write before any byte went out is no error; the same
        // remainder is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

qint64 processCpuUs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) { return qint64(t.tv_sec) * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

void silenceLog()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

port::sIODevice describeMuxUnit(const QString& slave, const QString& wrapKind)
{
    port::sIODevice described = zantor::test::describedMuxUnit(slave);
    described.name = QStringLiteral("Bench unit");
    described.wrap_id = wrapKind;
    return described;
}

cBufIODeviceContainer* openMuxUnit(port::sIODevice& described, const std::function<bool()>& ready)
{
    if (!port::open_port(described, QStringLiteral("BENCH")))
        return nullptr;
    rt::iChannelController* controller = described.controllers.value(QStringLiteral("RTMUX"));
    auto* mux = controller ? qobject_cast<cBufIODeviceContainer*>(controller->toQObject()) : nullptr;
    // ready() is asked only once the multiplexer reports connected; both must hold within the same
    // 30 seconds.
    if (!mux || !waitFor([&] { return mux->isConnected() && (!ready || ready()); }, 30000)) {
        closeUnit(described);
        return nullptr;
    }
    return mux;
}

void closeUnit(port::sIODevice& described)
{
    port::close_port(described, 0);
    // Deferred deletions normally wait for an event loop; delivering them here destroys the
    // objects before returning, so a pointer from openMuxUnit must not be used afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace bench
