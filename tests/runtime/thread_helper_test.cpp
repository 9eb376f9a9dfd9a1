// Stopping worker threads: a cooperative thread ends on the request, one that
// ignores it is terminated, and a thread is never terminated by itself.
#include "runtime/thread_helper.h"

#include "tests/support/log_capture.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using zantor::test::LogCapture;

namespace {

enum class Behaviour { Cooperative, Ignoring, StopsItself };

class Worker : public QThread, public rt_threads::iThreadHelper {
public:
    Worker(Behaviour behaviour, bool debug) : m_behaviour(behaviour)
    {
        m_thread = this;
        m_debug = debug;
    }
    ~Worker() override { wait(); }

    void stop(int ms) { stopThisThread(ms); }
    void forgetThread() { m_thread = nullptr; }

    std::atomic<bool> started{false};
    std::atomic<bool> ranToEnd{false};
    std::atomic<qint64> selfStopMs{-1};

protected:
    // run() keeps no locals of its own: a terminated thread unwinds through
    // it without running the sanitizer's stack clean-up, so its frame must
    // hold nothing the sanitizer guards.
    void run() override
    {
        started = true;
        switch (m_behaviour) {
        case Behaviour::Cooperative:
            untilRequested();
            break;
        case Behaviour::Ignoring:
            ignoreRequests();
            break;
        case Behaviour::StopsItself:
            stopSelf();
            break;
        }
        ranToEnd = true;
    }

private:
    void untilRequested()
    {
        while (!isInterruptionRequested())
            QThread::msleep(5);
    }

    // Only a cancellation point in the loop: no locks, no allocations, no
    // guarded stack, so the forced termination leaves nothing half done.
    __attribute__((no_sanitize("address"), noinline)) static void ignoreRequests()
    {
        for (;;)
            QThread::msleep(5);
    }

    void stopSelf()
    {
        QElapsedTimer timer;
        timer.start();
        stopThisThread(300);
        selfStopMs = timer.elapsed();
    }

private:
    Behaviour m_behaviour;
};

bool waitStarted(const Worker& w)
{
    QElapsedTimer timer;
    timer.start();
    while (!w.started && timer.elapsed() < 30000)
        QThread::msleep(5);
    return w.started;
}

const char kPrefix[] = "[void rt_threads::iThreadHelper::stopThisThread(int) : ";

TEST(ThreadHelper, CooperativeThreadEndsWithinItsLimit)
{
    LogCapture capture;
    Worker worker(Behaviour::Cooperative, true);
    worker.start();
    ASSERT_TRUE(waitStarted(worker));

    QElapsedTimer timer;
    timer.start();
    worker.stop(30000);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_TRUE(worker.isFinished());
    EXPECT_TRUE(worker.ranToEnd);
    EXPECT_FALSE(capture.contains(QStringLiteral("terminating thread...")));
}

TEST(ThreadHelper, ThreadIgnoringTheRequestIsTerminated)
{
    for (int limit : {400, 0}) {
        SCOPED_TRACE(limit);
        LogCapture capture;
        Worker worker(Behaviour::Ignoring, true);
        worker.start();
        ASSERT_TRUE(waitStarted(worker));

        worker.stop(limit);
        ASSERT_TRUE(worker.wait(30000));
        EXPECT_FALSE(worker.ranToEnd);

        const QStringList msgs = capture.messages();
        const int terminating = msgs.indexOf(QRegExp(QStringLiteral(".*terminating thread\\.\\.\\.")));
        ASSERT_GE(terminating, 0) << capture.dump().toStdString();
        EXPECT_TRUE(msgs[terminating].startsWith(QLatin1String(kPrefix))) << msgs[terminating].toStdString();
        EXPECT_TRUE(msgs[terminating].contains(QStringLiteral("QThread(")) || msgs[terminating].contains(QStringLiteral("0x")));
        const int waitingBefore = capture.count(QStringLiteral("waiting for thread to be stopped..."));
        if (limit > 0)
            EXPECT_GE(waitingBefore, 1);
        else
            EXPECT_EQ(waitingBefore, 0);
        // Ended within the second after the termination, or reported as not ended.
        EXPECT_TRUE(capture.contains(QStringLiteral("thread terminated")) || capture.contains(QStringLiteral("thread not terminated")));
    }
}

TEST(ThreadHelper, ThreadStoppingItselfWaitsButIsNotTerminated)
{
    LogCapture capture;
    Worker worker(Behaviour::StopsItself, true);
    worker.start();
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_TRUE(worker.ranToEnd);
    EXPECT_GE(worker.selfStopMs.load(), 300);
    EXPECT_FALSE(capture.contains(QStringLiteral("terminating thread...")));
}

TEST(ThreadHelper, NothingToStopReturnsAtOnce)
{
    LogCapture capture;
    Worker idle(Behaviour::Cooperative, true);
    QElapsedTimer timer;
    timer.start();
    idle.stop(20000); // never started
    Worker none(Behaviour::Cooperative, true);
    none.forgetThread();
    none.stop(20000);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(capture.messages().isEmpty()) << capture.dump().toStdString();
}

} // namespace
