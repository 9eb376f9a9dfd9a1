// Semaphores with a maximum count, stoppable threads and time-outs on the
// wrapping millisecond tick.
#include <gtest/gtest.h>

#include <atomic>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_semaphore.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_thread.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"

namespace {

// Generous limits: these bound a hang, they do not measure speed.
constexpr uint32_t kLongWaitMs = 20000;

// Takes three semaphores through their full, empty and over-full states. A post that would pass
// the maximum is refused whole, and the zero-length waits after it act as probes of the count,
// since they never block.
TEST(NvSemaphore, PostBeyondTheMaximumFailsAndKeepsTheCount)
{
    nv_semaphore_t sem{};
    ASSERT_EQ(nv_semaphore_create(1, &sem), NVR_OK);
    // The semaphore starts with count 1 and maximum 1, so this post has no room. The first wait
    // below takes the one unit and the second times out, which shows that the failed post added
    // nothing.
    EXPECT_EQ(nv_semaphore_post(&sem, 1), NVR_ERROR);
    EXPECT_EQ(NV_SEMAPHORE_WAIT(&sem, 0), NVR_OK);
    EXPECT_EQ(NV_SEMAPHORE_WAIT(&sem, 0), NVR_TIMEOUT);
    EXPECT_EQ(nv_semaphore_post(&sem, 1), NVR_OK);
    // A post of zero is an error of its own, not a harmless no-op.
    EXPECT_EQ(nv_semaphore_post(&sem, 0), NVR_ERROR);
    nv_semaphore_destroy(&sem);
    EXPECT_EQ(sem.h, nullptr);

    // Created empty, the maximum is 1.
    ASSERT_EQ(nv_semaphore_create(0, &sem), NVR_OK);
    EXPECT_EQ(NV_SEMAPHORE_WAIT(&sem, 0), NVR_TIMEOUT);
    EXPECT_EQ(nv_semaphore_post(&sem, 1), NVR_OK);
    EXPECT_EQ(nv_semaphore_post(&sem, 1), NVR_ERROR);
    nv_semaphore_destroy(&sem);

    // The loop empties the semaphore first. From count 0 a post of 4 exceeds the maximum of 3 and
    // fails without adding a part of it; otherwise the post of 3 that follows could not fit.
    ASSERT_EQ(nv_semaphore_create(3, &sem), NVR_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NV_SEMAPHORE_WAIT(&sem, 0), NVR_OK);
    EXPECT_EQ(nv_semaphore_post(&sem, 4), NVR_ERROR);
    EXPECT_EQ(nv_semaphore_post(&sem, 3), NVR_OK);
    nv_semaphore_destroy(&sem);

    // Destroying the semaphore cleared its handle, so a wait on it reports a bad argument, as a
    // null pointer does, and not a time-out.
    EXPECT_EQ(NV_SEMAPHORE_WAIT(&sem, 0), NVR_INVARG);
    EXPECT_EQ(NV_SEMAPHORE_WAIT(nullptr, 0), NVR_INVARG);
    EXPECT_EQ(nv_semaphore_post(nullptr, 1), NVR_INVARG);
}

TEST(NvSemaphore, TimeoutWaitsAtLeastItsLengthAndNamesTheLastWaiter)
{
    nvtest::FakeHost host;
    nv_semaphore_t sem{};
    ASSERT_EQ(nv_semaphore_create(1, &sem), NVR_OK);
    // Turned on before the first wait, because the message expected below names that wait's
    // function and number.
    nv_semaphore_stat_info_enable(&sem, 1);
    ASSERT_EQ(nv_semaphore_wait(&sem, 0, "holder_fn", 42), NVR_OK);
    const uint32_t start = nv_tick_ms();
    // The first wait took the only unit and nobody posts, so this one must run out. Its own name
    // stays out of the message: the text still reads holder_fn(42), not other_fn(7).
    EXPECT_EQ(nv_semaphore_wait(&sem, 50, "other_fn", 7), NVR_TIMEOUT);
    EXPECT_GE(nv_tick_ms() - start, 50u);
    ASSERT_EQ(host.lines().size(), 1u);
    EXPECT_EQ(host.lines()[0].text, "SEM: Can`t lock. Nvr: TIMEOUT. Locked by fn: holder_fn(42).");
    EXPECT_EQ(host.lines()[0].level, 3);
    nv_semaphore_destroy(&sem);
}

TEST(NvSemaphore, WaiterWakesOnAPostFromAnotherThread)
{
    nv_semaphore_t sem{};
    // Starts empty, so the waiter can only get through by the post. Whether the post or the wait
    // comes first doesn't matter, since the count keeps an early post.
    ASSERT_EQ(nv_semaphore_create(0, &sem), NVR_OK);
    struct Ctx {
        nv_semaphore_t* sem;
        std::atomic<int> rc{-1};
    } ctx{&sem};
    nv_thread_t th{};
    ASSERT_EQ(nv_thread_create(
                  "waiter",
                  [](nv_thread_t*, void* p) {
                      auto* c = static_cast<Ctx*>(p);
                      c->rc = (int)NV_SEMAPHORE_WAIT(c->sem, NV_WAIT_INFINITE);
                  },
                  &ctx, &th, NV_TH_STACK_NORMAL, NV_TH_PRIORITY_DEFAULT),
              NVR_OK);
    EXPECT_EQ(nv_semaphore_post(&sem, 1), NVR_OK);
    // Waiting for the thread makes ctx.rc final and keeps ctx and sem, both on this stack, alive
    // until the waiter is done. The post has to come earlier, as the wait has no time limit.
    EXPECT_EQ(nv_thread_term(&th, 1), NVR_OK);
    EXPECT_EQ(ctx.rc, (int)NVR_OK);
    nv_semaphore_destroy(&sem);
}

// Shared by the test and its worker thread. The first two fields are atomic because both sides use
// them while the thread runs; self is set before the thread is created and not changed afterwards.
struct Worker {
    std::atomic<int> loops{0};
    std::atomic<bool> saw_record{false};
    nv_thread_t* self = nullptr;
};

void worker__run(nv_thread_t* p_th, void* p_user)
{
    auto* w = static_cast<Worker*>(p_user);
    // The record is complete before the function starts.
    w->saw_record = p_th == w->self && p_th->h_stop != nullptr && p_th->id == nv_thread_id();
    while (nv_thread_is_running(p_th)) {
        ++w->loops;
        // A stop request ends this sleep early, and the loop condition then ends the function.
        nv_thread_sleep(p_th, kLongWaitMs);
    }
}

TEST(NvThread, StopsThroughItsEventWellWithinItsSleep)
{
    Worker w;
    nv_thread_t th{};
    w.self = &th;
    ASSERT_EQ(nv_thread_create("worker", worker__run, &w, &th, NV_TH_STACK_NORMAL, NV_TH_PRIORITY_LOW), NVR_OK);
    EXPECT_TRUE(nv_thread_is_running(&th));
    // Makes sure the worker is inside its loop before the stop. A stop that came sooner could
    // leave loops at 0 and break the count of 1 checked below.
    while (w.loops == 0)
        nv_sleep(1);
    const uint32_t start = nv_tick_ms();
    EXPECT_EQ(nv_thread_term(&th, 1), NVR_OK);
    // The worker sleeps 20 s per loop; the stop event cuts that short.
    EXPECT_LT(nv_tick_ms() - start, kLongWaitMs / 2);
    EXPECT_TRUE(w.saw_record);
    EXPECT_EQ(w.loops, 1);
    EXPECT_EQ(th.h_thread, nullptr);
    EXPECT_FALSE(nv_thread_is_running(&th));
    EXPECT_EQ(nv_thread_term(&th, 1), NVR_OK); // no thread: nothing to do
}

TEST(NvThread, TermWithoutWaitOnlySignals)
{
    Worker w;
    nv_thread_t th{};
    w.self = &th;
    ASSERT_EQ(nv_thread_create("worker", worker__run, &w, &th, NV_TH_STACK_NORMAL, NV_TH_PRIORITY_HIGHEST), NVR_OK);
    // With 0 the call only signals and keeps the thread handle. The later call with 1 has to
    // follow before the test returns, because the worker still uses w and th.
    EXPECT_EQ(nv_thread_term(&th, 0), NVR_OK);
    EXPECT_FALSE(nv_thread_is_running(&th));
    EXPECT_NE(th.h_thread, nullptr);
    EXPECT_EQ(nv_thread_term(&th, 1), NVR_OK);
    EXPECT_EQ(th.h_thread, nullptr);
}

TEST(NvThread, SleepWithoutThreadSleeps)
{
    const uint32_t start = nv_tick_ms();
    // With no thread there is no stop event to wait for, so the full time must pass.
    nv_thread_sleep(nullptr, 20);
    EXPECT_GE(nv_tick_ms() - start, 20u);
}

class NvTimeout : public ::testing::Test {
protected:
    // The tick offset is shared by the whole process; left in place it would shift the tick for
    // later tests.
    void TearDown() override { nv_tick__offset_set(0); }
};

TEST_F(NvTimeout, RunsAcrossTheTickWrap)
{
    // Put the tick 30 ms before the 32-bit wrap.
    const uint32_t now = nv_tick_ms();
    // The sum wraps as unsigned arithmetic does, and the tick now reads about 0xFFFFFFE1.
    nv_tick__offset_set(0xFFFFFFFFu - 30u - now);
    nv_timeout_t long_tm{};
    nv_timeout_t short_tm{};
    ASSERT_EQ(nv_timeout_start(&long_tm, 600000), NVR_OK);
    ASSERT_EQ(nv_timeout_start(&short_tm, 60), NVR_OK);
    // Guards the set-up: timers started after the wrap would pass the checks below without testing
    // it.
    ASSERT_GT(long_tm.tm_start, 0xFFFFFF00u);
    while (nv_tick_ms() > 0x80000000u)
        nv_sleep(5);
    // Wrapped: elapsed and remaining time go on smoothly.
    const uint32_t elapsed = nv_timeout_elapsed(&long_tm);
    // A start at 0xFFFFFFE1 read at tick 5 gives 5 - 0xFFFFFFE1 = 36 in 32 bits, not a huge
    // number, and leaves 599964 of the 600000 ms.
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 600000u);
    const uint32_t left = nv_timeout_left(&long_tm);
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 600000u - 30u);
    // The short one expires after its length, not at the wrap or never.
    while (nv_timeout_left(&short_tm) > 0)
        nv_sleep(5);
    EXPECT_GE(nv_timeout_elapsed(&short_tm), 60u);
    EXPECT_LT(nv_timeout_elapsed(&short_tm), 600000u);
    EXPECT_EQ(nv_timeout_start(nullptr, 1), NVR_INVARG);
}

TEST_F(NvTimeout, InfiniteLengthNeverExpiresSoon)
{
    nv_timeout_t tm{};
    ASSERT_EQ(nv_timeout_start(&tm, NV_WAIT_INFINITE), NVR_OK);
    // The bound leaves room for the few milliseconds between start and read. A length of 0, below,
    // is the other end: nothing is left from the outset.
    EXPECT_GT(nv_timeout_left(&tm), 0xFFFF0000u);
    ASSERT_EQ(nv_timeout_start(&tm, 0), NVR_OK);
    EXPECT_EQ(nv_timeout_left(&tm), 0u);
}

} // namespace
