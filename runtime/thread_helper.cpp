#include "runtime/thread_helper.h"

#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

namespace rt_threads {

namespace {
constexpr unsigned long kPollMs = 200;
#ifdef Q_OS_WIN
constexpr qint64 kTerminateWaitNs = 999999999;
#endif

void pollPause()
{
    QThread::msleep(kPollMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
}

void iThreadHelper::stopThisThread(int ms)
{
    if (!m_thread)
        return;
    m_thread->requestInterruption();

    QElapsedTimer timer;
    timer.start();
    while (m_thread->isRunning()) {
        if (timer.elapsed() >= ms)
            break;
        if (m_debug)
            qDebug() << RT_LOG_PREFIX << m_thread << "waiting for thread to be stopped...";
        pollPause();
    }
    if (!m_thread->isRunning())
        return;
    // A thread cannot end while it waits on itself; stopping it would cut
    // the caller off mid-way.
    if (QThread::currentThread() == m_thread)
        return;

#ifdef Q_OS_WIN
    if (m_debug)
        qDebug() << RT_LOG_PREFIX << m_thread << "terminating thread...";
    m_thread->terminate();

    timer.restart();
    while (m_thread->isRunning() && timer.nsecsElapsed() <= kTerminateWaitNs) {
        if (m_debug)
            qDebug() << RT_LOG_PREFIX << m_thread << "waiting for thread to be terminated...";
        pollPause();
    }
    if (m_debug) {
        if (m_thread->isRunning())
            qDebug() << RT_LOG_PREFIX << m_thread << "thread not terminated";
        else
            qDebug() << RT_LOG_PREFIX << m_thread << "thread terminated";
    }
#else
    // Terminating here is a deferred cancel that unwinds the thread at its
    // next cancellation point, through frames that must not unwind (the log
    // pipeline), or never when it spins: either way the program may abort.
    // The thread keeps the interruption request and may still end by itself.
    qCritical() << RT_LOG_PREFIX << m_thread << "thread did not stop within" << ms << "ms; left running";
#endif
}

} // namespace rt_threads
