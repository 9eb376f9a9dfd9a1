// Opening a tracker behind the dongle: the wake-up runs through the CLI
// executor and the stand-in dongle plug-in against the simulated dongle (a
// simulated unit whose CLI pipe speaks the dongle's command line), then the
// tracker (the simulated unit) accepts the raw link. Every row of the
// outcome table, the refusals, and the password that reaches the tracker
// but no log line under any debug switch.
#include "devicelib/mux_cli_executor.h"
#include "devicelib/tracker_wake_up.h"
#include "mux/buf_io_device_container.h"
#include "mux/command_line_switches.h"
#include "mux/unit_open.h"
#include "mux/wake_up_hook.h"
#include "plugman/plug_man.h"
#include "port/custom_io_device.h"
#include "sim/dongle/dongle_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>

#include <functional>

namespace {

using sim::cDongleCli;
using zantor::test::LogCapture;
using zantor::test::waitUntil;

// The simulated dongle must know its tracker by this address without being told: the
// ConnectRefused row gets its refusal just by giving the dongle another one.
const QString kMac = QStringLiteral("C0:FF:EE:00:12:AB");
// No test stores this in the dongle, so it has to equal the password the simulated dongle starts
// with. The log checks look for its "pass phrase" part, so a changed value needs those checks
// changed too.
const QString kPassword = QStringLiteral("TEST pass phrase 42");

// Two simulated units sit on two pseudo terminals, one as the tracker and one as the dongle. Each
// test arranges the dongle, calls openTracker(), and then compares the result with the requests
// the dongle recorded and the lines the log captured.
class TrackerWakeUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(trackerPty.isValid() && donglePty.isValid());
        trackerCom = comDir.add(trackerPty);
        dongleCom = comDir.add(donglePty);
        tracker.setAnswerPresence(false); // asleep until the dongle wakes it
        ASSERT_TRUE(tracker.attachFd(trackerPty.masterFd()));
        // The pointer is kept after the dongle unit receives the object, because the tests set
        // faults and read the recorded requests through it. The fixture itself does not delete it.
        dongleCli = new cDongleCli;
        // This callback is the only tie between the two simulated units: the tracker begins to
        // answer when the dongle reports it woken.
        dongleCli->setOnTrackerWoken([this] { tracker.setAnswerPresence(true); });
        dongle.setEndpoint(sim::kPipeCli, dongleCli);
        ASSERT_TRUE(dongle.attachFd(donglePty.masterFd()));
        // TearDown() removes the hook, so it is installed anew for each test. A test that wants no
        // hook has to remove it after this point.
        devicelib::installTrackerWakeUp();
    }

    // The order matters: the port is closed first, then objects waiting for deletion go, then the
    // plug-in manager, and last the overrides that all of them may have been reading.
    void TearDown() override
    {
        // A test that closes the port itself must set the flag back to false, as the bad address
        // test does.
        if (opened)
            port::close_port(described, 0);
        // Objects released with deleteLater() go away only when their event is delivered. No event
        // loop runs here, so the events are delivered by hand, before the plug-in manager is
        // destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        destroyPlugMan();
        cPlugMan::clearTestEnvironment();
        // The overrides hold the address of a member of this fixture, which ends with the test, so
        // they must not stay set.
        mux::setArgumentsOverride(nullptr);
        CustomIODevice::setArgumentsOverride(nullptr);
        mux::installTrackerWakeUp(nullptr);
    }

    // Call this before the plug-in manager is first fetched, so that it finds the test environment
    // in place. The program name goes first, as in a real argument list, and the switches follow.
    void useArguments(const QStringList& switches)
    {
        arguments = QStringList {"zantor"} + switches;
        mux::setArgumentsOverride(&arguments);
        CustomIODevice::setArgumentsOverride(&arguments);
        cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_DL_HOST_APP_DIR), arguments);
    }

    // The tracker as the dongle scan describes it.
    bool openTracker(const QString& wakeupCom, const QString& mac)
    {
        // An empty list means the test chose no switches. After useArguments() the list holds at
        // least the program name, so even a deliberate choice of no switches is not replaced here.
        if (arguments.isEmpty())
            useArguments({});
        // The result is not needed; the call puts the plug-in manager in place before the port is
        // opened.
        getPlugMan();
        described.id = QStringLiteral("RTMUX");
        described.wrap_id = QStringLiteral("SKORVIN");
        described.name = QStringLiteral("Tracker ") + mac;
        // The property is inserted even for an empty address, so the test without a MAC covers an
        // empty value, not an absent key.
        described.properties.insert(QStringLiteral("BLE_MAC"), mac);
        // RAW, LOG and CLI all lead to the tracker's port, and RAW_WAKEUP alone leads to the
        // dongle's. With a wake-up port the record gets four channels, without one it gets three.
        for (const char* pipe : {"RAW", "RAW_WAKEUP", "LOG", "CLI"}) {
            port::sIODeviceChannel channel;
            channel.id = QString::fromLatin1(pipe);
            channel.name = channel.id;
            // The prefix also matches RAW_WAKEUP, so both raw channels become UART while LOG and
            // CLI become BUFCOM.
            const bool raw = channel.id.startsWith(QLatin1String("RAW"));
            channel.type = raw ? QStringLiteral("UART") : QStringLiteral("BUFCOM");
            channel.internalName = channel.id == QLatin1String("RAW_WAKEUP") ? wakeupCom : trackerCom;
            // Without a wake-up port the channel is left out altogether, not added with an empty
            // port name.
            if (channel.id == QLatin1String("RAW_WAKEUP") && wakeupCom.isEmpty())
                continue;
            described.devices << channel;
        }
        // The result is stored as well as returned, because TearDown() closes the port only when
        // this is true.
        opened = port::open_port(described, QStringLiteral("TRACKER"));
        return opened;
    }

    // Both ends have to agree within 30 seconds: the program's side reports a connection, and the
    // tracker sees a listener on its CLI pipe. A missing or unsuitable controller gives false at
    // once, with no wait.
    bool linkUp()
    {
        auto* controller = described.controllers.value(QStringLiteral("RTMUX"));
        auto* mux = controller ? qobject_cast<cBufIODeviceContainer*>(controller->toQObject()) : nullptr;
        return mux && waitUntil([&] { return mux->isConnected() && tracker.toolListens(CLI); }, 30000);
    }

    // Keeps the order in which the dongle received the requests, so a whole sequence can be
    // compared. The PARAMETER GET requests, which the dongle answers about itself, are dropped.
    QStringList bleRequests() const
    {
        QStringList out;
        for (const QString& r : dongleCli->requests())
            if (r.startsWith(QLatin1String("BLE ")))
                out << r;
        return out;
    }
    // Matching by prefix lets one short text cover a family: "BLE ATTR" counts both the LIST GET
    // and the SET requests, whatever follows.
    int countOf(const QString& prefix) const
    {
        int n = 0;
        for (const QString& r : dongleCli->requests())
            n += r.startsWith(prefix) ? 1 : 0;
        return n;
    }

    zantor::test::TempHome home;
    // As a member it is set before SetUp() creates the dongle's command line, and it stays in
    // force for the whole test.
    zantor::test::ScopedEnv quickSilence {"ZANTOR_SIM_DONGLE_MAX_WAIT_MS", "3000"};
    zantor::test::PtyPair trackerPty;
    zantor::test::PtyPair donglePty;
    zantor::test::ComDir comDir;
    QString trackerCom;
    QString dongleCom;
    // Both units are declared after the pseudo terminals and so are destroyed before them, while
    // the descriptors they were attached to still belong to living objects.
    sim::cUnitSim tracker;
    sim::cUnitSim dongle;
    cDongleCli* dongleCli = nullptr;
    QStringList arguments;
    // TearDown() closes the port through this same record. openTracker() appends channels to it,
    // so a second opening in one test needs a fresh record.
    port::sIODevice described;
    bool opened = false;
    // Being a member, the capture starts before SetUp() runs, so lines written during the set-up
    // are held too.
    LogCapture log;
};

TEST_F(TrackerWakeUp, WakesConfiguresAndThenOpensTheTrackersLink)
{
    // The outer blanks must go and the inner ones must stay, in the stored attribute and in the
    // SET command alike.
    dongleCli->setSetting("wifi.network.ssid", "  Line 7 Wi-Fi  ");
    ASSERT_TRUE(openTracker(dongleCom, kMac)) << log.dump().toStdString();
    EXPECT_TRUE(dongleCli->trackerWoken());
    EXPECT_TRUE(linkUp());

    const QMap<QString, QString> attributes = dongleCli->attributes();
    EXPECT_EQ(attributes.value("wifi.network.ssid"), "Line 7 Wi-Fi"); // trimmed, inner blanks kept
    EXPECT_EQ(attributes.value("wifi.network.password"), kPassword);
    EXPECT_EQ(attributes.value("wifi.network.authentication"), "3");
    EXPECT_EQ(attributes.value("wifi.network.pipe_mux.server.port"), "7000");
    // These four are never read from the dongle, as the list of PARAMETER GET requests below
    // shows; the wake-up supplies the value 1 itself.
    for (const char* on : {"wifi.enable", "wifi.network.pipe_mux.enable",
             "wifi.network.pipe_mux.server.use_from_gateway", "ble.run.bdm"})
        EXPECT_EQ(attributes.value(on), "1") << on;
    // The whole exchange is compared in order. Both attribute lists are fetched before the first
    // SET, the network's name, password and port are set before the features that use them are
    // enabled, and the disconnect comes last.
    EXPECT_EQ(bleRequests(),
        QStringList({"BLE DEVICE CONNECT " + kMac, "BLE SERVICE LIST GET", "BLE ATTR LIST GET wifi",
            "BLE ATTR LIST GET ble", "BLE ATTR SET wifi wifi.network.ssid STR Line 7 Wi-Fi",
            "BLE ATTR SET wifi wifi.network.password STR " + kPassword,
            "BLE ATTR SET wifi wifi.network.authentication INT 3",
            "BLE ATTR SET wifi wifi.network.pipe_mux.server.port INT 7000", "BLE ATTR SET wifi wifi.enable INT 1",
            "BLE ATTR SET wifi wifi.network.pipe_mux.enable INT 1",
            "BLE ATTR SET wifi wifi.network.pipe_mux.server.use_from_gateway INT 1",
            "BLE ATTR SET ble ble.run.bdm INT 1", "BLE DEVICE DISCONNECT " + kMac}));
    // Four settings are read, each once. The LastSettingMissing row shows that this happens before
    // the connect: when the fourth is absent, no BLE DEVICE CONNECT is sent.
    const QStringList params = dongleCli->requests().filter("PARAMETER GET");
    EXPECT_EQ(params,
        QStringList({"PARAMETER GET wifi.network.ssid", "PARAMETER GET wifi.network.password",
            "PARAMETER GET wifi.network.authentication", "PARAMETER GET wifi.network.pipe_mux.server.port"}));
    EXPECT_TRUE(log.contains(QtDebugMsg, "ssid: Line 7 Wi-Fi"));
    // The password's place in the log is taken by this marker, while the network name is written
    // in clear.
    EXPECT_TRUE(log.contains(QtDebugMsg, "<hidden>"));
    EXPECT_FALSE(log.contains(kPassword));
    EXPECT_FALSE(log.contains("The remote device did not wake up"));
    // The plug-in sees the dongle through the executor's record only.
    EXPECT_TRUE(log.contains("dev__init. Try. Called for device 'STPROG'."));
    EXPECT_TRUE(log.contains("dev__deinit. Try. Called for device 'STPROG'."));
}

// One row of the outcome table (and the refusals): how the dongle is set
// up, whether the link opens, whether the disconnect is sent, and a line.
struct sOutcome {
    const char* name;
    // Runs after SetUp() and before the port is opened, so it changes a dongle that is otherwise
    // ready to succeed.
    std::function<void(cDongleCli&)> arrange;
    bool woken;
    // Tells whether the request was sent, not whether it was answered: the DisconnectUnanswered
    // row expects true.
    bool disconnect;
    const char* line;
    // Usually the step just after the one that fails, which proves the sequence stopped there. A
    // null pointer skips the check.
    const char* absentRequest; // a request that must not have been sent
};

// GoogleTest finds this by argument type and prints the row's name. Without it a failure would
// show the record as raw bytes.
void PrintTo(const sOutcome& o, std::ostream* os) { *os << o.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class OutcomeTable : public TrackerWakeUp, public ::testing::WithParamInterface<sOutcome> {};

TEST_P(OutcomeTable, OpensOnlyWhenWoken)
{
    const sOutcome& o = GetParam();
    o.arrange(*dongleCli);
    EXPECT_EQ(openTracker(dongleCom, kMac), o.woken) << log.dump().toStdString();
    EXPECT_EQ(countOf("BLE DEVICE DISCONNECT") > 0, o.disconnect) << bleRequests().join('|').toStdString();
    EXPECT_TRUE(log.contains(o.line)) << o.line << "\n" << log.dump().toStdString();
    if (o.absentRequest) {
        EXPECT_EQ(countOf(o.absentRequest), 0) << dongleCli->requests().join('|').toStdString();
    }
    // The critical line must appear exactly when the tracker was not woken, so a successful row
    // fails if it is logged.
    EXPECT_EQ(log.contains(QtCriticalMsg, "The remote device did not wake up"), !o.woken);
    EXPECT_FALSE(log.contains(kPassword));
}

using F = cDongleCli::eFault;

// Faults are given as the start of a command, so "BLE DEVICE CONNECT" also hits the full command
// with its address. In SetRefusedStops, for example, the authentication SET is refused: the link
// stays closed, no disconnect is sent, and the SET for the server port, next in order, must not
// appear.
INSTANTIATE_TEST_SUITE_P(Rows, OutcomeTable,
    ::testing::Values(
        sOutcome {"PasswordReadFails",
            [](cDongleCli& d) { d.setFault("PARAMETER GET wifi.network.password", F::failStatus); }, false, false,
            "Failed to get some parameters from dongle", "BLE DEVICE CONNECT"},
        sOutcome {"LastSettingMissing", [](cDongleCli& d) { d.removeSetting("wifi.network.pipe_mux.server.port"); },
            false, false, "No. Answer:", "BLE DEVICE CONNECT"},
        sOutcome {"ConnectUnanswered", [](cDongleCli& d) { d.setFault("BLE DEVICE CONNECT", F::silent); }, false,
            false, "Failed to exec CLI command: BLE DEVICE CONNECT", "BLE SERVICE LIST GET"},
        // Kept as the table says: a refused connect still counts as woken.
        sOutcome {"ConnectRefused", [](cDongleCli& d) { d.setTrackerMac("00:00:00:00:00:01"); }, true, true,
            "FAIL: NOT_FOUND", "BLE SERVICE LIST GET"},
        sOutcome {"ServiceListUnanswered", [](cDongleCli& d) { d.setFault("BLE SERVICE LIST GET", F::silent); },
            true, true, "Failed to exec CLI command: BLE SERVICE LIST GET", "BLE ATTR"},
        sOutcome {"ServiceListRefused", [](cDongleCli& d) { d.setFault("BLE SERVICE LIST GET", F::failStatus); },
            true, true, "FAIL: FAIL", "BLE ATTR"},
        sOutcome {"NoBleService", [](cDongleCli& d) { d.setServiceAliases({"wifi", "gnss"}); }, false, false,
            "No BLE service found", "BLE ATTR"},
        sOutcome {"NoWifiService", [](cDongleCli& d) { d.setServiceAliases({"ble"}); }, false, false,
            "No WIFI service found", "BLE ATTR"},
        sOutcome {"WifiAttributeMissing",
            [](cDongleCli& d) {
                // Six of the seven wifi attributes are offered;
                // wifi.network.pipe_mux.server.use_from_gateway is left out. The expected line
                // shows that the ble list is still requested before the sequence gives up, and no
                // SET follows.
                d.setWifiAttributeNames({"wifi.network.ssid", "wifi.network.password", "wifi.network.authentication",
                    "wifi.network.pipe_mux.server.port", "wifi.enable", "wifi.network.pipe_mux.enable"});
            },
            false, false, "BLE ATTR LIST GET ble", "BLE ATTR SET"},
        sOutcome {"WifiAttributeListRefused",
            [](cDongleCli& d) { d.setFault("BLE ATTR LIST GET wifi", F::failStatus); }, false, false,
            "BLE ATTR LIST GET ble", "BLE ATTR SET"},
        sOutcome {"BleAttributeMissing", [](cDongleCli& d) { d.setBleAttributeNames({"ble.name"}); }, false, false,
            "BLE ATTR LIST GET ble", "BLE ATTR SET"},
        sOutcome {"SetRefusedStops",
            [](cDongleCli& d) { d.setFault("BLE ATTR SET wifi wifi.network.authentication", F::failStatus); },
            false, false, "FAIL: FAIL", "BLE ATTR SET wifi wifi.network.pipe_mux.server.port"},
        sOutcome {"PasswordSetRefused",
            [](cDongleCli& d) { d.setFault("BLE ATTR SET wifi wifi.network.password", F::failStatus); }, false,
            false, "FAIL: FAIL", "BLE ATTR SET wifi wifi.network.authentication"},
        // Kept as specified: an unanswered SET does not stop the sequence.
        sOutcome {"SetUnansweredGoesOn", [](cDongleCli& d) { d.setFault("BLE ATTR SET wifi wifi.enable", F::silent); },
            true, true, "Failed to exec CLI command: BLE ATTR SET wifi wifi.enable INT 1", nullptr},
        sOutcome {"DisconnectUnanswered", [](cDongleCli& d) { d.setFault("BLE DEVICE DISCONNECT", F::silent); },
            true, true, "failed to disconnect from: \"C0:FF:EE:00:12:AB\"", nullptr},
        sOutcome {"AuthenticationNotAnInteger",
            [](cDongleCli& d) { d.setSetting("wifi.network.authentication", "3 INT 1"); }, false, false,
            "Dongle setting not usable in a command: wifi.network.authentication", "BLE DEVICE CONNECT"},
        sOutcome {"SsidWithControlCharacter",
            [](cDongleCli& d) { d.setSetting("wifi.network.ssid", QString("net\x1b[2J")); }, false, false,
            "Dongle setting not usable in a command: wifi.network.ssid", "BLE DEVICE CONNECT"}),
    [](const ::testing::TestParamInfo<sOutcome>& info) { return std::string(info.param.name); });

TEST_F(TrackerWakeUp, ExecutorThatCannotOpenItsPort)
{
    // This port was never added to the directory of test ports, so the executor has nothing to
    // open and the dongle receives no request.
    EXPECT_FALSE(openTracker(QStringLiteral("COM99"), kMac));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Cannot connect to BLE device"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "The remote device did not wake up"));
    EXPECT_TRUE(dongleCli->requests().isEmpty());
}

TEST_F(TrackerWakeUp, BadMacIsRefusedBeforeTheDongleIsTouched)
{
    // Five pairs instead of six, a valid address followed by a carriage return and a second
    // command, the wrong separator, and a digit that is not hexadecimal.
    for (const QString& mac : {QStringLiteral("C0:FF:EE:00:12"), QStringLiteral("C0:FF:EE:00:12:AB\rBLE X"),
             QStringLiteral("C0-FF-EE-00-12-AB"), QStringLiteral("G0:FF:EE:00:12:AB")}) {
        // Without this, the message logged for the first address would satisfy the check for the
        // later ones.
        log.clear();
        EXPECT_FALSE(openTracker(dongleCom, mac));
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Invalid BLE MAC address:"));
        // The record is closed even though the opening failed, and pending deletions are carried
        // out, before it is replaced for the next address.
        port::close_port(described, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        opened = false;
        // A fresh record is needed because openTracker() appends: the second address would
        // otherwise start with the first one's four channels still listed.
        described = port::sIODevice();
    }
    // The request list is not cleared between addresses, so this one check covers all four.
    EXPECT_TRUE(dongleCli->requests().isEmpty());
}

TEST_F(TrackerWakeUp, WithoutAnInstalledWakeUpTheTrackerDoesNotOpen)
{
    // Undoes what SetUp() installed. A tracker that needs waking is then refused, not opened
    // unwoken.
    mux::installTrackerWakeUp(nullptr);
    EXPECT_FALSE(openTracker(dongleCom, kMac));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "The remote device did not wake up"));
    EXPECT_TRUE(dongleCli->requests().isEmpty());
}

TEST_F(TrackerWakeUp, WithoutMacOpensStraightAway)
{
    // No dongle exchange takes place here, so the callback that lets the tracker answer never
    // fires. It has to be awake from the start.
    tracker.setAnswerPresence(true);
    ASSERT_TRUE(openTracker(dongleCom, QString())) << log.dump().toStdString();
    EXPECT_TRUE(linkUp());
    EXPECT_TRUE(dongleCli->requests().isEmpty());
    EXPECT_FALSE(log.contains("Opening wakeup device"));
}

TEST_F(TrackerWakeUp, WithoutWakeUpPortOpensStraightAway)
{
    tracker.setAnswerPresence(true);
    // The address is present but the RAW_WAKEUP channel is not, and the address alone does not
    // start a wake-up.
    ASSERT_TRUE(openTracker(QString(), kMac)) << log.dump().toStdString();
    EXPECT_TRUE(linkUp());
    EXPECT_TRUE(dongleCli->requests().isEmpty());
    EXPECT_FALSE(log.contains("Opening wakeup device"));
}

// The password reaches the tracker, and no log line shows it (as text or
// as a byte dump), whatever debug switch is on.
struct sSwitches {
    QStringList list;
};

void PrintTo(const sSwitches& s, std::ostream* os) { *os << s.list.join(' ').toStdString(); }

class SecretUnderSwitches : public TrackerWakeUp, public ::testing::WithParamInterface<sSwitches> {};

TEST_P(SecretUnderSwitches, PasswordNeverInTheLog)
{
    // Has to come before openTracker(), which picks an empty set of switches when none were
    // chosen.
    useArguments(GetParam().list);
    ASSERT_TRUE(openTracker(dongleCom, kMac)) << log.dump().toStdString();
    // Proves that the password really travelled to the tracker; otherwise its absence from the log
    // would show nothing.
    EXPECT_EQ(dongleCli->attributes().value("wifi.network.password"), kPassword);
    EXPECT_TRUE(linkUp());
    // The password is 19 bytes, so 38 hex digits. The piece taken below, 20 digits from position
    // 10, covers bytes 5 to 14, "pass phras", so a dump that shows only this middle part is found
    // too.
    const QByteArray hex = kPassword.toUtf8().toHex();
    for (const QString& message : log.messages()) {
        EXPECT_FALSE(message.contains("pass phrase")) << message.toStdString();
        QString compact = message.toLower();
        // Strips separators, so that a dump such as "70 61 73" turns into "706173" and can be
        // matched. The text is lowered first, because the pattern would otherwise drop the capital
        // digits A to F.
        compact.remove(QRegularExpression("[^0-9a-f]"));
        EXPECT_FALSE(compact.contains(QString::fromLatin1(hex.mid(10, 20)))) << message.toStdString();
    }
    if (GetParam().list.contains("/debugmuxdetail")) {
        // The tracker's own link is not secret: its bytes are still dumped.
        EXPECT_TRUE(log.contains("Packet:")) << "detail dumps are on for other links";
    }
}

// Eight rows: no switch, each of the six alone, and all six together.
INSTANTIATE_TEST_SUITE_P(Switches, SecretUnderSwitches,
    ::testing::Values(sSwitches {{}}, sSwitches {{"/port_debug_io_data"}}, sSwitches {{"/debugmuxdetail"}},
        sSwitches {{"/debugmuxmain"}}, sSwitches {{"/portwrap_debug"}}, sSwitches {{"/port_io_stat"}},
        sSwitches {{"/handle_lock_debug"}},
        sSwitches {{"/port_debug_io_data", "/debugmuxdetail", "/debugmuxmain", "/portwrap_debug", "/port_io_stat",
            "/handle_lock_debug"}}),
    [](const ::testing::TestParamInfo<sSwitches>& info) {
        const QStringList& list = info.param.list;
        // Test names may hold only letters, digits and underscores, so the leading slash is cut:
        // "/port_io_stat" gives "port_io_stat". Every longer list is called "all", so a second row
        // with several switches would clash with the first.
        const QString name = list.isEmpty() ? "none" : list.size() > 1 ? "all" : list.first().mid(1);
        return name.toStdString();
    });

// The executor on its own: without a plug-in for the port type nothing is
// opened or sent; the plug-in sees "STPROG" and only the CLI handle.
TEST_F(TrackerWakeUp, ExecutorWithoutPluginSendsNothing)
{
    // These tests do not go through openTracker(), so they set the arguments and fetch the plug-in
    // manager themselves, in the same order.
    useArguments({});
    getPlugMan();
    cMuxCliExecutor executor(dongleCom, "RTMUX", "NOSUCHWRAP");
    EXPECT_FALSE(executor.open());
    EXPECT_FALSE(executor.execCmd("BLE DEVICE LIST GET", 1000).ok);
    EXPECT_FALSE(executor.getParam("wifi.network.ssid").ok);
    // Closing an executor that never opened also reports false.
    EXPECT_FALSE(executor.close());
    EXPECT_TRUE(dongleCli->requests().isEmpty());
    EXPECT_FALSE(dongle.linkUp() && dongle.toolListens(CLI));
}

TEST_F(TrackerWakeUp, ExecutorPassesTimeOutAndThreeRetries)
{
    useArguments({});
    getPlugMan();
    cMuxCliExecutor executor(dongleCom, "RTMUX", "SKORVIN");
    ASSERT_TRUE(executor.open());
    // No retry count is passed here, yet the log line below shows 3, so that number comes from the
    // executor.
    const auto answer = executor.execCmd("PARAMETER GET wifi.network.ssid", 4000);
    EXPECT_TRUE(answer.ok);
    // Only the start is compared for the raw command's answer, whereas getParam() below must
    // return the bare value "3".
    EXPECT_TRUE(answer.text.startsWith("Line 7 Wi-Fi")) << answer.text.toStdString();
    EXPECT_TRUE(log.contains(">> Executing CLI command: PARAMETER GET wifi.network.ssid , tm: 4000 , retry_cnt: 3"));
    EXPECT_TRUE(log.contains("Exec CLI cmd: PARAMETER GET wifi.network.ssid , tm: 4000"));
    EXPECT_EQ(executor.getParam("wifi.network.authentication").text, "3");
    EXPECT_TRUE(log.contains("Called for device 'STPROG'."));
    executor.close();
    EXPECT_TRUE(log.contains("dev__deinit. Try."));
    // After close nothing more is sent.
    const int before = dongleCli->requests().size();
    EXPECT_FALSE(executor.execCmd("BLE DEVICE LIST GET", 1000).ok);
    EXPECT_FALSE(executor.getParam("wifi.network.ssid").ok);
    EXPECT_EQ(dongleCli->requests().size(), before);
}

} // namespace
