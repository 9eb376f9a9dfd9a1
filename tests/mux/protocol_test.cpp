// The wire format: names, golden packets, the CRC, and that the simulated
// unit's independent framing agrees with the tool's.
#include "mux/buf_io_device_container.h"
#include "mux/mux_protocol.h"
#include "sim/unitsim/unit_mux_codec.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Compares packets built by the tool with bytes written out by hand, then with those of the
// simulated unit, so that a mistake shared by both framings would still show. The hex texts are
// spaced for reading and turned into bytes here. Packet numbers come from a counter inside the
// container, so the order of the calls that make packets decides the expected bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

TEST(MuxProtocol, NamesAreExactAndCaseSensitive)
{
    EXPECT_EQ(muxPipeFromName("RAW"), 0xFFFFFFFFu);
    EXPECT_EQ(muxPipeFromName("CLI"), 2u);
    EXPECT_EQ(muxPipeFromName("AUTO_TESTS"), 6u);
    // An unknown name gives 0, which is itself no valid pipe, so 0 can stand for "not found".
    EXPECT_EQ(muxPipeFromName("raw"), 0u);
    EXPECT_EQ(muxPipeFromName("Log"), 0u);
    EXPECT_EQ(muxPipeName(0), "?");
    EXPECT_EQ(muxPipeName(ROOT), "RAW");
    for (quint32 pipe : {1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu}) {
        EXPECT_EQ(muxPipeFromName(muxPipeName(pipe)), pipe);
        EXPECT_TRUE(isValidMuxPipe(pipe)) << pipe;
        EXPECT_TRUE(isValidMuxPipeName(muxPipeName(pipe))) << pipe;
    }
    EXPECT_FALSE(isValidMuxPipe(0));
    EXPECT_FALSE(isValidMuxPipe(7));
    EXPECT_FALSE(isValidMuxPipeName("AUTO_TEST"));
    // ROOT is the constant's name in the code; the pipe's own name is RAW.
    EXPECT_FALSE(isValidMuxPipeName("ROOT"));
    EXPECT_EQ(muxCommandName(4), "I_AM_NOT_THERE");
    EXPECT_EQ(muxCommandName(5), "?");
    // The lowest byte goes first: 0x31, 0x53, 0x43, 0x50 spell the preamble 1SCP.
    EXPECT_EQ(uint32ToLeBytes(0x50435331u), QByteArray("1SCP"));
}

TEST(MuxProtocol, CrcCheckValue)
{
    EXPECT_EQ(cBufIODeviceContainer::headerCrc("123456789"), 0xA9D3);
    EXPECT_EQ(sim::unitCrc16("123456789"), 0xA9D3);
}

TEST(MuxProtocol, GoldenPackets)
{
    muxtest::ProbeContainer mux;
    // After the preamble come five fields of four bytes: size, pipe, number, command and data
    // size. The size counts these fields and the data but not the preamble, CRC or trailer: 20
    // (0x14) here, 23 (0x17) with the three bytes of "abc" below.
    EXPECT_EQ(mux.makeControlPacket(ROOT, WHO_IS_THERE),
              hex("31 53 43 50 14 00 00 00 FF FF FF FF 01 00 00 00 02 00 00 00 00 00 00 00 A3 18 00 00 31 46 43 50"));
    // Uses up the numbers 2 to 6, so the data packet gets 7 although it goes to another pipe: the
    // pipes share one counter.
    for (int i = 2; i < 7; ++i)
        mux.makeControlPacket(LOG, I_AM_THERE);
    const QByteArray data = mux.makeDataPacket(CLI, "abc");
    EXPECT_EQ(data, hex("31 53 43 50 17 00 00 00 02 00 00 00 07 00 00 00 01 00 00 00 03 00 00 00 61 62 63 E8 9D 00 00 "
                        "31 46 43 50"));
    // The unit's framing, written apart from the tool's, gives the same bytes.
    EXPECT_EQ(sim::buildUnitPacket(CLI, 7, DATA_TRANSFER, "abc"), data);
    // The CRC covers the header only.
    EXPECT_EQ(sim::buildUnitPacket(CLI, 7, DATA_TRANSFER, "xyz").mid(27, 4), data.mid(27, 4));
}

TEST(MuxProtocol, NoDataPacketForRoot)
{
    zantor::test::LogCapture log;
    muxtest::ProbeContainer mux;
    EXPECT_TRUE(mux.makeDataPacket(ROOT, "abc").isEmpty());
    EXPECT_TRUE(log.contains(QtWarningMsg, "Impossible to make data packet for ROOT pipe"));
    // The counter did not move: the next packet still has number 1.
    EXPECT_EQ(leBytesToUint32(mux.makeControlPacket(CLI, I_AM_THERE), 12), 1u);
}

TEST(MuxProtocol, UnitParserTakesPacketsByTheirSize)
{
    sim::cUnitStreamParser parser;
    // A parser that cut at the first trailer pattern would end this packet after the "x".
    const QByteArray withTrailerInside = sim::buildUnitPacket(FTP, 3, DATA_TRANSFER, "x1FCPy");
    // Ten bytes reach only into the pipe field, so no packet can come out yet; the parser has to
    // skip the junk and keep the rest for the next call.
    QList<sim::sUnitPacket> got = parser.feed("junk" + withTrailerInside.left(10));
    EXPECT_TRUE(got.isEmpty());
    got = parser.feed(withTrailerInside.mid(10));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].data, QByteArray("x1FCPy"));
    EXPECT_EQ(got[0].number, 3u);
}

} // namespace
