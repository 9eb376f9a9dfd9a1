// The Linux port source and the registry stand-in, read from small fake
// sysfs trees.
#include "compat/sysfs_usb.h"
#include "discovery/serial_port_source.h"
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using disctest::usbDevice;

// Three devices go in and two ports come out, so the test checks both the selection and the texts.
// The two USB devices differ on purpose: one interface names itself, the other has to borrow the
// name of its product.
TEST(SysfsPortSource, ListsUsbTtysWithTheirTextsAsTheyAreAndNothingElse)
{
    zantor::test::UsbFixture fixture;
    // A tty with no USB device behind it; the count of two below holds only if this one is left
    // out.
    ASSERT_TRUE(fixture.addPlatformTty("ttyS0"));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "A1", {{"ttyACM0", "TAVEN_MUX_PIPE_CLI TESEO"}})));
    // A usb-serial adapter: its tty lies one folder below the interface, and
    // the interface has no text of its own, so the product names it.
    sim::sUsbDeviceSpec cp = usbDevice(0x10C4, 0xEA60, "0002", {{"ttyUSB0", QString()}});
    cp.interfaces[0].usbSerial = true;
    cp.product = "CP2103 USB to UART";
    cp.manufacturer.clear();
    ASSERT_TRUE(fixture.addDevice(cp));

    const QList<discovery::sSerialPortInfo> ports = discovery::availableSerialPorts();
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].portName, "ttyACM0");
    EXPECT_EQ(ports[0].description, "TAVEN_MUX_PIPE_CLI TESEO");
    EXPECT_EQ(ports[0].manufacturer, "Kelvarin");
    EXPECT_EQ(ports[0].serialNumber, "A1");
    EXPECT_EQ(ports[0].systemLocation, "/dev/ttyACM0");
    EXPECT_TRUE(ports[0].hasVendorIdentifier);
    EXPECT_EQ(ports[0].vendorIdentifier, 0x0483);
    EXPECT_EQ(ports[0].productIdentifier, 0xCC01);
    EXPECT_EQ(ports[1].portName, "ttyUSB0");
    EXPECT_EQ(ports[1].description, "CP2103 USB to UART");
    // A manufacturer the device does not give stays empty; nothing is put in its place.
    EXPECT_EQ(ports[1].manufacturer, "");
    // The leading zeros survive, so the serial number is carried as text and not as a number.
    EXPECT_EQ(ports[1].serialNumber, "0002");
    EXPECT_EQ(ports[1].vendorIdentifier, 0x10C4);
}

TEST(SysfsPortSource, UnreadableRootGivesNoPortsAndOneWarning)
{
    zantor::test::TempHome home;
    // Nothing creates this folder, so the root names a path that does not exist.
    zantor::test::ScopedEnv root("ZANTOR_SYSFS_ROOT", home.filePath("missing").toLocal8Bit());
    zantor::test::LogCapture log;
    EXPECT_TRUE(discovery::availableSerialPorts().isEmpty());
    // Counted before the registry is built, so the single warning belongs to the port listing
    // alone.
    EXPECT_EQ(log.count("cannot read the serial ports under"), 1);
    compat::cUsbEnumRegistry registry;
    EXPECT_TRUE(registry.childGroups().isEmpty());
}

TEST(UsbEnumRegistry, OneKeyPerInterfaceWithItsPortName)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x303A, 0x4002, "D1", {{"ttyACM4", "ESP32 CDC"}, {"ttyACM5", QString()}})));
    sim::sUsbDeviceSpec serial = usbDevice(0x10C4, 0xEA60, "0001", {{"ttyUSB3", QString()}});
    serial.interfaces[0].usbSerial = true;
    ASSERT_TRUE(fixture.addDevice(serial));

    compat::cUsbEnumRegistry registry;
    // The comparison includes the order: the 10C4 device was added last and comes first. The two
    // ttys of one device give keys ending in 00 and 02.
    EXPECT_EQ(registry.childGroups(),
              QStringList({"VID_10C4&PID_EA60&MI_00", "VID_303A&PID_4002&MI_00", "VID_303A&PID_4002&MI_02"}));
    // Names asked for from here on are relative to this key, until endGroup.
    registry.beginGroup("VID_303A&PID_4002&MI_02");
    const QStringList instances = registry.childGroups();
    ASSERT_EQ(instances.size(), 1);
    EXPECT_EQ(registry.value(instances[0] + "/Device Parameters/PortName").toString(), "ttyACM5");
    // A missing value is an invalid variant, which a caller can tell from an empty text.
    EXPECT_FALSE(registry.value(instances[0] + "/Device Parameters/Other").isValid());
    registry.endGroup();
    registry.beginGroup("VID_10C4&PID_EA60&MI_00");
    // value(0) gives an empty text when there is no instance, so that case fails the comparison
    // instead of reading past the list.
    EXPECT_EQ(registry.value(registry.childGroups().value(0) + "/Device Parameters/PortName").toString(), "ttyUSB3");
}

} // namespace
