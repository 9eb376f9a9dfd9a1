// The network link device on loopback: the address it listens on, which
// peers it adopts, replacing a connection, the cancel path, and the GOST TLS
// handshake against openssl s_client.
#include "mux/network_io_device.h"
#include "mux/tls_gost.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/held_workers.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

using zantor::test::waitUntil;

// Milliseconds. This is a ceiling, not a delay: a wait ends as soon as its condition holds, so a
// large value costs time only when something fails.
constexpr int kWait = 20000;

// Runs a blocking call such as dev.open() in its own thread, so that the test's thread can dial in
// meanwhile. The tests declare it after the device and the log: it is then destroyed before them,
// and the join in its destructor keeps the captured references valid while the call runs.
class Background {
public:
    explicit Background(std::function<bool()> fn)
    {
        m_thread.reset(QThread::create([this, fn] { m_result = fn(); }));
        m_thread->start();
    }
    // Joins without a time limit, so the function passed in has to come to an end. The join also
    // comes before m_result is destroyed, which the thread writes last.
    ~Background() { m_thread->wait(); }
    // False when the function is still running after ms. That makes it usable the other way round
    // too, to show that open() has not returned yet.
    bool wait(int ms = kWait) { return waitUntil([this] { return m_thread->isFinished(); }, ms); }
    // Means something only once wait() has returned true; until then it gives the initial false.
    bool result() const { return m_result; }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic_bool m_result {false};
};

// A peer dialling the device from a chosen loopback address.
std::unique_ptr<QTcpSocket> dialFrom(const QString& local, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Port 0 lets the system choose the source port. The bind must come before the connect,
    // because the source address is what the device sees as its peer's address.
    socket->bind(QHostAddress(local), 0);
    // Returns before the connection is made, so callers wait for a log line, a state or bytes
    // before they rely on it.
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

// Reads from the device while the test's own peers (in this thread) keep
// their events flowing.
QByteArray readDevice(cNetworkIODevice& dev, int size)
{
    QByteArray all;
    waitUntil([&] {
        QByteArray chunk;
        // Asks just for what is still missing: with 10 wanted and 4 received, the next call asks
        // for 6. The short 10 ms time-out returns control to waitUntil often. When the limit runs
        // out, the bytes gathered so far are returned and the caller's comparison shows the gap.
        dev.read_any(chunk, size - all.size(), 10);
        all += chunk;
        return all.size() >= size;
    }, kWait);
    return all;
}

// Bytes both ways between the device and its peer.
void expectExchange(cNetworkIODevice& dev, QTcpSocket& peer, const QByteArray& toPeer, const QByteArray& fromPeer)
{
    // A failed ASSERT leaves this helper but not the test that called it; the test runs on, marked
    // as failed.
    ASSERT_TRUE(dev.write(toPeer, nullptr));
    // TCP may deliver the bytes in pieces, so the whole length has to be there before readAll() is
    // compared.
    ASSERT_TRUE(waitUntil([&] { return peer.bytesAvailable() >= toPeer.size(); }, kWait));
    EXPECT_EQ(peer.readAll(), toPeer);
    peer.write(fromPeer);
    EXPECT_EQ(readDevice(dev, fromPeer.size()), fromPeer);
}

struct sAddressCase {
    const char* address;
    const char* host;
    quint16 port;
};

class NetAddress : public ::testing::TestWithParam<sAddressCase> {};

TEST_P(NetAddress, HostAndPortFromTheAddress)
{
    // The device is never opened here: host and port come from the constructor's parsing alone.
    cNetworkIODevice dev(QString::fromLatin1(GetParam().address), false);
    EXPECT_EQ(dev.host(), QString::fromLatin1(GetParam().host));
    EXPECT_EQ(dev.port(), GetParam().port);
    EXPECT_EQ(dev.deviceName(), dev.host());
}

// Without a port the default 7000 applies. A port that is empty or not a number gives 0, not the
// default. An address with several colons, like fe80::1, is taken whole as the host. A port beyond
// 16 bits wraps: 70000 & 0xFFFF is 4464.
INSTANTIATE_TEST_SUITE_P(Addresses, NetAddress,
    ::testing::Values(sAddressCase {"unit.local", "unit.local", 7000}, sAddressCase {"10.0.0.5:7100", "10.0.0.5", 7100},
                      sAddressCase {"10.0.0.5:", "10.0.0.5", 0}, sAddressCase {"10.0.0.5:x1", "10.0.0.5", 0},
                      sAddressCase {"fe80::1", "fe80::1", 7000}, sAddressCase {"h:70000", "h", 70000 & 0xFFFF}));

// The parameter is the configured host, once as an address and once as a name; both must adopt a
// peer that comes from 127.0.0.1.
class NetPeers : public ::testing::TestWithParam<const char*> {};

TEST_P(NetPeers, OnlyTheConfiguredHostIsAdoptedAndANewConnectionReplacesTheOld)
{
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("%1:%2").arg(QString::fromLatin1(GetParam())).arg(port), false);
    // open() returns only after a peer has been adopted or the wait has ended, so it cannot run in
    // the thread that dials.
    Background opening([&] { return dev.open(); });
    // Dialling before the device listens would be refused by the system, and the device would
    // never see the peer.
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));

    // 127.0.0.10 merely contains the text "127.0.0.1": not the same address.
    auto stranger = dialFrom("127.0.0.10", port);
    ASSERT_TRUE(waitUntil([&] { return log.contains("This socket is NOT OK!"); }, kWait));
    EXPECT_TRUE(waitUntil([&] { return stranger->state() == QAbstractSocket::UnconnectedState; }, kWait));

    auto first = dialFrom("127.0.0.1", port);
    // The same open() call that turned the stranger away goes on waiting and succeeds with this
    // peer.
    ASSERT_TRUE(opening.wait());
    ASSERT_TRUE(opening.result());
    EXPECT_TRUE(log.contains("This socket is OK!"));
    expectExchange(dev, *first, "to-first", "from-first");

    // A stranger while the link is up is checked first and refused; the
    // live link goes on as if nothing had happened.
    auto intruder = dialFrom("127.0.0.10", port);
    // The first stranger already left one such line, so the count has to reach 2 to prove that
    // this one was checked.
    ASSERT_TRUE(waitUntil([&] { return log.count("This socket is NOT OK!") == 2; }, kWait));
    EXPECT_TRUE(waitUntil([&] { return intruder->state() == QAbstractSocket::UnconnectedState; }, kWait));
    EXPECT_TRUE(log.contains(QtWarningMsg, "New connection refused, the link stays:"));
    EXPECT_EQ(first->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(log.contains("remote device disconnected:"));
    expectExchange(dev, *first, "still-first", "again");

    auto second = dialFrom("127.0.0.1", port);
    // The test does not close the first socket; its end shows that the device dropped it in favour
    // of the new one.
    ASSERT_TRUE(waitUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }, kWait));
    EXPECT_TRUE(log.contains("remote device disconnected:"));
    // The second adoption has to be logged before the write, so that the bytes are meant for the
    // new connection. The 9 awaited below is the length of "to-second".
    ASSERT_TRUE(waitUntil([&] { return log.count("This socket is OK!") == 2; }, kWait));
    dev.write("to-second", nullptr);
    ASSERT_TRUE(waitUntil([&] { return second->bytesAvailable() >= 9; }, kWait));
    EXPECT_EQ(second->readAll(), QByteArray("to-second"));
    EXPECT_TRUE(dev.isOpen());
    dev.close();
    EXPECT_FALSE(dev.isOpen());
}

// Test names may hold only letters, digits and underscores, so the dotted address cannot serve as
// one. "localhost" starts with "local" and becomes Name; the other value becomes Address.
INSTANTIATE_TEST_SUITE_P(Hosts, NetPeers, ::testing::Values("127.0.0.1", "localhost"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param).substr(0, 5) == "local" ? std::string("Name") : std::string("Address"); });

// What was queued right before the close (the multiplexer's farewells
// are) still reaches the peer before the connection ends.
TEST(NetDevice, BytesQueuedRightBeforeCloseStillLeave)
{
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("127.0.0.1:%1").arg(port), false);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    auto peer = dialFrom("127.0.0.1", port);
    ASSERT_TRUE(opening.wait());
    ASSERT_TRUE(opening.result());
    expectExchange(dev, *peer, "hello", "hi");
    ASSERT_TRUE(dev.write("farewell", nullptr));
    dev.close();
    QByteArray got;
    // Ends at the 8 bytes of "farewell" or when the connection ends, so lost bytes fail the
    // comparison without waiting out the limit.
    waitUntil([&] {
        got += peer->readAll();
        return got.size() >= 8 || peer->state() == QAbstractSocket::UnconnectedState;
    }, kWait);
    // Picks up what arrived between the last read and the disconnect. Surplus bytes would land
    // here too and fail the exact comparison.
    got += peer->readAll();
    EXPECT_EQ(got, QByteArray("farewell"));
}

// Bytes written while the unit is away are not handed to the connection
// that is gone: the IO thread, held as it learns of the loss, finds them
// queued, and they reach the unit on its next connection.
TEST(NetDevice, BytesWrittenWhileTheUnitIsAwayGoOutOnItsNextConnection)
{
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("127.0.0.1:%1").arg(port), false);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    auto first = dialFrom("127.0.0.1", port);
    ASSERT_TRUE(opening.wait());
    ASSERT_TRUE(opening.result());
    expectExchange(dev, *first, "hello", "hi");
    {
        // Holds the thread that logs this line until the gate goes out of scope. The write below
        // therefore falls between the loss of the connection and the IO thread's reaction to it.
        zantor::test::LogGate gate(QStringLiteral("remote device disconnected:"));
        // abort() drops the connection at once, without the orderly close that would first send
        // pending data.
        first->abort();
        ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }, kWait));
        int written = 0;
        ASSERT_TRUE(dev.write("sent while away", &written));
        // 15 is the full length of "sent while away": the write reports the bytes as taken
        // although no peer is connected.
        EXPECT_EQ(written, 15);
    }
    // The gate is gone by now, so the IO thread runs on. Dialling waits for this line so that the
    // new peer meets a device that is looking for one.
    ASSERT_TRUE(waitUntil([&] { return log.contains("Try to reconnect..."); }, kWait));
    auto second = dialFrom("127.0.0.1", port);
    EXPECT_TRUE(waitUntil([&] { return second->bytesAvailable() >= 15; }, kWait)) << qPrintable(log.dump());
    EXPECT_EQ(second->readAll(), QByteArray("sent while away"));
    EXPECT_FALSE(log.contains("Failed to write to socket"));
    dev.close();
}

TEST(NetDevice, EmptyHostAdoptsNobodyAndCancelEndsTheWait)
{
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral(":%1").arg(port), false);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("No host configured: no connection will be adopted"); }, kWait));
    auto peer = dialFrom("127.0.0.1", port);
    ASSERT_TRUE(waitUntil([&] { return log.contains("This socket is NOT OK!"); }, kWait));
    // Called from the test's thread while open() is blocked in the other one; without it nothing
    // here would end that wait.
    dev.cancelConnectDisconnect();
    ASSERT_TRUE(opening.wait());
    EXPECT_FALSE(opening.result());
    EXPECT_FALSE(dev.isOpen());
    // Either line will do, so the test does not depend on which point of the wait notices the
    // cancel.
    EXPECT_TRUE(log.contains("Thread stop requested. Exiting...") || log.contains("Connection canceled"));
    QByteArray out;
    // On a device that never opened, read and write report failure, while flush, with nothing to
    // send, reports success.
    EXPECT_FALSE(dev.read(out, 1, 10));
    EXPECT_FALSE(dev.write("x", nullptr));
    EXPECT_TRUE(dev.flush());
}

// ---- TLS with the GOST suites --------------------------------------------------------

class GostTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running. The test key belongs to the
        // test certificate, so it is of no use with another one.
        if (!muxtest::testCertificateCompiledIn())
            GTEST_SKIP() << "the build compiles in a real certificate";
        muxtest::configureTestKey();
        openssl = zantor::test::findProgram("openssl");
        if (openssl.isEmpty())
            GTEST_SKIP() << "openssl not installed";
    }

    void startClient(QProcess& client, quint16 port, const QString& ciphers)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for the child process alone; the test's own environment stays as it is.
        env.insert("OPENSSL_CONF", muxtest::gostConfigPath());
        client.setProcessEnvironment(env);
        // The -cipher list governs TLS 1.2 and older, so the protocol is pinned to 1.2: under TLS
        // 1.3 the suites would be chosen from a separate list. -brief prints the short summary
        // that the handshake test reads from standard error.
        client.start(openssl, {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-tls1_2", "-cipher",
                                  ciphers, "-brief", "-CAfile", muxtest::testCertPemPath()});
        ASSERT_TRUE(client.waitForStarted(kWait));
    }

    zantor::test::TempHome home;
    QString openssl;
};

TEST_F(GostTls, LibraryOffersGostSuites)
{
    const QList<QSslCipher> suites = mux::gostCipherSuites();
    ASSERT_FALSE(suites.isEmpty());
    for (const QSslCipher& c : suites) {
        EXPECT_TRUE(c.name().contains("GOST")) << c.name().toStdString();
        // A suite without encryption would authenticate the peer yet send the data in the clear.
        EXPECT_NE(c.encryptionMethod(), "None");
    }
    EXPECT_FALSE(mux::linkCertificate().isNull());
}

// Whatever the build chose (the TEST certificate or the one the build
// option names) is what the link carries.
TEST(LinkCertificate, TheOneTheBuildNamesIsCompiledIn)
{
    // Needs no openssl program and no test key, so it stands outside the GostTls fixture and also
    // runs when a real certificate is built in. The file must be DER, since its raw bytes are
    // compared with toDer().
    QFile file(QStringLiteral(ZANTOR_LINK_CERTIFICATE_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ZANTOR_LINK_CERTIFICATE_FILE;
    bool opened = false;
    const QSslCertificate compiledIn = mux::linkCertificate(&opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(compiledIn.toDer(), file.readAll());
}

TEST_F(GostTls, HandshakeWithOpensslClient)
{
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("127.0.0.1:%1").arg(port), true);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    QProcess client;
    startClient(client, port, "aGOST:aGOST01:kGOST:GOST94:GOST89MAC");
    ASSERT_TRUE(opening.wait());
    ASSERT_TRUE(opening.result()) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("socket is encrypted"));

    client.write("ping\n");
    EXPECT_EQ(readDevice(dev, 5), QByteArray("ping\n"));
    dev.write("pong\n", nullptr);
    ASSERT_TRUE(waitUntil([&] { return client.readAllStandardOutput().contains("pong"); }, kWait));
    // End of input tells s_client to finish. Its summary is read after the process has ended, so
    // that it is complete.
    client.closeWriteChannel();
    dev.close();
    client.waitForFinished(kWait);
    const QString summary = QString::fromLocal8Bit(client.readAllStandardError());
    EXPECT_TRUE(summary.contains("Protocol version: TLSv1.2")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QRegularExpression("Ciphersuite: \\S*GOST"))) << summary.toStdString();
}

TEST_F(GostTls, PeerWithoutGostSuitesIsRefusedAndTheLinkWaitsOn)
{
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("127.0.0.1:%1").arg(port), true);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    QProcess refused;
    startClient(refused, port, "AES128-SHA:AES256-GCM-SHA384");
    ASSERT_TRUE(waitUntil([&] { return log.contains("socket is NOT encrypted"); }, kWait)) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("TLS handshake failed:"));
    refused.waitForFinished(kWait);
    // The wait has to fail here: a refused handshake must leave open() waiting, not make it return
    // false.
    EXPECT_FALSE(opening.wait(300));

    QProcess client;
    startClient(client, port, "aGOST:aGOST01:kGOST:GOST94:GOST89MAC");
    ASSERT_TRUE(opening.wait());
    EXPECT_TRUE(opening.result());
    // This line belongs to an open() that gave up, as in the test without the engine; here the
    // same call went on to the second client.
    EXPECT_FALSE(log.contains("No socket. Failed to open:"));
    client.closeWriteChannel();
    dev.close();
    client.waitForFinished(kWait);
}

// What the key setting names when no key can be read from it; the link
// must refuse without waiting on what it names.
struct sKeyCase {
    const char* name;
    // Makes the case's path inside the scratch folder. An empty result means that the setting is
    // removed altogether.
    QString (*keyPath)(const QString& scratch);
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const sKeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class GostTlsKey : public GostTls, public ::testing::WithParamInterface<sKeyCase> {};

TEST_P(GostTlsKey, UnusableKeySettingFailsWithoutHandshake)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = GetParam().keyPath(scratch.path());
    {
        // The inner scope destroys the QSettings object, which writes its changes out before the
        // device is created. SetUp() has already configured the test key, so the setting is
        // replaced or removed here.
        QSettings settings;
        if (path.isEmpty())
            settings.remove(mux::linkKeySettingsGroup() + "/" + mux::linkKeySettingsKey());
        else
            settings.setValue(mux::linkKeySettingsGroup() + "/" + mux::linkKeySettingsKey(), path);
    }
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("127.0.0.1:%1").arg(port), true);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    QProcess client;
    startClient(client, port, "aGOST");
    // Unlike a peer without matching suites, an unusable key ends open() with false, since another
    // peer could not help. With the named pipe, this limit is what catches an open() that hangs.
    ASSERT_TRUE(opening.wait());
    EXPECT_FALSE(opening.result());
    EXPECT_TRUE(log.contains("TLS private key not available")) << log.dump().toStdString();
    client.waitForFinished(kWait);
}

const sKeyCase kKeyCases[] = {
    {"Missing", [](const QString&) { return QString(); }},
    {"Folder", [](const QString& scratch) { return scratch; }},
    // A pipe without a writer would hold the opening for ever.
    {"NamedPipe",
     [](const QString& scratch) {
         const QString fifo = scratch + "/key.pem";
         // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
         // return the path.
         EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
         return fifo;
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, GostTlsKey, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<sKeyCase>& info) { return std::string(info.param.name); });

// Without the GOST engine there is no suite to offer: the TLS link refuses
// every connection and says why. OpenSSL reads its configuration once per
// process, so this runs in a child process of its own.
TEST(GostEngineAbsent, TlsLinkRefusesAndSaysWhy)
{
    // The variable marks the child. The parent, where it is not set, starts this same program
    // filtered to this one test, judges its output and returns; the child goes straight to the
    // real checks below.
    if (!qEnvironmentVariableIsSet(muxtest::kWithoutGostVariable)) {
        zantor::test::TempHome home;
        const QString emptyConf = home.filePath("openssl-without-gost.cnf");
        QFile conf(emptyConf);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(muxtest::kWithoutGostVariable, "1");
        env.insert("OPENSSL_CONF", emptyConf);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=GostEngineAbsent.*"});
        // Twice the usual limit, because the child spends time on waits of its own that may each
        // last up to kWait.
        ASSERT_TRUE(child.waitForFinished(2 * kWait));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code is 0 even when the filter matches nothing or the test is skipped; this
        // line proves that one test ran and passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    zantor::test::TempHome home;
    muxtest::configureTestKey();
    EXPECT_TRUE(mux::gostCipherSuites().isEmpty());
    zantor::test::LogCapture log;
    const quint16 port = muxtest::freePort();
    cNetworkIODevice dev(QStringLiteral("127.0.0.1:%1").arg(port), true);
    Background opening([&] { return dev.open(); });
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    // A plain TCP peer is enough: the device refuses for want of a suite, whatever the peer would
    // offer.
    auto peer = dialFrom("127.0.0.1", port);
    ASSERT_TRUE(opening.wait());
    EXPECT_FALSE(opening.result());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "No GOST cipher suite available")) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "socket is NOT encrypted"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "No socket. Failed to open:"));
    EXPECT_TRUE(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, kWait));
}

} // namespace
