#pragma once
// The sound-test hand-shake between the operator (GUI thread) and the run
// thread: a one-permit semaphore that belongs to no thread. The run drains
// it before it asks the operator for something and then waits for one
// permit; the operator's Start and verdict each give one permit, but only
// while none is waiting to be taken, so a doubled or stray answer can never
// pay for a later question. A wait ends without a permit when the run
// thread is asked to stop.
#include <QMutex>
#include <QSemaphore>

class QThread;

class cSoundGate {
public:
    // Throws away a permit given before the run asked (GUI thread answers
    // that nobody waited for).
    void drain();
    // Gives the one permit unless one is already there.
    void release();
    // Waits for the permit; false when `thread` was asked to stop first.
    bool wait(const QThread* thread);
    // Permits waiting to be taken (0 or 1).
    int available() const;

private:
    mutable QMutex m_mutex;
    QSemaphore m_permits {0};
};
