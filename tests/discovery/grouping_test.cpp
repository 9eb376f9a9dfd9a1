// Pipe ports joined into units, the SIM7600 module's ports joined into one,
// and the internal multiplexer twins of plain adapter ports.
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

namespace {

using disctest::byName;
using disctest::channelIds;
using disctest::names;
using disctest::usbDevice;

// The order matters: pipeSet numbers its ports by it, and kPipeIds lists the channel ids in the
// same order. The last entry has a suffix that must not show up in its id, AUTO_TESTS.
const QStringList kPipes {"TAVEN_MUX_PIPE_LOG", "TAVEN_MUX_PIPE_CLI", "TAVEN_MUX_PIPE_NMEA", "TAVEN_MUX_PIPE_FTP",
                          "TAVEN_MUX_PIPE_AUDIO", "TAVEN_MUX_PIPE_RAW", "TAVEN_MUX_PIPE_AUTO_TESTS__NV_PIPE"};
const QStringList kPipeIds {"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS"};

// One USB device showing one port per pipe, named <prefix>0.. in pipe order.
sim::sUsbDeviceSpec pipeSet(const QString& prefix, const QString& extra, const QStringList& pipes = kPipes)
{
    QList<QPair<QString, QString>> ports;
    // With "ttyACM" and "SIM7600" this gives ttyACM0 with the text "TAVEN_MUX_PIPE_LOG SIM7600"
    // and so on up to ttyACM6.
    for (int i = 0; i < pipes.size(); ++i)
        ports.append({QStringLiteral("%1%2").arg(prefix).arg(i), QStringLiteral("%1 %2").arg(pipes[i], extra)});
    // The vendor and product numbers are the same for every set, so a set's kind can be told only
    // from its interface texts.
    return usbDevice(0x1234, 0x5678, "P", ports);
}

// The module's five ports, each with a word for its role. ttyUSB2 is the AT port, which the joined
// units share.
sim::sUsbDeviceSpec simModule()
{
    return usbDevice(0x1E0E, 0x9001, "S",
                     {{"ttyUSB0", "SimTech Diagnostics"}, {"ttyUSB1", "SimTech NMEA"}, {"ttyUSB2", "SimTech AT Port"},
                      {"ttyUSB3", "SimTech Modem"}, {"ttyUSB4", "SimTech Audio"}});
}

TEST(Grouping, SimModuleWithItsPipeSetBecomesModuleTwinAndExternalUnit)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "SIM7600")));
    ASSERT_TRUE(fixture.addDevice(simModule()));
    const disctest::sPass pass = disctest::firstPass({"zantor"});

    // Twelve ports become three devices: the module itself, its internal twin and the unit joined
    // from the seven pipes.
    EXPECT_EQ(names(pass.devices), QStringList({"SIM7600 USB MUX INT", "SIM7600 USB MUX EXT", "VELDOR 7.18.xx"}));
    const port::sIODevice module = byName(pass.devices, "VELDOR 7.18.xx");
    EXPECT_EQ(module.id, "SIM7600");
    EXPECT_EQ(module.description, "VELDOR 7.18.xx");
    EXPECT_EQ(channelIds(module), QStringList({"DIAG", "NMEA", "AT", "MODEM", "AUDIO"}));

    const port::sIODevice twin = byName(pass.devices, "SIM7600 USB MUX INT");
    EXPECT_EQ(twin.id, "RTMUX");
    EXPECT_EQ(twin.wrap_id, "SIM7600");
    EXPECT_EQ(channelIds(twin), QStringList({"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "RAW_AT", "AUTO_TESTS"}));
    // RAW of the twin uses the module's audio port, and RAW_AT, a channel other twins do without,
    // uses the AT port.
    EXPECT_EQ(twin.devices[5].internalName, "ttyUSB4");
    EXPECT_EQ(twin.devices[6].internalName, "ttyUSB2");
    EXPECT_TRUE(twin.description.startsWith("Internal PIPE MUX for VELDOR 7.18.xx\nSIM7600 device\nCOM-port: ttyUSB4"));
    for (const port::sIODeviceChannel& channel : twin.devices) {
        // The twin's channels are BUFCOM, with the id as their name, while the external unit's
        // channels below are UART on real ports.
        EXPECT_EQ(channel.type, "BUFCOM");
        EXPECT_EQ(channel.name, channel.id);
    }

    const port::sIODevice unit = byName(pass.devices, "SIM7600 USB MUX EXT");
    EXPECT_EQ(unit.id, "SIM7600");
    EXPECT_EQ(unit.description, "SIM7600 USB MUX EXT\n\nTAVEN_MUX_PIPE\n\n");
    // The external unit has the seven pipes in order and then the module's AT port, so ttyUSB2
    // appears in the module, in the twin and here.
    EXPECT_EQ(channelIds(unit), kPipeIds + QStringList({"AT"}));
    EXPECT_EQ(unit.devices.last().internalName, "ttyUSB2");
    EXPECT_EQ(unit.devices[1].internalName, "ttyACM1");
    EXPECT_EQ(unit.devices[1].type, "UART");
    // The twin ports stay in the port list.
    EXPECT_EQ(pass.ports.size(), 12);
}

TEST(Grouping, JoiningTheModuleRemovesFivePortsThatAreNotItsAtPort)
{
    // Two further module ports without a role word: the join removes the
    // first five ports that are not the AT port, so the four role ports and
    // the first extra go, the second extra stays (a removal more or less
    // shows here), and the AT port no pipe set took goes last.
    zantor::test::UsbFixture fixture;
    // Traced through: ttyUSB2 is passed over, ttyUSB0, 1, 3, 4 and 5 are the five that go, and
    // ttyUSB6 is left. ttyUSB2 then goes as well, because no pipe set is there to use it.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x1E0E, 0x9001, "S",
                                            {{"ttyUSB0", "SimTech Diagnostics"}, {"ttyUSB1", "SimTech NMEA"},
                                             {"ttyUSB2", "SimTech AT Port"}, {"ttyUSB3", "SimTech Extra"},
                                             {"ttyUSB4", "SimTech Modem"}, {"ttyUSB5", "SimTech Audio"},
                                             {"ttyUSB6", "SimTech Spare"}})));
    const disctest::sPass pass = disctest::firstPass({"zantor"});

    QStringList left = names(pass.devices);
    // Sorted because the order is not the point here; the port that was left has an empty name and
    // so comes first.
    left.sort();
    EXPECT_EQ(left, QStringList({"", "SIM7600 USB MUX INT", "VELDOR 7.18.xx"}));
    const port::sIODevice module = byName(pass.devices, "VELDOR 7.18.xx");
    // The module keeps all seven ports as channels; the two without a role word get the plain id
    // SIM7600.
    EXPECT_EQ(channelIds(module), QStringList({"DIAG", "NMEA", "AT", "SIM7600", "MODEM", "AUDIO", "SIM7600"}));
    // byName also returns a record with an empty name when it finds nothing, so the id check below
    // is what proves that the port is really there.
    const port::sIODevice extra = byName(pass.devices, "");
    EXPECT_EQ(extra.id, "SIM7600");
    ASSERT_EQ(extra.devices.size(), 1);
    EXPECT_EQ(extra.devices[0].internalName, "ttyUSB6");
}

TEST(Grouping, ScanLogReportsEachJoinedSet)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "TESEO")));
    zantor::test::LogCapture log;
    // The pass itself is not looked at; it runs so that the scanner writes its report to the log.
    disctest::firstPass({"zantor", "/portscanlog"});
    // The report has to be one log message: a frame line, the kind, one line for each port in pipe
    // order and a closing frame line.
    QString report = QStringLiteral("------------------------------\n\nTESEO\n");
    for (int i = 0; i < kPipes.size(); ++i)
        report += QStringLiteral("  ttyACM%1  %2 TESEO\n").arg(i).arg(kPipes[i]);
    report += QStringLiteral("\n------------------------------");
    EXPECT_TRUE(log.contains(report)) << log.dump().toStdString();
}

TEST(Grouping, IncompletePipeSetStaysSinglePorts)
{
    zantor::test::UsbFixture fixture;
    // The first six of the seven pipes; AUTO_TESTS is the one left out.
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "TESEO", kPipes.mid(0, 6))));
    const disctest::sPass pass = disctest::firstPass({"zantor"});
    ASSERT_EQ(pass.devices.size(), 6);
    // Ports that were not joined keep the leading dashes in their names, which joined units do not
    // have.
    for (const port::sIODevice& device : pass.devices)
        EXPECT_TRUE(device.name.startsWith("--- TESEO TAVEN_MUX_PIPE_")) << device.name.toStdString();
}

TEST(Grouping, TwoPlainSetsOfTwoKindsGiveTwoUnits)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "TESEO")));
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyUSB", "CP2103")));
    const disctest::sPass pass = disctest::firstPass({"zantor"});
    // The kind word decides name and id. The CP2103 set is named after TESEO but keeps CP2103 as
    // its id.
    EXPECT_EQ(names(pass.devices), QStringList({"TESEO CP2103 MUX EXT", "TESEO USB MUX EXT"}));
    EXPECT_EQ(pass.devices[0].id, "CP2103");
    EXPECT_EQ(channelIds(pass.devices[0]), kPipeIds);
    EXPECT_EQ(pass.devices[0].devices[0].internalName, "ttyUSB0");
    EXPECT_EQ(pass.devices[1].id, "TESEO");
    EXPECT_EQ(channelIds(pass.devices[1]), kPipeIds);
}

TEST(Grouping, DongleCdcSetsGiveItsLocalAndRemoteUnits)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "CDC_MUX_PORT_1")));
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyUSB", "CDC_MUX_PORT_2")));
    const disctest::sPass pass = disctest::firstPass({"zantor"});
    // PORT_1 gives the USB unit and PORT_2 the WIFI unit; the first channel of each is checked
    // below so that the two sets cannot be swapped unnoticed.
    EXPECT_EQ(names(pass.devices), QStringList({"ESP32 USB MUX EXT", "ESP32 WIFI MUX EXT"}));
    for (const port::sIODevice& unit : pass.devices) {
        EXPECT_EQ(unit.id, "SKORVIN");
        EXPECT_EQ(channelIds(unit), kPipeIds);
    }
    EXPECT_EQ(pass.devices[0].devices[0].internalName, "ttyACM0");
    EXPECT_EQ(pass.devices[1].devices[0].internalName, "ttyUSB0");
}

TEST(Grouping, UdsSetGivesOneUnitOfFourPipes)
{
    zantor::test::UsbFixture fixture;
    // With the word UDS four pipes make a full set, although six are too few for a plain one.
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "TESEO UDS",
                                          {"TAVEN_MUX_PIPE_CLI", "TAVEN_MUX_PIPE_NMEA", "TAVEN_MUX_PIPE_FTP", "TAVEN_MUX_PIPE_RAW"})));
    const disctest::sPass pass = disctest::firstPass({"zantor"});
    ASSERT_EQ(names(pass.devices), QStringList({"TESEO UDS MUX EXT"}));
    EXPECT_EQ(pass.devices[0].id, "TESEO");
    EXPECT_EQ(channelIds(pass.devices[0]), QStringList({"CLI", "NMEA", "FTP", "RAW"}));
}

TEST(Grouping, UdsMemberOfNoKnownKindIsLoggedAndLeftOut)
{
    zantor::test::UsbFixture fixture;
    // The dongle's kind word has no family of its own in a "UDS" set.
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "CDC_MUX_PORT_1 UDS",
                                          {"TAVEN_MUX_PIPE_CLI", "TAVEN_MUX_PIPE_NMEA", "TAVEN_MUX_PIPE_FTP", "TAVEN_MUX_PIPE_RAW"})));
    zantor::test::LogCapture log;
    const disctest::sPass pass = disctest::firstPass({"zantor"});
    EXPECT_TRUE(log.contains(QtCriticalMsg, "[UDS MUX] Failed to detect port type: \"--- SKORVIN_UDS TAVEN_MUX_PIPE_CLI (ttyACM0)\""))
        << log.dump().toStdString();
    // The four ports are left out of the joining, not out of the device list, where they stay as
    // single entries.
    EXPECT_EQ(pass.devices.size(), 4);
}

TEST(Grouping, AdapterPortGainsItsInternalTwin)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "T", {{"ttyACM0", "VELDOR GNSS"}})));
    // A programming adapter next to the tracker's port, to show that the two are treated
    // differently.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x10C4, 0xEA60, "0001", {{"ttyUSB0", "CP2103"}})));
    const disctest::sPass pass = disctest::firstPass({"zantor"});
    // The programming adapter itself never reaches a caller; its twin does.
    EXPECT_EQ(names(pass.devices), QStringList({"ESP32 CP2103 MUX INT", "TESEO USB MUX INT", "VELDOR 4.xx (ttyACM0)"}));
    const port::sIODevice twin = byName(pass.devices, "TESEO USB MUX INT");
    EXPECT_EQ(twin.id, "RTMUX");
    EXPECT_EQ(twin.wrap_id, "TESEO");
    // The description names the device, its port and the interface text, so a user can tell which
    // plugged-in port the twin belongs to.
    EXPECT_EQ(twin.description, "Internal PIPE MUX for VELDOR 4.xx\nCOM-port: ttyACM0\nVELDOR GNSS");
    // The adapter has a single port, so the channels at index 5 and 6 both point to it.
    EXPECT_EQ(twin.devices[5].internalName, "ttyACM0");
    EXPECT_EQ(twin.devices[6].internalName, "ttyACM0");
    // The wrap id leads to the programming adapter, which is itself missing from the list above.
    EXPECT_EQ(byName(pass.devices, "ESP32 CP2103 MUX INT").wrap_id, "STPROG");
}

TEST(Grouping, NoJoinLeavesWhatClassificationMade)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyACM", "SIM7600")));
    ASSERT_TRUE(fixture.addDevice(simModule()));
    // The same two devices as in the first test, so the argument alone makes the difference.
    const disctest::sPass pass = disctest::firstPass({"zantor", "/nojoinsimcom"});
    // Seven pipes and five module ports, each left as a device of its own with one channel.
    EXPECT_EQ(pass.devices.size(), 12);
    for (const port::sIODevice& device : pass.devices) {
        EXPECT_EQ(device.id, "SIM7600");
        EXPECT_EQ(device.devices.size(), 1);
    }
}

TEST(Grouping, InternalNamingChangesTheUnitALookupReturns)
{
    zantor::test::UsbFixture fixture;
    // Two candidates for the same lookup: a single port, whose name does not mention TESEO, and a
    // full set of seven pipes.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "T", {{"ttyACM9", "VELDOR GNSS"}})));
    ASSERT_TRUE(fixture.addDevice(pipeSet("ttyUSB", "TESEO")));
    for (bool internal : {false, true}) {
        QStringList args {"zantor"};
        if (internal)
            args << "/internalportnaming";
        cPortScaner scanner(args);
        disctest::sPass pass;
        // The pass is needed just for its timing: the lookup has to come after the scanner has
        // filled its models once.
        ASSERT_TRUE(disctest::nextPass(scanner, pass));
        const sDeviceLookup found = scanner.findDevice("TESEO");
        ASSERT_TRUE(found.found);
        // With the argument the lookup returns the unit with one channel, without it the joined
        // unit with its seven pipes. The channel count confirms that a different unit came back
        // and not the same one under a new name.
        EXPECT_EQ(found.device.name, internal ? "TESEO USB" : "TESEO USB MUX EXT");
        EXPECT_EQ(found.device.devices.size(), internal ? 1 : 7);
    }
}

} // namespace
