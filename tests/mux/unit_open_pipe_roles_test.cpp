// An external pipe set as discovery joins it: every channel is named by its
// port, and its role is the channel id.
#include "mux/unit_open.h"
#include "port/io_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <vector>

namespace {

// Nine channels are opened as one pipe set, then described through fill_io_device. Since the names
// are only port names, both which pipes open and which handle each fills must follow from the id.
TEST(UnitOpenPipeRoles, RolesComeFromIdsWhenNamesArePortNames)
{
    zantor::test::ComDir comDir;
    zantor::test::LogCapture log;
    std::vector<std::unique_ptr<zantor::test::PtyPair>> ptys;
    port::sIODevice dev;
    dev.id = "TESEO";
    dev.name = "TESEO USB MUX EXT";
    dev.description = "TESEO USB MUX EXT\n\nTAVEN_MUX_PIPE\n\n";
    // RAW stands at positions 5 and 8, with the duplicate last; the loop bound and the fixed
    // indices below depend on this order.
    const QStringList ids {"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "AUTO_TESTS", "AT", "RAW"};
    for (const QString& id : ids) {
        ptys.push_back(std::make_unique<zantor::test::PtyPair>());
        ASSERT_TRUE(ptys.back()->isValid());
        port::sIODeviceChannel channel;
        channel.type = "UART";
        channel.id = id;
        channel.name = comDir.add(*ptys.back());
        channel.internalName = channel.name;
        dev.devices.append(channel);
    }
    ASSERT_TRUE(port::open_port(dev, QString())) << log.dump().toStdString();
    // The roles expected to be open. LOG, NMEA, AUDIO and AUTO_TESTS also get a device, but it
    // stays closed.
    const QStringList open {"CLI", "FTP", "RAW", "AT"};
    // Stops one short of the end, because the last channel is the second RAW and has no handle to
    // ask.
    for (int i = 0; i < dev.devices.size() - 1; ++i) {
        const port::sIODeviceChannel& channel = dev.devices[i];
        ASSERT_NE(channel.handle, nullptr) << channel.id.toStdString();
        EXPECT_EQ(channel.handle->isOpen(), open.contains(channel.id)) << channel.id.toStdString();
    }
    // A second raw pipe gets no device at all.
    EXPECT_EQ(dev.devices.last().handle, nullptr);
    EXPECT_TRUE(log.contains("Opened device: " + dev.devices[5].name));

    rt_io_device_t rec;
    ASSERT_TRUE(port::fill_io_device(&dev, rec));
    EXPECT_EQ(rec.h_log, dev.devices[0].handle);
    EXPECT_EQ(rec.h_cli, dev.devices[1].handle);
    EXPECT_EQ(rec.h_nmea, dev.devices[2].handle);
    EXPECT_EQ(rec.h_ftp, dev.devices[3].handle);
    EXPECT_EQ(rec.h_audio, dev.devices[4].handle);
    // Both raw channels map by id; the later (without a device) wins.
    EXPECT_EQ(rec.h_raw, nullptr);
    EXPECT_EQ(rec.h_auto_tests, dev.devices[6].handle);
    EXPECT_EQ(rec.h_at, dev.devices[7].handle);
    port::close_port(dev, 0);
    // No event loop runs here, so deletions deferred by close_port are carried out by hand while
    // the pseudo-terminals still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

namespace {

// RAW and RAW_AT name the same port. The unit must still open, with the AT port merely reported as
// not opened.
TEST(UnitOpenPipeRoles, TwinWhoseAtPortIsItsRawPortOpensOnce)
{
    zantor::test::ComDir comDir;
    zantor::test::LogCapture log;
    zantor::test::PtyPair link;
    ASSERT_TRUE(link.isValid());
    const QString port = comDir.add(link);
    port::sIODevice dev;
    dev.id = "RTMUX";
    dev.wrap_id = "TESEO";
    dev.name = "TESEO USB MUX INT";
    for (const char* id : {"CLI", "RAW", "RAW_AT"}) {
        port::sIODeviceChannel channel;
        channel.type = "BUFCOM";
        channel.id = id;
        channel.name = id;
        // The prefix matches both RAW and RAW_AT, which gives them one port; CLI keeps an empty
        // internalName.
        if (channel.id.startsWith("RAW"))
            channel.internalName = port;
        dev.devices.append(channel);
    }
    ASSERT_TRUE(port::open_port(dev, QString())) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("RAW AT port was not opened"));
    port::close_port(dev, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
