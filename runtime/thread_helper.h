#pragma once
// The common way to stop a worker thread from outside: ask it to end, wait
// a bounded time while the caller's events keep flowing, then terminate it.
// Every worker-thread class derives from QThread and from this base, and
// points m_thread at itself in its constructor.
class QThread;

namespace rt_threads {

class iThreadHelper {
public:
    // Requests interruption and waits up to ms milliseconds (processing the
    // calling thread's events) for the thread to end; then terminates it and
    // waits at most one more second. The thread's code must end its run once
    // QThread::isInterruptionRequested() is true. Never terminates the
    // calling thread itself.
    void stopThisThread(int ms);

protected:
    QThread* m_thread = nullptr;
    bool m_debug = false;
};

} // namespace rt_threads
