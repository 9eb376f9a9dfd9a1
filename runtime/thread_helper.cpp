#include "runtime/thread_helper.h"

#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

namespace rt_threads {

namespace {
constexpr unsigned long kPollMs = 200;
constexpr qint64 kTerminateWaitNs = 999999999;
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
        QThread::msleep(kPollMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!m_thread->isRunning())
        return;
    // A thread cannot end while it waits on itself; terminating it would
    // cut the caller off mid-way.
    if (QThread::currentThread() == m_thread)
        return;

    if (m_debug)
        qDebug() << RT_LOG_PREFIX << m_thread << "terminating thread...";
    m_thread->terminate();

    timer.restart();
    while (m_thread->isRunning() && timer.nsecsElapsed() <= kTerminateWaitNs) {
        if (m_debug)
            qDebug() << RT_LOG_PREFIX << m_thread << "waiting for thread to be terminated...";
        QThread::msleep(kPollMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (m_debug) {
        if (m_thread->isRunning())
            qDebug() << RT_LOG_PREFIX << m_thread << "thread not terminated";
        else
            qDebug() << RT_LOG_PREFIX << m_thread << "thread terminated";
    }
}

} // namespace rt_threads
