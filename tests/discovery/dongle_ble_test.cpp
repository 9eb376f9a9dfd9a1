// The dongle scanner's BLE variants against the simulated dongle, reached
// through the stand-in dongle plug-in: entries, command order, the binding
// released once for every bind, and MAC addresses checked before use.
#include "discovery/dongle_scanner.h"
#include "plugman/iplugman.h"
#include "plugman/plug_man.h"
#include "sim/dongle/dongle_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace {

using disctest::channelIds;

const QString kTrackerMac = "C0:FF:EE:00:12:AB";

// Hexadecimal advertisement of a tracker with user number 12345.
QString trackerAdvert(quint32 kind = 0x1F2EA57E)
{
    // Five header bytes come first, with the length in byte 3. It counts one more than the record
    // that follows: 21 for 20 bytes.
    QByteArray bytes(5, '\0');
    bytes[3] = char(21);
    QByteArray record(20, '\0');
    // The kind goes in lowest byte first: 0x1F2EA57E becomes 7E A5 2E 1F.
    for (int i = 0; i < 4; ++i)
        record[i] = char((kind >> (8 * i)) & 0xFF);
    // User number 12345 is 0x3039, again lowest byte first, so 39 and then 30; the two bytes after
    // it stay zero.
    record[4] = char(0x39);
    record[5] = char(0x30);
    // Five bytes replace five, so the record keeps its 20 bytes and the text is followed by zeros.
    record.replace(8, 5, "U-001");
    return QString::fromLatin1((bytes + record).toHex());
}

QString listLine(const QString& mac, const QString& adv)
{
    return QStringLiteral("MAC: '%1'. Advertise: '%2'.").arg(mac, adv);
}

// Asks the scanner to stop as soon as it logs that it sends a given
// command: the request lands while that command is under way.
class StopOnCommand {
public:
    // A Qt message handler is a plain function without an object, so what it needs sits in static
    // members. That allows one instance at a time, and it must not outlive the scanner it points
    // to.
    StopOnCommand(cSkorvinScanner& scanner, const QString& command)
    {
        s_scanner = &scanner;
        // The trailing space makes the whole command match: a longer command that merely begins
        // with the same text does not trigger the stop.
        s_text = QStringLiteral(">> Executing CLI command: ") + command + QLatin1Char(' ');
        // Installed after the scanner and the text are set, so the handler never compares against
        // the values of an earlier instance.
        m_previous = qInstallMessageHandler(&StopOnCommand::handler);
        s_previous = m_previous;
    }
    ~StopOnCommand()
    {
        qInstallMessageHandler(m_previous);
        s_scanner = nullptr;
    }
    StopOnCommand(const StopOnCommand&) = delete;
    StopOnCommand& operator=(const StopOnCommand&) = delete;

private:
    // Qt calls this in whichever thread logs the message. The interruption request just sets a
    // flag, so the command being sent is not cut off; the scan has to notice the flag at its next
    // check.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        if (s_scanner && msg.startsWith(s_text))
            s_scanner->requestInterruption();
        // Passing the message on keeps the earlier handler working while the watcher is in place.
        if (s_previous)
            s_previous(type, ctx, msg);
    }
    static inline cSkorvinScanner* s_scanner = nullptr;
    static inline QString s_text;
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// Runs a cSkorvinScanner against a simulated dongle at the other end of a pseudo-terminal. SetUp
// connects the simulation to the master side and registers the pair in comDir, which gives the
// port name in dongleCom. A test then scripts dongleCli, calls useArguments to build the plug-in
// manager, creates its scanner from args and calls scan. The outcome is read from the scanner,
// from the requests the dongle received and from the captured log.
class DongleBle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scale is static and so shared by the scanners of the whole process; TearDown puts
        // 1.0 back for the tests that follow.
        cSkorvinScanner::setTimeScale(0.01);
        ASSERT_TRUE(donglePty.isValid());
        dongleCom = comDir.add(donglePty);
        // The raw pointer is kept to script answers and read requests after the endpoint is handed
        // over; the fixture does not delete it.
        dongleCli = new sim::cDongleCli;
        dongleCli->setTrackerMac(kTrackerMac);
        // The command endpoint is in place before the descriptor is attached, so the first bytes
        // that arrive already find it.
        dongle.setEndpoint(sim::kPipeCli, dongleCli);
        ASSERT_TRUE(dongle.attachFd(donglePty.masterFd()));
    }
    void TearDown() override
    {
        // Objects queued with deleteLater() are destroyed first, while the plug-in manager still
        // exists. The test environment is cleared after the manager that was built from it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        destroyPlugMan();
        cPlugMan::clearTestEnvironment();
        cSkorvinScanner::setTimeScale(1.0);
    }

    port::sIODevice iface(const QString& port, const QString& mi) const
    {
        port::sIODevice device;
        device.id = "SKORVIN";
        device.name = QStringLiteral("--- SKORVIN for ESP32 (%1, %2)").arg(port, mi);
        device.description = "dongle";
        port::sIODeviceChannel channel;
        channel.name = port;
        channel.type = "UART";
        channel.id = "SKORVIN";
        channel.internalName = port;
        device.devices.append(channel);
        return device;
    }

    // One scan of the variant with the arguments; the scanner is kept.
    void scan(cSkorvinScanner& scanner)
    {
        // The first argument is the interface that answers commands, the second the other one. In
        // the list variant's entries the first port comes back under RAW_WAKEUP and the second
        // under RAW.
        scanner.startScan(iface(dongleCom, "MI_02"), iface("ttyACM0", "MI_00"));
        // A failed ASSERT leaves just this function, not the calling test, which then goes on to
        // its own checks.
        ASSERT_TRUE(scanner.wait(60000));
        // wait() blocks this thread without running its event loop, so deletions queued for it
        // during the scan are carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void useArguments(const QStringList& arguments)
    {
        // The program name comes first, as on a real command line. Tests hand the same list to
        // their scanner, so it and the manager see equal arguments.
        args = QStringList {"zantor"} + arguments;
        // A manager made earlier (without the dongle's plug-in) goes first.
        destroyPlugMan();
        // The environment has to be set before getPlugMan() is called, as the new manager is meant
        // to start from it. The returned value is not needed here.
        cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_DISC_HOST_APP_DIR), args);
        getPlugMan();
    }
    QStringList requests() const { return dongleCli->requests(); }

    // Members are built in this order and destroyed in reverse: the environment variable is set
    // before the simulated dongle is constructed, and the dongle goes before the terminal pair
    // whose descriptor it was given.
    zantor::test::TempHome home;
    zantor::test::ScopedEnv dongleWait {"ZANTOR_SIM_DONGLE_MAX_WAIT_MS", "300"};
    zantor::test::LogCapture log;
    zantor::test::ComDir comDir;
    zantor::test::PtyPair donglePty;
    QString dongleCom;
    sim::cUnitSim dongle;
    sim::cDongleCli* dongleCli = nullptr;
    QStringList args;
};

TEST_F(DongleBle, Scan3ListsTrackersFromAdvertisementsAndRefusesBadMacs)
{
    // One line of five may pass. The first has the tracker's MAC but a one-byte advertisement, the
    // second another kind, the third five MAC groups instead of six, the fourth no MAC at all. The
    // last repeats the first line's MAC with a good record, so a skipped line must not bar a later
    // one for the same device.
    dongleCli->setDeviceList({listLine(kTrackerMac, "00"), listLine("11:22:33:44:55:66", trackerAdvert(0x12345678)),
                              listLine("C0:FF:EE:00:12", trackerAdvert()), listLine("zz;reboot", trackerAdvert()),
                              listLine(kTrackerMac, trackerAdvert())});
    useArguments({"/donglescan3"});
    cSkorvinScanner scanner(nullptr, args);
    scan(scanner);
    EXPECT_EQ(scanner.state(), cSkorvinScanner::eState::DONE) << log.dump().toStdString();
    const QVector<port::sIODevice> results = scanner.results();
    ASSERT_EQ(results.size(), 1) << log.dump().toStdString();
    const port::sIODevice& tracker = results[0];
    EXPECT_EQ(tracker.name, "ESP32 BLE MUX INT 12345");
    EXPECT_EQ(tracker.description, "Remote Velocord\nUser number: 12345\nMAC: " + kTrackerMac);
    EXPECT_EQ(tracker.properties.value("BLE_MAC").toString(), kTrackerMac);
    EXPECT_EQ(tracker.wrap_id, "STPROG");
    EXPECT_EQ(channelIds(tracker), QStringList({"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS", "RAW_WAKEUP"}));
    // Index 5 is RAW and index 7 is RAW_WAKEUP in the channel list checked above.
    EXPECT_EQ(tracker.devices[5].internalName, "ttyACM0");
    EXPECT_EQ(tracker.devices[7].internalName, dongleCom);

    QStringList ble;
    for (const QString& r : requests())
        if (r.startsWith("BLE"))
            ble << r;
    // The whole sequence is compared, so this variant may neither connect to a device nor ask for
    // services; it reads trackers from their advertisements alone.
    EXPECT_EQ(ble, QStringList({"BLE DEVICE SCAN STOP", "BLE DEVICE SCAN START", "BLE DEVICE LIST GET", "BLE DEVICE SCAN STOP"}));
    EXPECT_TRUE(requests().contains("BOARD RUN_STATE GET"));
    // One bind and one release for the whole scan, not a pair for each command.
    EXPECT_EQ(log.count("dev__init. Done."), 1);
    EXPECT_EQ(log.count("dev__deinit. Done."), 1);
    EXPECT_TRUE(log.contains("Found velocord!"));
    EXPECT_TRUE(log.contains("skip, not a velocord, got id: 0x12345678"));
    EXPECT_TRUE(log.contains(QtWarningMsg, "not a MAC address: \"C0:FF:EE:00:12\""));
    EXPECT_TRUE(log.contains(QtWarningMsg, "not a MAC address: \"zz;reboot\""));
    // The refusal has to come before the address is taken up for checking, not after it.
    EXPECT_FALSE(log.contains("checking mac: \"zz;reboot\""));

    // A later scan whose list request fails keeps the earlier entries and
    // still stops the dongle's scan.
    dongleCli->setFault("BLE DEVICE LIST GET", sim::cDongleCli::eFault::silent);
    scan(scanner);
    EXPECT_EQ(scanner.state(), cSkorvinScanner::eState::DONE);
    EXPECT_EQ(scanner.results().size(), 1);
    EXPECT_EQ(requests().last(), "BLE DEVICE SCAN STOP");
    // The log is not cleared between the two scans, so the counts add up to two.
    EXPECT_EQ(log.count("dev__init. Done."), 2);
    EXPECT_EQ(log.count("dev__deinit. Done."), 2);
}

TEST_F(DongleBle, Scan3FailingStepEndsInErrorAndReleasesTheBinding)
{
    // A silent fault leaves the command without an answer, unlike failStatus, where the dongle
    // replies with a failure.
    dongleCli->setFault("BLE DEVICE SCAN START", sim::cDongleCli::eFault::silent);
    useArguments({"/donglescan3"});
    cSkorvinScanner scanner(nullptr, args);
    scan(scanner);
    EXPECT_EQ(scanner.state(), cSkorvinScanner::eState::ERROR);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "cSkorvinScanner::eState::ERROR"));
    // The list request comes after the scan start, so the sequence must have ended at the failing
    // step.
    EXPECT_FALSE(requests().contains("BLE DEVICE LIST GET"));
    // The two counts are compared with each other: what matters is that binds and releases
    // balance.
    EXPECT_EQ(log.count("dev__init. Done."), log.count("dev__deinit. Done."));
}

TEST_F(DongleBle, StopDuringTheListWaitEndsTheScanAtOnce)
{
    // Full speed again: at the fixture's 0.01 the wait between scan start and list request could
    // be over before the stop arrives.
    cSkorvinScanner::setTimeScale(1.0);
    useArguments({"/donglescan3"});
    cSkorvinScanner scanner(nullptr, args);
    scanner.startScan(iface(dongleCom, "MI_02"), iface("ttyACM0", "MI_00"));
    // Once the dongle has received the scan start, the scanner's next step is the wait that this
    // test interrupts.
    ASSERT_TRUE(zantor::test::waitUntil([&] { return requests().contains("BLE DEVICE SCAN START"); }, 20000));
    QElapsedTimer stopping;
    stopping.start();
    scanner.stopThisThread(5000);
    EXPECT_FALSE(scanner.isRunning());
    // The bound lies below the 5000 ms given to stopThisThread, so a stop that used up its whole
    // allowance would fail here.
    EXPECT_LT(stopping.elapsed(), 4000);
    EXPECT_FALSE(requests().contains("BLE DEVICE LIST GET"));
    // Even when stopped early, the scan tells the dongle to end its own device scan as the last
    // thing it sends.
    EXPECT_EQ(requests().last(), "BLE DEVICE SCAN STOP");
    EXPECT_EQ(log.count("dev__init. Done."), log.count("dev__deinit. Done."));
}

TEST_F(DongleBle, StopDuringACommandSendsNoFurtherStep)
{
    // A stop asked for while a command is under way: the scan sends not
    // the step after it, and still releases the binding.
    struct sCase {
        const char* variant;
        QString during;
        QString never;
    };
    // Each row names a command and the one that an undisturbed scan would send after it. The first
    // row catches the stop command that opens the list variant; the other two catch the service
    // variant while it connects and while it lists services.
    const QList<sCase> cases {
        {"/donglescan3", "BLE DEVICE SCAN STOP", "BLE DEVICE SCAN START"},
        {"/donglescan2", "BLE DEVICE CONNECT " + kTrackerMac, "BLE SERVICE LIST GET"},
        {"/donglescan2", "BLE SERVICE LIST GET", "BLE ATTR LIST GET service__velocord"},
    };
    // With the service and the device list in place an undisturbed scan would get as far as the
    // attribute list, so a missing command is due to the stop and not to a lack of data.
    dongleCli->setServiceAliases({"service__velocord"});
    dongleCli->setDeviceList({listLine(kTrackerMac, trackerAdvert())});
    int binds = 0;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.during.toStdString());
        // The dongle's request list grows over the whole loop; the offset cuts out what this case
        // sent.
        const int before = requests().size();
        useArguments({c.variant});
        cSkorvinScanner scanner(nullptr, args);
        {
            // The inner scope gives the message handler back before the results are checked and
            // before the scanner is destroyed.
            StopOnCommand stop(scanner, c.during);
            scan(scanner);
        }
        const QStringList sent = requests().mid(before);
        EXPECT_TRUE(sent.contains(c.during)) << log.dump().toStdString();
        EXPECT_FALSE(sent.contains(c.never));
        // An interrupted scan must not count as finished, or its empty result would be taken for a
        // real one. Which other state it ends in is left open.
        EXPECT_NE(scanner.state(), cSkorvinScanner::eState::DONE);
        EXPECT_TRUE(scanner.results().isEmpty());
        ++binds;
        // The log runs on over all cases, so after the third one both counts must be 3.
        EXPECT_EQ(log.count("dev__init. Done."), binds);
        EXPECT_EQ(log.count("dev__deinit. Done."), binds);
    }
}

TEST_F(DongleBle, PassOverTheDonglesTwoPortsListsTheTrackerItFound)
{
    // The dongle as the PC shows it: one 303A:4002 device, its interfaces
    // 00 and 02 as two ports; the simulated dongle answers on interface 2.
    zantor::test::UsbFixture fixture;
    // usbDevice numbers the two ports 0 and 2, so ttyACM2 becomes the command interface.
    ASSERT_TRUE(fixture.addDevice(disctest::usbDevice(0x303A, 0x4002, "SK1", {{"ttyACM0", "ESP32 WIFI"}, {"ttyACM2", "ESP32 CLI"}})));
    // Opening ttyACM2 now leads to the terminal on which the simulated dongle listens; ttyACM0 has
    // nothing behind it.
    ASSERT_TRUE(fixture.linkPort("ttyACM2", donglePty.slavePath()));
    dongleCli->setDeviceList({listLine(kTrackerMac, trackerAdvert())});
    useArguments({"/donglescan3"});

    cPortScaner scanner(args);
    ASSERT_TRUE(zantor::test::waitUntil(
        [&] { return scanner.dongleScanner()->state() == cSkorvinScanner::eState::DONE; }, 20000))
        << log.dump().toStdString();
    disctest::sPass pass;
    // Two passes, since the first may have begun before the dongle's results were ready; the
    // second starts after that.
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    EXPECT_EQ(disctest::names(pass.devices), QStringList({"ESP32 BLE MUX INT 12345"}));
    const port::sIODevice tracker = disctest::byName(pass.devices, "ESP32 BLE MUX INT 12345");
    EXPECT_EQ(tracker.properties.value("BLE_MAC").toString(), kTrackerMac);
    // value() gives an empty channel when the index is out of range, so a tracker that was not
    // found fails the check instead of crashing the test.
    EXPECT_EQ(tracker.devices.value(5).internalName, "ttyACM0");
    EXPECT_EQ(tracker.devices.value(7).internalName, "ttyACM2");
    // Both dongle ports stay in the port model, while the device model holds nothing but the
    // tracker.
    EXPECT_EQ(pass.ports.size(), 2);
    EXPECT_TRUE(requests().contains("BLE DEVICE LIST GET"));
    scanner.stopAutoScan();
}

TEST_F(DongleBle, Scan2FindsTheTrackerServiceAndReleasesTheBinding)
{
    dongleCli->setServiceAliases({"battery", "service__velocord"});
    // Both advertisements are too short to identify a tracker, so this variant has to find it by
    // connecting and asking for services.
    dongleCli->setDeviceList({listLine("11:22:33:44:55:66", "00"), listLine(kTrackerMac, "00")});
    useArguments({"/donglescan2", "/ble=AA:BB:CC:DD:EE:FF"});
    cSkorvinScanner scanner(nullptr, args);
    scan(scanner);
    EXPECT_EQ(scanner.state(), cSkorvinScanner::eState::DONE) << log.dump().toStdString();
    const QVector<port::sIODevice> results = scanner.results();
    ASSERT_EQ(results.size(), 2);
    // No user number was read from an advertisement, so the name carries the MAC instead.
    EXPECT_EQ(results[0].name, "ESP32 BLE MUX INT " + kTrackerMac);
    EXPECT_EQ(results[0].description, "?");
    // Seven channels here; the list variant's entry has RAW_WAKEUP as an eighth.
    EXPECT_EQ(channelIds(results[0]), QStringList({"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS"}));
    // This second entry comes from the "/ble=" argument and not from the dongle.
    EXPECT_EQ(results[1].name, "ESP32 BLE MUX INT 123456 (test)");
    QStringList ble;
    for (const QString& r : requests())
        if (r.startsWith("BLE"))
            ble << r;
    // The first device gets no request after its connect, and the scan moves on to the next one.
    // The battery service is listed but not asked for attributes. Unlike the list variant, no stop
    // command opens the sequence.
    EXPECT_EQ(ble, QStringList({"BLE DEVICE SCAN START", "BLE DEVICE LIST GET", "BLE DEVICE CONNECT 11:22:33:44:55:66",
                                "BLE DEVICE CONNECT " + kTrackerMac, "BLE SERVICE LIST GET",
                                "BLE ATTR LIST GET service__velocord", "BLE DEVICE SCAN STOP"}));
    EXPECT_EQ(log.count("dev__init. Done."), 1);
    EXPECT_EQ(log.count("dev__deinit. Done."), 1);
}

TEST_F(DongleBle, Scan2AsksOnlyTheTrackerServiceLinesForAttributes)
{
    // Other services' lines before, between and after the tracker's: only
    // an alias that is exactly the tracker service's is asked for its
    // attributes. With the attribute list refused, every tracker line is
    // tried in turn and the tracker is not listed. The refusing case comes
    // last: the simulated dongle keeps a fault once set.
    struct sCase {
        QStringList aliases;
        bool attributesRefused;
        int attributeRequests;
        int entries;
    };
    // In the second row service__velocord_v2 merely begins with the wanted alias, so one request
    // remains. In the third xservice__velocord merely ends with it; the two exact lines give two
    // refused requests and no entry.
    const QList<sCase> cases {
        {{"battery", "wifi", "ble"}, false, 0, 0},
        {{"battery", "service__velocord_v2", "wifi", "service__velocord", "ble"}, false, 1, 1},
        {{"battery", "service__velocord", "xservice__velocord", "service__velocord", "ble"}, true, 2, 0},
    };
    dongleCli->setDeviceList({listLine(kTrackerMac, "00")});
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.aliases.join(',').toStdString());
        dongleCli->setServiceAliases(c.aliases);
        if (c.attributesRefused)
            dongleCli->setFault("BLE ATTR LIST GET", sim::cDongleCli::eFault::failStatus);
        const int before = requests().size();
        // The log can be emptied for each case; the dongle's requests cannot, hence the offset
        // above.
        log.clear();
        useArguments({"/donglescan2"});
        cSkorvinScanner scanner(nullptr, args);
        scan(scanner);
        EXPECT_EQ(scanner.state(), cSkorvinScanner::eState::DONE) << log.dump().toStdString();
        const QStringList sent = requests().mid(before);
        EXPECT_TRUE(sent.contains("BLE SERVICE LIST GET"));
        EXPECT_EQ(sent.count("BLE ATTR LIST GET service__velocord"), c.attributeRequests);
        // filter() matches part of a string, so it counts attribute requests for any alias. Being
        // equal to the exact count above, it shows that no other alias was asked.
        EXPECT_EQ(sent.filter("BLE ATTR LIST GET").size(), c.attributeRequests);
        EXPECT_EQ(log.count("Found velocord at mac"), c.attributeRequests);
        // Each request must be refused when the fault is set, and none otherwise.
        EXPECT_EQ(log.count("Failed to get attr list"), c.attributesRefused ? c.attributeRequests : 0);
        const QVector<port::sIODevice> results = scanner.results();
        ASSERT_EQ(results.size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(results[0].name, "ESP32 BLE MUX INT " + kTrackerMac);
        }
    }
}

TEST_F(DongleBle, RefusedDeviceListNeverReplacesTheTrackersShown)
{
    // The dongle answers the list request with a failure status: no list
    // came, so the scan must not end as a success with an empty one (the
    // port scanner takes a finished scan's results and would drop the
    // trackers it showed). The list variant keeps its results and still
    // stops the dongle's scan; the service variant ends in an error there.
    struct sCase {
        const char* variant;
        cSkorvinScanner::eState state;
        int entries;
        bool scanStopped;
    };
    const QList<sCase> cases {
        {"/donglescan3", cSkorvinScanner::eState::DONE, 1, true},
        {"/donglescan2", cSkorvinScanner::eState::ERROR, 0, false},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.variant);
        // A fresh endpoint for each case, because a fault stays set on the old one. Its answers
        // must be scripted again, and its request list starts empty.
        dongleCli = new sim::cDongleCli;
        dongleCli->setTrackerMac(kTrackerMac);
        dongleCli->setServiceAliases({"service__velocord"});
        dongleCli->setDeviceList({listLine(kTrackerMac, trackerAdvert())});
        dongle.setEndpoint(sim::kPipeCli, dongleCli);
        useArguments({c.variant});
        cSkorvinScanner scanner(nullptr, args);
        scan(scanner);
        // The first scan has to succeed with one entry, or there would be nothing for the refused
        // list to replace.
        ASSERT_EQ(scanner.state(), cSkorvinScanner::eState::DONE) << log.dump().toStdString();
        ASSERT_EQ(scanner.results().size(), 1);

        dongleCli->setFault("BLE DEVICE LIST GET", sim::cDongleCli::eFault::failStatus);
        const int before = requests().size();
        scan(scanner);
        const QStringList sent = requests().mid(before);
        EXPECT_TRUE(sent.contains("BLE DEVICE LIST GET"));
        EXPECT_EQ(scanner.state(), c.state) << log.dump().toStdString();
        // The service variant may end with no entries because it also ends in ERROR, so the empty
        // list does not pass for a finished scan.
        EXPECT_EQ(scanner.results().size(), c.entries);
        // Without a list there are no addresses, so no connect may follow, not even to the tracker
        // found by the scan before.
        EXPECT_TRUE(sent.filter("BLE DEVICE CONNECT").isEmpty());
        EXPECT_EQ(sent.contains("BLE DEVICE SCAN STOP"), c.scanStopped);
        EXPECT_EQ(log.count("dev__init. Done."), log.count("dev__deinit. Done."));
    }
}

} // namespace
