// The COM-port device whose reader thread overruns its stop (held inside a
// log line): closing, deleting and deleting later never free the port, the
// events or the object under the running reader; the reader gives the port
// back when it ends, and the device can be opened again.
#include "port/custom_io_device.h"

#include "tests/support/log_capture.h"
#include "tests/support/held_workers.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <memory>

using namespace zantor::test;

namespace {

constexpr int kWait = 20000;
const char kLeftRunning[] = "thread did not stop within 3000 ms; left running";
const char kPortHandedOver[] = "Reader thread still running, port closed when it ends:";

class CustomIODeviceStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        name = dir.add(pty);
        // The reader logs every chunk it receives under this switch.
        const QStringList args {QStringLiteral("zantor"), QStringLiteral("/portwrap_debug")};
        CustomIODevice::setArgumentsOverride(&args);
        device = std::make_unique<CustomIODevice>(name, QStringLiteral("UART"));
        CustomIODevice::setArgumentsOverride(nullptr);
    }
    void TearDown() override
    {
        gate.release();
        device.reset();
    }

    // Opens the device and holds its reader in the line about the bytes
    // it has just taken off the port.
    void openAndHoldReader()
    {
        ASSERT_TRUE(device->open()) << qPrintable(log.dump());
        ASSERT_TRUE(pty.write("x"));
        ASSERT_TRUE(waitUntil([this] { return gate.held() == 1; }, kWait));
    }

    // The port is really free once the device is done with it: a second
    // device opens it and receives through it.
    void expectPortFree()
    {
        CustomIODevice other(name, QStringLiteral("UART"));
        ASSERT_TRUE(other.open()) << qPrintable(log.dump());
        ASSERT_TRUE(pty.write("y"));
        QByteArray out;
        EXPECT_TRUE(other.read(out, 1, 5000));
        EXPECT_EQ(out, QByteArray("y"));
        other.close();
    }

    LogCapture log;
    LogGate gate {QStringLiteral(" Got ")};
    PtyPair pty;
    ComDir dir;
    QString name;
    std::unique_ptr<CustomIODevice> device;
};

} // namespace

TEST_F(CustomIODeviceStopTest, CloseHandsThePortToAReaderThatOverrunsItsStop)
{
    openAndHoldReader();
    device->close();
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLeftRunning));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("%1 \"%2\"").arg(kPortHandedOver, name)));
    EXPECT_TRUE(device->isRunning());
    EXPECT_FALSE(log.contains("handle closed")) << "the port was closed under its running reader";

    // Closed for every caller meanwhile.
    EXPECT_FALSE(device->isOpen());
    QByteArray out;
    EXPECT_FALSE(device->read(out, 1, 10));
    EXPECT_FALSE(device->write("z", nullptr));
    bool dtr = false;
    EXPECT_FALSE(device->gpioGetState(QStringLiteral("DTR"), &dtr));
    EXPECT_FALSE(device->open());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Reader thread of the last open still running, port not opened:"));

    // Released, the reader ends and gives the port back itself.
    gate.release();
    ASSERT_TRUE(waitUntil([this] { return device->isFinished(); }, kWait));
    EXPECT_EQ(log.count(QStringLiteral("Port \"%1\" handle closed").arg(name)), 1);
    device->close();
    EXPECT_EQ(log.count(QStringLiteral("Port \"%1\" handle closed").arg(name)), 1);
    expectPortFree();

    // The same object opens again and reads.
    ASSERT_TRUE(device->open()) << qPrintable(log.dump());
    ASSERT_TRUE(pty.write("again"));
    EXPECT_TRUE(device->read(out, 5, 5000));
    EXPECT_EQ(out, QByteArray("again"));
}

// Deleted outright, the object cannot outlive its destructor: it waits for
// the reader instead of taking it down with the program.
TEST_F(CustomIODeviceStopTest, DeletingWaitsForAReaderThatOverrunsItsStop)
{
    openAndHoldReader();
    std::thread releaser = actOnceLogged(log, "its object waits for it to end", [this] { gate.release(); });
    device.reset();
    releaser.join();
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLeftRunning));
    EXPECT_TRUE(log.contains(QtCriticalMsg, kPortHandedOver));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread still running; its object waits for it to end"));
    EXPECT_EQ(log.count("handle closed"), 1);
    expectPortFree();
}

// Deleted later (as the unit's close does), the object stays until its
// reader has ended, then goes.
TEST_F(CustomIODeviceStopTest, DeletingLaterKeepsTheDeviceUntilItsReaderEnds)
{
    openAndHoldReader();
    QPointer<CustomIODevice> kept(device.release());
    kept->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(kept.isNull());
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLeftRunning));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread still running; deleted when it ends"));
    EXPECT_FALSE(log.contains("handle closed"));

    gate.release();
    EXPECT_TRUE(waitUntilDeleted(kept));
    EXPECT_EQ(log.count("handle closed"), 1);
    expectPortFree();
}
