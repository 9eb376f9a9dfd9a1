#pragma once
// The sound-test hand-shake between the operator (GUI thread) and the run
// thread: a one-permit semaphore that belongs to no thread, whose permit
// carries the operator's verdict. The run drains it before it asks the
// operator for something and then waits for the permit; the operator's
// Start and verdict each give the permit, but only while none is waiting
// to be taken, so a doubled or stray answer can never pay for a later
// question, and the first verdict given is the one the run reads. A wait
// ends without a permit when the run thread is asked to stop.
#include <QMutex>
#include <QWaitCondition>

class QThread;

class cSoundGate {
public:
    // Throws away a permit given before the run asked.
    void drain();
    // Gives the permit with `verdict` unless one is already there.
    void release(bool verdict = true);
    // Waits for the permit and takes its verdict; false when `thread` was
    // asked to stop first.
    bool wait(const QThread* thread, bool* verdict = nullptr);
    // Permits waiting to be taken (0 or 1).
    int available() const;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_given;
    bool m_pending = false;
    bool m_verdict = true;
};
