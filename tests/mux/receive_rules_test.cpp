// The receiving side of the container: which byte streams yield which
// packets, counters and leftovers, and the hand-shake answers they cause.
#include "mux/buf_io_device_container.h"
#include "mux/command_line_switches.h"
#include "sim/unitsim/unit_mux_codec.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QThread>

#include <climits>
#include <memory>

namespace {

using muxtest::ProbeContainer;
using muxtest::sSent;

QByteArray packet(quint32 pipe, quint32 number, quint32 command, const QByteArray& data = {})
{
    return sim::buildUnitPacket(pipe, number, command, data);
}

QByteArray cliData(quint32 number, const QByteArray& data)
{
    return packet(CLI, number, DATA_TRANSFER, data);
}

QByteArray withCrcHighHalf(QByteArray p)
{
    const int crcAt = p.size() - 8;
    p[crcAt + 2] = char(0x01);
    return p;
}

// The sender wrote a wrong sz_packet but computed its CRC over what it sent.
QByteArray withSzPacket(QByteArray p, quint32 value)
{
    p.replace(4, 4, uint32ToLeBytes(value));
    p.replace(p.size() - 8, 4, uint32ToLeBytes(sim::unitCrc16(p.mid(4, 20))));
    return p;
}

struct sStreamCase {
    const char* name;
    QList<QByteArray> chunks; // as read from the link, one parse after each
    QByteArray cliData;       // what the CLI pipe holds afterwards
    int received;
    int crcFailures;
    int sizeMismatches;
    int leftover; // bytes still in the receive buffer
};

void PrintTo(const sStreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveRules : public ::testing::TestWithParam<sStreamCase> {};

TEST_P(ReceiveRules, StreamYieldsExpectedPackets)
{
    const sStreamCase& c = GetParam();
    ProbeContainer mux;
    for (const QByteArray& chunk : c.chunks)
        mux.feed(chunk);
    const sMuxSessionStat stat = mux.sessionStat();
    EXPECT_EQ(mux.pipeData(CLI), c.cliData);
    EXPECT_EQ(int(stat.packetsReceived), c.received);
    EXPECT_EQ(stat.crcFailures, c.crcFailures);
    EXPECT_EQ(stat.sizeMismatches, c.sizeMismatches);
    EXPECT_EQ(mux.receiveBufferSize(), c.leftover);
}

const QByteArray kAbc = cliData(1, "abc");
// Its packet number is the trailer pattern "1FCP".
const QByteArray kTrailerInHeader = cliData(0x50434631u, "abc");
const QByteArray kTrailerInData = cliData(1, "ab1FCPcd");
const QByteArray kShortBody = QByteArray("1SCP") + QByteArray(8, 'z') + "1FCP";

INSTANTIATE_TEST_SUITE_P(
    Streams, ReceiveRules,
    ::testing::Values(
        sStreamCase {"Whole", {kAbc}, "abc", 1, 0, 0, 0},
        sStreamCase {"GarbageInFront", {"noise\x01\x02" + kAbc}, "abc", 1, 0, 0, 0},
        sStreamCase {"GarbageOnlyKeepsAPossiblePreambleStart", {QByteArray(5000, 'g') + "1SC"}, "", 0, 0, 0, 3},
        sStreamCase {"CrcHighHalfSet", {withCrcHighHalf(kAbc)}, "", 1, 1, 0, 0},
        sStreamCase {"WrongSzPacketAccepted", {withSzPacket(kAbc, 99)}, "abc", 1, 0, 0, 0},
        sStreamCase {"SplitAcrossReads", {kAbc.left(5), kAbc.mid(5, 20), kAbc.mid(25)}, "abc", 1, 0, 0, 0},
        sStreamCase {"SplitInsideAHeaderHoldingTheTrailer", {kTrailerInHeader.left(18), kTrailerInHeader.mid(18)}, "abc",
                     1, 0, 0, 0},
        sStreamCase {"SplitInsideTheTrailer", {kAbc.left(kAbc.size() - 2), kAbc.right(2)}, "abc", 1, 0, 0, 0},
        sStreamCase {"SplitInsideTheTrailerAfterDataHoldingIt",
                     {kTrailerInData.left(kTrailerInData.size() - 3), kTrailerInData.right(3)}, "ab1FCPcd", 1, 0, 0, 0},
        sStreamCase {"TrailerInsideData", {kTrailerInData}, "ab1FCPcd", 1, 0, 0, 0},
        sStreamCase {"TrailerInsideDataSplitAfterIt", {kTrailerInData.left(30), kTrailerInData.mid(30)}, "ab1FCPcd", 1, 0, 0, 0},
        sStreamCase {"TrailerInsideDataWithWrongSzPacketIsDropped",
                     {withSzPacket(kTrailerInData, 7) + cliData(2, "ok")}, "ok", 2, 0, 1, 0},
        sStreamCase {"PreambleWithoutTrailerYet", {"xx" + kAbc.left(kAbc.size() - 4)}, "", 0, 0, 0, 2 + kAbc.size() - 4},
        sStreamCase {"ShortBodyIsASizeMismatch", {kShortBody + cliData(2, "ok")}, "ok", 2, 0, 1, 0},
        sStreamCase {"TwoPacketsInOneRead", {cliData(1, "ab") + cliData(2, "cd")}, "abcd", 2, 0, 0, 0}),
    [](const ::testing::TestParamInfo<sStreamCase>& info) { return std::string(info.param.name); });

TEST(ReceiveBuffer, StaysBoundedWhenAPacketNeverCompletes)
{
    zantor::test::LogCapture log;
    ProbeContainer mux;
    // A preamble whose header is implausible and no trailer ever after.
    mux.feed(QByteArray("1SCP") + QByteArray(20, '\xEE'));
    const QByteArray filler(64 * 1024, 'f');
    for (int i = 0; i < (cBufIODeviceContainer::receiveBufferLimit / filler.size()) + 2; ++i)
        mux.feed(filler);
    EXPECT_LE(mux.receiveBufferSize(), cBufIODeviceContainer::receiveBufferLimit);
    EXPECT_TRUE(log.contains("Receive buffer over its limit"));
    // The stream recovers with the next whole packet.
    mux.feed(cliData(1, "back"));
    EXPECT_EQ(mux.pipeData(CLI), QByteArray("back"));
}

// A header that claims more bytes than ever come: the packets behind it
// get through once the wait for it is given up.
TEST(ReceiveBuffer, AHeaderClaimingMissingBytesHoldsLaterPacketsOnlyBriefly)
{
    ProbeContainer mux;
    const QByteArray claimsMore = cliData(1, QByteArray(1000, 'x')).left(4 + 20 + 100);
    mux.feed(claimsMore + cliData(2, "next"));
    EXPECT_TRUE(mux.pipeData(CLI).isEmpty());
    QThread::msleep(cBufIODeviceContainer::claimGraceMs + 200);
    mux.feed({});
    EXPECT_EQ(mux.pipeData(CLI), QByteArray("next"));
    EXPECT_EQ(mux.sessionStat().sizeMismatches, 1);
    EXPECT_EQ(mux.receiveBufferSize(), 0);
}

// The limit drops a header that waits for more than the buffer keeps; a
// whole packet behind it goes through with the read that brought it, even
// when the link says nothing more.
TEST(ReceiveBuffer, AWholePacketLeftBehindByTheLimitArrivesWithItsRead)
{
    zantor::test::LogCapture log;
    ProbeContainer mux;
    mux.setReceiveBufferLimit(4096);
    // Only the limit ends the wait for the claimed bytes.
    mux.setClaimGraceMs(INT_MAX);
    const QByteArray claimsMore = cliData(1, QByteArray(8000, 'x')).left(4 + 20 + 100);
    mux.feed(claimsMore + QByteArray(5000, 'f') + cliData(2, "next"));
    EXPECT_TRUE(log.contains("Receive buffer over its limit"));
    EXPECT_EQ(mux.pipeData(CLI), QByteArray("next"));
    EXPECT_EQ(mux.sessionStat().sizeMismatches, 1);
    EXPECT_EQ(mux.sessionStat().packetsReceived, 2u);
    EXPECT_EQ(mux.receiveBufferSize(), 0);
}

// A packet whose data holds a whole packet, arriving in two parts: the
// inner packet is no reason to give the outer one up.
TEST(ReceiveBuffer, APacketCarryingAWholePacketInItsDataArrivesWhole)
{
    ProbeContainer mux;
    const QByteArray inner = cliData(7, "inner");
    const QByteArray outer = cliData(1, "ab" + inner + "cd");
    mux.feed(outer.left(4 + 20 + 2 + inner.size() + 1));
    mux.feed(outer.mid(4 + 20 + 2 + inner.size() + 1));
    EXPECT_EQ(mux.pipeData(CLI), "ab" + inner + "cd");
    EXPECT_EQ(mux.sessionStat().sizeMismatches, 0);
    EXPECT_EQ(mux.sessionStat().packetsReceived, 1u);
}

TEST(ReceiveStatistics, SkippedNumbersCountAsLostARestartDoesNot)
{
    ProbeContainer mux;
    mux.feed(packet(LOG, 5, DATA_TRANSFER, "a") + packet(LOG, 6, DATA_TRANSFER, "b"));
    EXPECT_EQ(mux.sessionStat().lostPackets, 0);
    mux.feed(packet(NMEA, 9, DATA_TRANSFER, "c"));
    EXPECT_EQ(mux.sessionStat().lostPackets, 2);
    EXPECT_EQ(mux.pipeData(LOG), QByteArray("ab"));
    EXPECT_EQ(mux.pipeData(NMEA), QByteArray("c"));
    // The unit restarts its numbering: nothing is lost, and counting goes
    // on from the new numbers.
    mux.feed(packet(LOG, 1, DATA_TRANSFER, "d") + packet(LOG, 2, DATA_TRANSFER, "e"));
    EXPECT_EQ(mux.sessionStat().lostPackets, 2);
    mux.feed(packet(LOG, 4, DATA_TRANSFER, "f"));
    EXPECT_EQ(mux.sessionStat().lostPackets, 3);
    // A number far behind is a restart too; wrapping past 2^32 is a step
    // forward (here over the number 0).
    mux.feed(packet(LOG, 0xFFFFFFFEu, DATA_TRANSFER, "g") + packet(LOG, 0xFFFFFFFFu, DATA_TRANSFER, "h"));
    EXPECT_EQ(mux.sessionStat().lostPackets, 3);
    mux.feed(packet(LOG, 1, DATA_TRANSFER, "i"));
    EXPECT_EQ(mux.sessionStat().lostPackets, 4);
}

TEST(ReceiveBuffer, TrimKeepsTheNewest20MillionBytesOfEveryPipe)
{
    ProbeContainer mux;
    for (quint32 pipe : {CLI, LOG, NMEA, FTP, AUDIO, AUTO_TESTS, ROOT}) {
        SCOPED_TRACE(muxPipeName(pipe).toStdString());
        QByteArray& buffer = *mux.getPipe(pipe);
        buffer = QByteArray(25000000, 'a');
        mux.trimPipes();
        EXPECT_EQ(buffer.size(), 25000000);
        buffer.append('z');
        mux.trimPipes();
        ASSERT_EQ(buffer.size(), 20000000);
        EXPECT_EQ(buffer.back(), 'z');
        EXPECT_EQ(buffer.front(), 'a');
        buffer.clear();
        buffer.squeeze();
    }
}

TEST(ReceiveDispatch, UnsupportedPipeAndRootDataAreDropped)
{
    zantor::test::LogCapture log;
    ProbeContainer mux;
    mux.feed(packet(9, 1, DATA_TRANSFER, "x") + packet(ROOT, 2, DATA_TRANSFER, "y") + packet(AUDIO, 3, DATA_TRANSFER, "z"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unsupported pipe type, packet skipped"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unsupported command type"));
    EXPECT_EQ(mux.sessionStat().packetsReceived, 3u);
    EXPECT_TRUE(mux.pipeData(AUDIO).isEmpty());
    EXPECT_TRUE(mux.sendQueue().isEmpty());
}

TEST(HandShake, WhoIsThereFromTheUnitConnectsAndAnnounces)
{
    ProbeContainer mux;
    mux.feed(packet(ROOT, 1, WHO_IS_THERE));
    EXPECT_TRUE(mux.isConnected());
    EXPECT_TRUE(mux.heldBackQueue().isEmpty());
    const QVector<sSent> expected {{ROOT, I_AM_THERE}, {LOG, I_AM_NOT_THERE}, {CLI, I_AM_THERE}, {FTP, I_AM_THERE},
                                   {NMEA, I_AM_NOT_THERE}, {AUDIO, I_AM_NOT_THERE}, {AUTO_TESTS, I_AM_NOT_THERE}};
    EXPECT_EQ(muxtest::describe(mux.sendQueue()), expected);

    // Asked again once connected: ROOT and the pipes it listens on.
    ProbeContainer again;
    again.feed(packet(ROOT, 1, I_AM_THERE));
    EXPECT_EQ(again.sendQueue().size(), 6);
    again.feed(packet(ROOT, 2, WHO_IS_THERE) + packet(CLI, 3, WHO_IS_THERE) + packet(NMEA, 4, WHO_IS_THERE));
    const QVector<sSent> tail = muxtest::describe(again.sendQueue()).mid(6);
    const QVector<sSent> expectedTail {{ROOT, I_AM_THERE}, {CLI, I_AM_THERE}, {FTP, I_AM_THERE}, {CLI, I_AM_THERE}};
    EXPECT_EQ(tail, expectedTail);
}

// The unit connects by answering (I_AM_THERE) or by asking (WHO_IS_THERE).
class HeldBack : public ::testing::TestWithParam<quint32> {};

TEST_P(HeldBack, ControlPacketsWaitUntilConnectedAndGoFirst)
{
    ProbeContainer mux;
    EXPECT_TRUE(mux.channelConnectRequest("NMEA"));
    EXPECT_EQ(mux.heldBackQueue().size(), 1);
    EXPECT_TRUE(mux.sendQueue().isEmpty());
    mux.feed(packet(ROOT, 1, GetParam()));
    EXPECT_TRUE(mux.heldBackQueue().isEmpty());
    const QVector<sSent> sent = muxtest::describe(mux.sendQueue());
    QVector<sSent> expected {{NMEA, I_AM_THERE}};
    if (GetParam() == WHO_IS_THERE)
        expected.append({ROOT, I_AM_THERE});
    expected += {{LOG, I_AM_NOT_THERE}, {CLI, I_AM_THERE}, {FTP, I_AM_THERE}, {NMEA, I_AM_NOT_THERE},
                 {AUDIO, I_AM_NOT_THERE}, {AUTO_TESTS, I_AM_NOT_THERE}};
    // The held-back request comes first, in the order it was queued.
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(mux.channelConnectRequest("raw"));
}

INSTANTIATE_TEST_SUITE_P(UnitConnects, HeldBack, ::testing::Values(I_AM_THERE, WHO_IS_THERE),
    [](const ::testing::TestParamInfo<quint32>& info) { return muxCommandName(info.param).toStdString(); });

// The switches are read when a container is made; each container here
// gets its own command line.
class LogSwitches : public ::testing::Test {
protected:
    static std::unique_ptr<ProbeContainer> made(const QStringList& arguments)
    {
        mux::setArgumentsOverride(&arguments);
        auto probe = std::make_unique<ProbeContainer>();
        mux::setArgumentsOverride(nullptr);
        return probe;
    }
    void TearDown() override { mux::setArgumentsOverride(nullptr); }

    zantor::test::LogCapture log;
    const QByteArray abc = cliData(1, "abc");
    const quint16 crc = cBufIODeviceContainer::headerCrc(abc.mid(4, 20));
    const QString crcText = QStringLiteral("%1, %2").arg(crc).arg(QString::number(crc, 16).toUpper());
};

TEST_F(LogSwitches, DetailShowsBytesAndCrcsMainOnlyTheFields)
{
    const auto detail = made({"zantor", "/debugmuxdetail"});
    detail->feed(abc);
    EXPECT_TRUE(log.contains(QtDebugMsg, "<<< MUX packet rcv, sz: 27"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Packet: 17 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 61 62 63"));
    EXPECT_TRUE(log.contains(QtDebugMsg,
        "<<< RX: sz_packet: 23, packet_number: 1, pipe_type: CLI, command: DATA_TRANSFER, sz_data: 3"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "<<< RX: data: 61 62 63"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "crc rx: " + crcText)) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtDebugMsg, "crc calc: " + crcText)) << log.dump().toStdString();

    log.clear();
    const auto mainOnly = made({"zantor", "/debugmuxmain"});
    mainOnly->feed(abc);
    EXPECT_TRUE(log.contains(QtDebugMsg, "<<< RX: sz_packet: 23"));
    EXPECT_FALSE(log.contains("Packet: "));
    EXPECT_FALSE(log.contains("crc rx:"));

    log.clear();
    const auto quiet = made({"zantor", "/DEBUGMUXMAIN", "debugmuxdetail"});
    quiet->feed(abc);
    quiet->printSessionStat();
    EXPECT_FALSE(log.contains("<<< MUX packet rcv")) << log.dump().toStdString();
    EXPECT_FALSE(log.contains("MUX session stat:"));
}

TEST_F(LogSwitches, MainSwitchShowsSentPacketsAndTheSessionStat)
{
    const auto probe = made({"zantor", "/debugmuxmain"});
    probe->feed(abc);
    // The link was never opened: the write fails and is counted.
    probe->sendPacket(probe->makeControlPacket(ROOT, WHO_IS_THERE));
    probe->sendPacket("AT\r");
    EXPECT_TRUE(log.contains(QtDebugMsg, ">>> TX: Sending packet, sz: 32"));
    EXPECT_TRUE(log.contains(QtDebugMsg,
        ">>> TX: sz_packet: 20, packet_number: 1, pipe_type: RAW, command: WHO_IS_THERE, sz_data: 0"));
    EXPECT_TRUE(log.contains(QtDebugMsg, ">>> TX: stat incomplete, sz < 20"));
    EXPECT_EQ(log.count("Packet not written"), 2);
    EXPECT_EQ(probe->sessionStat().packetsNotSent, 2u);

    probe->printSessionStat();
    const QString dashes(30, '-');
    const QString expected = QStringList {"", dashes, "MUX session stat:", dashes, "CRC fails: 0", "Size mistmaches: 0",
                                          "Packets recieved: 1", "Packets sent:0", "Packets not send:2",
                                          "Packets lost: 0", dashes}
                                 .join('\n');
    EXPECT_TRUE(log.messages().contains(expected)) << log.dump().toStdString();
}

TEST(PipeLookups, NoPipeIsReportedAndRefused)
{
    zantor::test::LogCapture log;
    ProbeContainer mux;
    EXPECT_EQ(mux.getPipe(0), nullptr);
    EXPECT_TRUE(log.contains("Buf not found for pipe: 0"));
    EXPECT_FALSE(mux.clearPipe(0));
}

} // namespace
