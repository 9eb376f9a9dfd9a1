// Each serial port classified by its USB identity and description: kind,
// name, description, channel and where the records go.
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

namespace {

using disctest::usbDevice;

// One row holds the USB identity and text given to the fixture, followed by what a scan must make
// of them.
struct sClassCase {
    const char* label;
    quint16 vid;
    quint16 pid;
    const char* serial;
    const char* tty;
    const char* descr;
    bool internalNaming;
    // Expected; an empty kind: the port reaches the port list only.
    const char* kind;
    // Empty has two meanings. The "sim7600 no role" row still yields a device, with an empty name,
    // while for SKORVIN an empty name marks a port that yields no device.
    const char* name;
    const char* description;
    // Taken from names of the COM form in either case: COM12 gives 12 and com5 gives 5. Names such
    // as ttyACM0, COMX or a bare COM give 0.
    int portNumber;
};

void PrintTo(const sClassCase& c, std::ostream* os)
{
    *os << c.label;
}

class Classification : public ::testing::TestWithParam<sClassCase> {};

TEST_P(Classification, KindNameDescriptionChannelAndPlacement)
{
    const sClassCase& c = GetParam();
    zantor::test::UsbFixture fixture;
    // The device has to be in the fixture before the pass starts, since the scan reads the ports
    // from there.
    ASSERT_TRUE(fixture.addDevice(usbDevice(c.vid, c.pid, c.serial, {{c.tty, c.descr}})));
    QStringList args {"zantor", "/nojoinsimcom"};
    if (c.internalNaming)
        args << "/internalportnaming";
    const disctest::sPass pass = disctest::firstPass(args);

    ASSERT_EQ(pass.ports.size(), 1);
    const port::sIODevice& entry = pass.ports[0];
    EXPECT_EQ(entry.id, "COM");
    // The port list shows the port and its USB text, for example "ttyACM0 - VELDOR GNSS", whatever
    // the kind turns out to be.
    EXPECT_EQ(entry.name, QStringLiteral("%1 - %2").arg(c.tty, c.descr));
    ASSERT_EQ(entry.devices.size(), 1);
    const port::sIODeviceChannel& channel = entry.devices[0];
    EXPECT_EQ(channel.name, c.tty);
    EXPECT_EQ(channel.internalName, c.tty);
    EXPECT_EQ(channel.type, "UART");
    // The port's channel carries the kind even when no device results: a programming adapter shows
    // STPROG here, and an unknown port an empty id.
    EXPECT_EQ(channel.id, c.kind);
    EXPECT_EQ(channel.portNumber, c.portNumber);
    EXPECT_EQ(channel.gpio, QStringList({"RTS", "DTR"}));
    EXPECT_EQ(channel.portDescription, c.descr);

    // Three kinds of row end here: unknown ports, programming adapters, and dongle ports without a
    // pipe marker. A SKORVIN row with a name goes on, because its pipe is listed as a device.
    if (QString(c.kind).isEmpty() || QString(c.kind) == "STPROG" || (QString(c.kind) == "SKORVIN" && QString(c.name).isEmpty())) {
        // Unclassified ports stay out; programming adapters are removed
        // from the device list at the end of the pass.
        EXPECT_TRUE(pass.devices.isEmpty()) << disctest::names(pass.devices).join("|").toStdString();
        return;
    }
    ASSERT_EQ(pass.devices.size(), 1);
    const port::sIODevice& device = pass.devices[0];
    EXPECT_EQ(device.id, c.kind);
    EXPECT_EQ(device.name, c.name);
    EXPECT_EQ(device.description, c.description);
    EXPECT_EQ(device.wrap_id, "");
    ASSERT_EQ(device.devices.size(), 1);
    EXPECT_EQ(device.devices[0].id, c.kind);
}

// The row that uses this expects the pipe marker alone in the device name, but the whole text at
// the end of the description.
const char* const kPipeDescr = "TAVEN_MUX_PIPE_CLI UDS";

// Rows sharing an identity show what else decides. For 10C4:EA60 the serial "0002" gives CP2103,
// while "0001" and "00021" give STPROG, so the serial is compared whole. A 12D1 device without the
// 3G text falls through to the pipe marker and is not taken for a modem.
INSTANTIATE_TEST_SUITE_P(
    Table, Classification,
    ::testing::Values(
        sClassCase {"teseo", 0x0483, 0xCC01, "X", "ttyACM0", "VELDOR GNSS", false, "TESEO", "VELDOR 4.xx (ttyACM0)",
                    "VELDOR 4.xx\nCOM-port: ttyACM0\nVELDOR GNSS", 0},
        sClassCase {"teseo internal", 0x0483, 0xCC01, "X", "ttyACM0", "d", true, "TESEO", "TESEO USB",
                    "VELDOR 4.xx\nCOM-port: ttyACM0\nd", 0},
        // The ids win over a pipe marker in the description.
        sClassCase {"teseo with marker", 0x0483, 0xCC01, "X", "ttyACM1", "TAVEN_MUX_PIPE_LOG", false, "TESEO",
                    "VELDOR 4.xx (ttyACM1)", "VELDOR 4.xx\nCOM-port: ttyACM1\nTAVEN_MUX_PIPE_LOG", 0},
        sClassCase {"cp2103", 0x10C4, 0xEA60, "0002", "COM12", "CP2103", false, "CP2103", "Programmator 4 (COM12)",
                    "Programmator 4\nCOM-port: COM12\nCP2103", 12},
        sClassCase {"cp2103 internal", 0x10C4, 0xEA60, "0002", "com5", "CP2103", true, "CP2103", "TESEO CP2103",
                    "Programmator 4\nCOM-port: com5\nCP2103", 5},
        sClassCase {"stprog 0001", 0x10C4, 0xEA60, "0001", "COMX", "CP2103", true, "STPROG", "", "", 0},
        sClassCase {"stprog other serial", 0x10C4, 0xEA60, "00021", "COM", "CP2103", false, "STPROG", "", "", 0},
        sClassCase {"sim7600 at", 0x1E0E, 0x9001, "S", "ttyUSB2", "SimTech AT Port", false, "SIM7600",
                    "--- SIM7600 AT port (ttyUSB2)", "SIM7600 device\nCOM-port: ttyUSB2\nSimTech AT Port", 0},
        sClassCase {"sim7600 no role", 0x1E0E, 0x9011, "S", "ttyUSB4", "SimTech Other", false, "SIM7600", "",
                    "SIM7600 device\nCOM-port: ttyUSB4\nSimTech Other", 0},
        sClassCase {"modem", 0x12D1, 0x140C, "M", "ttyUSB5", "HUAWEI 3G Modem", false, "MODEM", "Modem (ttyUSB5)",
                    "Modem\nCOM-port: ttyUSB5\nHUAWEI 3G Modem", 0},
        sClassCase {"modem without 3G text is a pipe", 0x12D1, 0x1001, "M", "ttyUSB6", kPipeDescr, false, "TESEO",
                    "--- TESEO_UDS TAVEN_MUX_PIPE_CLI (ttyUSB6)",
                    "External TAVEN_MUX_PIPE for TESEO_UDS device\nCOM-port: ttyUSB6\nTAVEN_MUX_PIPE_CLI UDS", 0},
        sClassCase {"dongle pipe set", 0x1234, 0x0001, "", "ttyACM7", "TAVEN_MUX_PIPE_RAW CDC_MUX_PORT_2", false,
                    "SKORVIN", "--- SKORVIN TAVEN_MUX_PIPE_RAW (ttyACM7)",
                    "External TAVEN_MUX_PIPE for SKORVIN device\nCOM-port: ttyACM7\nTAVEN_MUX_PIPE_RAW CDC_MUX_PORT_2", 0},
        sClassCase {"unknown pipe", 0x1234, 0x0001, "", "ttyACM8", "TAVEN_MUX_PIPE_X SIM7600", false, "SIM7600",
                    "--- SIM7600 Unknown external PIPE_MUX channel (ttyACM8)",
                    "External TAVEN_MUX_PIPE for SIM7600 device\nCOM-port: ttyACM8\nTAVEN_MUX_PIPE_X SIM7600", 0},
        // A dongle port becomes one of its interfaces, never a device.
        sClassCase {"dongle", 0x303A, 0x4002, "", "ttyACM9", "ESP32", false, "SKORVIN", "", "", 0},
        sClassCase {"unknown", 0x1111, 0x2222, "", "ttyACM3", "Something", false, "", "", "", 0}),
    [](const ::testing::TestParamInfo<sClassCase>& info) {
        QString label = QString::fromLatin1(info.param.label);
        // Test names may not contain blanks, so "teseo internal" becomes "teseo_internal".
        label.replace(' ', '_');
        return label.toStdString();
    });

TEST(Classification, OnePortByNameWithTheOlderTexts)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "X", {{"ttyACM0", "VELDOR"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x10C4, 0xEA60, "0002", {{"COM12", "CP"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x10C4, 0xEA60, "0001", {{"ttyUSB1", "CP"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x10C4, 0xEA60, "7", {{"ttyUSB2", "CP"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x1111, 0x2222, "", {{"ttyACM3", "Other"}})));
    struct sCase {
        const char* port;
        const char* kind;
        const char* name;
        const char* description;
    };
    // These answers differ from a full pass. Adapters of kind STPROG get a name and description
    // here, and the unknown port ttyACM3 comes back as TESEO with its port name as the name, where
    // a pass leaves the kind empty.
    const QList<sCase> cases {
        {"ttyACM0", "TESEO", "VELDOR 4.xx (ttyACM0)", "VELDOR 4.xx\nCOM-port: ttyACM0\nVELDOR"},
        {"COM12", "CP2103", "Programmator 4 (COM12)", "Programmator 4\nCOM-port: COM12\nCP"},
        {"ttyUSB1", "STPROG", "Programmator ST (ttyUSB1)", "Programmator ST\nCOM-port: ttyUSB1\nCP"},
        {"ttyUSB2", "STPROG", "Programmator 4 (ttyUSB2)", "Programmator ST (other)\nCOM-port: ttyUSB2\nCP"},
        {"ttyACM3", "TESEO", "ttyACM3", "COM-port: ttyACM3\nOther"},
    };
    // No pass is run first: classifyPort() has to find the named port by itself.
    cPortScaner scanner({"zantor"});
    for (const sCase& c : cases) {
        port::sIODevice target;
        // A value from earlier use must not survive, so the field is filled on purpose and checked
        // to be empty afterwards.
        target.wrap_id = "left over";
        ASSERT_TRUE(scanner.classifyPort(c.port, target)) << c.port;
        EXPECT_EQ(target.id, c.kind) << c.port;
        EXPECT_EQ(target.name, c.name);
        EXPECT_EQ(target.description, c.description);
        EXPECT_TRUE(target.wrap_id.isEmpty());
        ASSERT_EQ(target.devices.size(), 1);
        EXPECT_EQ(target.devices[0].id, c.kind);
        EXPECT_EQ(target.devices[0].internalName, c.port);
    }
    port::sIODevice target;
    ASSERT_TRUE(scanner.classifyPort("COM12", target));
    EXPECT_EQ(target.devices[0].portNumber, 12);
    // The fixture has no such port, and the call reports that by returning false.
    EXPECT_FALSE(scanner.classifyPort("ttyACM9", target));
}

TEST(Classification, DonglePortsBecomeItsInterfacesNotDevices)
{
    zantor::test::UsbFixture fixture;
    // One USB device with two serial ports, so the pass must list two ports for it.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x303A, 0x4002, "D", {{"ttyACM0", "ESP32 A"}, {"ttyACM1", "ESP32 B"}})));
    cPortScaner scanner({"zantor", "/nojoinsimcom"});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    EXPECT_EQ(pass.ports.size(), 2);
    // The dongle's own links appear only once its scanner has run.
    for (const port::sIODevice& device : pass.devices)
        EXPECT_TRUE(device.name.startsWith("ESP32")) << device.name.toStdString();
}

// The capture is created before the scanner, and the pass must then produce one debug message that
// holds the heading, the port dump and the time.
TEST(ScanLog, OnePassIsOneDebugMessageWithThePortDumpAndTheScanTime)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "SN7", {{"ttyACM0", "VELDOR"}})));
    zantor::test::LogCapture log;
    cPortScaner scanner({"zantor", "/portscanlog"});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    // The dump is framed by 56 hyphens, the heading of the pass by 48 between exclamation marks. A
    // single arg() call fills both places marked %1.
    const QString rule(56, '-');
    // Each identity is written in decimal and in hexadecimal without leading zeros: 0x0483 appears
    // as 1155 (0x483), and 0xCC01 as 52225 (0xcc01).
    const QString dump = QStringLiteral("\n%1\nCOM-port:     ttyACM0\nDescription:  VELDOR\nManufacturer: Kelvarin\n"
                                        "VID:          1155 (0x483) (hasVID:true)\nPID:          52225 (0xcc01) (hasPID:true)\n"
                                        "SN:           SN7\nLocation:     /dev/ttyACM0\n%1\n")
                             .arg(rule);
    QString passMessage;
    for (const auto& entry : log.entries()) {
        // The scan time closes the pass message, so finding it in a debug entry picks out the
        // right one; the first match is used.
        if (entry.type == QtDebugMsg && entry.text.contains("Scan time: ")) {
            passMessage = entry.text;
            break;
        }
    }
    ASSERT_FALSE(passMessage.isEmpty()) << log.dump().toStdString();
    EXPECT_TRUE(passMessage.startsWith(QStringLiteral("\n!!! %1 !!!\n").arg(QString(48, '-'))));
    EXPECT_TRUE(passMessage.contains(dump)) << passMessage.toStdString();
    // The duration varies from run to run, so only its form is checked, along with its place at
    // the very end of the message.
    EXPECT_TRUE(passMessage.contains(QRegExp("\nScan time: \\d+ ms$")));
    EXPECT_FALSE(passMessage.contains("[void cPortScaner::run()"));
}

} // namespace
