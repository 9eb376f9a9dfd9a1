// The dongle scanner: its default variant through the port scanner, the
// "/ble=" test entry, and the tracker advertisement record.
#include "discovery/dongle_scanner.h"
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using disctest::byName;
using disctest::channelIds;
using disctest::usbDevice;
using zantor::test::waitUntil;

// The channel carries just internalName; the default variant's COM-port lines and RAW channels are
// checked against that port name.
port::sIODevice dongleInterface(const QString& port, const QString& iface)
{
    port::sIODevice device;
    device.id = "SKORVIN";
    device.name = QStringLiteral("--- SKORVIN for ESP32 (%1, %2)").arg(port, iface);
    device.description = "d";
    port::sIODeviceChannel channel;
    channel.internalName = port;
    device.devices.append(channel);
    return device;
}

// Waits for the scan to end and returns its entries.
QVector<port::sIODevice> scanOnce(const QStringList& arguments, cSkorvinScanner::eState* state = nullptr)
{
    cSkorvinScanner scanner(nullptr, arguments);
    scanner.startScan(dongleInterface("ttyACM2", "MI_02"), dongleInterface("ttyACM0", "MI_00"));
    // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(scanner.wait(10000));
    if (state)
        *state = scanner.state();
    return scanner.results();
}

TEST(DongleScanner, DefaultVariantDescribesTheDonglesTwoLinks)
{
    // Starting from IDLE, the later check passes only if scanOnce really wrote the state back.
    cSkorvinScanner::eState state = cSkorvinScanner::eState::IDLE;
    const QVector<port::sIODevice> entries = scanOnce({"zantor"}, &state);
    EXPECT_EQ(state, cSkorvinScanner::eState::DONE);
    ASSERT_EQ(entries.size(), 2);
    const port::sIODevice& remote = entries[0];
    EXPECT_EQ(remote.name, "ESP32 WIFI MUX INT");
    // The remote link is described with the MI_00 port and the local one below with the MI_02
    // port, so swapping the two arguments of startScan would show here.
    EXPECT_EQ(remote.description, "ESP32 WIFI MUX INT\nREMOTE TMP ESP32 device\nCOM-port: ttyACM0");
    EXPECT_EQ(remote.id, "RTMUX");
    EXPECT_EQ(remote.wrap_id, "STPROG");
    // The remote link has RAW_WAKEUP as an eighth channel, on the other interface's port; the
    // local link ends at AUTO_TESTS.
    EXPECT_EQ(channelIds(remote), QStringList({"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS", "RAW_WAKEUP"}));
    EXPECT_EQ(remote.devices[5].internalName, "ttyACM0");
    EXPECT_EQ(remote.devices[7].internalName, "ttyACM2");
    const port::sIODevice& local = entries[1];
    EXPECT_EQ(local.name, "ESP32 USB MUX INT");
    EXPECT_EQ(local.description, "ESP32 USB MUX INT\nLOCAL TMP ESP32 device\nCOM-port: ttyACM2");
    EXPECT_EQ(channelIds(local), QStringList({"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS"}));
    EXPECT_EQ(local.devices[5].internalName, "ttyACM2");
}

struct sBleCase {
    const char* argument;
    bool added;
};

class BleTestEntry : public ::testing::TestWithParam<sBleCase> {};

TEST_P(BleTestEntry, AppendedOnlyForAMacInTwoParts)
{
    zantor::test::LogCapture log;
    // The second "/ble=" argument is well formed in every case. It must not stand in for a refused
    // first one, so the refused cases still give just the two links.
    const QVector<port::sIODevice> entries = scanOnce({"zantor", GetParam().argument, "/ble=AA:BB:CC:DD:EE:01"});
    // Two entries are the dongle's links; the third is the test entry, placed last.
    ASSERT_EQ(entries.size(), GetParam().added ? 3 : 2);
    if (!GetParam().added)
        return;
    const port::sIODevice& test = entries.last();
    EXPECT_EQ(test.name, "ESP32 BLE MUX INT 123456 (test)");
    EXPECT_EQ(test.description, "?");
    // mid(5) drops the five characters of "/ble=", so the MAC must come back exactly as typed,
    // lower case included.
    EXPECT_EQ(test.properties.value("BLE_MAC").toString(), QString(GetParam().argument).mid(5));
    EXPECT_EQ(channelIds(test).last(), "RAW_WAKEUP");
}

// The refused rows cover a second equals sign, which makes three parts, five groups instead of
// six, text after the MAC and an empty MAC.
INSTANTIATE_TEST_SUITE_P(Table, BleTestEntry,
                         ::testing::Values(sBleCase {"/ble=C0:FF:EE:00:12:AB", true},
                                           sBleCase {"/ble=c0:ff:ee:00:12:ab", true},
                                           sBleCase {"/ble=C0:FF:EE:00:12:AB=1", false},
                                           sBleCase {"/ble=C0:FF:EE:00:12", false},
                                           sBleCase {"/ble=C0:FF:EE:00:12:AB;reboot", false},
                                           sBleCase {"/ble=", false}));

TEST(DongleScanner, RepeatedScansNeverPileUpTestEntries)
{
    cSkorvinScanner scanner(nullptr, {"zantor", "/ble=C0:FF:EE:00:12:AB"});
    // The same scanner object is used three times. Each scan has to replace the entries of the one
    // before; with appending, the sizes would grow past 3.
    for (int i = 0; i < 3; ++i) {
        scanner.startScan(dongleInterface("ttyACM2", "MI_02"), dongleInterface("ttyACM0", "MI_00"));
        ASSERT_TRUE(scanner.wait(10000));
        EXPECT_EQ(scanner.results().size(), 3);
    }
}

struct sAdvertCase {
    const char* label;
    QByteArray bytes;
    bool tracker;
    const char* why;
};

// The length byte and the real record size are separate arguments, so a case can make them
// disagree.
QByteArray advert(int lengthByte, int recordBytes, quint32 kind)
{
    QByteArray bytes(5, '\0');
    bytes[3] = char(lengthByte);
    QByteArray record(recordBytes, '\0');
    // The second condition keeps a record of fewer than four bytes from being written past its
    // end.
    for (int i = 0; i < 4 && i < recordBytes; ++i)
        record[i] = char((kind >> (8 * i)) & 0xFF);
    // The user number takes bytes 4 to 7 and the user id starts at byte 8; each is filled in only
    // when the record has room for it.
    if (recordBytes >= 8) {
        record[4] = char(0x39);
        record[5] = char(0x30);
    }
    if (recordBytes >= 12)
        record.replace(8, 4, "U-77");
    return bytes + record;
}

TEST(TrackerAdvert, RecordsAreReadOrSkippedWithTheirReason)
{
    // The length byte promises one byte more than the record. Length 20 with 19 bytes agrees with
    // itself but not with the 20-byte record; length 21 with 15 bytes promises 20 and falls short.
    // The other kind has the right size, so the id alone refuses it.
    const QList<sAdvertCase> cases {
        {"tracker", advert(21, 20, 0x1F2EA57E), true, ""},
        {"short", QByteArray(3, '\0'), false, "skip, sz < 4"},
        {"tiny length", advert(1, 20, 0x1F2EA57E), false, "skip, data sz <= 1, got: 1"},
        {"length 20", advert(20, 19, 0x1F2EA57E), false, "skip, data sz mistmatch, expected: 19 , sizeof( sAdv ): 20"},
        {"missing bytes", advert(21, 15, 0x1F2EA57E), false, "skip, data sz mistmatch, expected: 20 , recieved: 15"},
        {"other kind", advert(21, 20, 0x12345678), false, "skip, not a velocord, got id: 0x12345678 , expected: 0x1f2ea57e"},
    };
    for (const sAdvertCase& c : cases) {
        discovery::sTrackerAdvert record;
        QString why;
        EXPECT_EQ(discovery::parseTrackerAdvert(c.bytes, record, why), c.tracker) << c.label;
        // The reason is compared word for word, spaces included, and stays empty for an accepted
        // record.
        EXPECT_EQ(why, c.why) << c.label;
        if (c.tracker) {
            EXPECT_EQ(record.userNumber, 0x3039u);
            // The id is read up to the first zero byte: advert() writes four characters and leaves
            // the rest of the record zero.
            EXPECT_EQ(record.userId, "U-77");
        }
    }
}

TEST(DongleScanner, PassAfterTheDongleScanListsBothLinks)
{
    zantor::test::UsbFixture fixture;
    // ttyACM1 is the second port and so interface 2. The dongle's links follow the interface
    // number, not the number in the port name.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x303A, 0x4002, "D", {{"ttyACM0", "ESP32 A"}, {"ttyACM1", "ESP32 B"}})));
    cPortScaner scanner({"zantor"});
    ASSERT_TRUE(waitUntil([&] { return scanner.dongleScanner()->state() == cSkorvinScanner::eState::DONE; }, 10000));
    disctest::sPass pass;
    // The pass that was running when the scan completed may not have seen
    // it; the one after certainly has.
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    const port::sIODevice remote = byName(pass.devices, "ESP32 WIFI MUX INT");
    const port::sIODevice local = byName(pass.devices, "ESP32 USB MUX INT");
    EXPECT_EQ(remote.devices.value(5).internalName, "ttyACM0");
    EXPECT_EQ(local.devices.value(5).internalName, "ttyACM1");
    // The dongle's ports themselves are no devices.
    EXPECT_EQ(pass.devices.size(), 2);

    // Unplugged, the dongle's last entries stay; no new scan starts.
    ASSERT_TRUE(QFile::remove(fixture.root() + "/class/tty/ttyACM0"));
    ASSERT_TRUE(QFile::remove(fixture.root() + "/class/tty/ttyACM1"));
    // Again two passes: the first may have read the port directory before the files were removed.
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    EXPECT_TRUE(pass.ports.isEmpty());
    // The row order is checked too: the USB link comes first in the model, although the scanner's
    // own results list the WIFI link first.
    EXPECT_EQ(disctest::names(pass.devices), QStringList({"ESP32 USB MUX INT", "ESP32 WIFI MUX INT"}));
}

} // namespace
