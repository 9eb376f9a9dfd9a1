// The bip buffer: reservations, fixing and releasing items, carrying held
// bytes, and a producer and a consumer thread passing numbered items.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_bip_buffer.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_thread.h"
#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"

namespace {

// A test calls init() first and then uses put() and take(), or the raw calls where it needs the
// pointers. TearDown frees the buffer and then checks that no block is left allocated, so each
// test is a leak test as well.
class NvBipBuffer : public ::testing::Test {
protected:
    void init(uint32_t qty, uint32_t min, uint32_t max, bool align)
    {
        // The fixed arguments turn on statistics and the crossing check and leave item tracing
        // off, as the log line in the first test shows. A failed ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(nv_bip_buffer__init(&bb, qty, min, max, align, 1, 1, 0, nullptr), NVR_OK);
    }
    void TearDown() override
    {
        nv_bip_buffer__deinit(&bb);
        EXPECT_EQ(host.liveBlocks(), 0);
    }
    // Reserves, writes an item of `size` bytes of `fill` and fixes it.
    nvr put(uint32_t size, uint8_t fill, uint32_t wait = 0)
    {
        uint8_t* region = nullptr;
        uint32_t sz = 0;
        // The wait is passed by address, so a caller that reserves repeatedly should set it again
        // each time; here it is put()'s own copy.
        nvr rc = nv_bip_buffer__reserve(&bb, nullptr, 0, size, &region, &sz, &wait);
        // A failed reservation leaves nothing to fix, and its code goes back to the test, which
        // often expects it.
        if (rc != NVR_OK)
            return rc;
        EXPECT_GE(sz, size);
        memset(region, fill, size);
        return nv_bip_buffer__fix(&bb, region, size, nullptr, nullptr);
    }
    // Peeks the oldest item, checks its bytes and releases it.
    void take(uint32_t size, uint8_t fill)
    {
        uint8_t* item = nullptr;
        uint32_t sz = 0;
        // No wait, because the item must already be there.
        ASSERT_EQ(nv_bip_buffer__peek(&bb, &item, &sz, 0), NVR_OK);
        ASSERT_EQ(sz, size);
        for (uint32_t i = 0; i < sz; ++i)
            ASSERT_EQ(item[i], fill);
        ASSERT_EQ(nv_bip_buffer__unfix(&bb), NVR_OK);
    }

    nvtest::FakeHost host;
    // Zeroed, so that TearDown does not pass garbage to deinit if a test ends before init().
    nv_bip_buffer_t bb{};
};

TEST_F(NvBipBuffer, InitLogsItsGeometry)
{
    init(4, 16, 100, true);
    // Four items of 100 bytes are 400, and the aligned buffer has 4 bytes more. The unaligned
    // buffers in the tests below have no such extra: 2 items of 32 bytes give 64.
    EXPECT_EQ(bb.sz_buf, 404u);
    EXPECT_TRUE(host.contains("nv_bip_buffer__init. Qty_items(max): 4(26). Sz item_min/item_max/buf: 16/100/404. "
                              "Need align/stat: 1/1. Need check_crossing/trace_items: 1/0."));
}

TEST_F(NvBipBuffer, NeedAboveTheItemMaximumFailsAtOnce)
{
    init(2, 4, 32, false);
    uint8_t* region = nullptr;
    uint32_t sz = 0;
    const uint32_t kWaitMs = 60000;
    uint32_t wait = kWaitMs;
    const uint32_t start = nv_tick_ms();
    // 33 bytes would fit in the empty 64-byte buffer, so it is the item limit of 32 that refuses
    // them.
    EXPECT_EQ(nv_bip_buffer__reserve(&bb, nullptr, 0, 33, &region, &sz, &wait), NVR_INVARG);
    // A reserve that waited for room would end no sooner than its wait,
    // however slow the machine.
    EXPECT_LT(nv_tick_ms() - start, kWaitMs);
    EXPECT_TRUE(host.contains("Bip_buffer. Reserve.   need_to_much. Reserved and buf diff: 0. Sz buf/reserved/item: "
                              "64/0/32. Cnt_retry: 0. Fixed qty(orig)/sz(orig): 0(0)/0(0). Sz need orig/curr: 33/33."));
}

TEST_F(NvBipBuffer, EmptyBufferPeekTimesOutAndFullBufferReserveTimesOut)
{
    init(2, 8, 32, false);
    uint8_t* item = nullptr;
    uint32_t sz = 0;
    EXPECT_EQ(nv_bip_buffer__peek(&bb, &item, &sz, 10), NVR_TIMEOUT);
    ASSERT_EQ(put(32, 1), NVR_OK);
    // Two items of 32 bytes fill the 64-byte buffer exactly.
    ASSERT_EQ(put(32, 2), NVR_OK);
    // Space is still signalled from the last reservation, but nothing fits
    // and there is no time to wait: no room.
    EXPECT_EQ(put(8, 3, 0), NVR_NO_ROOM);
    EXPECT_TRUE(host.contains("Bip_buffer. Reserve.    not_founded."));
    EXPECT_FALSE(host.contains("Bip_buffer. Reserve.  sem_has_space."));
    // That signal is used up: now the wait for space runs out.
    EXPECT_EQ(put(8, 3, 20), NVR_TIMEOUT);
    EXPECT_TRUE(host.contains("Bip_buffer. Reserve.  sem_has_space."));
    take(32, 1);
    ASSERT_EQ(put(8, 3), NVR_OK); // wraps to the start
    // Item 2 comes out before item 3 although item 3 now lies at a lower address: the order is
    // that of fixing, not of position.
    take(32, 2);
    take(8, 3);
    // Releasing from an empty buffer is reported and does not make the count wrap below zero.
    EXPECT_EQ(nv_bip_buffer__unfix(&bb), NVR_NO_DATA);
}

TEST_F(NvBipBuffer, PeekReturnsTheSameItemUntilUnfixed)
{
    init(4, 4, 16, true);
    ASSERT_EQ(put(5, 0xA1), NVR_OK);
    ASSERT_EQ(put(7, 0xB2), NVR_OK);
    uint8_t* first = nullptr;
    uint8_t* again = nullptr;
    uint32_t sz = 0;
    ASSERT_EQ(nv_bip_buffer__peek(&bb, &first, &sz, 0), NVR_OK);
    ASSERT_EQ(nv_bip_buffer__peek(&bb, &again, &sz, 0), NVR_OK);
    EXPECT_EQ(first, again);
    EXPECT_EQ(sz, 5u);
    ASSERT_EQ(nv_bip_buffer__unfix(&bb), NVR_OK);
    uint8_t* second = nullptr;
    ASSERT_EQ(nv_bip_buffer__peek(&bb, &second, &sz, 0), NVR_OK);
    EXPECT_EQ(sz, 7u);
    // The first item has 5 bytes, so without alignment the second would start at offset 5, which
    // is not a multiple of 4.
    EXPECT_EQ((uintptr_t)(second - bb.p_buf) % 4, 0u); // aligned
    EXPECT_EQ(second[6], 0xB2);
}

TEST_F(NvBipBuffer, UnalignedItemMovesToTheRegionStart)
{
    init(4, 4, 16, true);
    uint8_t* region = nullptr;
    uint32_t sz = 0;
    uint32_t wait = 0;
    ASSERT_EQ(nv_bip_buffer__reserve(&bb, nullptr, 0, 16, &region, &sz, &wait), NVR_OK);
    ASSERT_EQ((uintptr_t)(region - bb.p_buf) % 4, 0u);
    // Five bytes skipped, then a 3-byte item.
    memcpy(region + 5, "xyz", 3);
    uint8_t* rest = nullptr;
    uint32_t sz_rest = 0;
    // Offset 5 is not a multiple of 4, so fix moves the item to the start of the region. The
    // caller's old pointer no longer marks the item; three bytes rounded up to four give the rest
    // at region + 4.
    ASSERT_EQ(nv_bip_buffer__fix(&bb, region + 5, 3, &rest, &sz_rest), NVR_OK);
    EXPECT_EQ(rest, region + 4); // the next aligned place after the moved item
    uint8_t* item = nullptr;
    ASSERT_EQ(nv_bip_buffer__peek(&bb, &item, &sz, 0), NVR_OK);
    EXPECT_EQ(item, region);
    ASSERT_EQ(sz, 3u);
    EXPECT_EQ(memcmp(item, "xyz", 3), 0);
}

TEST_F(NvBipBuffer, HeldBytesAreCarriedIntoANewRegion)
{
    // The buffer has 60 bytes. Two items take 0 to 39, the third region starts at 40, and the held
    // bytes fill 45 to 59, right up to the end.
    init(3, 4, 20, false);
    ASSERT_EQ(put(20, 1), NVR_OK);
    ASSERT_EQ(put(20, 2), NVR_OK);
    // Part of the third item arrives; the rest of the area holds 20 bytes.
    uint8_t* region = nullptr;
    uint32_t sz = 0;
    uint32_t wait = 0;
    ASSERT_EQ(nv_bip_buffer__reserve(&bb, nullptr, 0, 10, &region, &sz, &wait), NVR_OK);
    // The held bytes start 5 bytes in (bytes before them were skipped).
    uint8_t* held = region + 5;
    for (uint8_t i = 0; i < 15; ++i)
        held[i] = static_cast<uint8_t>(100 + i);
    take(20, 1);
    take(20, 2);
    // The item is 20 bytes: more than follows the held ones. With the buffer
    // empty they move to the start.
    wait = 0;
    // The size of 20 includes the 15 held bytes. In place they would need 45 to 64, past the end
    // at 60, so they are copied to the new region and the caller adds only the last 5.
    ASSERT_EQ(nv_bip_buffer__reserve(&bb, held, 15, 20, &region, &sz, &wait), NVR_OK);
    EXPECT_EQ(region, bb.p_buf);
    for (uint8_t i = 0; i < 15; ++i)
        ASSERT_EQ(region[i], 100 + i);
    memset(region + 15, 0xEE, 5);
    uint8_t* rest = nullptr;
    uint32_t sz_rest = 0;
    ASSERT_EQ(nv_bip_buffer__fix(&bb, region, 20, &rest, &sz_rest), NVR_OK);
    EXPECT_EQ(rest, region + 20);
    // 60 bytes less the 20 just fixed.
    EXPECT_EQ(sz_rest, 40u);
    uint8_t* item = nullptr;
    ASSERT_EQ(nv_bip_buffer__peek(&bb, &item, &sz, 0), NVR_OK);
    EXPECT_EQ(item[14], 114);
    EXPECT_EQ(item[19], 0xEE);
}

TEST_F(NvBipBuffer, FixOutsideTheReservationIsRefused)
{
    init(2, 4, 16, false);
    uint8_t* region = nullptr;
    uint32_t sz = 0;
    uint32_t wait = 0;
    ASSERT_EQ(nv_bip_buffer__reserve(&bb, nullptr, 0, 16, &region, &sz, &wait), NVR_OK);
    // Starts 2 bytes before the end of the reservation and is 4 long, so it runs 2 bytes over. It
    // uses the returned sz, as a region may be larger than was asked for.
    EXPECT_EQ(nv_bip_buffer__fix(&bb, region + sz - 2, 4, nullptr, nullptr), NVR_INVARG);
    EXPECT_EQ(bb.qty_fixed, 0u);
}

TEST_F(NvBipBuffer, StopWakesTheConsumerWithoutAnItem)
{
    init(2, 4, 16, false);
    ASSERT_EQ(nv_bip_buffer__stop(&bb), NVR_OK);
    uint8_t* item = nullptr;
    uint32_t sz = 0;
    // The stop comes first, so this must return without using up its 60 seconds, and with a null
    // item.
    EXPECT_EQ(nv_bip_buffer__peek(&bb, &item, &sz, 60000), NVR_NO_DATA);
    EXPECT_EQ(item, nullptr);
    // The buffer can be used again after a start, without a new init.
    ASSERT_EQ(nv_bip_buffer__start(&bb), NVR_OK);
    ASSERT_EQ(put(4, 9), NVR_OK);
    take(4, 9);
}

TEST_F(NvBipBuffer, StatisticsPrintFiveLines)
{
    init(2, 4, 16, true);
    ASSERT_EQ(put(6, 1), NVR_OK);
    take(6, 1);
    // Drops the lines logged so far, so that the five counted below are those of the print.
    host.clear();
    ASSERT_EQ(nv_bip_buffer__stat__print(&bb, NV_LOG_DEBUG, " End."), NVR_OK);
    auto lines = host.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].text.find("Sz_fixed: 0.   Sz_gap cnt/min/avg/max/sum: 1/0/0/0/0. End."), std::string::npos);
    // A single item of 6 bytes was fixed, so the count is 1 and minimum, average, maximum and sum
    // are all 6.
    EXPECT_NE(lines[3].text.find("Sz_fix cnt/min/avg/max/sum: 1/6/6/6/6. End."), std::string::npos);
}

// One producer writes items of varying size carrying their number; one
// consumer checks that they arrive complete and in order.
struct Traffic {
    nv_bip_buffer_t* bb;
    uint32_t count;
    std::atomic<uint32_t> produced{0};
    std::atomic<uint32_t> consumed{0};
    // Set by either thread and checked by both loops, so that a fault on one side also ends the
    // other.
    std::atomic<bool> failed{false};
};

// Both threads compute the size from the number, so it need not be sent. The remainder is 0 to 56,
// which gives 4 to 60 bytes: room for the number at least, and at most the maximum given to
// init(). Item 1 has 11 bytes, item 8 has 60 and item 9 has 10.
uint32_t item__size(uint32_t n)
{
    return 4 + (n * 7) % 57;
}

void producer__run(nv_thread_t*, void* p)
{
    auto* t = static_cast<Traffic*>(p);
    for (uint32_t n = 0; n < t->count && !t->failed; ++n) {
        const uint32_t size = item__size(n);
        uint8_t* region = nullptr;
        uint32_t sz = 0;
        // Set anew for each item, because reserve takes it by address. If the consumer stops, the
        // wait runs out and the test fails instead of hanging.
        uint32_t wait = 30000;
        if (nv_bip_buffer__reserve(t->bb, nullptr, 0, size, &region, &sz, &wait) != NVR_OK) {
            t->failed = true;
            break;
        }
        memcpy(region, &n, 4);
        for (uint32_t i = 4; i < size; ++i)
            region[i] = static_cast<uint8_t>(n + i);
        if (nv_bip_buffer__fix(t->bb, region, size, nullptr, nullptr) != NVR_OK)
            t->failed = true;
        ++t->produced;
    }
}

void consumer__run(nv_thread_t*, void* p)
{
    auto* t = static_cast<Traffic*>(p);
    for (uint32_t n = 0; n < t->count && !t->failed; ++n) {
        uint8_t* item = nullptr;
        uint32_t sz = 0;
        if (nv_bip_buffer__peek(t->bb, &item, &sz, 30000) != NVR_OK) {
            t->failed = true;
            break;
        }
        uint32_t number = 0;
        memcpy(&number, item, 4);
        // A lost, repeated or reordered item shows up as a wrong number. The bytes are compared
        // only if number and size are right.
        bool ok = number == n && sz == item__size(n);
        for (uint32_t i = 4; ok && i < sz; ++i)
            ok = item[i] == static_cast<uint8_t>(n + i);
        if (!ok)
            t->failed = true;
        // Released only after the check, since the producer may overwrite the space from then on.
        nv_bip_buffer__unfix(t->bb);
        ++t->consumed;
    }
}

TEST_F(NvBipBuffer, ProducerAndConsumerThreadsPassEveryItemInOrder)
{
    // Room for only a few items, so 5000 of them must go round the end of the buffer many times
    // and make the threads wait for each other.
    init(4, 4, 60, true);
    Traffic t;
    t.bb = &bb;
    t.count = 5000;
    nv_thread_t consumer{};
    nv_thread_t producer{};
    ASSERT_EQ(nv_thread_create("bip_rx", consumer__run, &t, &consumer, NV_TH_STACK_NORMAL, 0), NVR_OK);
    ASSERT_EQ(nv_thread_create("bip_tx", producer__run, &t, &producer, NV_TH_STACK_NORMAL, 0), NVR_OK);
    // Both threads use t and bb, so they must have ended before the results are read and before t
    // goes out of scope.
    nv_thread_term(&producer, 1);
    nv_thread_term(&consumer, 1);
    EXPECT_FALSE(t.failed);
    EXPECT_EQ(t.produced, t.count);
    EXPECT_EQ(t.consumed, t.count);
    EXPECT_EQ(bb.qty_fixed, 0u);
}

} // namespace
