/*
 * Records Qt messages by swapping in a static message handler, which finds the live capture
 * through one atomic pointer. Captures nest like a stack: each keeps the earlier handler and
 * capture and puts both back, so they must be destroyed in reverse order of creation. Handlers may
 * run on any thread, so the entries are guarded by a mutex and the queries work on a copy.
 */
#include "tests/support/log_capture.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace zantor::test {

namespace {
QAtomicPointer<LogCapture> g_active;
}

LogCapture::LogCapture()
{
    // Published before the handler is installed, so the first message already finds its capture.
    m_outer = g_active.fetchAndStoreOrdered(this);
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_active.storeRelease(m_outer);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    LogCapture* self = g_active.loadAcquire();
    if (!self)
        return;
    // Nothing is passed on to m_previous: an outer capture misses what is logged meanwhile.
    QMutexLocker lock(&self->m_mutex);
    self->m_entries.append({type, msg});
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

QStringList LogCapture::messages() const
{
    QStringList out;
    for (const Entry& e : entries())
        out << e.text;
    return out;
}

bool LogCapture::contains(const QString& text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString& text) const
{
    int n = 0;
    for (const Entry& e : entries())
        if (e.text.contains(text))
            ++n;
    return n;
}

bool LogCapture::contains(QtMsgType type, const QString& text) const
{
    for (const Entry& e : entries())
        if (e.type == type && e.text.contains(text))
            return true;
    return false;
}

bool LogCapture::waitFor(const QString& text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Looks before testing the deadline, so a time-out of 0 still finds a recorded message.
    while (!contains(text)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

QString LogCapture::dump() const
{
    // Indexed by QtMsgType's numeric values, where info comes last.
    static const char* const words[] = {"DEBUG", "WARNING", "ERROR", "FATAL", "INFO"};
    QString out;
    for (const Entry& e : entries()) {
        const int t = int(e.type);
        out += QString::fromLatin1(t >= 0 && t <= 4 ? words[t] : "?") + QLatin1Char(' ') + e.text + QLatin1Char('\n');
    }
    return out;
}

} // namespace zantor::test
