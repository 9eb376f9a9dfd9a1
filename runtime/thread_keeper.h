#pragma once
// What an owner does with a worker thread that is still running after its
// stop (see iThreadHelper::stopThisThread): the thread still uses its QThread
// object and whatever that object holds, so neither may go before the
// thread has ended. Destroying a running QThread ends the whole program.
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QThread>

namespace rt_threads {

// Deletes `thread` once it has ended, through the event loop of the thread
// the object belongs to; a thread that has ended already is deleted there
// soon. The object leaves its parent, which must not take it along. A
// thread that never ends keeps its object for good.
inline void deleteWhenFinished(QThread* thread)
{
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::UniqueConnection);
    // It may have ended between the caller's look and the connection, and
    // said so already; a second deleteLater is harmless.
    if (!thread->isRunning())
        thread->deleteLater();
}

// For a QThread class's event(): a deferred deletion of a running `thread`
// first stops it through `stop` (the class's own close or stop); when the
// thread still runs after that, the deletion is held back until it has
// ended, and true says the event was taken.
template <typename Stop>
bool holdDeletionWhileRunning(QThread* thread, QEvent* event, Stop stop, const char* prefix)
{
    if (event->type() != QEvent::DeferredDelete || !thread->isRunning())
        return false;
    stop();
    if (!thread->isRunning())
        return false;
    qCritical() << prefix << thread << "thread still running; deleted when it ends";
    deleteWhenFinished(thread);
    return true;
}

// For a QThread class's destructor, the last resort when its owner deletes
// it outright: the object cannot outlive its destructor, so the destructor
// waits for a thread that is still running, processing the calling
// thread's events meanwhile (the thread may be waiting for one of them).
inline void waitUntilFinished(QThread* thread, const char* prefix)
{
    // A thread cannot wait for itself to end.
    if (!thread->isRunning() || QThread::currentThread() == thread)
        return;
    qCritical() << prefix << thread << "thread still running; its object waits for it to end";
    while (!thread->wait(200))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace rt_threads
