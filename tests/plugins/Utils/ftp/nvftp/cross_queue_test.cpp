// The queue interface and the cross queue between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_cross_queue.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_thread.h"

namespace {

// Tests the cross queue through the general queue interface: order, capacity and timeouts, who
// owns a payload, argument checks, and a run between two threads. A message put in with a plain
// push hands its payload to the queue, push_copy leaves the caller's data alone, and whoever pops
// a message has to release it. The fixture destroys the queue before it counts the host's live
// blocks, so a payload lost on the way fails the test that lost it.
class NvCrossQueue : public ::testing::Test {
protected:
    void TearDown() override
    {
        nv_queue_destroy(&q);
        EXPECT_EQ(host.liveBlocks(), 0);
    }
    nvtest::FakeHost host;
    nv_queue_t q{};
};

TEST_F(NvCrossQueue, FifoWithCapacityNameAndTimeout)
{
    ASSERT_EQ(nv_cross_queue__create(3, &q, "file_writer"), NVR_OK);
    EXPECT_STREQ(nv_queue_name(&q), "file_writer");
    EXPECT_EQ(nv_queue_get_free(&q), 3u);
    nv_queue_msg_t msg{};
    for (uint32_t i = 1; i <= 3; ++i) {
        msg.type = i;
        ASSERT_EQ(nv_queue_push(&q, &msg, 100), NVR_OK);
    }
    // A full queue answers NVR_NO_ROOM even though a timeout is given, whereas a pop from an empty
    // one ends in NVR_TIMEOUT.
    EXPECT_EQ(nv_queue_push(&q, &msg, 100), NVR_NO_ROOM);
    EXPECT_EQ(nv_queue_get_size(&q), 3u);
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(nv_queue_pop(&q, &msg, 100), NVR_OK);
        EXPECT_EQ(msg.type, i);
    }
    EXPECT_EQ(nv_queue_pop(&q, &msg, 20), NVR_TIMEOUT);
}

TEST_F(NvCrossQueue, PushCopyOwnsItsPayloadAndClearFreesIt)
{
    ASSERT_EQ(nv_cross_queue__create(4, &q, "copies"), NVR_OK);
    char text[] = "payload";
    // sizeof counts the closing zero, so eight bytes are copied and the result can be compared as
    // a string.
    nv_queue_msg_t msg{7, sizeof text, text, 0};
    ASSERT_EQ(nv_queue_push_copy(&q, &msg, 100), NVR_OK);
    EXPECT_TRUE(host.contains("copy queue target:copies (OK)"));
    // Changing the source after the push proves that the queue holds its own copy.
    text[0] = 'X';
    nv_queue_msg_t out{};
    ASSERT_EQ(nv_queue_pop(&q, &out, 100), NVR_OK);
    EXPECT_EQ(out.type, 7u);
    EXPECT_STREQ(static_cast<char*>(out.p_data), "payload");
    nv_queue_msg__release(&out);

    nv_queue_msg_t built{};
    ASSERT_EQ(nv_queue_msg__make_text(&built, 1, "left behind"), NVR_OK);
    ASSERT_EQ(nv_queue_push(&q, &built, 100), NVR_OK);
    // The record is filled anew without a release, because the accepted push passed the first
    // payload to the queue.
    ASSERT_EQ(nv_queue_msg__make_u32(&built, 2, 0xDEADBEEF), NVR_OK);
    ASSERT_EQ(nv_queue_push(&q, &built, 100), NVR_OK);
    ASSERT_EQ(nv_queue_clear(&q), NVR_OK);
    EXPECT_EQ(nv_queue_get_size(&q), 0u);
}

TEST_F(NvCrossQueue, InterfaceChecksItsArguments)
{
    nv_queue_msg_t msg{};
    EXPECT_EQ(nv_queue_push(nullptr, &msg, 0), NVR_INVARG);
    EXPECT_EQ(nv_queue_pop(&q, nullptr, 0), NVR_INVARG);
    // The zeroed queue was never created, so valid arguments get NVR_NOT_SUP; a null argument is
    // reported first, as NVR_INVARG.
    EXPECT_EQ(nv_queue_push(&q, &msg, 0), NVR_NOT_SUP);
    EXPECT_EQ(nv_queue_destroy(&q), NVR_NOT_SUP);
    EXPECT_STREQ(nv_queue_name(nullptr), "?");
    EXPECT_EQ(nv_queue_get_size(nullptr), 0u);
}

// Shared by both threads. The queue and count are set before the threads start and then only read;
// the atomics carry news between them, and either side setting failed makes the other stop.
struct Pump {
    nv_queue_t* q;
    uint32_t count;
    std::atomic<bool> failed{false};
    std::atomic<uint32_t> received{0};
};

void sender__run(nv_thread_t*, void* p)
{
    auto* pump = static_cast<Pump*>(p);
    for (uint32_t n = 0; n < pump->count && !pump->failed; ++n) {
        nv_queue_msg_t msg{};
        if (nv_queue_msg__make_u32(&msg, n, n * 3) != NVR_OK) {
            pump->failed = true;
            return;
        }
        // A full queue refuses; try again once the receiver made room.
        nvr rc;
        // Also leaves on a failure of the receiver, since otherwise a full queue that nobody
        // empties would keep it here forever. In that case rc is still NVR_NO_ROOM and the branch
        // below releases the message, which the queue never took.
        while ((rc = nv_queue_push(pump->q, &msg, 30000)) == NVR_NO_ROOM && !pump->failed)
            nv_thread_yield();
        if (rc != NVR_OK) {
            nv_queue_msg__release(&msg);
            pump->failed = true;
        }
    }
}

void receiver__run(nv_thread_t*, void* p)
{
    auto* pump = static_cast<Pump*>(p);
    for (uint32_t n = 0; n < pump->count && !pump->failed; ++n) {
        nv_queue_msg_t msg{};
        if (nv_queue_pop(pump->q, &msg, 30000) != NVR_OK) {
            pump->failed = true;
            return;
        }
        uint32_t value = 0;
        memcpy(&value, msg.p_data, 4);
        // The type carries the sequence number and the payload three times it, so message 5 must
        // hold 15. A lost, repeated or swapped message breaks the match; it is still released and
        // counted.
        if (msg.type != n || value != n * 3)
            pump->failed = true;
        nv_queue_msg__release(&msg);
        ++pump->received;
    }
}

TEST_F(NvCrossQueue, TwoThreadsPassEveryMessageInOrder)
{
    ASSERT_EQ(nv_cross_queue__create(8, &q, "pump"), NVR_OK);
    Pump pump;
    pump.q = &q;
    pump.count = 20000;
    nv_thread_t rx{};
    nv_thread_t tx{};
    ASSERT_EQ(nv_thread_create("q_rx", receiver__run, &pump, &rx, NV_TH_STACK_NORMAL, 0), NVR_OK);
    ASSERT_EQ(nv_thread_create("q_tx", sender__run, &pump, &tx, NV_TH_STACK_NORMAL, 0), NVR_OK);
    // The checks below compare final counts, and pump lives on this stack, so both threads must
    // have ended before the test goes on.
    nv_thread_term(&tx, 1);
    nv_thread_term(&rx, 1);
    EXPECT_FALSE(pump.failed);
    EXPECT_EQ(pump.received, pump.count);
}

} // namespace
