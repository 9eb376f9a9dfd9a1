/*
 * Shortens nominal waits by a factor and sleeps them out in slices that notice a stop request. One
 * mutex guards both factors, so they may be set while another thread waits; a wait already begun
 * keeps its length.
 */
#include "process/run_clock.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

double factor(double scale)
{
    // Out-of-range values become 1, not the nearest bound: 0 and 2.5 both give 1.
    return (scale > 0.0 && scale <= 1.0) ? scale : 1.0;
}

} // namespace

void cRunClock::setScale(double scale)
{
    QMutexLocker lock(&m_mutex);
    m_scale = factor(scale);
}

double cRunClock::scale() const
{
    QMutexLocker lock(&m_mutex);
    return m_scale;
}

void cRunClock::setRequestScale(double scale)
{
    QMutexLocker lock(&m_mutex);
    m_requestScale = factor(scale);
}

double cRunClock::requestScale() const
{
    QMutexLocker lock(&m_mutex);
    return m_requestScale;
}

int cRunClock::scaled(int ms) const
{
    if (ms <= 0)
        return 0;
    // Rounded up: 15 ms at 0.1 gives 2.
    const double value = std::ceil(double(ms) * scale());
    return std::max(1, int(std::min(value, 2147483647.0)));
}

bool cRunClock::sleep(int ms, const QThread* thread) const
{
    const auto interrupted = [thread] { return thread && thread->isInterruptionRequested(); };
    if (interrupted())
        return false;
    QDeadlineTimer deadline(scaled(ms));
    while (!deadline.hasExpired()) {
        QThread::msleep(ulong(std::min<qint64>(50, std::max<qint64>(1, deadline.remainingTime()))));
        if (interrupted())
            return false;
    }
    return true;
}
