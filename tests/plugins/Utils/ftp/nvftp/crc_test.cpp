// The table CRC engine against catalogue check values, table against
// bitwise, pieces against one update, and its parameter checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

namespace {

// Checks the CRC engine by computing one value along different ways and comparing: table against
// bitwise, whole against pieces, engine against crc32__calc and against known check values. Each
// row describes one algorithm, and run() takes it through init, start, updates, finish and deinit,
// with the running value kept by the caller rather than in the engine record. The table comes from
// the bound allocator, so the fixture binds the process heap around each test, while the
// NvCrcMemory tests control the binding themselves to see what a missing or refusing allocator
// does.
struct CrcKind {
    const char* name;
    uint32_t width, poly, init;
    uint8_t refin, refout;
    uint32_t xorout, check;
};

// Check values over "123456789" from the CRC catalogue.
const CrcKind kKinds[] = {
    {"CRC-8/SMBUS", 8, 0x07, 0x00, 0, 0, 0x00, 0xF4},
    {"CRC-8/MAXIM-DOW", 8, 0x31, 0x00, 1, 1, 0x00, 0xA1},
    {"CRC-8/ROHC", 8, 0x07, 0xFF, 1, 1, 0x00, 0xD0},
    {"CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, 0, 0, 0x0000, 0x29B1},
    {"CRC-16/XMODEM", 16, 0x1021, 0x0000, 0, 0, 0x0000, 0x31C3},
    {"CRC-16/ARC", 16, 0x8005, 0x0000, 1, 1, 0x0000, 0xBB3D},
    {"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, 1, 1, 0x0000, 0x4B37},
    {"CRC-16/IBM-SDLC", 16, 0x1021, 0xFFFF, 1, 1, 0xFFFF, 0x906E},
    {"CRC-16/KERMIT", 16, 0x1021, 0x0000, 1, 1, 0x0000, 0x2189},
    {"CRC-32/ISO-HDLC", 32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0xCBF43926},
    {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0xFC891918},
    {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, 0, 0, 0x00000000, 0x0376E6E7},
    {"CRC-32/ISCSI", 32, 0x1EDC6F41, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0xE3069283},
};

const char kCheck[] = "123456789";

class NvCrc : public ::testing::Test {
protected:
    void SetUp() override { nv_memory__bind_process_heap(); }
    void TearDown() override { nv_memory__unbind(); }

    // Runs the engine over the pieces; fails the test on any error code.
    static uint32_t run(const CrcKind& k, bool table, const std::string& data, size_t piece)
    {
        nv_crc_t crc{};
        EXPECT_EQ(nv_crc__init(&crc, k.width, k.poly, k.init, k.refin, k.refout, k.xorout, table), NVR_OK);
        uint32_t value = 0;
        EXPECT_EQ(nv_crc__start(&crc, &value), NVR_OK);
        // The piece must not be 0, or the loop would not advance. The last piece is cut to what
        // remains: 1000 bytes in pieces of 256 give 256, 256, 256 and 232. Empty data makes no
        // update at all, which matters because the engine refuses a length of 0.
        for (size_t at = 0; at < data.size(); at += piece) {
            size_t n = std::min(piece, data.size() - at);
            EXPECT_EQ(nv_crc__update(&crc, data.data() + at, (uint32_t)n, &value), NVR_OK);
        }
        EXPECT_EQ(nv_crc__finish(&crc, &value), NVR_OK);
        nv_crc__deinit(&crc);
        // The pointer must be null after deinit, in bitwise mode too, where no table was made.
        EXPECT_EQ(crc.p_table, nullptr);
        return value;
    }
};

TEST_F(NvCrc, CatalogueCheckValuesInTableAndBitwiseMode)
{
    for (const CrcKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        // The 9 is the piece size, equal to the length of the text, so the whole text goes in with
        // one update.
        EXPECT_EQ(run(k, true, kCheck, 9), k.check);
        EXPECT_EQ(run(k, false, kCheck, 9), k.check);
    }
}

TEST_F(NvCrc, PiecesGiveTheCrcOfTheWhole)
{
    std::string data;
    // 37 is odd, so the sequence 11, 48, 85 and so on meets all 256 byte values before it repeats,
    // and the data reaches every table entry's input byte.
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    for (const CrcKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const uint32_t whole = run(k, true, data, data.size());
        for (size_t piece : {1u, 3u, 7u, 256u, 999u}) {
            EXPECT_EQ(run(k, true, data, piece), whole) << "piece " << piece;
            EXPECT_EQ(run(k, false, data, piece), whole) << "bitwise piece " << piece;
        }
    }
}

TEST_F(NvCrc, MultiplexerConfigurationActsOnTheLowSixteenBitsOfItsInit)
{
    // Seven bytes without a zero among them; a zero would end the string early when it is built
    // from the literal.
    const std::string packet = "1SCP\x01\x02\x03";
    // The init is wider than the CRC: only 0xEF01 of 0xABCDEF01 may count, so both rows must
    // agree. Their check field stays 0 because the expected value comes from the narrow row in
    // bitwise mode.
    const CrcKind wide{"mux", 16, 0x1021, 0xABCDEF01, 0, 0, 0, 0};
    const CrcKind narrow{"mux", 16, 0x1021, 0xEF01, 0, 0, 0, 0};
    const uint32_t expected = run(narrow, false, packet, packet.size());
    EXPECT_EQ(run(wide, true, packet, packet.size()), expected);
    EXPECT_EQ(run(wide, false, packet, packet.size()), expected);
    EXPECT_EQ(run(wide, true, packet, 2), expected);
    EXPECT_LE(expected, 0xFFFFu);
}

TEST_F(NvCrc, Crc32CalcMatchesTheEngine)
{
    EXPECT_EQ(crc32__calc(kCheck, 9), 0xCBF43926u);
    // No data leaves the init value, and 0xFFFFFFFF xor 0xFFFFFFFF is 0. Unlike nv_crc__update,
    // this function accepts a length of 0.
    EXPECT_EQ(crc32__calc(kCheck, 0), 0u);
    const std::string data(5000, 'x');
    // Row 9 is CRC-32/ISO-HDLC, picked by position, so a row inserted before it would change what
    // is compared. 5000 bytes in pieces of 333 make fifteen full updates and one of 5.
    EXPECT_EQ(crc32__calc(data.data(), (uint32_t)data.size()), run(kKinds[9], true, data, 333));
}

TEST_F(NvCrc, BadParametersAreRefusedAndChangeNothing)
{
    nv_crc_t crc{};
    // 77 marks the record, so that a refused init which still wrote to it would be noticed.
    crc.width = 77;
    EXPECT_EQ(nv_crc__init(&crc, 24, 0x1021, 0, 0, 0, 0, 1), NVR_INVARG);
    EXPECT_EQ(nv_crc__init(&crc, 16, 0, 0, 0, 0, 0, 1), NVR_INVARG);
    EXPECT_EQ(nv_crc__init(nullptr, 16, 0x1021, 0, 0, 0, 0, 1), NVR_INVARG);
    EXPECT_EQ(crc.width, 77u);
    EXPECT_EQ(crc.p_table, nullptr);

    ASSERT_EQ(nv_crc__init(&crc, 16, 0x1021, 0xFFFF, 0, 0, 0, 1), NVR_OK);
    uint32_t value = 0x1234;
    EXPECT_EQ(nv_crc__update(&crc, kCheck, 0, &value), NVR_INVARG);
    EXPECT_EQ(nv_crc__update(&crc, nullptr, 3, &value), NVR_INVARG);
    EXPECT_EQ(nv_crc__update(&crc, kCheck, 3, nullptr), NVR_INVARG);
    EXPECT_EQ(nv_crc__update(nullptr, kCheck, 3, &value), NVR_INVARG);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(nv_crc__start(&crc, nullptr), NVR_INVARG);
    EXPECT_EQ(nv_crc__finish(&crc, nullptr), NVR_INVARG);

    // A table engine whose table has gone refuses to run.
    uint32_t* table = crc.p_table;
    crc.p_table = nullptr;
    EXPECT_EQ(nv_crc__update(&crc, kCheck, 3, &value), NVR_INVARG);
    // The table goes back into the record so that deinit can free it.
    crc.p_table = table;
    nv_crc__deinit(&crc);
}

TEST(NvCrcMemory, TableNeedsABoundAllocator)
{
    // Unbinds first, so the result does not depend on what an earlier test left bound.
    nv_memory__unbind();
    nv_crc_t crc{};
    // A missing allocator gives NVR_ASSERT, while one that refuses gives NVR_MEM in the next test.
    EXPECT_EQ(nv_crc__init(&crc, 32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 1), NVR_ASSERT);
    EXPECT_EQ(crc.p_table, nullptr);
    uint32_t value = 7;
    EXPECT_EQ(nv_crc__update(&crc, kCheck, 9, &value), NVR_INVARG);
    EXPECT_EQ(value, 7u);
    // Without a table no memory is needed.
    EXPECT_EQ(nv_crc__init(&crc, 32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0), NVR_OK);

    // The main program binds the process heap at start-up.
    nv_memory__bind_process_heap();
    nv_crc_t mux{};
    ASSERT_EQ(nv_crc__init(&mux, 16, 0x1021, 0xABCDEF01, 0, 0, 0, 1), NVR_OK);
    EXPECT_NE(mux.p_table, nullptr);
    nv_crc__deinit(&mux);
    nv_memory__unbind();
}

TEST(NvCrcMemory, TableComesFromTheHostAllocatorAndRefusalIsMem)
{
    nvtest::FakeHost host;
    nv_crc_t crc{};
    ASSERT_EQ(nv_crc__init(&crc, 32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 1), NVR_OK);
    // The table is the one block the engine takes, and deinit must give it back.
    EXPECT_EQ(host.liveBlocks(), 1);
    nv_crc__deinit(&crc);
    EXPECT_EQ(host.liveBlocks(), 0);

    host.refuseNextAllocation();
    nv_crc_t refused{};
    EXPECT_EQ(nv_crc__init(&refused, 32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 1), NVR_MEM);
    // After the refused allocation the parameters are already stored and the record asks for a
    // table it does not have. The update must therefore look at the pointer itself, not only at
    // the settings.
    EXPECT_EQ(refused.width, 32u);
    EXPECT_EQ(refused.use_table, 1u);
    EXPECT_EQ(refused.p_table, nullptr);
    // An engine left without its table refuses to run instead of computing
    // with a half-set record.
    uint32_t value = 0x5A5A;
    EXPECT_EQ(nv_crc__update(&refused, kCheck, 9, &value), NVR_INVARG);
    EXPECT_EQ(value, 0x5A5Au);
}

} // namespace
