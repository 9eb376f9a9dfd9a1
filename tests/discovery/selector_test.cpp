// The port selector and its busy indicator, offscreen.
#include "discovery/port_selector.h"
#include "runtime/q_progress_indicator.h"
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/process_helpers.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

namespace {

using disctest::usbDevice;
using zantor::test::waitUntil;

// Drives the port selector against a USB fixture and the shared scanner, and the progress
// indicator on its own. Each Selector test starts and ends without a scanner singleton, so no list
// or timer carries over, and TearDown removes the scanner before the fixture it reads is
// destroyed. The tests create the selector first, then wait in nextRefill for a pass to end and
// read the widget's state.
class Selector : public ::testing::Test {
protected:
    void SetUp() override { cPortScaner::destroy(); }
    void TearDown() override { cPortScaner::destroy(); }
    // Waits for the scanner's next refill.
    static bool nextRefill()
    {
        // instance() creates the scanner if there is none. Passes that ended before the spy was
        // attached do not count, so this waits up to 10 seconds for the next one.
        QSignalSpy spy(cPortScaner::instance(), &cPortScaner::scanFinished);
        return spy.wait(10000);
    }
    zantor::test::UsbFixture fixture;
};

TEST_F(Selector, SetCurrentDeviceSelectsTheConfiguredKind)
{
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "V", {{"ttyUSB0", "VELDOR GNSS"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x10C4, 0xEA60, "0002", {{"ttyUSB1", "CP"}})));
    cPortSelector selector(nullptr, false);
    QSignalSpy content(&selector, &cPortSelector::hasContent);
    ASSERT_TRUE(nextRefill());
    ASSERT_FALSE(content.isEmpty());
    EXPECT_TRUE(content.last()[0].toBool());
    EXPECT_FALSE(selector.isEmpty());
    EXPECT_TRUE(selector.portSelector->isEnabled());

    selector.setCurrentDevice("RTMUX");
    EXPECT_EQ(selector.currentDevice().id, "RTMUX");
    selector.setCurrentDevice("TESEO");
    EXPECT_EQ(selector.currentDevice().id, "TESEO");
    EXPECT_EQ(selector.currentPortName(), "VELDOR 4.xx (ttyUSB0)");
    const int row = selector.currentDeviceIndex();
    // The selector's index must also be the row in the scanner's model. With value(), an index of
    // -1 gives an empty record and a failed comparison, not an out-of-range read.
    EXPECT_EQ(disctest::records(cPortScaner::instance()->deviceModel()).value(row).name, "VELDOR 4.xx (ttyUSB0)");
    // Nothing of an unknown kind: the selection stays.
    selector.setCurrentDevice("MODEM");
    EXPECT_EQ(selector.currentDevice().id, "TESEO");
    // The remembered selection survives the next pass.
    ASSERT_TRUE(nextRefill());
    EXPECT_EQ(selector.currentPortName(), "VELDOR 4.xx (ttyUSB0)");
}

TEST_F(Selector, ExcludedTextHidesItemsInAnyCase)
{
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x1E0E, 0x9001, "S", {{"ttyUSB2", "SimTech AT Port"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "V", {{"ttyUSB0", "VELDOR"}})));
    // Lower-case "sim" must match "SimTech AT Port", leaving one of the two ports.
    cPortSelector selector(nullptr, true, {"sim"});
    ASSERT_TRUE(nextRefill());
    ASSERT_EQ(selector.portSelector->count(), 1);
    EXPECT_EQ(selector.portSelector->itemText(0), "ttyUSB0 - VELDOR");
}

TEST_F(Selector, EmptyListDisablesAndRefreshShowsTheSpinnerUntilThePassEnds)
{
    cPortSelector selector(nullptr, false);
    selector.setMode(3);
    // isVisible() is true only if the parent widgets are shown too, so the visibility checks below
    // depend on this.
    selector.show();
    QSignalSpy content(&selector, &cPortSelector::hasContent);
    ASSERT_TRUE(nextRefill());
    ASSERT_FALSE(content.isEmpty());
    EXPECT_FALSE(content.last()[0].toBool());
    EXPECT_FALSE(selector.portSelector->isEnabled());
    EXPECT_FALSE(selector.selectorActionBtn->isEnabled());

    auto* spinner = selector.findChild<QProgressIndicator*>();
    ASSERT_NE(spinner, nullptr);
    // With the timer's passes stopped, a pass it started cannot end the spinner early; the one
    // requested next is what counts.
    cPortScaner::instance()->stopAutoScan();
    selector.scanPorts();
    // Checked before any events are handled, so the spinner must start inside scanPorts itself.
    EXPECT_TRUE(spinner->isAnimated());
    EXPECT_TRUE(selector.indicatorWidget->isVisible());
    EXPECT_FALSE(selector.scanBtn->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !spinner->isAnimated(); }, 10000));
    EXPECT_FALSE(selector.indicatorWidget->isVisible());
    EXPECT_TRUE(selector.scanBtn->isVisible());
}

TEST(ProgressIndicator, OneTimerDelayAndDrawingWhenStopped)
{
    QProgressIndicator spinner(nullptr);
    EXPECT_EQ(spinner.animationDelay(), 40);
    EXPECT_EQ(spinner.color(), QColor(Qt::black));
    EXPECT_FALSE(spinner.isDisplayedWhenStopped());
    EXPECT_FALSE(spinner.isAnimated());
    spinner.stopAnimation();
    EXPECT_FALSE(spinner.isAnimated());
    spinner.startAnimation();
    // A second start must not add a second timer that a single stop would leave running.
    spinner.startAnimation();
    EXPECT_TRUE(spinner.isAnimated());
    ASSERT_TRUE(waitUntil([&] { return spinner.angle() != 0; }, 2000));
    spinner.setAnimationDelay(5);
    EXPECT_TRUE(spinner.isAnimated());
    EXPECT_EQ(spinner.animationDelay(), 5);
    spinner.stopAnimation();
    const int angle = spinner.angle();
    // At a delay of 5 ms a surviving timer would fire about 20 times in these 100 ms and move the
    // angle.
    QTest::qWait(100);
    EXPECT_EQ(spinner.angle(), angle);
    // A new delay must not start a stopped spinner, just as the change above must not stop a
    // running one.
    spinner.setAnimationDelay(60);
    EXPECT_FALSE(spinner.isAnimated());

    // Stopped it draws nothing unless asked to.
    spinner.resize(40, 40);
    spinner.setColor(Qt::red);
    QImage blank = spinner.grab().toImage();
    bool anyRed = false;
    for (int y = 0; y < blank.height(); ++y)
        for (int x = 0; x < blank.width(); ++x)
            anyRed = anyRed || (QColor(blank.pixel(x, y)).red() > 200 && QColor(blank.pixel(x, y)).green() < 50);
    EXPECT_FALSE(anyRed);
    spinner.setDisplayedWhenStopped(true);
    QImage drawn = spinner.grab().toImage();
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            anyRed = anyRed || (QColor(drawn.pixel(x, y)).red() > 200 && QColor(drawn.pixel(x, y)).green() < 50);
    EXPECT_TRUE(anyRed);
}

} // namespace
