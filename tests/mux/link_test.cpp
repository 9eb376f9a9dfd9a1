// The container against the simulated unit on real links: a pseudo-terminal
// (as a COM port), TCP and TLS, with the hand-shake, CLI and FTP data both
// ways, faults counted, farewells, and the stop paths.
#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "mux/network_io_device.h"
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
#include <QTcpSocket>
#include <QThread>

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

// How many bytes a pipe holds, without taking them.
int pipeSize(cBufIODeviceContainer& mux, quint32 pipe)
{
    QMutexLocker lock(mux.getPipeMutex(pipe));
    return mux.getPipe(pipe)->size();
}

// Stops the container while the unit still talks (each packet consumed
// then is answered with the farewells); returns the pipes the tool said
// goodbye on, in the order it did.
QVector<quint32> stopWhileTheUnitTalks(cBufIODeviceContainer& mux, sim::cUnitSim& unit)
{
    // The hand-shake's answer ends with the AUTO_TESTS announcement; on a
    // slow link its tail may still be on its way, and must not be taken for
    // a farewell.
    EXPECT_TRUE(waitUntil([&] { return unit.receivedCount(AUTO_TESTS, I_AM_NOT_THERE) >= 1; }, kWait));
    unit.clearRecord();
    mux.requestInterruption();
    unit.sendData(sim::kPipeLog, "still here");
    EXPECT_TRUE(mux.close());
    EXPECT_TRUE(waitUntil([&] { return unit.receivedCount(ROOT, I_AM_NOT_THERE) >= 1; }, kWait));
    QVector<quint32> order;
    for (const sim::sUnitPacket& p : unit.received())
        if (p.command == I_AM_NOT_THERE && !order.contains(p.pipe))
            order.append(p.pipe);
    return order;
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
    // Something in every counter that a unit can cause.
    unit.corruptOutgoing(1);
    unit.sendData(sim::kPipeLog, "bad crc");
    unit.skipPacketNumbers(2);
    unit.sendData(sim::kPipeLog, "after a gap");
    unit.sendRaw(QByteArray("1SCP") + QByteArray(8, 'z') + "1FCP");
    unit.sendData(sim::kPipeLog, "after a short body");
    ASSERT_TRUE(waitUntil([&] {
        const sMuxSessionStat s = mux->sessionStat();
        return s.crcFailures == 1 && s.lostPackets == 3 && s.sizeMismatches == 1 && s.packetsSent > 0;
    }, kWait));
    EXPECT_EQ(stopWhileTheUnitTalks(*mux, unit), (QVector<quint32> {CLI, FTP, ROOT}));
    EXPECT_FALSE(mux->isConnected());
    const sMuxSessionStat stat = mux->sessionStat();
    EXPECT_EQ(stat.crcFailures, 0);
    EXPECT_EQ(stat.sizeMismatches, 0);
    EXPECT_EQ(stat.lostPackets, 0);
    EXPECT_EQ(stat.packetsReceived, 0u);
    EXPECT_EQ(stat.packetsSent, 0u);
    EXPECT_EQ(stat.packetsNotSent, 0u);
    EXPECT_EQ(leBytesToUint32(mux->makeControlPacket(CLI, I_AM_THERE), 12), 1u);
}

TEST_F(PtyLink, PipeReadsTakeWhatTheyMayAndFlushEmptiesOnlyItsPipe)
{
    ASSERT_TRUE(handShakeDone(*mux, unit));
    // readAny: never more than its maximum, which a whole packet exceeds.
    unit.sendData(sim::kPipeLog, QByteArray(100, 'L'));
    QByteArray out;
    ASSERT_TRUE(mux->readAny(LOG, out, 10, kWait));
    EXPECT_EQ(out, QByteArray(10, 'L'));
    // At its time-out it leaves the result as it was.
    out = "kept";
    EXPECT_TRUE(mux->readAny(NMEA, out, 10, 50));
    EXPECT_EQ(out, QByteArray("kept"));

    // read: at its time-out it returns what has come, and takes it.
    unit.sendData(sim::kPipeNmea, "four");
    ASSERT_TRUE(waitUntil([&] { return pipeSize(*mux, NMEA) == 4; }, kWait));
    EXPECT_TRUE(mux->read(NMEA, out, 10, 300));
    EXPECT_EQ(out, QByteArray("four"));
    EXPECT_EQ(pipeSize(*mux, NMEA), 0);

    // flush: the pipe's own bytes go, another pipe's stay, later ones come.
    unit.sendData(sim::kPipeFtp, "ftp-1");
    unit.sendData(sim::kPipeNmea, "nmea-1");
    ASSERT_TRUE(waitUntil([&] { return pipeSize(*mux, NMEA) == 6; }, kWait));
    ASSERT_EQ(pipeSize(*mux, FTP), 5);
    EXPECT_TRUE(ftp->flush());
    EXPECT_EQ(pipeSize(*mux, FTP), 0);
    EXPECT_EQ(pipeSize(*mux, NMEA), 6);
    EXPECT_EQ(pipeSize(*mux, LOG), 90);
    unit.sendData(sim::kPipeFtp, "ftp-2");
    EXPECT_EQ(readUntil(*ftp, "ftp-2"), QByteArray("ftp-2"));
}

TEST_F(PtyLink, WriteOnANumberThatIsNoPipeFails)
{
    zantor::test::LogCapture log;
    ASSERT_TRUE(handShakeDone(*mux, unit));
    int written = -1;
    EXPECT_FALSE(mux->write(9, "lost", &written));
    EXPECT_EQ(written, -1);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Buf not found for pipe: 9"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "failed to get pipe for \"?\"")) << log.dump().toStdString();
    cBufIODevice bad("BAD", 0, mux.get());
    bad.open();
    EXPECT_FALSE(bad.write("lost", nullptr));
    // Sent after the refused ones: once it is there, they would be too.
    ASSERT_TRUE(ftp->write("ok", nullptr));
    ASSERT_TRUE(waitUntil([&] { return unit.receivedData(FTP) == "ok"; }, kWait));
    EXPECT_EQ(unit.receivedCount(9, DATA_TRANSFER), 0);
    EXPECT_EQ(unit.receivedCount(0, DATA_TRANSFER), 0);
    EXPECT_EQ(unit.badPackets(), 0);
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
    ASSERT_TRUE(waitUntil([&] { return unit.receivedCount(ROOT, WHO_IS_THERE) >= 1; }, kWait));
    // About every 501 ms, never two within 501 ms: over 3 s that is 6 at
    // the most; the lower bound leaves a slow machine room.
    const int before = unit.receivedCount(ROOT, WHO_IS_THERE);
    QThread::msleep(3000);
    const int inWindow = unit.receivedCount(ROOT, WHO_IS_THERE) - before;
    EXPECT_GE(inWindow, 3);
    EXPECT_LE(inWindow, 6);
    QVector<quint32> numbers;
    for (const sim::sUnitPacket& p : unit.received())
        if (p.pipe == ROOT && p.command == WHO_IS_THERE)
            numbers.append(p.number);
    // Nothing else is built meanwhile: the numbers follow each other.
    for (int i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    EXPECT_FALSE(mux.isConnected());
    EXPECT_TRUE(waitUntil([&] { return unit.receivedData(CLI) == "early\r"; }, kWait));
}

// ---- TCP and TLS -------------------------------------------------------------------

// A network container on a free loopback port, a CLI pipe device on it and
// the simulated unit dialling it (again and again until the tool listens).
class NetLinkBase : public ::testing::Test {
protected:
    void makeLink(bool withTls)
    {
        tls = withTls;
        port = muxtest::freePort();
        mux = std::make_unique<cBufIODeviceContainer>(QStringLiteral("127.0.0.1:%1").arg(port), tls);
        cli = std::make_unique<cBufIODevice>("CLI", CLI, mux.get());
        cli->open();
        unit.setRedial(true);
        dialUnit();
    }
    void dialUnit() { unit.dial("127.0.0.1", port, tls, tls ? muxtest::testCertPemPath() : QString()); }
    ::testing::AssertionResult openLinked()
    {
        if (!mux->open())
            return ::testing::AssertionFailure() << "open failed";
        if (!handShakeDone(*mux, unit))
            return ::testing::AssertionFailure() << "no hand-shake: " << unit.linkError().toStdString();
        return ::testing::AssertionSuccess();
    }
    void TearDown() override
    {
        cli.reset();
        mux.reset();
    }

    zantor::test::TempHome home;
    sim::cUnitSim unit;
    bool tls = false;
    quint16 port = 0;
    std::unique_ptr<cBufIODeviceContainer> mux;
    std::unique_ptr<cBufIODevice> cli;
};

class NetLink : public NetLinkBase, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !muxtest::testCertificateCompiledIn())
            GTEST_SKIP() << "the build compiles in a real certificate";
        muxtest::configureTestKey();
        makeLink(GetParam());
    }
};

TEST_P(NetLink, ContainerExchangesCliTextWithTheUnit)
{
    ASSERT_TRUE(openLinked());
    if (tls) {
        EXPECT_TRUE(unit.encrypted());
        EXPECT_TRUE(unit.sessionCipher().contains("GOST")) << unit.sessionCipher().toStdString();
    }
    unit.defaultCli()->setAnswer("BOARD", "ERA-2");
    cli->write("BOARD\r", nullptr);
    EXPECT_EQ(readUntil(*cli, "CLI>"), QByteArray("BOARD\r\nERA-2\r\nCLI>"));

    // The unit drops the link and dials again: the link takes the new
    // connection by itself and the pipes go on.
    const int before = unit.connections();
    unit.disconnectLink();
    dialUnit();
    ASSERT_TRUE(waitUntil([&] { return unit.connections() > before && unit.linkUp(); }, kWait));
    cli->write("BOARD\r", nullptr);
    EXPECT_EQ(readUntil(*cli, "CLI>"), QByteArray("BOARD\r\nERA-2\r\nCLI>"));

    // Closing from outside: the link reports its loss on the container's
    // own thread, which must not wait for itself.
    EXPECT_TRUE(mux->close());
    EXPECT_FALSE(mux->isRunning());
    EXPECT_FALSE(mux->isOpened());
    EXPECT_FALSE(mux->getRawDevice()->isOpen());
    EXPECT_TRUE(waitUntil([&] { return !unit.linkUp(); }, kWait));
}

TEST_P(NetLink, AnIdleLinkLogsNothing)
{
    ASSERT_TRUE(openLinked());
    QThread::msleep(300);
    zantor::test::LogCapture log;
    QThread::msleep(1000);
    EXPECT_EQ(log.entries().size(), 0) << log.dump().toStdString();
}

TEST_P(NetLink, StopWritesFarewellsToTheUnit)
{
    ASSERT_TRUE(openLinked());
    EXPECT_EQ(stopWhileTheUnitTalks(*mux, unit), (QVector<quint32> {CLI, FTP, ROOT}));
}

// The unit is gone and does not come back: the link gives up after its
// wait and says so; the container closes instead of reading a dead link.
TEST_P(NetLink, ALinkThatStaysLostClosesTheContainer)
{
    auto* link = dynamic_cast<cNetworkIODevice*>(mux->getRawDevice());
    ASSERT_NE(link, nullptr);
    link->setConnectionWaitMs(1500);
    ASSERT_TRUE(openLinked());
    zantor::test::LogCapture log;
    unit.setRedial(false);
    unit.disconnectLink();
    ASSERT_TRUE(waitUntil([&] { return !mux->isRunning(); }, kWait)) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Reconnect failed"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "network device disconnected"));
    EXPECT_FALSE(mux->isOpened());
    EXPECT_FALSE(link->isOpen());
    QByteArray out;
    EXPECT_FALSE(cli->read_any(out, 10, 10));
    QThread::msleep(300);
    EXPECT_LE(log.count("reading on a closed device:"), 1) << log.dump().toStdString();
    EXPECT_TRUE(mux->close());
}

INSTANTIATE_TEST_SUITE_P(Transports, NetLink, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Tls" : "Tcp"); });

// While the unit is away, a connection whose TLS handshake fails is refused
// like any other stranger: the link keeps listening and the unit's next
// call brings it back.
class TlsReconnect : public NetLinkBase {};

TEST_F(TlsReconnect, AFailedHandshakeLeavesTheLinkListening)
{
    if (!muxtest::testCertificateCompiledIn())
        GTEST_SKIP() << "the build compiles in a real certificate";
    muxtest::configureTestKey();
    makeLink(true);
    ASSERT_TRUE(openLinked());
    unit.defaultCli()->setAnswer("BOARD", "ERA-2");

    zantor::test::LogCapture log;
    const int before = unit.connections();
    unit.setRedial(false);
    unit.disconnectLink();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Try to reconnect..."); }, kWait));
    QTcpSocket notTls;
    notTls.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(notTls.waitForConnected(kWait));
    notTls.write("this is no TLS hello\r\n\r\n");
    notTls.flush();
    ASSERT_TRUE(waitUntil([&] { return log.contains("TLS handshake failed:"); }, kWait)) << log.dump().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(mux->isOpened());
    EXPECT_TRUE(mux->getRawDevice()->isOpen());
    EXPECT_FALSE(log.contains("Reconnect failed"));

    dialUnit();
    ASSERT_TRUE(waitUntil([&] { return unit.connections() > before && unit.linkUp(); }, kWait));
    cli->write("BOARD\r", nullptr);
    EXPECT_EQ(readUntil(*cli, "CLI>"), QByteArray("BOARD\r\nERA-2\r\nCLI>"));
    EXPECT_FALSE(log.contains("reading on a closed device:"));
}

} // namespace
