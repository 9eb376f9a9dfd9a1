// Stopping worker threads: a cooperative thread ends on the request; a thread
// that overruns its limit (logging, holding a lock, or spinning) is reported
// and left running under its owner, never cut off mid-way; a thread is never
// stopped by itself.
#include "runtime/thread_helper.h"

#include "runtime/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using zantor::test::LogCapture;
using zantor::test::waitUntil;

namespace {

enum class Behaviour { Cooperative, StopsItself, Logging, HoldingLock, Spinning };

class Worker : public QThread, public rt_threads::iThreadHelper {
public:
    Worker(Behaviour behaviour, bool debug) : m_behaviour(behaviour)
    {
        m_thread = this;
        m_debug = debug;
    }
    // A worker that ignores the stop request is released here at the latest,
    // so no test leaves a thread running behind it.
    ~Worker() override
    {
        release = true;
        wait();
    }

    void stop(int ms) { stopThisThread(ms); }
    void forgetThread() { m_thread = nullptr; }

    std::atomic<bool> started{false};
    std::atomic<bool> ranToEnd{false};
    std::atomic<bool> release{false};
    std::atomic<qint64> progress{0};
    std::atomic<qint64> selfStopMs{-1};

    // Written in two steps under the lock; equal whenever the lock is free.
    QMutex lock;
    qint64 guardedFirst = 0;
    qint64 guardedSecond = 0;

protected:
    void run() override
    {
        started = true;
        switch (m_behaviour) {
        case Behaviour::Cooperative:
            while (!isInterruptionRequested())
                QThread::msleep(5);
            break;
        case Behaviour::StopsItself:
            stopSelf();
            break;
        case Behaviour::Logging:
            logUntilReleased();
            break;
        case Behaviour::HoldingLock:
            holdLockUntilReleased();
            break;
        case Behaviour::Spinning:
            spinUntilReleased();
            break;
        }
        ranToEnd = true;
    }

private:
    void stopSelf()
    {
        QElapsedTimer timer;
        timer.start();
        stopThisThread(300);
        selfStopMs = timer.elapsed();
    }

    // Logs about once a millisecond; between lines it busy-waits, so the
    // only system calls it makes are those of the log pipeline.
    void logUntilReleased()
    {
        while (!release) {
            qDebug().noquote() << "worker line" << progress.load();
            ++progress;
            QElapsedTimer pause;
            pause.start();
            while (pause.nsecsElapsed() < 1000000) {
            }
        }
        qDebug().noquote() << "worker finished logging";
    }

    void holdLockUntilReleased()
    {
        QMutexLocker locker(&lock);
        while (!release) {
            guardedFirst = progress + 1;
            QThread::msleep(2);
            guardedSecond = progress + 1;
            ++progress;
        }
    }

    // No cancellation point at all.
    void spinUntilReleased()
    {
        while (!release)
            progress.fetch_add(1, std::memory_order_relaxed);
    }

    Behaviour m_behaviour;
};

bool waitStarted(const Worker& w)
{
    return waitUntil([&] { return w.started.load(); }, 30000);
}

const char kPrefix[] = "[void rt_threads::iThreadHelper::stopThisThread(int) : ";

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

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
    EXPECT_FALSE(capture.contains(QtCriticalMsg, QStringLiteral("did not stop")));
}

// A thread that overruns its limit is reported and keeps running under its
// owner, which stays usable; once it lets go it ends normally, with its work
// whole. Forcing it off would cut a logging thread inside the log pipeline
// (which ends the program here), leave a lock holder's data half written, or
// not end a spinning thread at all and end the program later.
TEST(ThreadHelper, OverrunningThreadIsReportedAndLeftToItsOwner)
{
    for (Behaviour behaviour : {Behaviour::Logging, Behaviour::HoldingLock, Behaviour::Spinning}) {
        SCOPED_TRACE(int(behaviour));
        QTemporaryDir dir;
        logger::cLogger log(nullptr, dir.path(), false);
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        const QString logFile = dir.filePath(files.first());

        auto worker = std::make_unique<Worker>(behaviour, false);
        worker->start();
        ASSERT_TRUE(waitStarted(*worker));
        ASSERT_TRUE(waitUntil([&] { return worker->progress > 0; }, 30000));

        for (int limit : {400, 0}) {
            SCOPED_TRACE(limit);
            worker->stop(limit);
            EXPECT_TRUE(worker->isRunning());
            const QString report = QStringLiteral(" ERROR ") + QLatin1String(kPrefix);
            const QString reason = QStringLiteral("thread did not stop within %1 ms; left running").arg(limit);
            EXPECT_TRUE(waitUntil([&] {
                const QString text = readFile(logFile);
                const int at = text.indexOf(reason);
                return at > 0 && text.lastIndexOf(report, at) > text.lastIndexOf(QLatin1Char('\n'), at);
            }, 20000)) << reason.toStdString();
        }

        // Still at work on its owner's data after the stop gave up.
        const qint64 before = worker->progress;
        EXPECT_TRUE(waitUntil([&] { return worker->progress > before + 2; }, 20000));
        EXPECT_FALSE(worker->ranToEnd);

        worker->release = true;
        ASSERT_TRUE(worker->wait(30000));
        EXPECT_TRUE(worker->ranToEnd);
        {
            QMutexLocker locker(&worker->lock);
            EXPECT_EQ(worker->guardedFirst, worker->guardedSecond);
        }
        if (behaviour == Behaviour::Logging) {
            EXPECT_TRUE(waitUntil([&] {
                return readFile(logFile).contains(QStringLiteral(" DEBUG worker finished logging\n"));
            }, 20000));
        }
        worker.reset();
    }
}

// The stop looks at the thread every 200 ms while it waits: over a 2000 ms
// limit that is at most ten looks, and not far fewer.
TEST(ThreadHelper, StopLooksAtTheThreadEveryPollPeriod)
{
    LogCapture capture;
    Worker worker(Behaviour::Spinning, true);
    worker.start();
    ASSERT_TRUE(waitStarted(worker));

    worker.stop(2000);
    const int looks = capture.count(QStringLiteral("waiting for thread to be stopped..."));
    EXPECT_LE(looks, 10) << capture.dump().toStdString();
    EXPECT_GE(looks, 5) << capture.dump().toStdString();
    for (const QString& m : capture.messages()) {
        if (m.contains(QStringLiteral("waiting for thread to be stopped..."))) {
            EXPECT_TRUE(m.startsWith(QLatin1String(kPrefix))) << m.toStdString();
        }
    }
#ifndef Q_OS_WIN
    EXPECT_TRUE(worker.isRunning());
    EXPECT_FALSE(capture.contains(QStringLiteral("terminat")));
#endif
}

TEST(ThreadHelper, ThreadStoppingItselfWaitsButIsNotStopped)
{
    LogCapture capture;
    Worker worker(Behaviour::StopsItself, true);
    worker.start();
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_TRUE(worker.ranToEnd);
    EXPECT_GE(worker.selfStopMs.load(), 300);
    EXPECT_FALSE(capture.contains(QStringLiteral("terminat")));
    EXPECT_FALSE(capture.contains(QtCriticalMsg, QStringLiteral("did not stop")));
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

#ifdef Q_OS_WIN
// Windows ends a thread without unwinding it, so there the stop still
// terminates a thread that ignores the request.
TEST(ThreadHelper, ThreadIgnoringTheRequestIsTerminatedOnWindows)
{
    LogCapture capture;
    Worker worker(Behaviour::Spinning, true);
    worker.start();
    ASSERT_TRUE(waitStarted(worker));
    worker.stop(400);
    EXPECT_TRUE(worker.isFinished());
    EXPECT_FALSE(worker.ranToEnd);
    EXPECT_TRUE(capture.contains(QStringLiteral("terminating thread...")));
    EXPECT_TRUE(capture.contains(QStringLiteral("thread terminated")));
}
#endif

} // namespace
