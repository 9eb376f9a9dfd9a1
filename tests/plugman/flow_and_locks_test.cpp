// Flow callbacks and handle locks of the manager.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>

#include "plugman/context.h"
#include "plugman/host_api.h"
#include "port/port_api.h"
#include "tests/plugman/plugin_host_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

using plugman_test::cPluginHost;
using zantor::test::LogCapture;

namespace {

// Makes a distinct handle value per number, for example 0x1010 for 1 and 0x1020 for 2. No device
// stands behind it, so it may only go to code that treats a handle as a key.
rt_handle_t fakeHandle(int n)
{
    return reinterpret_cast<rt_handle_t>(static_cast<quintptr>(0x1000 + n * 16));
}

// The callbacks are plain functions without state of their own, so they leave their results here.
// The values are atomic because a report may come from another thread, and they outlive a test, so
// a test must reset what it relies on.
std::atomic<int> g_progressCalls{0};
std::atomic<int> g_lastPercent{-1};
std::atomic<int> g_lastResult{-1};

void countingProgress(uint8_t percent, rt_ctx_t)
{
    ++g_progressCalls;
    g_lastPercent = percent;
}

// Calls back into the manager while the manager is delivering a report. That works only if the
// manager does not hold a lock during the callback that unregisterFlow needs too.
void selfUnregisteringProgress(uint8_t percent, rt_ctx_t ctx)
{
    g_lastPercent = percent;
    getPlugMan()->unregisterFlow(ctx);
}

void recordFinished(int result, rt_ctx_t)
{
    g_lastResult = result;
}

int askToStop(rt_ctx_t)
{
    return 1;
}

} // namespace

TEST(Flow, RoutesReportsToTheRegisteredCallbacks)
{
    cPluginHost host;
    cPlugMan* man = host.start();
    cContext ctx(QStringLiteral("flow"));
    cContext other(QStringLiteral("flow"));
    g_progressCalls = 0;

    // A report for a context without a flow is dropped quietly, and the question whether to stop
    // is answered with 0.
    rt_flow_progress(10, &ctx);
    EXPECT_EQ(g_progressCalls, 0);
    EXPECT_EQ(rt_flow_is_terminated(&ctx), 0);

    LogCapture log;
    man->registerFlow(&ctx, countingProgress, recordFinished, nullptr);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Flow registered")));
    // The percentage is passed on as given, even above 100.
    rt_flow_progress(250, &ctx);
    EXPECT_EQ(g_lastPercent, 250);
    rt_flow_finished(3, &ctx);
    EXPECT_EQ(g_lastResult, 3);
    EXPECT_EQ(rt_flow_is_terminated(&ctx), 0) << "a registered null callback answers 0";
    // The other context has the same base name but no flow. The count stays at the one call made
    // for ctx, so reports are routed by context.
    rt_flow_progress(1, &other);
    EXPECT_EQ(g_progressCalls, 1);

    // A second registration replaces all three callbacks and warns for each one. The terminated
    // callback is included although it was null before: a registered null counts as registered.
    man->registerFlow(&ctx, countingProgress, recordFinished, askToStop);
    for (const char* word : {"progress", "finished", "terminated"})
        EXPECT_TRUE(log.contains(QtWarningMsg,
                                 QStringLiteral("this context was already registered before, function [%1] replaced")
                                     .arg(QString::fromLatin1(word))));
    EXPECT_EQ(rt_flow_is_terminated(&ctx), 1);
    // The log line carries the full signature of the method, so a change to its parameter types
    // shows up here too.
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("[virtual void cPlugMan::registerFlow(rt_ctx_t, tfn_rt_flow_progress, "
                                                          "tfn_rt_flow_finished, tfn_rt_flow_is_terminated) : ")));

    // This context never had a flow, so the call only warns, once for each kind of callback.
    man->unregisterFlow(&other);
    for (const char* word : {"progress", "finished", "terminated"})
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("this context was not registered before (%1)")
                                                   .arg(QString::fromLatin1(word))));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("[virtual void cPlugMan::unregisterFlow(rt_ctx_t) : ")));
    man->unregisterFlow(&ctx);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Flow unregistered")));
    // askToStop would still answer 1, so the 0 shows that it is no longer asked.
    EXPECT_EQ(rt_flow_is_terminated(&ctx), 0);
}

TEST(Flow, ProgressCallbackMayUnregisterItsOwnFlow)
{
    cPluginHost host;
    cPlugMan* man = host.start();
    cContext ctx(QStringLiteral("flow"));
    man->registerFlow(&ctx, selfUnregisteringProgress, nullptr, nullptr);
    std::atomic<bool> done{false};
    // The report runs in a thread of its own so that a deadlock ends in a failed wait after 30
    // seconds instead of a test that hangs.
    std::unique_ptr<QThread> reporter(QThread::create([&] {
        rt_flow_progress(42, &ctx);
        done = true;
    }));
    reporter->start();
    ASSERT_TRUE(reporter->wait(30000)) << "the report deadlocked";
    EXPECT_TRUE(done);
    EXPECT_EQ(g_lastPercent, 42);
    // Reset to a value that no report can give, as a percentage is unsigned. It would change if
    // the second report still reached the callback.
    g_lastPercent = -1;
    rt_flow_progress(43, &ctx);
    EXPECT_EQ(g_lastPercent, -1) << "the flow is gone";
}

// A lock belongs to a context, and locks are not counted: the holder may lock again and only gets
// a warning, and a single unlock then frees the handle.
TEST(HandleLocks, LockUnlockAndTheirMessages)
{
    cPluginHost host;
    LogCapture log;
    cPlugMan* man = host.start();
    cContext a(QStringLiteral("lock"));
    cContext b(QStringLiteral("lock"));
    const rt_handle_t h = fakeHandle(1);

    EXPECT_TRUE(rt_sync_lock(h, &a, 0));
    // A plain successful lock is not logged unless the debug switch of the next test is given.
    EXPECT_FALSE(log.contains(QStringLiteral("handle locked")));
    EXPECT_TRUE(rt_sync_lock(h, &a, 0));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("this handle was already locked with this context")));

    // Only the holder may unlock. The refused attempt must leave the lock in place, which the
    // failed lock by B then confirms.
    EXPECT_FALSE(rt_sync_unlock(h, &b));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("handle was locked with different context")));
    EXPECT_FALSE(man->syncLock(h, &b, 0)) << "A still holds the handle";
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("handle lock failed: timeout exceeded")));

    EXPECT_TRUE(rt_sync_unlock(h, &a)) << "one unlock frees a twice-locked handle";
    // The handle is already free after one unlock, so a second one is an error even for the
    // context that held it.
    EXPECT_FALSE(man->syncUnlock(h, &a));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("handle was not locked before, cannot unlock it")));
    EXPECT_TRUE(log.contains(QtCriticalMsg,
                             QStringLiteral("rt_bool_t cPlugMan::rt_sync_unlock(rt_handle_t, rt_ctx_t)")));
    EXPECT_TRUE(man->syncLock(h, &b, 0));
    EXPECT_TRUE(man->syncUnlock(h, &b));
}

TEST(HandleLocks, DebugSwitchLogsLockAndUnlock)
{
    cPluginHost host;
    LogCapture log;
    // The first argument takes the place of the program's own path, and the switch follows it.
    host.start({QStringLiteral("/opt/zantor/zantor"), QStringLiteral("/handle_lock_debug")});
    cContext a(QStringLiteral("lock"));
    EXPECT_TRUE(rt_sync_lock(fakeHandle(2), &a, 0));
    EXPECT_TRUE(rt_sync_unlock(fakeHandle(2), &a));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("handle locked")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("handle unlocked")));
}

TEST(HandleLocks, ContestedLockTimesOutOrGetsTheHandleWhenReleased)
{
    cPluginHost host;
    host.start();
    cContext a(QStringLiteral("lock"));
    cContext b(QStringLiteral("lock"));
    const rt_handle_t h = fakeHandle(3);
    ASSERT_TRUE(rt_sync_lock(h, &a, 0));

    // Time-out: B keeps trying for at least its time-out, then gives up.
    std::atomic<int> timedOut{-1};
    // A plain variable is enough here: the thread writes it, and it is read only after the wait
    // for that thread has returned.
    qint64 waited = 0;
    std::unique_ptr<QThread> loser(QThread::create([&] {
        QElapsedTimer t;
        t.start();
        timedOut = rt_sync_lock(h, &b, 350);
        waited = t.elapsed();
    }));
    loser->start();
    ASSERT_TRUE(loser->wait(60000));
    EXPECT_EQ(timedOut, 0);
    // Only the lower bound is checked, as a busy machine may take longer. A lock that gave up
    // before its 350 ms would fail here.
    EXPECT_GE(waited, 350);

    // Release in time: B waits with a generous time-out and gets the handle
    // once A lets go.
    std::atomic<bool> started{false};
    std::atomic<int> won{-1};
    std::unique_ptr<QThread> winner(QThread::create([&] {
        started = true;
        won = rt_sync_lock(h, &b, 60000);
    }));
    winner->start();
    // Makes sure the thread is running before A lets go. The flag is set just before the call to
    // lock, so B may not have begun to wait yet, but the result is the same either way.
    ASSERT_TRUE(zantor::test::waitUntil([&] { return started.load(); }, 30000));
    // A still holds the handle and B's time-out is a minute, so there can be no result yet.
    EXPECT_EQ(won, -1);
    ASSERT_TRUE(rt_sync_unlock(h, &a));
    ASSERT_TRUE(winner->wait(60000));
    EXPECT_EQ(won, 1);
    EXPECT_FALSE(rt_sync_unlock(h, &a)) << "B holds it now";
    EXPECT_TRUE(rt_sync_unlock(h, &b));
}

TEST(HandleLocks, ReleasedDevicesDropTheirLocks)
{
    cPluginHost host;
    host.start();
    cContext a(QStringLiteral("lock"));
    cContext b(QStringLiteral("lock"));
    rt_io_device_t dev;
    // The record is cleared as a whole first, so the fields not set below have a defined value.
    std::memset(&dev, 0, sizeof(dev));
    rt_handle_t* const handles[] = {&dev.h_cli, &dev.h_ftp, &dev.h_log, &dev.h_nmea,
                                    &dev.h_audio, &dev.h_raw, &dev.h_at, &dev.h_auto_tests};
    // Eight handles and the device id must add up to the whole record. When a handle is added to
    // it, this stops the build until the list above and the loops over 8 entries are brought up to
    // date.
    static_assert(sizeof(handles) / sizeof(handles[0]) * sizeof(rt_handle_t) + sizeof(dev.device_id) == sizeof(dev),
                  "every handle of the record");
    for (size_t i = 0; i < 8; ++i) {
        *handles[i] = fakeHandle(int(10 + i));
        ASSERT_TRUE(rt_sync_lock(*handles[i], &a, 0)) << i;
    }
    // This handle is not part of the record and serves as the counter-check: releasing the unit
    // must not free it.
    const rt_handle_t unrelated = fakeHandle(6);
    ASSERT_TRUE(rt_sync_lock(unrelated, &a, 0));

    // The unit's devices are released; a new device at a reused address
    // must not start out locked by the old holder.
    plugman_release_device_locks(dev);
    // A locked all eight, so B can get them at once only if each one was dropped. From here on B
    // is the holder.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(rt_sync_lock(*handles[i], &b, 0)) << "handle " << i << " of the unit";
    EXPECT_FALSE(rt_sync_lock(unrelated, &b, 0));
    const rt_handle_t one[] = {dev.h_cli};
    // The same for a list of single handles: only h_cli is freed and A can take it, while h_log
    // stays with B and is refused to A.
    plugman_release_handle_locks(one, 1);
    EXPECT_TRUE(rt_sync_lock(dev.h_cli, &a, 0));
    EXPECT_FALSE(rt_sync_lock(dev.h_log, &a, 0));
}

TEST(HandleLocks, ManagerInstallsThePortReleaseHook)
{
    // As at program start: nothing but the manager installs the hook.
    port::setHandleReleaseHook(nullptr);
    cPluginHost host;
    // Starting the manager has to install the hook. If it did not, the notice below would go
    // nowhere and A would keep the lock.
    host.start();
    cContext a(QStringLiteral("lock"));
    cContext b(QStringLiteral("lock"));
    ASSERT_TRUE(rt_sync_lock(fakeHandle(30), &a, 0));
    port::notifyHandleReleased(fakeHandle(30));
    EXPECT_TRUE(rt_sync_lock(fakeHandle(30), &b, 0)) << "the released handle is free";
}

TEST(HandleLocks, PortReleaseHookDropsTheLockOfAReleasedHandle)
{
    // The hook is installed by hand before a manager exists. A notice that arrives in that state
    // must simply do nothing.
    plugman_install_handle_release_hook();
    port::notifyHandleReleased(fakeHandle(7)); // no manager: nothing to drop

    cPluginHost host;
    host.start();
    cContext a(QStringLiteral("lock"));
    cContext b(QStringLiteral("lock"));
    ASSERT_TRUE(rt_sync_lock(fakeHandle(7), &a, 0));
    ASSERT_TRUE(rt_sync_lock(fakeHandle(8), &a, 0));
    // The port side reports handle 7 only, so handle 8 must stay with A.
    port::notifyHandleReleased(fakeHandle(7));
    EXPECT_TRUE(rt_sync_lock(fakeHandle(7), &b, 0)) << "the released handle is free";
    EXPECT_FALSE(rt_sync_lock(fakeHandle(8), &b, 0)) << "other handles keep their holder";
    // The hook is global to the program, so it is taken out again and later tests don't inherit
    // it.
    port::setHandleReleaseHook(nullptr);
}
