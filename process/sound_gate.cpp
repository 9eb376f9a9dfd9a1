#include "process/sound_gate.h"

#include <QMutexLocker>
#include <QThread>

void cSoundGate::drain()
{
    QMutexLocker lock(&m_mutex);
    while (m_permits.tryAcquire())
        ;
}

void cSoundGate::release()
{
    QMutexLocker lock(&m_mutex);
    if (m_permits.available() == 0)
        m_permits.release();
}

bool cSoundGate::wait(const QThread* thread)
{
    for (;;) {
        if (thread && thread->isInterruptionRequested())
            return false;
        if (m_permits.tryAcquire(1, 100))
            return true;
    }
}

int cSoundGate::available() const
{
    return m_permits.available();
}
