/*
 * Runs cReopener::reopen() over lists of fake devices and judges it by its result, by the open and
 * close counts of the fakes and by the captured log. The LogCapture is created before the call so
 * that it catches the messages of the pass. Those texts are matched literally, so rewording one in
 * the reopener breaks these tests.
 */
#include "port/reopener.h"

#include "tests/port/fake_devices.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>

using zantor::test::FakePlainDevice;
using zantor::test::LogCapture;

namespace {

port::sIODeviceChannel channelOf(rt_handle_t handle)
{
    port::sIODeviceChannel channel;
    channel.handle = handle;
    return channel;
}

} // namespace

TEST(Reopener, SkipsNullAndClosedDevicesAndSucceeds)
{
    FakePlainDevice closed(QStringLiteral("COM9"));
    port::sIODevice unit;
    // Both entries count towards "Devices: 2" though neither is reopened, and a skip is no
    // failure, so the result stays true.
    unit.devices << channelOf(nullptr) << channelOf(&closed);

    LogCapture log;
    cReopener reopener(unit);
    EXPECT_TRUE(reopener.reopen());
    EXPECT_TRUE(log.contains(QtDebugMsg, "Reopen called"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Devices: 2"));
    EXPECT_EQ(log.count("Device handle is NULL, skipping"), 1);
    EXPECT_TRUE(log.contains(QtDebugMsg, "Device closed, skipping: \"COM9\""));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Device reopened"));
    EXPECT_EQ(closed.openCalls, 0);
    EXPECT_EQ(closed.closeCalls, 0);
}

TEST(Reopener, ReopensEveryOpenDeviceAndReportsFailures)
{
    FakePlainDevice good(QStringLiteral("CLI"));
    FakePlainDevice bad(QStringLiteral("FTP"));
    FakePlainDevice later(QStringLiteral("LOG"));
    // The flag is set directly, without an open call, so the counters below hold only what
    // reopen() did.
    good.opened = bad.opened = later.opened = true;
    bad.openResult = false;
    port::sIODevice unit;
    // The good device twice: one device object may serve two channels.
    unit.devices << channelOf(&good) << channelOf(&bad) << channelOf(&good) << channelOf(&later);

    LogCapture log;
    cReopener reopener(unit);
    EXPECT_FALSE(reopener.reopen());
    // Four channels lead to three devices: the repeated one is closed and opened once, hence 3 log
    // lines below and not 4.
    EXPECT_EQ(good.closeCalls, 1);
    EXPECT_EQ(good.openCalls, 1);
    EXPECT_TRUE(good.opened);
    EXPECT_EQ(bad.openCalls, 1);
    EXPECT_FALSE(bad.opened);
    // Listed after the failing device, so one failure must not end the pass.
    EXPECT_EQ(later.openCalls, 1);
    EXPECT_EQ(log.count("Device is open, reopening is possible"), 3);
    EXPECT_TRUE(log.contains(QtDebugMsg, "Reopened: \"CLI\""));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to reopen: \"FTP\""));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to reopen device"));
    EXPECT_FALSE(log.contains("Device reopened"));
}

TEST(Reopener, OwnedByTheDeviceAndLeavesDevicesAlone)
{
    FakePlainDevice open(QStringLiteral("RAW"));
    open.opened = true;
    port::sIODevice unit;
    unit.devices << channelOf(&open);
    {
        auto owner = std::make_unique<FakePlainDevice>();
        owner->setReopener(new cReopener(unit));
        EXPECT_NE(owner->reopener(), nullptr);
        owner->setReopener(new cReopener(unit));   // the first one is released
    }   // and the second with its device
    // Creating, replacing and destroying a reopener must not touch the listed device.
    EXPECT_TRUE(open.opened);
    EXPECT_EQ(open.closeCalls, 0);
    EXPECT_EQ(open.openCalls, 0);
}
