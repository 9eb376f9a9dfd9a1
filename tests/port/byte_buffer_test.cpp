/*
 * Checks a fixed-size byte buffer that is filled at its end, emptied from its front and searched
 * for zero-terminated text. The fixture makes it with init(8) and frees it with destroy around
 * each test. One byte stays free, so it holds at most 7, and an append that does not fit is
 * dropped whole. A take hands over a block that the caller frees, and moves the remaining bytes to
 * the front.
 */
#include "port/byte_buffer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

class ByteBufferTest : public ::testing::Test {
protected:
    void SetUp() override { buffer.init(8); }
    void TearDown() override { buffer.destroy(); }

    QByteArray held() const { return QByteArray(buffer.data, buffer.used); }

    port::cByteBuffer buffer;
};

} // namespace

TEST_F(ByteBufferTest, NeverFillsTheLastByte)
{
    buffer.append("abcdefg", 7);
    EXPECT_EQ(held(), QByteArray("abcdefg"));
    buffer.append("h", 1);
    EXPECT_EQ(held(), QByteArray("abcdefg"));
    EXPECT_EQ(buffer.capacity, 8);
}

TEST_F(ByteBufferTest, NonPositiveLengthMeansTheTextLength)
{
    buffer.append("ab", 0);
    buffer.append("cd", -1);
    EXPECT_EQ(held(), QByteArray("abcd"));
    // A refused append leaves what was held.
    buffer.append("efgh", 0);
    // Four held bytes and four more would make 8, one over the limit.
    EXPECT_EQ(held(), QByteArray("abcd"));
}

TEST_F(ByteBufferTest, TakeMovesBytesFromTheFront)
{
    buffer.append("abcd", 4);
    int taken = -1;
    char* block = buffer.take(2, &taken);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(QByteArray(block, taken), QByteArray("ab"));
    std::free(block);
    EXPECT_EQ(held(), QByteArray("cd"));

    // Asking for more than is held gives what is there.
    block = buffer.take(10, &taken);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(QByteArray(block, taken), QByteArray("cd"));
    std::free(block);
    EXPECT_EQ(buffer.used, 0);

    // A freed room is usable again.
    buffer.append("1234567", 7);
    EXPECT_EQ(buffer.used, 7);
}

TEST_F(ByteBufferTest, TakeMoreThanHeld)
{
    buffer.append("wxyz", 4);
    int taken = 0;
    char* block = buffer.take(10, &taken);
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(QByteArray(block, taken), QByteArray("wxyz"));
    std::free(block);
    EXPECT_EQ(buffer.used, 0);
}

TEST_F(ByteBufferTest, FindNeedsTheTerminatingZero)
{
    EXPECT_EQ(buffer.find("ab"), -1);
    // The length is passed because the data contains zeros. "cd" starts at 3 and its tail "d" at
    // 4; "c" is followed by "d" and not by a zero, so it is not found.
    buffer.append("ab\0cd\0", 6);
    EXPECT_EQ(buffer.find("cd"), 3);
    EXPECT_EQ(buffer.find("ab"), 0);
    EXPECT_EQ(buffer.find("c"), -1);
    EXPECT_EQ(buffer.find("d"), 4);
}

TEST_F(ByteBufferTest, FindStaysWithinHeldBytes)
{
    // The byte behind the held ones is zero in memory, but not held.
    std::memset(buffer.data, 0, 8);
    buffer.append("xcd", 3);
    EXPECT_EQ(buffer.find("cd"), -1);
}
