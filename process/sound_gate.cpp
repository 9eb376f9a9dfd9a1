/*
 * Hands one operator answer at a time to the waiting run; m_mutex guards the permit and its
 * verdict together.
 */
#include "process/sound_gate.h"

#include <QMutexLocker>
#include <QThread>

void cSoundGate::drain()
{
    QMutexLocker lock(&m_mutex);
    m_pending = false;
}

void cSoundGate::release(bool verdict)
{
    QMutexLocker lock(&m_mutex);
    if (m_pending)
        return;
    m_pending = true;
    m_verdict = verdict;
    m_given.wakeAll();
}

bool cSoundGate::wait(const QThread* thread, bool* verdict)
{
    QMutexLocker lock(&m_mutex);
    while (!m_pending) {
        if (thread && thread->isInterruptionRequested())
            return false;
        // A stop request does not wake m_given, so the 100 ms limit brings the loop back to check
        // for one.
        m_given.wait(&m_mutex, 100);
    }
    m_pending = false;
    if (verdict)
        *verdict = m_verdict;
    return true;
}

int cSoundGate::available() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending ? 1 : 0;
}
