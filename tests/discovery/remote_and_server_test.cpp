// Remote units named by "/remote:", the server hand-off, and units found
// in a fixture opened and reached on their CLI through the simulated unit.
#include "mux/buf_io_device_container.h"
#include "mux/mux_protocol.h"
#include "mux/unit_open.h"
#include "port/port_api.h"
#include "sim/pipeset/pipe_set_unit.h"
#include "sim/unitsim/default_cli_responder.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

using disctest::byName;
using disctest::names;
using disctest::usbDevice;
using zantor::test::waitUntil;

// Checks that a remote argument becomes a pair of entries, that a TCP server passes an accepted
// connection to another object as a descriptor, and that listed units answer on their CLI. The
// end-to-end tests run one scanner pass, pick a record by name or kind, open it, fill an
// rt_io_device_t from it and talk through cliExchange. A simulated unit plays the far end over
// pipes, a pty or local TCP. On a multiplexed link the CLI is used only after the container is
// connected and the unit sees the tool listening.
constexpr int kWait = 20000;

struct sRemoteCase {
    const char* argument;
    const char* plainName; // empty: no entries
    const char* tlsName;
    const char* address;
};

class RemoteUnits : public ::testing::TestWithParam<sRemoteCase> {};

TEST_P(RemoteUnits, ArgumentGivesTwoEntriesOrNone)
{
    const sRemoteCase& c = GetParam();
    zantor::test::UsbFixture fixture;
    // The second remote argument must be ignored: a well-formed first one gives two entries, not
    // four, and a malformed first one gives none instead of falling back to second:1.
    const disctest::sPass pass = disctest::firstPass({"zantor", c.argument, "/remote:second:1"});
    if (QString(c.plainName).isEmpty()) {
        EXPECT_TRUE(pass.devices.isEmpty());
        return;
    }
    ASSERT_EQ(pass.devices.size(), 2);
    const port::sIODevice plain = byName(pass.devices, c.plainName);
    const port::sIODevice tls = byName(pass.devices, c.tlsName);
    EXPECT_EQ(plain.wrap_id, "IPMUX");
    EXPECT_EQ(tls.wrap_id, "IPMUXTLS");
    for (const port::sIODevice& entry : {plain, tls}) {
        EXPECT_EQ(entry.id, "RTMUX");
        EXPECT_EQ(entry.description, "Test remote device");
        // Fatal on purpose: indexes 5 and 6 below would read out of range in a shorter list.
        ASSERT_EQ(entry.devices.size(), 8);
        EXPECT_EQ(entry.devices[5].id, "RAW");
        EXPECT_EQ(entry.devices[5].internalName, c.address);
        EXPECT_EQ(entry.devices[6].id, "RAW_AT");
        EXPECT_EQ(entry.devices[6].internalName, c.address);
    }
}

// The names keep the argument as typed, while the address gains ":7000" only if no port was given.
// So "unit.lan" becomes "unit.lan:7000", an empty host becomes ":7000", and "host:port" passes
// unchanged because the port need not be a number. A second colon, as in "a:b:c", rejects the
// argument.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteUnits,
    ::testing::Values(sRemoteCase {"/remote:unit.lan", "Remote device unit.lan", "Remote TLS device unit.lan", "unit.lan:7000"},
                      sRemoteCase {"/remote:10.0.0.5:7100", "Remote device 10.0.0.5:7100",
                                   "Remote TLS device 10.0.0.5:7100", "10.0.0.5:7100"},
                      sRemoteCase {"/remote:host:port", "Remote device host:port", "Remote TLS device host:port", "host:port"},
                      sRemoteCase {"/remote:", "Remote device ", "Remote TLS device ", ":7000"},
                      sRemoteCase {"/remote:a:b:c", "", "", ""}));

// Q_OBJECT inside a source file is the reason the .moc is included at the end; without it the
// class's meta-object code would be missing at link time.
class Requester : public QObject {
    Q_OBJECT
public:
    QList<qintptr> descriptors;
public slots:
    void adopt(qintptr descriptor) { descriptors.append(descriptor); }
};

// A request on a CLI handle and the answer up to the prompt.
QByteArray cliExchange(rt_handle_t cli, const QByteArray& request)
{
    const QByteArray line = request + "\r";
    int written = 0;
    // Failures come back as text, so the caller's comparison fails and prints the cause.
    if (port::write(cli, line.constData(), line.size(), &written) != 1)
        return "write failed";
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // The prompt is sought in everything gathered so far, since a 64-byte read may split it, "CL"
    // in one piece and "I>" in the next. If no prompt comes within kWait milliseconds, the partial
    // answer is returned.
    while (!answer.contains("CLI>") && timer.elapsed() < kWait) {
        char buf[64];
        int got = 0;
        if (port::read_any(cli, buf, sizeof(buf), &got, 100) != 1)
            return answer + "<read failed>";
        answer.append(buf, got);
    }
    return answer;
}

// Objects given to deleteLater are normally freed when control returns to the event loop, which a
// running test body does not do. Sending the DeferredDelete events for all receivers frees them
// between steps.
void releaseDeferred()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a number. The listener closes when probe leaves scope, so the
    // server under test can bind that number.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(ServerHandOff, CreateHandsTheUnitsConnectionToTheRequester)
{
    zantor::test::UsbFixture fixture;
    zantor::test::LogCapture log;
    cPortScaner scanner({"zantor"});
    Requester requester;
    // The spy must exist before the server is created, because the signal is expected during the
    // call: its count is checked with no event processing in between.
    QSignalSpy created(&scanner, &cPortScaner::tcpServerCreated);
    const quint16 port = freePort();
    // The slot is passed as text, so a renamed slot or changed parameter type would still compile
    // and fail only at run time.
    cTcpServer* server = scanner.createTcpServer(port, &requester, SLOT(adopt(qintptr)));
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created[0][0].value<cTcpServer*>(), server);
    EXPECT_EQ(server->parent(), &scanner);
    EXPECT_TRUE(server->isServerListening());

    sim::cUnitSim unit;
    unit.dial("127.0.0.1", port, false);
    ASSERT_TRUE(waitUntil([&] { return !requester.descriptors.isEmpty(); }, kWait)) << log.dump().toStdString();
    EXPECT_GT(requester.descriptors.first(), 0);

    scanner.deleteTcpServer(server);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // A refused connection shows that listening had ended by the time deleteTcpServer returned.
    EXPECT_FALSE(probe.waitForConnected(2000));
}

TEST(DoneWhen, FixtureWithTwoUnitsListsBothAndEachReachesItsCli)
{
    zantor::test::TempHome home;
    zantor::test::UsbFixture fixture;
    zantor::test::LogCapture log;
    sim::cPipeSetUnit pipeUnit;
    ASSERT_TRUE(pipeUnit.open(fixture.comDir().path(), "ttyACM"));
    ASSERT_TRUE(fixture.addDevice(pipeUnit.usbDevice("TESEO")));

    zantor::test::PtyPair muxLink;
    // Ties ttyUSB0 to the slave side of a pty whose master muxUnit serves, so opening that port
    // reaches the simulated unit.
    ASSERT_TRUE(fixture.linkPort("ttyUSB0", muxLink.slavePath()));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "V", {{"ttyUSB0", "VELDOR GNSS"}})));
    sim::cUnitSim muxUnit;
    muxUnit.defaultCli()->setAnswer("VERSION", "4.5.6");
    ASSERT_TRUE(muxUnit.attachFd(muxLink.masterFd()));

    cPortScaner scanner({"zantor"});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    // Two units give three names: the pipe set is EXT, while ttyUSB0 gives both its plain record
    // and the RTMUX record INT, through which muxUnit answers below.
    EXPECT_EQ(names(pass.devices), QStringList({"TESEO USB MUX EXT", "TESEO USB MUX INT", "VELDOR 4.xx (ttyUSB0)"}));
    port::sIODevice pipeSet = byName(pass.devices, "TESEO USB MUX EXT");
    EXPECT_EQ(pipeSet.id, "TESEO");
    EXPECT_EQ(disctest::channelIds(pipeSet), QStringList({"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS"}));
    EXPECT_EQ(byName(pass.devices, "TESEO USB MUX INT").id, "RTMUX");

    // The plain pipe set: every pipe is its own port, the CLI on one of them.
    ASSERT_TRUE(port::open_port(pipeSet, QString())) << log.dump().toStdString();
    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&pipeSet, rec));
    ASSERT_NE(rec.h_cli, nullptr);
    const QByteArray answer = cliExchange(rec.h_cli, "HELP");
    // Only the echo and the closing prompt are checked, as the help text itself is not set by this
    // test.
    EXPECT_TRUE(answer.startsWith("HELP\r\n")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("CLI>")) << answer.constData();
    port::close_port(pipeSet, 0);
    releaseDeferred();

    // The multiplexed port, through its internal twin found by kind.
    const sDeviceLookup twin = scanner.findDevice("RTMUX");
    ASSERT_TRUE(twin.found);
    port::sIODevice mux = twin.device;
    ASSERT_TRUE(port::open_port(mux, QString())) << log.dump().toStdString();
    ASSERT_TRUE(port::fill_io_device(&mux, rec));
    auto* container = qobject_cast<cBufIODeviceContainer*>(mux.controllers.value("RTMUX")->toQObject());
    ASSERT_NE(container, nullptr);
    // Both ends must be ready: a command sent before the unit knows the tool listens on the CLI
    // could go unanswered.
    ASSERT_TRUE(waitUntil([&] { return container->isConnected() && muxUnit.toolListens(CLI); }, kWait))
        << log.dump().toStdString();
    EXPECT_EQ(cliExchange(rec.h_cli, "VERSION"), QByteArray("VERSION\r\n4.5.6\r\nCLI>"));
    port::close_port(mux, 0);
    releaseDeferred();
}

TEST(DoneWhen, RemoteEntryOpensToTheUnitDiallingIn)
{
    zantor::test::TempHome home;
    zantor::test::UsbFixture fixture;
    zantor::test::LogCapture log;
    const quint16 tcpPort = freePort();
    cPortScaner scanner({"zantor", QStringLiteral("/remote:127.0.0.1:%1").arg(tcpPort)});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(tcpPort);
    // The TLS entry comes first because "T" sorts before "d" in a case-sensitive comparison.
    EXPECT_EQ(names(pass.devices), QStringList({"Remote TLS device " + address, "Remote device " + address}));

    sim::cUnitSim unit;
    unit.defaultCli()->setAnswer("VERSION", "7.0");
    // The unit dials before the port is opened, so a first attempt may find nobody listening;
    // redialling lets a later one succeed.
    unit.setRedial(true);
    unit.dial("127.0.0.1", tcpPort, false);
    port::sIODevice remote = byName(pass.devices, "Remote device " + address);
    ASSERT_TRUE(port::open_port(remote, QString())) << log.dump().toStdString();
    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&remote, rec));
    // The filled record carries the wrapper's id, IPMUX, not the entry's own id, RTMUX.
    EXPECT_STREQ(rec.device_id, "IPMUX");
    auto* container = qobject_cast<cBufIODeviceContainer*>(remote.controllers.value("RTMUX")->toQObject());
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(waitUntil([&] { return container->isConnected() && unit.toolListens(CLI); }, kWait))
        << log.dump().toStdString();
    EXPECT_EQ(cliExchange(rec.h_cli, "VERSION"), QByteArray("VERSION\r\n7.0\r\nCLI>"));
    // Switched off before closing, so the unit does not keep dialling a port that has gone.
    unit.setRedial(false);
    port::close_port(remote, 0);
    releaseDeferred();
}

} // namespace

#include "remote_and_server_test.moc"
