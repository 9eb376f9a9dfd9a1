// Streams that once got the receiving side of the container wrong: each
// case is the smallest form of an input that broke one of its promises.
#include "mux/buf_io_device_container.h"
#include "sim/unitsim/unit_mux_codec.h"
#include "tests/mux/mux_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using muxtest::ProbeContainer;

constexpr int kLimit = cBufIODeviceContainer::receiveBufferLimit;
// What the thread reads from the link at once, at most.
constexpr int kLinkRead = 16 * 1024;

struct sBoundCase {
    const char* name;
    QByteArray front; // what comes before bytes that never complete a packet
};

void PrintTo(const sBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveBufferBound : public ::testing::TestWithParam<sBoundCase> {};

// A waiting preamble that is not at the very front of the buffer: when
// the buffer passed its limit, only the bytes in front of the last
// preamble went, which left more than the limit behind it, and that
// preamble then claimed the next whole packet.
TEST_P(ReceiveBufferBound, NeverKeepsMoreThanTheLimit)
{
    ProbeContainer mux;
    const QByteArray start = GetParam().front + "1SCP";
    mux.feed(start + QByteArray(kLimit - start.size() - 100, 'f'));
    mux.feed(QByteArray(kLinkRead, 'f'));
    EXPECT_LE(mux.receiveBufferSize(), kLimit);
    EXPECT_EQ(mux.sessionStat().sizeMismatches, 1);

    mux.feed(sim::buildUnitPacket(CLI, 1, DATA_TRANSFER, "back"));
    EXPECT_EQ(mux.pipeData(CLI), QByteArray("back"));
    EXPECT_EQ(mux.sessionStat().packetsReceived, 2u);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReceiveBufferBound,
    ::testing::Values(sBoundCase {"GarbageInFrontOfTheOnlyPreamble", "\x01" "1FCP"},
                      sBoundCase {"APreambleRightBehindAnother", "1SCP"}),
    [](const ::testing::TestParamInfo<sBoundCase>& info) { return std::string(info.param.name); });

// Packet numbers far apart, each step forward: the count of lost packets
// went past the largest int and showed a negative number.
TEST(ReceiveStatistics, LostPacketsStopAtTheLargestCount)
{
    ProbeContainer mux;
    for (quint32 number : {1u, 0x7FFFFFFFu, 0xFFFFFFFDu})
        mux.feed(sim::buildUnitPacket(LOG, number, DATA_TRANSFER, "x"));
    EXPECT_EQ(mux.pipeData(LOG), QByteArray("xxx"));
    EXPECT_EQ(mux.sessionStat().lostPackets, std::numeric_limits<int>::max());
    mux.feed(sim::buildUnitPacket(LOG, 0xFFFFFFFFu, DATA_TRANSFER, "y"));
    EXPECT_EQ(mux.sessionStat().lostPackets, std::numeric_limits<int>::max());
}

} // namespace
