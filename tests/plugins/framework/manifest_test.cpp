// Manifest text: build and parse, with a CRC-32 of our own as the oracle.
#include "plugins/framework/manifest.h"
#include "tests/plugins/framework/unit_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Bitwise CRC-32 (reflected, polynomial 0xEDB88320), written for the test.
uint32_t oracleCrc32(const std::string& bytes)
{
    // Starting from all ones and complementing at the end makes the CRC of no bytes 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // One round per bit, lowest first. 0u - (crc & 1u) is all ones when the bit shifted out is
        // 1 and zero otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The fixture supplies the device record and the host context that the create call takes.
class ManifestTest : public UnitFixture {};

TEST_F(ManifestTest, BuildsTheTextWithCrcOverDataThenName)
{
    // The explicit length of 7 keeps the leading zero byte; without it the string would end up
    // empty.
    std::string d1("\x00\x01hello", 7);
    std::string d2; // an empty file
    // The second entry is built first because the first one points forward to it; its back link
    // can only be set once f1 exists.
    param_file_t f2 {const_cast<char*>("b.cfg"), nullptr, 0, nullptr, nullptr};
    param_file_t f1 {const_cast<char*>("params/a.bin"), d1.data(), int(d1.size()), nullptr, &f2};
    f2.prev = &f1;
    char* text = nullptr;
    ASSERT_EQ(manifest__create__by_file_list(m_dev, context(0), &f1, 12, 345, &text), RT_TRUE);
    char line1[64];
    char line2[64];
    // The hexadecimal is lower case and unpadded, so a CRC of 0x0000ab12 would read 0xab12.
    std::snprintf(line1, sizeof line1, "params/a.bin 0x%x\n", oracleCrc32(d1 + "params/a.bin"));
    // An empty file adds no bytes, which leaves the CRC of the name alone.
    std::snprintf(line2, sizeof line2, "b.cfg 0x%x\n", oracleCrc32("b.cfg"));
    EXPECT_EQ(std::string(text), std::string("Manifest\n") + line1 + line2 + "end\n12\n345\n");
    unsigned version = 0;
    unsigned id = 0;
    ASSERT_EQ(manifest__version__get_from_file(text, int(std::strlen(text)), &version, &id), RT_TRUE);
    EXPECT_EQ(version, 12u);
    EXPECT_EQ(id, 345u);
    // The text is allocated by the create call and freed by the caller.
    std::free(text);
}

TEST_F(ManifestTest, LargeVersionAndIdRoundTrip)
{
    std::string data(100, 'z');
    param_file_t f {const_cast<char*>(""), data.data(), int(data.size()), nullptr, nullptr};
    char* text = nullptr;
    // The values pass through int parameters as negative numbers, yet must be printed unsigned:
    // 0xFFFFFFFF goes in as -1 and has to appear as 4294967295.
    ASSERT_EQ(manifest__create__by_file_list(m_dev, context(0), &f, int(0xFFFFFFFFu), int(0x80000000u), &text),
              RT_TRUE);
    EXPECT_TRUE(std::string(text).find("end\n4294967295\n2147483648\n") != std::string::npos) << text;
    unsigned version = 0;
    unsigned id = 0;
    ASSERT_EQ(manifest__version__get_from_file(text, int(std::strlen(text)), &version, &id), RT_TRUE);
    EXPECT_EQ(version, 0xFFFFFFFFu);
    EXPECT_EQ(id, 0x80000000u);
    std::free(text);
}

// Each number counts only when a LF closes it. A text ending in "5\n6\n" parses, while one ending
// in "5\n6" is refused, because a number cut short looks just like a whole one.
TEST_F(ManifestTest, ParsingStaysInsideTheBuffer)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"Manifest\na 0x1\nend\n5\n6\n", true},
        {"Manifest\nend\n5\n6", false},    // no LF after the id
        {"Manifest\na 0x1\nend\n5", false}, // no LF after the version
        {"a 0x1\nend\n5\n6\n", false},      // no header
        {"Manifest\nend\n", false},         // header and end only: "\nend\n" needs the LF before
    };
    for (const Case& c : cases) {
        // An exact-size copy without a terminator: a read past it is caught.
        std::unique_ptr<char[]> buf(new char[c.text.size()]);
        std::memcpy(buf.get(), c.text.data(), c.text.size());
        unsigned version = 0;
        unsigned id = 0;
        EXPECT_EQ(manifest__version__get_from_file(buf.get(), int(c.text.size()), &version, &id) == RT_TRUE, c.ok)
            << c.text;
    }
    unsigned version = 0;
    // A null text with a positive length and a real text with length 0 are both refused; the
    // length given decides, not the terminator.
    EXPECT_EQ(manifest__version__get_from_file(nullptr, 5, &version, nullptr), RT_FALSE);
    EXPECT_EQ(manifest__version__get_from_file("Manifest\n", 0, &version, nullptr), RT_FALSE);
    EXPECT_EQ(manifest__version__get_from_file("Manifest\nend\n1\n2\n", 16, nullptr, nullptr), RT_FALSE);
}

} // namespace
