// The container against the simulated unit on real links: a pseudo-terminal
// (as a COM port), TCP and TLS, with the hand-shake, CLI and FTP data both
// ways, faults counted, farewells, and the stop paths.
#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "sim/common/pipe_endpoint.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/default_cli_responder.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>

#include <memory>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 20000;

// An FTP peer on the unit's side: records what came and answers each piece
// with "ack:" and the piece.
class EchoEndpoint : public sim::cPipeEndpoint {
public:
    void onData(const QByteArray& data) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_got += data;
        }
        send("ack:" + data);
    }
    QByteArray got() const
    {
        QMutexLocker lock(&m_mutex);
        return m_got;
    }

private:
    mutable QMutex m_mutex;
    QByteArray m_got;
};

// Reads a pipe until the text appears or the time runs out.
QByteArray readUntil(rt::iSerialDevice& dev, const QByteArray& marker, int timeoutMs = kWait)
{
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (!all.contains(marker) && timer.elapsed() < timeoutMs) {
        QByteArray chunk;
        if (!dev.read_any(chunk, 4096, 100))
            break;
        all += chunk;
    }
    return all;
}

bool handShakeDone(const cBufIODeviceContainer& mux, const sim::cUnitSim& unit)
{
    return waitUntil([&] { return mux.isConnected() && unit.toolListens(CLI) && unit.toolListens(FTP); }, kWait);
}

// ---- pseudo-terminal -------------------------------------------------------------

class PtyLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.isValid());
        port = comDir.add(pair);
        mux = std::make_unique<cBufIODeviceContainer>(port, QString(), QString(), "RTMUX", QString(), QString(), "MUX");
        cli = std::make_unique<cBufIODevice>("CLI", CLI, mux.get());
        ftp = std::make_unique<cBufIODevice>("FTP", FTP, mux.get());
        ftpPeer = new EchoEndpoint;
        unit.setEndpoint(sim::kPipeFtp, ftpPeer);
        ASSERT_TRUE(unit.attachFd(pair.masterFd()));
        ASSERT_TRUE(mux->open());
        ASSERT_TRUE(cli->open());
        ASSERT_TRUE(ftp->open());
    }
    void TearDown() override
    {
        cli.reset();
        ftp.reset();
        mux.reset();
    }

    zantor::test::TempHome home;
    zantor::test::PtyPair pair;
    zantor::test::ComDir comDir;
    QString port;
    sim::cUnitSim unit;
    EchoEndpoint* ftpPeer = nullptr;
    std::unique_ptr<cBufIODeviceContainer> mux;
    std::unique_ptr<cBufIODevice> cli;
    std::unique_ptr<cBufIODevice> ftp;
};

TEST_F(PtyLink, HandShakeThenCliAndFtpBothWays)
{
    ASSERT_TRUE(handShakeDone(*mux, unit));
    EXPECT_GE(unit.receivedCount(ROOT, WHO_IS_THERE), 1);

    unit.defaultCli()->setAnswer("VERSION", "1.2.3");
    int written = 0;
    ASSERT_TRUE(cli->write("VERSION\r", &written));
    EXPECT_EQ(written, 8);
    const QByteArray answer = readUntil(*cli, "CLI>");
    EXPECT_EQ(answer, QByteArray("VERSION\r\n1.2.3\r\nCLI>"));
    // Unscripted requests reach the unit's own command line.
    ASSERT_NE(unit.unitCli(), nullptr);
    unit.unitCli()->setParameter("VIN", "XTA21099043456789");
    cli->write("PARAMETER GET VIN\r", nullptr);
    EXPECT_EQ(readUntil(*cli, "CLI>"), QByteArray("PARAMETER GET VIN\r\nXTA21099043456789\r\nNVR: OK.\r\nCLI>"));
    EXPECT_EQ(unit.unitCli()->requests(), (QStringList {"VERSION", "PARAMETER GET VIN"}));

    ASSERT_TRUE(ftp->write(QByteArray("\x00\x01" "1FCP" "\xFF", 7), nullptr));
    EXPECT_EQ(readUntil(*ftp, "\xFF"), QByteArray("ack:\x00\x01" "1FCP" "\xFF", 11));
    EXPECT_EQ(ftpPeer->got(), QByteArray("\x00\x01" "1FCP" "\xFF", 7));
}

TEST_F(PtyLink, LostAndCorruptPacketsAreCounted)
{
    ASSERT_TRUE(handShakeDone(*mux, unit));
    unit.dropOutgoing(1);
    unit.sendData(sim::kPipeLog, "lost");
    unit.skipPacketNumbers(2);
    unit.sendData(sim::kPipeLog, "after-gap");
    ASSERT_TRUE(waitUntil([&] { return mux->sessionStat().lostPackets == 3; }, kWait))
        << mux->sessionStat().lostPackets;
    unit.corruptOutgoing(1);
    unit.sendData(sim::kPipeLog, "bad");
    unit.sendData(sim::kPipeLog, "good");
    ASSERT_TRUE(waitUntil([&] { return mux->sessionStat().crcFailures == 1; }, kWait));
    cBufIODevice logPipe("LOG", LOG, mux.get());
    logPipe.open();
    EXPECT_EQ(readUntil(logPipe, "good"), QByteArray("after-gapgood"));
}

TEST_F(PtyLink, StopWritesFarewellsAndResets)
{
    ASSERT_TRUE(handShakeDone(*mux, unit));
    unit.clearRecord();
    // Asked to stop while the unit still talks: each packet consumed then
    // is answered with the farewells.
    mux->requestInterruption();
    unit.sendData(sim::kPipeLog, "still here");
    EXPECT_TRUE(mux->close());
    ASSERT_TRUE(waitUntil([&] { return unit.receivedCount(ROOT, I_AM_NOT_THERE) >= 1; }, kWait));
    QVector<quint32> order;
    for (const sim::sUnitPacket& p : unit.received())
        if (p.command == I_AM_NOT_THERE && !order.contains(p.pipe))
            order.append(p.pipe);
    EXPECT_EQ(order, (QVector<quint32> {CLI, FTP, ROOT}));
    EXPECT_FALSE(mux->isConnected());
    const sMuxSessionStat stat = mux->sessionStat();
    EXPECT_EQ(stat.packetsReceived, 0u);
    EXPECT_EQ(stat.packetsSent, 0u);
    EXPECT_EQ(leBytesToUint32(mux->makeControlPacket(CLI, I_AM_THERE), 12), 1u);
}

TEST(PtyLinkSilentUnit, WhoIsThereRepeatsWithConsecutiveNumbers)
{
    zantor::test::TempHome home;
    zantor::test::PtyPair pair;
    zantor::test::ComDir comDir;
    const QString port = comDir.add(pair);
    sim::cUnitSim unit;
    unit.setAnswerPresence(false);
    unit.attachFd(pair.masterFd());
    cBufIODeviceContainer mux(port, QString(), QString(), "RTMUX", QString(), QString(), "MUX");
    cBufIODevice cli("CLI", CLI, &mux);
    ASSERT_TRUE(mux.open());
    cli.open();
    // Data written before the hand-shake is not held back.
    cli.write("early\r", nullptr);
    ASSERT_TRUE(waitUntil([&] { return unit.receivedCount(ROOT, WHO_IS_THERE) >= 3; }, kWait));
    QVector<quint32> numbers;
    for (const sim::sUnitPacket& p : unit.received())
        if (p.pipe == ROOT && p.command == WHO_IS_THERE)
            numbers.append(p.number);
    for (int i = 1; i < numbers.size(); ++i)
        EXPECT_GT(numbers[i], numbers[i - 1]);
    EXPECT_FALSE(mux.isConnected());
    EXPECT_TRUE(waitUntil([&] { return unit.receivedData(CLI) == "early\r"; }, kWait));
}

// ---- TCP and TLS -------------------------------------------------------------------

class NetLink : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { muxtest::configureTestKey(); }
    zantor::test::TempHome home;
};

TEST_P(NetLink, ContainerExchangesCliTextWithTheUnit)
{
    const bool tls = GetParam();
    const quint16 port = muxtest::freePort();
    cBufIODeviceContainer mux(QStringLiteral("127.0.0.1:%1").arg(port), tls);
    cBufIODevice cli("CLI", CLI, &mux);
    sim::cUnitSim unit;
    unit.setRedial(true);
    unit.dial("127.0.0.1", port, tls, tls ? muxtest::testCertPemPath() : QString());
    ASSERT_TRUE(mux.open());
    cli.open();
    ASSERT_TRUE(handShakeDone(mux, unit)) << unit.linkError().toStdString();
    if (tls) {
        EXPECT_TRUE(unit.encrypted());
        EXPECT_TRUE(unit.sessionCipher().contains("GOST")) << unit.sessionCipher().toStdString();
    }
    unit.defaultCli()->setAnswer("BOARD", "ERA-2");
    cli.write("BOARD\r", nullptr);
    EXPECT_EQ(readUntil(cli, "CLI>"), QByteArray("BOARD\r\nERA-2\r\nCLI>"));

    // The unit drops the link and dials again: the link takes the new
    // connection by itself and the pipes go on.
    const int before = unit.connections();
    unit.disconnectLink();
    unit.dial("127.0.0.1", port, tls, tls ? muxtest::testCertPemPath() : QString());
    ASSERT_TRUE(waitUntil([&] { return unit.connections() > before && unit.linkUp(); }, kWait));
    cli.write("BOARD\r", nullptr);
    EXPECT_EQ(readUntil(cli, "CLI>"), QByteArray("BOARD\r\nERA-2\r\nCLI>"));

    // Closing from outside: the link reports its loss on the container's
    // own thread, which must not wait for itself.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(mux.close());
    EXPECT_LT(timer.elapsed(), 9000);
    EXPECT_FALSE(mux.isRunning());
    EXPECT_FALSE(mux.isOpened());
    EXPECT_FALSE(mux.getRawDevice()->isOpen());
    EXPECT_TRUE(waitUntil([&] { return !unit.linkUp(); }, kWait));
}

INSTANTIATE_TEST_SUITE_P(Transports, NetLink, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Tls" : "Tcp"); });

} // namespace
