// Opening, describing and closing units on real pseudo-terminals linked as
// COMn: external pipe sets, the LTE module's ports, plain serial units and a
// multiplexed unit played by the simulated unit.
#include "mux/buf_io_device_container.h"
#include "mux/network_io_device.h"
#include "mux/unit_open.h"
#include "port/io_device.h"
#include "port/port_api.h"
#include "sim/unitsim/default_cli_responder.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMutex>
#include <QPointer>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using zantor::test::waitUntil;

// Milliseconds, as cliExchange compares it with QElapsedTimer::elapsed(): 20 seconds.
constexpr int kWait = 20000;
// This prefix and the three below hold the full signature that begins a log line, so changing a
// parameter type or the namespace of one of these functions breaks the tests that look for it.
const QString kOpenPrefix = QStringLiteral("[bool port::open_port(port::sIODevice&, const QString&) :");
const QString kFillPrefix = QStringLiteral("[bool port::fill_io_device(const port::sIODevice*, rt_io_device_t&) :");
const QString kClosePrefix = QStringLiteral("[bool port::close_port(port::sIODevice&, int) :");
const QString kCancelPrefix = QStringLiteral("[void port::cancel_connect_disconnect(port::sIODevice&) :");

// Fills only the descriptive fields and leaves the handle for open_port to set. The order is name,
// type, id, port; the port description is given only by the LTE test with five channels.
port::sIODeviceChannel channel(const QString& name, const QString& type, const QString& id,
                               const QString& internalName, const QString& portDescription = {})
{
    port::sIODeviceChannel c;
    c.name = name;
    c.type = type;
    c.id = id;
    c.internalName = internalName;
    c.portDescription = portDescription;
    return c;
}

// Handles the release hook saw, with the device name read through each
// (so a handle that was already gone would show up under ASan).
QMutex g_releasedMutex;
// The order of entries is the order of release, which the close test compares. The list outlives
// the fixture, so each test that installs the hook clears it first.
std::vector<std::pair<rt_handle_t, QString>> g_released;
// The hook is installed as a plain function pointer and cannot carry a fixture, which is why its
// list and mutex are global.
void recordRelease(rt_handle_t h)
{
    QMutexLocker lock(&g_releasedMutex);
    g_released.emplace_back(h, h->deviceName());
}

// A request through the flat port API and the answer up to the prompt.
QByteArray cliExchange(rt_handle_t cli, const QByteArray& request)
{
    const QByteArray line = request + "\r";
    int written = 0;
    // A short write counts as a failure too. The text returned can never equal an expected answer,
    // so the caller's comparison fails and shows the cause.
    if (port::write(cli, line.constData(), line.size(), &written) != 1 || written != line.size())
        return "write failed";
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // The prompt may be split between two reads, so it is searched for in everything collected so
    // far. Each read takes at most 64 bytes and is given 100 ms; one that succeeds with no bytes
    // just goes round again until the time limit.
    while (!answer.contains("CLI>") && timer.elapsed() < kWait) {
        char buf[64];
        int got = 0;
        // Keeps what had arrived and adds a marker, so the failed comparison shows how far the
        // answer got.
        if (port::read_any(cli, buf, sizeof(buf), &got, 100) != 1)
            return answer + "<read failed>";
        answer.append(buf, got);
    }
    return answer;
}

// Tests fill dev and open it; TearDown closes whatever is still open, so a test that stops at a
// failed ASSERT leaves no device behind for the next one.
class UnitOpen : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Removed before closing, so that the clean-up does not add entries to the global list.
        port::setHandleReleaseHook(nullptr);
        port::close_port(dev, 0);
        // Has to run here, while the pseudo-terminals and their links still exist; the fixture's
        // members are destroyed only after TearDown.
        releaseDeferred();
    }

    // A fresh pseudo-terminal linked as the next COMn.
    QString newPort()
    {
        // Kept in the fixture, so the port stays usable until the end of the test; the unique_ptr
        // keeps the pair at one address when the vector grows.
        ptys.push_back(std::make_unique<zantor::test::PtyPair>());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return a name.
        EXPECT_TRUE(ptys.back()->isValid());
        return comDir.add(*ptys.back());
    }
    // close_port only schedules the deletion of its objects. With no event loop running, this
    // delivers the deletion events, and a null receiver covers every object of the calling thread.
    static void releaseDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    bool allHandlesNull() const
    {
        for (const auto& c : dev.devices)
            if (c.handle)
                return false;
        return true;
    }
    // Returns the first channel with this id. Null means either that no channel has the id or that
    // the channel got no device, and with duplicate ids the later ones cannot be reached, so such
    // tests index dev.devices directly.
    rt_handle_t handleOf(const QString& id) const
    {
        for (const auto& c : dev.devices)
            if (c.id == id)
                return c.handle;
        return nullptr;
    }

    // Members are destroyed in reverse order, so dev and the pseudo-terminals go before the links,
    // the log capture and this temporary home.
    zantor::test::TempHome home;
    zantor::test::LogCapture log;
    zantor::test::ComDir comDir;
    std::vector<std::unique_ptr<zantor::test::PtyPair>> ptys;
    port::sIODevice dev;
};

// ---- external pipe set -----------------------------------------------------------

TEST_F(UnitOpen, ExternalPipeSetOpensRawAndCliAndSetsBaudOnOpenOnesOnly)
{
    // With wrap_id left empty, the id itself serves as the kind: it selects the 921600 baud below
    // and ends up in rec.device_id.
    dev.id = "STPROG";
    dev.name = "pipes";
    dev.description = "TAVEN_MUX_PIPE set";
    const QString raw = newPort(), cli = newPort();
    dev.devices = {channel("RAW", "UART", "RAW", raw), channel("CLI", "UART", "CLI", cli),
                   channel("LOG", "UART", "LOG", newPort()), channel("NMEA", "UART", "NMEA", newPort())};

    ASSERT_TRUE(port::open_port(dev, QString())) << log.dump().toStdString();
    for (const auto& c : dev.devices)
        ASSERT_NE(c.handle, nullptr) << c.name.toStdString();
    EXPECT_TRUE(handleOf("RAW")->isOpen());
    EXPECT_TRUE(handleOf("CLI")->isOpen());
    EXPECT_FALSE(handleOf("LOG")->isOpen());
    EXPECT_FALSE(handleOf("NMEA")->isOpen());

    EXPECT_TRUE(log.contains("Trying to set baudrate 921600 for device \"" + raw + "\""));
    EXPECT_TRUE(log.contains("Trying to set baudrate 921600 for device \"" + cli + "\""));
    // Four devices exist and two are open, so there are two attempts to set the rate and two
    // skips.
    EXPECT_EQ(log.count("Trying to set baudrate"), 2);
    EXPECT_EQ(log.count("Device is closed, skipping"), 2);
    EXPECT_FALSE(log.contains("Setting a baudrate on a closed device"));
    // The handle is logged in hex, padded with zeros to the width of a pointer: 16 digits where a
    // pointer has 8 bytes.
    EXPECT_TRUE(log.contains("Handle 0x" + QString::number(quintptr(handleOf("CLI")), 16).rightJustified(2 * sizeof(void*), '0')));
    EXPECT_TRUE(log.contains(kOpenPrefix)) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("Device 'pipes' opened, type: STPROG"));

    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    EXPECT_EQ(rec.h_raw, handleOf("RAW"));
    EXPECT_EQ(rec.h_cli, handleOf("CLI"));
    // A closed device is still handed over, so a non-null handle in the record does not mean that
    // it can be used.
    EXPECT_EQ(rec.h_log, handleOf("LOG"));
    EXPECT_EQ(rec.h_nmea, handleOf("NMEA"));
    // The set has no channel for these roles, so their handles are null and the fill still
    // succeeds.
    EXPECT_EQ(rec.h_ftp, nullptr);
    EXPECT_EQ(rec.h_at, nullptr);
    EXPECT_STREQ(rec.device_id, "STPROG");
}

// With a single channel the id does not limit its role: the port is opened although the id is CLI,
// and each of the eight handles in the record is the same device. Code that closes handles taken
// from such a record must not treat them as separate devices.
TEST_F(UnitOpen, ExternalPipeSetOfOneChannelServesEveryHandle)
{
    dev.id = "COM";
    dev.description = "TAVEN_MUX_PIPE";
    dev.devices = {channel("Port", "UART", "CLI", newPort())};

    ASSERT_TRUE(port::open_port(dev, QString()));
    EXPECT_TRUE(log.contains("Opening RAW first"));
    ASSERT_NE(dev.devices[0].handle, nullptr);
    EXPECT_TRUE(dev.devices[0].handle->isOpen());

    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    EXPECT_TRUE(log.contains("Size = 1"));
    for (rt_handle_t h : {rec.h_cli, rec.h_ftp, rec.h_log, rec.h_nmea, rec.h_audio, rec.h_raw, rec.h_at, rec.h_auto_tests})
        EXPECT_EQ(h, dev.devices[0].handle);
}

TEST_F(UnitOpen, ExternalPipeSetStopsAtTheFirstPipeThatFailsAndClosesEverything)
{
    dev.id = "COM";
    dev.name = "broken";
    dev.description = "TAVEN_MUX_PIPE";
    // Nothing is linked as COM91, so CLI is the pipe that fails; RAW before it can be opened, and
    // FTP after it must not be reached.
    dev.devices = {channel("RAW", "UART", "RAW", newPort()), channel("CLI", "UART", "CLI", "COM91"),
                   channel("FTP", "UART", "FTP", newPort())};
    // Installed before the open, because the failing open_port itself does the closing and
    // releasing.
    port::setHandleReleaseHook(&recordRelease);
    g_released.clear();

    EXPECT_FALSE(port::open_port(dev, QString()));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to open device: CLI (COM91)"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to open device 'broken'"));
    // RAW and CLI got devices; FTP, after the failure, none.
    EXPECT_EQ(log.count("Creating CustomIODevice"), 2);
    // Both devices created are released, including the one for CLI that never opened.
    EXPECT_EQ(g_released.size(), 2u);
    EXPECT_TRUE(allHandlesNull());
    EXPECT_TRUE(log.contains("Device 'broken' closed and released"));
}

// ---- LTE module ---------------------------------------------------------------------

TEST_F(UnitOpen, LteModuleWithThreeChannelsFailsBeforeAnyDevice)
{
    // Three channels are refused, while the next test opens five. None of these ports exists, but
    // no device is created either, which shows that the refusal comes before any port is tried.
    dev.id = "SIM7600";
    dev.name = "LTE";
    dev.devices = {channel("a", "UART", "AT", "COM80"), channel("b", "UART", "AUDIO", "COM81"),
                   channel("c", "UART", "MODEM", "COM82")};
    EXPECT_FALSE(port::open_port(dev, QString()));
    EXPECT_FALSE(log.contains("Creating CustomIODevice"));
    EXPECT_TRUE(log.contains("Failed to open device 'LTE'"));
    EXPECT_TRUE(allHandlesNull());
}

TEST_F(UnitOpen, LteModuleLeavesDiagnosticsAndNmeaClosedAndServesCliThroughAudio)
{
    dev.id = "SIM7600";
    dev.name = "LTE";
    // The skipped ports name nothing that exists: opening them would fail.
    dev.devices = {channel("Diag", "UART", "DIAG", "COM90", "SimTech HS-USB Diagnostics"),
                   channel("Nmea", "UART", "NMEA", "COM91", "SimTech HS-USB NMEA"),
                   channel("At", "UART", "AT", newPort(), "SimTech HS-USB AT Port"),
                   channel("Modem", "UART", "MODEM", newPort(), "SimTech HS-USB Modem"),
                   channel("Audio", "UART", "AUDIO", newPort(), "SimTech HS-USB Audio")};

    ASSERT_TRUE(port::open_port(dev, QString())) << log.dump().toStdString();
    // The two skipped ports still get a device object, so their handles are set and only isOpen()
    // tells them from the ports in use.
    ASSERT_NE(handleOf("DIAG"), nullptr);
    ASSERT_NE(handleOf("NMEA"), nullptr);
    EXPECT_FALSE(handleOf("DIAG")->isOpen());
    EXPECT_FALSE(handleOf("NMEA")->isOpen());
    EXPECT_TRUE(handleOf("AT")->isOpen());
    EXPECT_TRUE(handleOf("AUDIO")->isOpen());

    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    // The roles are crossed over here: CLI, FTP and LOG all share the audio port, while RAW and AT
    // share the AT port.
    EXPECT_EQ(rec.h_cli, handleOf("AUDIO"));
    EXPECT_EQ(rec.h_ftp, handleOf("AUDIO"));
    EXPECT_EQ(rec.h_log, handleOf("AUDIO"));
    EXPECT_EQ(rec.h_raw, handleOf("AT"));
    EXPECT_EQ(rec.h_at, handleOf("AT"));
    // Null although the NMEA channel has a device; likewise h_audio is null although the audio
    // port is open and in use as the CLI.
    EXPECT_EQ(rec.h_nmea, nullptr);
    EXPECT_EQ(rec.h_audio, nullptr);
    EXPECT_EQ(rec.h_auto_tests, nullptr);
    EXPECT_STREQ(rec.device_id, "SIM7600");
}

// ---- plain serial units ----------------------------------------------------------------

TEST_F(UnitOpen, PlainUnitWithOnlyAPipeChannelOpensNothing)
{
    dev.id = "TESEO";
    dev.devices = {channel("TESEO", "BUFCOM", "TESEO", "COM92")};
    // Success here does not promise a handle: the only channel is of type BUFCOM, so there is no
    // port to open and its handle stays null.
    EXPECT_TRUE(port::open_port(dev, QString()));
    EXPECT_EQ(dev.devices[0].handle, nullptr);
    EXPECT_FALSE(log.contains("Creating CustomIODevice"));
}

TEST_F(UnitOpen, DongleGetsDtrOnButCannotBeDescribedToAPlugin)
{
    dev.id = "SKORVIN";
    dev.name = "dongle";
    dev.devices = {channel("COM", "UART", "SKORVIN", newPort())};
    ASSERT_TRUE(port::open_port(dev, QString()));
    // Starts as false, so the true checked below can only have been read from the device.
    bool dtr = false;
    ASSERT_TRUE(dev.devices[0].handle->gpioGetState("DTR", &dtr));
    EXPECT_TRUE(dtr);

    rt_io_device_t rec;
    // Filled with a non-zero pattern, so that the zeros found at the end must have been written by
    // the failing fill.
    std::memset(&rec, 0x55, sizeof(rec));
    EXPECT_FALSE(port::fill_io_device(&dev, rec));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unknown device type: \"SKORVIN\" for device name: \"dongle\""));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to fill device handles"));
    EXPECT_TRUE(log.contains(kFillPrefix));
    const rt_io_device_t zero {};
    // On failure the whole record is zero, so a plugin cannot pick up handles left over from an
    // earlier unit.
    EXPECT_EQ(std::memcmp(&rec, &zero, sizeof(rec)), 0);
}

// The record gets the wrap kind rather than the id, cut to 31 characters plus the terminating
// zero: 40 letters go in and 31 come out. Nothing was opened, so the fill succeeds with null
// handles too.
TEST_F(UnitOpen, FillCutsALongWrapKindTo31Characters)
{
    dev.id = "COM";
    dev.wrap_id = QString(40, 'W');
    dev.devices = {channel("COM5", "UART", "COM", "COM5")};
    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    EXPECT_EQ(std::strlen(rec.device_id), 31u);
    EXPECT_EQ(QByteArray(rec.device_id), QByteArray(31, 'W'));

    // A null source is refused and logged, not dereferenced.
    EXPECT_FALSE(port::fill_io_device(nullptr, rec));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "invalid src_device pointer"));
}

// ---- closing ---------------------------------------------------------------------------

TEST_F(UnitOpen, CloseReleasesEveryHandleAndWaitsAtLeastTheWaitGiven)
{
    dev.id = "COM";
    dev.name = "plain";
    // Set by hand, so that the close can be seen to clear it.
    dev.busy = true;
    // Both channels have the id COM, for which handleOf would find only the first, so this test
    // uses indices.
    dev.devices = {channel("A", "UART", "COM", newPort()), channel("B", "UART", "COM", newPort())};
    ASSERT_TRUE(port::open_port(dev, QString()));
    // Copied now, because close_port sets the handles in dev to null.
    const rt_handle_t a = dev.devices[0].handle;
    const rt_handle_t b = dev.devices[1].handle;
    // A QPointer becomes null when its object is destroyed, which lets the test tell a released
    // handle from a deleted object.
    QPointer<QObject> objA = a->toQObject();
    QPointer<QObject> objB = b->toQObject();
    port::setHandleReleaseHook(&recordRelease);
    g_released.clear();

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(port::close_port(dev, 300));
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_FALSE(dev.busy);
    EXPECT_TRUE(allHandlesNull());
    ASSERT_EQ(g_released.size(), 2u);
    // Handles are released in the order of the channels.
    EXPECT_EQ(g_released[0].first, a);
    EXPECT_EQ(g_released[1].first, b);
    EXPECT_TRUE(log.contains(kClosePrefix));

    // Released, not deleted: the objects die when events are next processed.
    EXPECT_FALSE(objA.isNull());
    releaseDeferred();
    EXPECT_TRUE(objA.isNull());
    EXPECT_TRUE(objB.isNull());

    // A second close finds nothing left and does no harm.
    log.clear();
    EXPECT_TRUE(port::close_port(dev, 0));
    // One message for each of the two channels whose handle is already null; the hook is not
    // called again, so its count stays at two.
    EXPECT_EQ(log.count("Bad device handle, cannot close and delete it"), 2);
    EXPECT_EQ(g_released.size(), 2u);
    EXPECT_TRUE(log.contains("Device 'plain' closed and released"));
}

// ---- multiplexed units ------------------------------------------------------------------

TEST_F(UnitOpen, MultiplexedUnitOnCanIsRefused)
{
    dev.id = "RTMUX";
    dev.wrap_id = "CAN";
    dev.devices = {channel("RAW", "BUFCOM", "RAW", "COM93"), channel("CLI", "BUFCOM", "CLI", "CLI")};
    EXPECT_FALSE(port::open_port(dev, QString()));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "CAN is not implemented yet"));
    EXPECT_TRUE(allHandlesNull());
    // The refusal leaves no container behind either, so there is nothing to stop.
    EXPECT_TRUE(dev.controllers.isEmpty());
}

// The AT port is optional. Its channel has an empty port name, which costs a critical log line and
// leaves that handle null, while open_port still returns true; callers must test the RAW_AT handle
// by itself.
TEST_F(UnitOpen, MultiplexedUnitWithoutAnAtPortStillOpens)
{
    dev.id = "RTMUX";
    dev.devices = {channel("RAW", "BUFCOM", "RAW", newPort()), channel("RAW_AT", "UART", "RAW_AT", QString()),
                   channel("CLI", "BUFCOM", "CLI", "CLI")};
    ASSERT_TRUE(port::open_port(dev, "Bench"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "RAW AT port was not opened"));
    EXPECT_EQ(handleOf("RAW_AT"), nullptr);
    ASSERT_NE(handleOf("CLI"), nullptr);
    auto* mux = qobject_cast<cBufIODeviceContainer*>(dev.controllers.value("RTMUX")->toQObject());
    ASSERT_NE(mux, nullptr);
    // The second argument of open_port names the container; with an empty one, the tests below get
    // "General" for a serial unit and "IP" for a network one.
    EXPECT_EQ(mux->name(), "Bench");
    EXPECT_TRUE(mux->isOpened());
}

// The simulated unit sits on the master side of a pseudo-terminal while open_port opens the other
// side by its COM name. A request then goes through the flat port API, the container and the link,
// and its answer comes back the same way.
TEST_F(UnitOpen, MultiplexedUnitTalksCliThroughItsHandleAndIsReleasedOnClose)
{
    zantor::test::PtyPair link;
    ASSERT_TRUE(link.isValid());
    const QString rawPort = comDir.add(link);
    // Declared after link, so it is destroyed first, while the descriptor it is attached to still
    // exists.
    sim::cUnitSim unit;
    unit.defaultCli()->setAnswer("VERSION", "1.2.3");
    ASSERT_TRUE(unit.attachFd(link.masterFd()));

    dev.id = "RTMUX";
    dev.name = "unit";
    dev.devices = {channel("RAW", "BUFCOM", "RAW", rawPort), channel("LOG", "BUFCOM", "LOG", "LOG"),
                   channel("CLI", "BUFCOM", "CLI", "CLI"), channel("FTP", "BUFCOM", "FTP", "FTP"),
                   channel("RAW_AT", "UART", "RAW_AT", newPort())};
    ASSERT_TRUE(port::open_port(dev, QString())) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("---------"));
    // Controllers are keyed by the unit's id, not by its wrap kind; the network test also looks
    // under "RTMUX" although its kind is IPMUX or IPMUXTLS.
    auto* mux = qobject_cast<cBufIODeviceContainer*>(dev.controllers.value("RTMUX")->toQObject());
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->name(), "General");
    ASSERT_NE(handleOf("RAW_AT"), nullptr);
    EXPECT_TRUE(handleOf("RAW_AT")->isOpen());

    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    EXPECT_STREQ(rec.device_id, "RTMUX");
    EXPECT_EQ(rec.h_cli, handleOf("CLI"));
    EXPECT_EQ(rec.h_raw, handleOf("RAW"));
    // The AT port is open, but the fill does not map the id RAW_AT: it logs that and succeeds with
    // a null h_at.
    EXPECT_EQ(rec.h_at, nullptr);
    EXPECT_TRUE(log.contains("ID: \"RAW_AT\" not supported yet"));

    // An open unit is not yet a connected one, so the test waits until the container reports the
    // connection and the unit sees the tool listening on CLI.
    ASSERT_TRUE(waitUntil([&] { return mux->isConnected() && unit.toolListens(CLI); }, kWait)) << log.dump().toStdString();
    // The answer is the echoed request, the text set above and the prompt. Only "\r" was sent, but
    // the echo ends in "\r\n".
    EXPECT_EQ(cliExchange(rec.h_cli, "VERSION"), QByteArray("VERSION\r\n1.2.3\r\nCLI>"));

    port::cancel_connect_disconnect(dev);
    EXPECT_TRUE(log.contains(kCancelPrefix));
    EXPECT_TRUE(log.contains("Canceling connect/disconnect for device: CLI"));

    // These watch the objects themselves, since the close sets the handles in dev to null.
    QPointer<QObject> muxObject = mux;
    QPointer<QObject> cliObject = rec.h_cli->toQObject();
    QPointer<QObject> atObject = handleOf("RAW_AT")->toQObject();
    port::setHandleReleaseHook(&recordRelease);
    g_released.clear();
    ASSERT_TRUE(port::close_port(dev, 0));
    // One release for each of the five channels.
    EXPECT_EQ(g_released.size(), 5u);
    EXPECT_TRUE(dev.controllers.isEmpty());
    EXPECT_TRUE(allHandlesNull());
    // The container may still be asked here, because its deletion waits for releaseDeferred();
    // after that call mux dangles and only the QPointer may be used.
    EXPECT_FALSE(mux->isRunning());
    releaseDeferred();
    EXPECT_TRUE(muxObject.isNull());
    EXPECT_TRUE(cliObject.isNull());
    EXPECT_TRUE(atObject.isNull());

    EXPECT_TRUE(port::close_port(dev, 0));
    EXPECT_EQ(log.count("Bad device handle, cannot close and delete it"), 5);
}

// A unit that dials in over TCP or TLS, opened as the port layer opens any
// multiplexed unit.
class UnitOpenNetwork : public UnitOpen, public ::testing::WithParamInterface<bool> {};

// The connection is made the other way round: the unit dials and the tool listens. The parameter
// chooses TLS; channels, record and CLI exchange are otherwise checked as for a serial unit.
TEST_P(UnitOpenNetwork, RemoteUnitOpensTalksAndCloses)
{
    const bool tls = GetParam();
    // The TLS unit is given the test certificate's PEM file, which fits only a build that has that
    // certificate compiled in.
    if (tls && !muxtest::testCertificateCompiledIn())
        GTEST_SKIP() << "the build compiles in a real certificate";
    muxtest::configureTestKey();
    const quint16 tcpPort = muxtest::freePort();
    sim::cUnitSim unit;
    unit.defaultCli()->setAnswer("VERSION", "1.2.3");
    // The tool listens only once the open has begun: the unit keeps dialling.
    unit.setRedial(true);
    unit.dial("127.0.0.1", tcpPort, tls, tls ? muxtest::testCertPemPath() : QString());

    dev.id = "RTMUX";
    dev.wrap_id = tls ? "IPMUXTLS" : "IPMUX";
    dev.name = "remote";
    // For a network unit the RAW channel's port name is the address and TCP port on which the tool
    // listens.
    dev.devices = {channel("RAW", "BUFCOM", "RAW", QStringLiteral("127.0.0.1:%1").arg(tcpPort)),
                   channel("LOG", "BUFCOM", "LOG", "LOG"), channel("CLI", "BUFCOM", "CLI", "CLI")};
    ASSERT_TRUE(port::open_port(dev, QString())) << log.dump().toStdString();
    auto* mux = qobject_cast<cBufIODeviceContainer*>(dev.controllers.value("RTMUX")->toQObject());
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->name(), "IP");
    auto* link = dynamic_cast<cNetworkIODevice*>(mux->getRawDevice());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->port(), tcpPort);
    // Read with no wait after the open, so the test relies on the connection being up, and
    // encrypted for TLS, when open_port returns.
    EXPECT_EQ(unit.encrypted(), tls);
    EXPECT_EQ(log.contains("Creating QSslSocket..."), tls);
    // A network link has no modem lines, so DTR must not even be mentioned in the log.
    EXPECT_FALSE(log.contains("DTR"));

    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    EXPECT_STREQ(rec.device_id, tls ? "IPMUXTLS" : "IPMUX");
    ASSERT_TRUE(waitUntil([&] { return mux->isConnected() && unit.toolListens(CLI); }, kWait)) << log.dump().toStdString();
    EXPECT_EQ(cliExchange(rec.h_cli, "VERSION"), QByteArray("VERSION\r\n1.2.3\r\nCLI>"));

    // Switched off before the close, or the unit would go on dialling once its link is dropped.
    unit.setRedial(false);
    ASSERT_TRUE(port::close_port(dev, 0));
    EXPECT_TRUE(allHandlesNull());
    EXPECT_TRUE(dev.controllers.isEmpty());
    EXPECT_FALSE(mux->isRunning());
    // Both mux and link are still valid here, as deferred deletion happens only in TearDown.
    EXPECT_FALSE(link->isOpen());
    // The unit learns of the closed connection a little later than the tool, so this has to be
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return !unit.linkUp(); }, kWait));
}

INSTANTIATE_TEST_SUITE_P(Transports, UnitOpenNetwork, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "IpMuxTls" : "IpMux"); });

} // namespace
