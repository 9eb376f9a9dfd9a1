#pragma once
// The common way to stop a worker thread from outside: ask it to end and wait
// a bounded time while the caller's events keep flowing. Every worker-thread
// class derives from QThread and from this base, and points m_thread at
// itself in its constructor.
class QThread;

namespace rt_threads {

class iThreadHelper {
public:
    // Requests interruption and waits up to ms milliseconds (processing the
    // calling thread's events) for the thread to end.
    //
    // The thread's code must end its run once
    // QThread::isInterruptionRequested() is true. A thread that overruns the
    // limit is never forced off here: on this platform a forced end unwinds
    // the thread wherever it is (inside the log pipeline it ends the whole
    // program, in a spin it does not end it at all). It is reported with a
    // critical line and left running: when the thread still runs on return
    // (QThread::isRunning), its owner must stay alive and keep everything the
    // thread uses until the thread has ended (it still sees the interruption
    // request). On Windows, which ends a thread without unwinding it, such a
    // thread is terminated and waited for one more second.
    //
    // Never stops the calling thread itself; it still runs after the wait.
    void stopThisThread(int ms);

protected:
    QThread* m_thread = nullptr;
    bool m_debug = false;
};

} // namespace rt_threads
