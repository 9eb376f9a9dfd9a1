// Byte and word rings: capacity, wrapping, the optional out counts, peeks.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_buffer.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

namespace {

// Drives a ring of ten bytes through pushes, pops, peeks and resizes at both ends, checking return
// codes, fill level and byte order along the way. The fixture binds the process heap before it
// creates the ring and destroys the ring before it unbinds, so each fixture test starts with an
// empty ring. The word ring test at the end has no fixture and keeps the same order by itself.
// Passing nullptr for an out count asks for the full amount or a refusal; passing a variable
// accepts less and reports how much.
class NvBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        nv_memory__bind_process_heap();
        ASSERT_EQ(nv_buffer_create(10, &ring), NVR_OK);
    }
    void TearDown() override
    {
        nv_buffer_destroy(&ring);
        nv_memory__unbind();
    }
    nv_buffer_t ring{};
};

TEST_F(NvBuffer, TakesItsSizeAndRefusesOneMore)
{
    std::vector<uint8_t> data(10);
    std::iota(data.begin(), data.end(), 1);
    EXPECT_EQ(nv_buffer_push(&ring, data.data(), 10, nullptr), NVR_OK);
    EXPECT_EQ(nv_buffer_get_free(&ring), 0u);
    EXPECT_EQ(nv_buffer_get_size(&ring), 10u);
    EXPECT_EQ(nv_buffer_push_one(&ring, 11), NVR_NO_ROOM);
    EXPECT_EQ(nv_buffer_push(&ring, data.data(), 1, nullptr), NVR_NO_ROOM);
    uint8_t out[10] = {};
    EXPECT_EQ(nv_buffer_pop(&ring, out, 10, nullptr), NVR_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), data);
    // An empty ring answers a pop with the same code a full one gives to a push, so NVR_NO_ROOM
    // also means too little data.
    EXPECT_EQ(nv_buffer_pop_one(&ring, out), NVR_NO_ROOM);
}

TEST_F(NvBuffer, OutCountsTakeWhatThereIs)
{
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 99 is a count the ring cannot reach, so a call that leaves n untouched shows up.
    uint32_t n = 99;
    EXPECT_EQ(nv_buffer_push(&ring, data, 12, &n), NVR_OK);
    EXPECT_EQ(n, 10u);
    uint8_t out[12] = {};
    // Twelve are asked for and ten are held: without a count the pop refuses, and the size check
    // after it proves that nothing was taken.
    EXPECT_EQ(nv_buffer_pop(&ring, out, 12, nullptr), NVR_NO_ROOM);
    EXPECT_EQ(nv_buffer_get_size(&ring), 10u);
    EXPECT_EQ(nv_buffer_pop(&ring, out, 12, &n), NVR_OK);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(out[9], 10);
}

TEST_F(NvBuffer, WrapsKeepingOrderFromBothEnds)
{
    uint8_t out[10] = {};
    // Move head and tail near the end of the storage, then wrap.
    for (int round = 0; round < 7; ++round) {
        const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(nv_buffer_push(&ring, seven, 7, nullptr), NVR_OK);
        ASSERT_EQ(nv_buffer_pop(&ring, out, 7, nullptr), NVR_OK);
        ASSERT_EQ(out[6], 7);
    }
    // By now 49 bytes have passed through a ring of ten, so the positions have wrapped several
    // times.
    const uint8_t data[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    ASSERT_EQ(nv_buffer_push(&ring, data, 8, nullptr), NVR_OK);
    const uint8_t front[2] = {8, 9};
    // The block goes in front as a whole and keeps its own order, giving 8, 9, 10 to 17: ten
    // bytes, so one more must be refused.
    ASSERT_EQ(nv_buffer_push_front(&ring, front, 2), NVR_OK);
    EXPECT_EQ(nv_buffer_push_front_one(&ring, 1), NVR_NO_ROOM);
    uint8_t back[3] = {};
    // The last three bytes come out in ring order, 15, 16, 17, not newest first.
    ASSERT_EQ(nv_buffer_pop_back(&ring, back, 3, nullptr), NVR_OK);
    EXPECT_EQ(back[0], 15);
    EXPECT_EQ(back[2], 17);
    ASSERT_EQ(nv_buffer_pop(&ring, out, 7, nullptr), NVR_OK);
    const uint8_t expected[7] = {8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(0, memcmp(out, expected, 7));
}

TEST_F(NvBuffer, PeeksDoNotRemoveAndStalePeekIsInvalid)
{
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(nv_buffer_push(&ring, data, 6, nullptr), NVR_OK);
    uint8_t out[4] = {};
    ASSERT_EQ(nv_buffer_peek(&ring, out, 2, nullptr), NVR_OK);
    EXPECT_EQ(out[1], 2);
    // Counts what lies behind the peek position, here 6 - 2 = 4, while the ring still holds six.
    EXPECT_EQ(nv_buffer_get_peek_size(&ring), 4u);
    ASSERT_EQ(nv_buffer_peek_next(&ring, out, 3, nullptr), NVR_OK);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    uint32_t n = 0;
    // Bytes 1 to 5 have been peeked, so only the 6 is left; with a count the call succeeds and
    // reports 1.
    ASSERT_EQ(nv_buffer_peek_next(&ring, out, 4, &n), NVR_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(nv_buffer_get_size(&ring), 6u);
    // Unlike nv_buffer_pop_back, this delivers the newest byte first: 6, then 5.
    ASSERT_EQ(nv_buffer_peek_back(&ring, out, 2, nullptr), NVR_OK);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 5);

    int found = 0;
    ASSERT_EQ(nv_buffer_has(&ring, 4, &found), NVR_OK);
    EXPECT_TRUE(found);
    ASSERT_EQ(nv_buffer_has(&ring, 9, &found), NVR_OK);
    EXPECT_FALSE(found);

    // Peek to the middle, then drop past it: the peek position is gone.
    ASSERT_EQ(nv_buffer_peek(&ring, out, 2, nullptr), NVR_OK);
    // The peek position stands behind byte 2 and the skip removes 1 to 4, so there is no valid
    // place to go on from.
    ASSERT_EQ(nv_buffer_skip(&ring, 4, nullptr), NVR_OK);
    EXPECT_EQ(nv_buffer_peek_next(&ring, out, 1, nullptr), NVR_INV_STATE);
    ASSERT_EQ(nv_buffer_skip_back(&ring, 1, nullptr), NVR_OK);
    EXPECT_EQ(nv_buffer_get_size(&ring), 1u);
    ASSERT_EQ(nv_buffer_clear(&ring), NVR_OK);
    EXPECT_EQ(nv_buffer_get_size(&ring), 0u);
}

TEST_F(NvBuffer, ResizeKeepsContentAndUserStorageCannotResize)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    ASSERT_EQ(nv_buffer_push(&ring, data, 6, nullptr), NVR_OK);
    ASSERT_EQ(nv_buffer_pop(&ring, out, 5, nullptr), NVR_OK);
    ASSERT_EQ(nv_buffer_push(&ring, data, 8, nullptr), NVR_OK); // wraps
    // The ring holds nine bytes, the left-over 6 and then 1 to 8. Eight places would lose one, so
    // the resize is refused; with twenty, 20 - 9 = 11 stay free.
    EXPECT_EQ(nv_buffer_resize(&ring, 8), NVR_NO_ROOM);
    ASSERT_EQ(nv_buffer_resize(&ring, 20), NVR_OK);
    EXPECT_EQ(nv_buffer_get_free(&ring), 11u);
    ASSERT_EQ(nv_buffer_pop(&ring, out, 1, nullptr), NVR_OK);
    EXPECT_EQ(out[0], 6);
    ASSERT_EQ(nv_buffer_pop(&ring, out, 8, nullptr), NVR_OK);
    EXPECT_EQ(0, memcmp(out, data, 8));

    uint8_t storage[4];
    nv_buffer_t user{};
    // Attached storage holds one byte less than its size, as the three free of four show below, so
    // a single byte could hold nothing.
    EXPECT_EQ(nv_buffer_attach(storage, 1, &user), NVR_INVARG);
    ASSERT_EQ(nv_buffer_attach(storage, 4, &user), NVR_OK);
    EXPECT_EQ(nv_buffer_get_free(&user), 3u);
    EXPECT_EQ(nv_buffer_resize(&user, 10), NVR_INVCONF);
    nv_buffer_destroy(&user);
}

TEST(NvBuffer32, WordRingWrapsLikeTheByteRing)
{
    nv_memory__bind_process_heap();
    nv_buffer32_t ring{};
    ASSERT_EQ(nv_buffer32_create(3, &ring), NVR_OK);
    uint32_t out = 0;
    for (uint32_t v = 0; v < 10; ++v) {
        // Ten words pass through a ring of three, which forces wrapping; the high bits are set so
        // that a word cut short would show.
        ASSERT_EQ(nv_buffer32_push_one(&ring, 0xA0000000u + v), NVR_OK);
        ASSERT_EQ(nv_buffer32_pop_one(&ring, &out), NVR_OK);
        EXPECT_EQ(out, 0xA0000000u + v);
    }
    // The word with all bits set must pass as ordinary data, not as a mark for empty.
    const uint32_t words[3] = {1, 0xFFFFFFFFu, 3};
    ASSERT_EQ(nv_buffer32_push(&ring, words, 3, nullptr), NVR_OK);
    EXPECT_EQ(nv_buffer32_push_one(&ring, 4), NVR_NO_ROOM);
    uint32_t back[3] = {};
    ASSERT_EQ(nv_buffer32_pop(&ring, back, 3, nullptr), NVR_OK);
    EXPECT_EQ(back[1], 0xFFFFFFFFu);
    nv_buffer32_destroy(&ring);
    nv_memory__unbind();
}

} // namespace
