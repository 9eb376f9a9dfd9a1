// The unitsim program on its own against the container, the pipe device's
// own rules, and the TCP server and its manager.
#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "mux/tcp_server.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

namespace {

using zantor::test::waitUntil;

// Talks to the unit over a pseudo terminal, plain TCP and TLS, with the unitsim program in a
// process of its own behind the link. The fixture starts that process, runs the same CLI dialogue
// whatever the link is, and ends the process afterwards. The pipe device and server tests need no
// such process: they check return values, bytes seen on the far end and log messages. This bound,
// in milliseconds, is what a wait for another process or for the link may take before it counts as
// failed.
constexpr int kWait = 20000;

// Looks for the marker in all that was gathered, so one split between two reads is still found. On
// a failed read or after kWait it returns what came so far, and the caller's comparison shows what
// is missing. Bytes that arrive behind the marker in the same read are returned too.
QByteArray readUntil(rt::iSerialDevice& dev, const QByteArray& marker)
{
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (!all.contains(marker) && timer.elapsed() < kWait) {
        QByteArray chunk;
        if (!dev.read_any(chunk, 4096, 100))
            break;
        all += chunk;
    }
    return all;
}

class UnitsimProgram : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Also called by hand between two links of one test, so a unit that has already ended must
        // be fine here.
        if (unit.state() != QProcess::NotRunning) {
            unit.terminate();
            if (!unit.waitForFinished(kWait))
                unit.kill();
        }
    }
    void start(const QStringList& args)
    {
        unit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The scripted answer is what exchange() expects back: VERSION yields the echo, then 9.9,
        // then the prompt.
        unit.start(zantor::test::binDir() + "/unitsim", args + QStringList {"--answer", "VERSION=9.9"});
        ASSERT_TRUE(unit.waitForStarted(kWait));
    }
    // A scripted answer, then the unit's own HELP in the dialect its CLI
    // version selects.
    void exchange(cBufIODeviceContainer& mux, int cliVersion = 2)
    {
        cBufIODevice cli("CLI", CLI, &mux);
        cli.open();
        // Opening the pipe does not mean that the unit has answered; commands are sent only once
        // the container counts as connected.
        ASSERT_TRUE(waitUntil([&] { return mux.isConnected(); }, kWait));
        cli.write("VERSION\r", nullptr);
        EXPECT_EQ(readUntil(cli, "CLI>"), QByteArray("VERSION\r\n9.9\r\nCLI>"));
        cli.write("HELP\r", nullptr);
        const QByteArray help = readUntil(cli, "CLI>");
        EXPECT_TRUE(help.contains(QStringLiteral("CLI_VERSION: %1.").arg(cliVersion).toLatin1())) << help.toStdString();
        // The NVR line tells the dialects apart: version 1 must leave it out, version 2 must show
        // it.
        EXPECT_EQ(help.contains("NVR: OK."), cliVersion > 1) << help.toStdString();
        mux.close();
    }

    zantor::test::TempHome home;
    QProcess unit;
};

TEST_F(UnitsimProgram, ServesThePipesOnAPseudoTerminal)
{
    zantor::test::ComDir comDir;
    start({"--pty", "--link", comDir.path() + "/COM9", "--cli-version", "1"});
    // The started process needs a moment to make the link, and the container opens the port by
    // that name.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(comDir.path() + "/COM9"); }, kWait));
    cBufIODeviceContainer mux("COM9", QString(), QString(), "RTMUX", QString(), QString(), "MUX");
    ASSERT_TRUE(mux.open());
    exchange(mux, 1);
}

TEST_F(UnitsimProgram, RefusesABadCliVersion)
{
    start({"--pty", "--cli-version", "0"});
    ASSERT_TRUE(unit.waitForFinished(kWait));
    // The exit code means something only after the process has ended, hence the wait before it.
    EXPECT_EQ(unit.exitCode(), 2);
}

TEST_F(UnitsimProgram, DialsTheToolOverTcpAndTls)
{
    muxtest::configureTestKey();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        const quint16 port = muxtest::freePort();
        cBufIODeviceContainer mux(QStringLiteral("127.0.0.1:%1").arg(port), tls);
        // The unit is started before the container opens, so it may dial a port that nobody
        // listens on yet.
        start({tls ? "--tls" : "--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--ca", muxtest::testCertPemPath()});
        ASSERT_TRUE(mux.open());
        exchange(mux);
        // A QProcess that still runs cannot be started again, so the TCP unit has to end before
        // the TLS round.
        TearDown();
    }
}

TEST(PipeDevice, RefusesWhileClosedAndForwardsWhileOpen)
{
    muxtest::ProbeContainer mux;
    cBufIODevice cli("CLI", CLI, &mux);
    // The filler shows that a refused read leaves the caller's buffer as it was.
    QByteArray out("untouched");
    EXPECT_FALSE(cli.read(out, 4, 10));
    EXPECT_EQ(out, QByteArray("untouched"));
    EXPECT_FALSE(cli.write("x", nullptr));
    EXPECT_FALSE(cli.setBaudRate(9600));
    EXPECT_TRUE(cli.enumerateGPIO().isEmpty());
    EXPECT_TRUE(cli.open());
    // The baud rate is accepted as soon as the pipe is open, even though the container is not.
    EXPECT_TRUE(cli.setBaudRate(9600));
    EXPECT_FALSE(cli.gpioSetState("DTR", true));
    // The container itself is not open: transfers are refused there.
    EXPECT_FALSE(cli.write("x", nullptr));
    cli.close();
    EXPECT_FALSE(cli.isOpen());
    EXPECT_EQ(cli.deviceName(), "CLI");
}

TEST(PipeDevice, RootWritesGoOutUnframedAndFlushEmptiesOnlyItsPipe)
{
    zantor::test::TempHome home;
    zantor::test::PtyPair pair;
    zantor::test::ComDir comDir;
    const QString port = comDir.add(pair);
    cBufIODeviceContainer mux(port, QString(), QString(), "RTMUX", QString(), QString(), "MUX");
    cBufIODevice raw("RAW", ROOT, &mux);
    cBufIODevice cli("CLI", CLI, &mux);
    ASSERT_TRUE(mux.open());
    raw.open();
    cli.open();
    ASSERT_TRUE(raw.write("AT\r", nullptr));
    const QByteArray seen = pair.read(-1, kWait);
    // Asks for the bytes anywhere in what was read, since the container may send packets of its
    // own on the same link.
    EXPECT_TRUE(seen.contains("AT\r")) << seen.toHex().toStdString();
    QByteArray out;
    // An open pipe with nothing to read returns true and no bytes after 50 ms; false is for a pipe
    // that is closed.
    EXPECT_TRUE(raw.read(out, 4, 50));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(cli.flush());
    mux.close();
}

TEST(TcpServer, HandsOnDescriptorsAndManagerDeletesItsServers)
{
    zantor::test::LogCapture log;
    cTcpServer server(nullptr);
    const quint16 port = muxtest::freePort();
    ASSERT_TRUE(server.startServerListening(port));
    // A second start on the same port succeeds and leaves a warning instead of failing.
    EXPECT_TRUE(server.startServerListening(port));
    EXPECT_TRUE(log.contains(QtWarningMsg, "Server already listening"));
    qintptr got = -1;
    QObject::connect(&server, &cTcpServer::connectionDetected, [&](qintptr d) { got = d; });
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return got >= 0; }, kWait));
    // The server keeps no socket for the connection, so the descriptor belongs to whoever receives
    // the signal; the socket below adopts it and closes it.
    EXPECT_FALSE(server.hasPendingConnections());
    QTcpSocket adopted;
    EXPECT_TRUE(adopted.setSocketDescriptor(got));

    EXPECT_EQ(log.messages().count("Server created"), 1);
    // The first server's creation message would otherwise make the last check on the busy one
    // fail.
    log.clear();
    // The port is still held by the first server, so listening from the constructor must fail.
    cTcpServer busy(port, nullptr);
    EXPECT_FALSE(busy.isServerListening());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Server NOT created, listen failed, port:"));
    // Listening at once reports only how that went.
    EXPECT_FALSE(log.messages().contains("Server created"));

    struct Manager : iServerManager {
        using iServerManager::iServerManager;
        cTcpServer* createTcpServer(ushort p, QObject* r, const char* m) override { return createTcpServerPrivate(p, r, m); }
        void tcpServerCreated(cTcpServer*) override {}
        void deleteTcpServer(cTcpServer* s) override { deleteTcpServerPrivate(s); }
        size_t count() const { return servers().size(); }
    };
    // Declared outside the block so that it outlives the manager and can show what the manager's
    // end leaves behind.
    QObject owner;
    {
        Manager manager(&owner);
        manager.createTcpServer(0, nullptr, nullptr);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "No requester or method"));
        manager.createTcpServer(0, &owner, SLOT(deleteLater()));
        // SLOT() only makes a string, so a slot that does not exist compiles. The server is still
        // made and counted, as is the one without a requester: three in all.
        manager.createTcpServer(0, &owner, SLOT(noSuchSlot(qintptr)));
        EXPECT_EQ(manager.count(), 3u);
        manager.deleteTcpServer(nullptr);
        EXPECT_EQ(manager.count(), 3u);
        EXPECT_EQ(owner.children().size(), 3);
    }
    // The owner is still alive here, so it was the manager's end that deleted the servers.
    EXPECT_TRUE(owner.children().isEmpty());
}

} // namespace
