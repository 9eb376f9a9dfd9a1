#include "port/qt_serial_device.h"

#include "port/port_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <unistd.h>

using zantor::test::ComDir;
using zantor::test::LogCapture;
using zantor::test::PtyPair;

namespace {

// The device opens a COMn link in a ComDir that leads to the slave side of a
// pseudo-terminal; the test plays the peer on the master side.
class QtSerialDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        portName = comDir.add(pty);
        device = std::make_unique<cQtSerialDevice>(portName);
    }

    void openDevice()
    {
        ASSERT_TRUE(device->open()) << qPrintable(device->errorString());
        ASSERT_TRUE(device->isOpen());
    }

    PtyPair pty;
    ComDir comDir;
    QString portName;
    std::unique_ptr<cQtSerialDevice> device;
};

} // namespace

TEST_F(QtSerialDeviceTest, OpensByComNameAndConfiguresTheLine)
{
    LogCapture log;
    cQtSerialDevice other(portName);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Using cQtSerialDevice, port: %1").arg(portName)));
    EXPECT_EQ(other.deviceName(), portName);
    EXPECT_FALSE(other.isOpen());

    openDevice();
    EXPECT_EQ(device->baudRate(), 115200);
    EXPECT_EQ(device->dataBits(), QSerialPort::Data8);
    EXPECT_EQ(device->parity(), QSerialPort::NoParity);
    EXPECT_EQ(device->flowControl(), QSerialPort::NoFlowControl);
    EXPECT_FALSE(device->isBreakEnabled());
    EXPECT_EQ(device->toQObject(), static_cast<QObject*>(device.get()));

    device->close();
    EXPECT_FALSE(device->isOpen());
    device->close();   // closing twice does nothing
    // and it opens again
    openDevice();
}

TEST_F(QtSerialDeviceTest, MissingPortFailsToOpen)
{
    cQtSerialDevice missing(QStringLiteral("COM99"));
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.isOpen());
    QByteArray out;
    EXPECT_FALSE(missing.read(out, 1, 10));
}

TEST_F(QtSerialDeviceTest, DataBothWays)
{
    openDevice();
    int written = 0;
    EXPECT_TRUE(device->write(QByteArray("ping\x00\xff", 6), &written));
    EXPECT_EQ(written, 6);
    EXPECT_EQ(pty.read(6), QByteArray("ping\x00\xff", 6));

    ASSERT_TRUE(pty.write("pong-and-more"));
    QByteArray out("head:");
    EXPECT_TRUE(device->read(out, 4, 5000));
    EXPECT_EQ(out, QByteArray("head:pong"));   // appended behind the caller's bytes

    // The rest was fetched already and comes from the buffer.
    out.clear();
    EXPECT_TRUE(device->read(out, 9, 5000));
    EXPECT_EQ(out, QByteArray("-and-more"));
}

TEST_F(QtSerialDeviceTest, ShortReadReturnsWhatArrived)
{
    openDevice();
    ASSERT_TRUE(pty.write("ab"));
    QByteArray out;
    // Wait until the bytes are there, then ask for more than came.
    ASSERT_TRUE(device->read_any(out, 2, 5000));
    EXPECT_FALSE(out.isEmpty());
    QByteArray rest;
    if (out.size() < 2) {
        ASSERT_TRUE(device->read(rest, 1, 5000));
    }
    EXPECT_EQ(out + rest, QByteArray("ab"));

    ASSERT_TRUE(pty.write("xyz"));
    out.clear();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(device->read(out, 10, 300));
    // Whatever came within the time; a time-out is no failure.
    EXPECT_TRUE(QByteArray("xyz").startsWith(out));
}

TEST_F(QtSerialDeviceTest, SizeAndTimeOutEdges)
{
    openDevice();
    QByteArray out("keep");
    EXPECT_FALSE(device->read(out, 0, 100));
    EXPECT_FALSE(device->read(out, -3, 100));
    EXPECT_EQ(out, QByteArray("keep"));

    // ms 0 (and negative): only what the port has, at once.
    out.clear();
    EXPECT_TRUE(device->read(out, 4, 0));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(device->read(out, 4, -1));
    EXPECT_TRUE(out.isEmpty());

    out.clear();
    EXPECT_TRUE(device->read_any(out, 4, 50));
    EXPECT_TRUE(out.isEmpty());

    // ms 0 still takes what has arrived, without any event processing.
    ASSERT_TRUE(pty.write("abc"));
    QElapsedTimer timer;
    timer.start();
    while (out.size() < 3 && timer.elapsed() < 5000) {
        ASSERT_TRUE(device->read(out, 3 - out.size(), 0));
        QThread::msleep(5);
    }
    EXPECT_EQ(out, QByteArray("abc"));
}

TEST_F(QtSerialDeviceTest, ReadAnyWithANegativeTimeOutReturnsAtOnceTakingNothing)
{
    openDevice();
    ASSERT_TRUE(pty.write("abc"));
    QByteArray out("stale");
    // Data waits in the port, and even so nothing is taken.
    ASSERT_TRUE(device->waitForReadyRead(5000));
    EXPECT_TRUE(device->read_any(out, 4, -1));
    EXPECT_TRUE(out.isEmpty());
    QElapsedTimer timer;
    timer.start();
    while (out.size() < 3 && timer.elapsed() < 5000) {
        QByteArray part;
        ASSERT_TRUE(device->read_any(part, 4, 0));
        out += part;
    }
    EXPECT_EQ(out, QByteArray("abc"));
}

TEST_F(QtSerialDeviceTest, ReadsOfALineThatIsGoneFail)
{
    openDevice();
    ASSERT_TRUE(pty.write("last"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 4, 5000));
    ASSERT_EQ(out, QByteArray("last"));
    pty.closeMaster();
    // A caller that reads in a loop must learn the line is gone: a quiet
    // "nothing came" would have it read again at once, without end. Every
    // read after the loss fails, not only the first.
    LogCapture log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.clear();
        EXPECT_FALSE(device->read_any(out, 16, 200)) << attempt;
        EXPECT_TRUE(out.isEmpty()) << attempt;
        EXPECT_FALSE(device->read(out, 4, 200)) << attempt;
        EXPECT_TRUE(out.isEmpty()) << attempt;
    }
    EXPECT_EQ(log.count(QStringLiteral("Read failed:")), 1) << log.dump().toStdString();
}

TEST_F(QtSerialDeviceTest, ReadAnyTakesAtMostTheMaximum)
{
    openDevice();
    ASSERT_TRUE(pty.write("0123456789"));
    QByteArray all;
    while (all.size() < 10) {
        QByteArray out;
        ASSERT_TRUE(device->read_any(out, 3, 5000));
        ASSERT_FALSE(out.isEmpty());
        EXPECT_LE(out.size(), 3);
        all += out;
    }
    EXPECT_EQ(all, QByteArray("0123456789"));
}

TEST_F(QtSerialDeviceTest, FlushDiscardsUnreadData)
{
    openDevice();
    ASSERT_TRUE(pty.write("old data"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 1, 5000));   // the rest sits in the buffer
    EXPECT_TRUE(device->flush());
    out.clear();
    EXPECT_TRUE(device->read(out, 10, 0));
    EXPECT_TRUE(out.isEmpty()) << out.constData();

    ASSERT_TRUE(pty.write("new"));
    EXPECT_TRUE(device->read(out, 3, 5000));
    EXPECT_EQ(out, QByteArray("new"));
}

TEST_F(QtSerialDeviceTest, WriteNeedsACountAndReportsErrors)
{
    int written = 99;
    // Not open: the port refuses, which is a failure with the count -1.
    EXPECT_FALSE(device->write("abc", &written));
    EXPECT_EQ(written, -1);

    openDevice();
    EXPECT_FALSE(device->write("abc", nullptr));
    EXPECT_EQ(pty.read(-1, 300), QByteArray());
}

TEST_F(QtSerialDeviceTest, ControlLines)
{
    EXPECT_TRUE(device->hasGPIO("RTS"));
    EXPECT_TRUE(device->hasGPIO("DTR"));
    EXPECT_FALSE(device->hasGPIO("dtr"));
    EXPECT_FALSE(device->hasGPIO("CTS"));
    EXPECT_EQ(device->enumerateGPIO(), QStringList({"RTS", "DTR"}));

    openDevice();
    for (const char* line : {"RTS", "DTR", "CTS"}) {
        bool state = true;
        EXPECT_FALSE(device->gpioGetState(line, &state)) << line;
        EXPECT_TRUE(state) << line;
    }
    EXPECT_FALSE(device->gpioSetState("Dtr", true));
    EXPECT_FALSE(device->gpioSetState("CTS", true));
    // A pseudo-terminal has no modem lines: the port's own answer comes back.
    EXPECT_EQ(device->gpioSetState("DTR", true), device->setDtr(true));
}

TEST_F(QtSerialDeviceTest, HasDataSlotCallsTheCallbackThenSignals)
{
    QSignalSpy spy(device.get(), &cQtSerialDevice::hasData);
    device->hasDataSlot();
    EXPECT_EQ(spy.count(), 1);

    device->setOnDataCb([](void* d) { static_cast<cQtSerialDevice*>(d)->setProperty("called", true); });
    device->hasDataSlot();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(device->property("called").toBool());
}

TEST_F(QtSerialDeviceTest, FlatApiOnARealPort)
{
    const rt_handle_t h = device.get();
    EXPECT_EQ(port::is_open(h), 0);
    EXPECT_EQ(port::open(h), 1);
    EXPECT_EQ(port::set_baud_rate(h, 1200), 1);
    EXPECT_EQ(device->baudRate(), 1200);

    int count = 0;
    EXPECT_EQ(port::write(h, "req", 3, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(pty.read(3), QByteArray("req"));

    ASSERT_TRUE(pty.write("answer"));
    char buffer[6] = {};
    EXPECT_EQ(port::read(h, buffer, 6, &count, 5000), 1);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("answer"));

    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(port::read(h, buffer, 6, &count, 20), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray(6, '\0'));

    EXPECT_EQ(port::close(h), 1);
    EXPECT_EQ(port::read(h, buffer, 6, &count, 20), 0);
}

TEST_F(QtSerialDeviceTest, DestroyingAnOpenDeviceClosesIt)
{
    openDevice();
    pty.releaseSlave();
    device.reset();
    // With every slave descriptor gone the master sees the hang-up.
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::read(pty.masterFd(), &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
}
