// uuencode/uudecode, number parsing, the two CRC-16 routines and the checked
// copy of the host tables.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>

#include "plugman/host_utils.h"
#include "tests/support/log_capture.h"

namespace {

// The routine allocates the block and the caller frees it with std::free, so the text is copied
// out by its length first. The marker for a refusal has no line break and cannot be taken for
// encoded text.
QByteArray encode(const QByteArray& data)
{
    void* out = nullptr;
    int len = 0;
    if (!rt_uuencode(data.constData(), data.size(), &out, &len))
        return QByteArray("<refused>");
    QByteArray text(static_cast<const char*>(out), len);
    std::free(out);
    return text;
}

// Leaves the result untouched on failure, so callers have to check the return value before they
// look at it.
bool decode(const QByteArray& text, QByteArray* result)
{
    void* out = nullptr;
    int len = 0;
    if (!rt_uudecode(text.constData(), text.size(), &out, &len))
        return false;
    *result = QByteArray(static_cast<const char*>(out), len);
    std::free(out);
    return true;
}

} // namespace

TEST(HostUtils, UuencodeWritesBodyLinesWithGraveAccentForZero)
{
    // The first character is the byte count plus 32: 3 gives "#". The 24 bits of "abc" split into
    // 24, 22, 9 and 35, and adding 32 to each gives "8", "6", ")" and "C".
    EXPECT_EQ(encode("abc"), QByteArray("#86)C\r\n"));
    // "d" and two zero bytes: the zeros are written as grave accents.
    EXPECT_EQ(encode("abcd"), QByteArray("$86)C9```\r\n"));
    // A full line holds 45 bytes: one count character, 60 for the data and two for the line break
    // make 63.
    EXPECT_EQ(encode(QByteArray(45, 'x')).size(), 63);
    const QByteArray two = encode(QByteArray(90, 'y'));
    EXPECT_EQ(two.size(), 126);
    EXPECT_EQ(two.mid(61, 2), QByteArray("\r\n"));
    // The 46th byte opens a second line with the count "!" (1 + 32). It is padded to a whole group
    // of four characters, so the line takes 1 + 4 + 2 = 7.
    const QByteArray split = encode(QByteArray(46, 'z'));
    EXPECT_EQ(split.size(), 63 + 7);
    EXPECT_EQ(split.at(63), '!');
    EXPECT_FALSE(encode(QByteArray()).startsWith("#"));
    EXPECT_EQ(encode(QByteArray()), QByteArray("<refused>"));
}

TEST(HostUtils, UudecodeRoundTrips)
{
    // Steps of 7 modulo 256 pass through all 256 byte values within the 300 bytes, which fill six
    // full lines and one of 30.
    QByteArray binary;
    for (int i = 0; i < 300; ++i)
        binary.append(static_cast<char>(i * 7));
    // Covers padded groups, a full line of zeros and data that runs over into a second line.
    for (const QByteArray& data : {QByteArray("a"), QByteArray("abcd"), QByteArray(45, '\0'), QByteArray(46, '\x01'),
                                   binary}) {
        const QByteArray text = encode(data);
        QByteArray back;
        ASSERT_TRUE(decode(text, &back)) << text.constData();
        EXPECT_EQ(back, data);
        // Without the line break after the last line as well.
        ASSERT_TRUE(decode(text.left(text.size() - 2), &back));
        EXPECT_EQ(back, data);
    }
}

TEST(HostUtils, UudecodeRefusesForeignCharactersAndEmptyResults)
{
    const struct {
        // The first two texts hold a character outside the accepted set, a space and a lower-case
        // "c". The last two are well formed but carry no data: blank lines, and a line whose count
        // is zero.
        QByteArray text;
    } refused[] = {{"#86 C\r\n"}, {"#86)c\r\n"}, {"\r\n\r\n"}, {"`\r\n"}};
    for (const auto& c : refused) {
        // Neither start value could come from a successful call; the pointer is only compared, not
        // followed or freed.
        void* out = reinterpret_cast<void*>(0x1);
        int len = -7;
        EXPECT_FALSE(rt_uudecode(c.text.constData(), c.text.size(), &out, &len)) << c.text.constData();
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1)) << "nothing is handed out";
        EXPECT_EQ(len, -7);
    }
    void* out = nullptr;
    int len = 0;
    EXPECT_FALSE(rt_uudecode(nullptr, 4, &out, &len));
    EXPECT_FALSE(rt_uudecode("#86)C", 5, nullptr, &len));
}

TEST(HostUtils, StrToUintParsesDecimalTextOfGivenLength)
{
    int out = 42;
    // The length rules, not the end of the text: three characters of "1234" give 123.
    EXPECT_TRUE(rt_str_to_uint("1234", 3, &out));
    EXPECT_EQ(out, 123);
    // The largest 32-bit unsigned value is accepted and its bits land in a signed int, hence -1.
    // One more overflows and is refused.
    EXPECT_TRUE(rt_str_to_uint("4294967295", 10, &out));
    EXPECT_EQ(out, -1);
    out = 42;
    EXPECT_FALSE(rt_str_to_uint("4294967296", 10, &out));
    EXPECT_FALSE(rt_str_to_uint("12a", 3, &out));
    EXPECT_FALSE(rt_str_to_uint("12", 0, &out));
    EXPECT_FALSE(rt_str_to_uint(nullptr, 2, &out));
    // None of the four refusals touched the output.
    EXPECT_EQ(out, 42);
}

TEST(HostUtils, Crc16CheckValues)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Both routines compute the same checksum but return its two bytes in opposite order: 0x4B37
    // against 0x374B. They are not interchangeable where the byte order matters.
    EXPECT_EQ(rt_crc16(check, 9), 0x4B37);
    EXPECT_EQ(rt_crc16_table(check, 9), 0x374B);
    // With no data the start value comes back, and it reads the same in either order.
    EXPECT_EQ(rt_crc16(check, 0), 0xFFFF);
    EXPECT_EQ(rt_crc16_table(check, 0), 0xFFFF);
    QByteArray block;
    for (int i = 0; i < 1000; ++i)
        block.append(static_cast<char>(i * 31 + 5));
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.constData());
    const uint16_t bitwise = rt_crc16(bytes, block.size());
    // Swapping the bytes of one result has to give the other for longer data as well.
    EXPECT_EQ(rt_crc16_table(bytes, block.size()), static_cast<uint16_t>((bitwise >> 8) | (bitwise << 8)));
}

TEST(HostUtils, MemcpyCopiesOrLogsBadArguments)
{
    zantor::test::LogCapture log;
    char dst[4] = {'x', 'x', 'x', 'x'};
    rt_memcpy(dst, "abcd", 4);
    EXPECT_EQ(QByteArray(dst, 4), QByteArray("abcd"));
    // A null source and a size of zero both count as bad arguments: each is logged and copies
    // nothing.
    rt_memcpy(dst, nullptr, 4);
    rt_memcpy(dst, "zz", 0);
    EXPECT_EQ(QByteArray(dst, 4), QByteArray("abcd"));
    EXPECT_EQ(log.count(QStringLiteral("Bad arguments to memcpy - p_dest = ")), 2) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("p_source = 0, size = 4")));
}
