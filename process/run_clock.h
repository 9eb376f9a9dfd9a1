#pragma once
// The run's fixed waits (between connection attempts and unit searches, the
// sound test's waits and polls, the SIM re-reads, the report's pause) go
// through one clock, so a test can run a whole pass at a fraction of the
// real times. At scale 1 every wait is the given length.
//
// A wait ends early when the run thread is asked to stop, so stopping a run
// never has to wait for the longest wait of a pass.
#include <QMutex>

class QThread;

class cRunClock {
public:
    // Factor applied to every wait and limit; 1 by default, clamped to
    // (0, 1].
    void setScale(double scale);
    double scale() const;

    // Factor on the time-outs of the requests to a unit on the CAN road,
    // kept apart from the waits' factor: a request's time-out stays real
    // unless a test plays a unit that answers after it. 1 by default,
    // clamped to (0, 1].
    void setRequestScale(double scale);
    double requestScale() const;

    // A duration of the run in milliseconds, scaled (never below 1 ms for
    // a positive duration).
    int scaled(int ms) const;

    // Waits the scaled duration on the calling thread in short slices,
    // false when `thread` was asked to stop meanwhile (or before).
    bool sleep(int ms, const QThread* thread) const;

private:
    mutable QMutex m_mutex;
    double m_scale = 1.0;
    double m_requestScale = 1.0;
};
