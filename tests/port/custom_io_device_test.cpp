// The COM-port device against a real pseudo-terminal linked as COMn, the
// test playing the peer on the master side.
#include "port/custom_io_device.h"

#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace zantor::test;

namespace {

class CustomIODeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        name = dir.add(pty);
    }
    void TearDown() override
    {
        device.reset();
        CustomIODevice::setArgumentsOverride(nullptr);
    }
    // Makes the device as the program would with these switches given.
    void makeDevice(const QStringList& switches = {}, bool useFlushFileBuffers = false)
    {
        const QStringList args = QStringList {QStringLiteral("zantor")} + switches;
        CustomIODevice::setArgumentsOverride(&args);
        device = std::make_unique<CustomIODevice>(name, QStringLiteral("UART"), nullptr, false, false,
                                                  useFlushFileBuffers);
    }
    void openDevice(const QStringList& switches = {})
    {
        makeDevice(switches);
        ASSERT_TRUE(device->open()) << qPrintable(log.dump());
    }
    // Waits until the device's reader has taken everything off the line.
    void waitUntilLineDrained()
    {
        const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(waitUntil([fd] {
            int waiting = 0;
            return ::ioctl(fd, TIOCINQ, &waiting) == 0 && waiting == 0;
        }));
        ::close(fd);
        // The reader appends right after taking the bytes off the line.
        QThread::msleep(200);
    }
    QByteArray readAll(int size, int ms = 5000)
    {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < size && timer.elapsed() < ms) {
            QByteArray part;
            EXPECT_TRUE(device->read_any(part, size - got.size(), 100));
            got += part;
        }
        return got;
    }

    LogCapture log;
    PtyPair pty;
    ComDir dir;
    QString name;
    std::unique_ptr<CustomIODevice> device;
};

} // namespace

TEST_F(CustomIODeviceTest, OpensAt1200Baud8N1WithTheDefaultLines)
{
    openDevice();
    EXPECT_TRUE(log.contains(QStringLiteral("Creating CustomIODevice, port: \"%1\" ID: \"UART\"").arg(name)));
    EXPECT_TRUE(log.contains(QStringLiteral("Device opened \"%1\" isOpen: true").arg(name)));
    EXPECT_TRUE(device->isOpen());

    termios tio {};
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    bool dtr = false;
    bool rts = true;
    ASSERT_TRUE(device->gpioGetState(QStringLiteral("DTR"), &dtr));
    ASSERT_TRUE(device->gpioGetState(QStringLiteral("RTS"), &rts));
    EXPECT_TRUE(dtr);
    EXPECT_FALSE(rts);
    EXPECT_TRUE(device->setBaudRate(115200));
}

TEST_F(CustomIODeviceTest, DataFlowsBothWays)
{
    openDevice();
    ASSERT_TRUE(pty.write("hello"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 5, 5000));
    EXPECT_EQ(out, QByteArray("hello"));

    ASSERT_TRUE(pty.write("abc"));
    EXPECT_EQ(readAll(3), QByteArray("abc"));

    int written = -1;
    ASSERT_TRUE(device->write(QByteArray("world\x00\xff", 7), &written));
    EXPECT_EQ(written, 7);
    EXPECT_EQ(pty.read(7), QByteArray("world\x00\xff", 7));
    EXPECT_TRUE(device->write(QByteArray("x"), nullptr));
    EXPECT_EQ(pty.read(1), QByteArray("x"));
}

TEST_F(CustomIODeviceTest, ShortReadsReturnWhatArrived)
{
    openDevice({QStringLiteral("/port_io_stat")});
    ASSERT_TRUE(pty.write("123"));
    QByteArray out("stale");
    ASSERT_TRUE(device->read(out, 10, 1500));
    EXPECT_EQ(out, QByteArray("123"));
    EXPECT_TRUE(log.contains(QStringLiteral("IO read <<< 10 bytes requested, 3 bytes read, 1500 ms timeout requested,")));

    out = "stale";
    ASSERT_TRUE(device->read(out, 0, 10000));
    EXPECT_TRUE(out.isEmpty());
    ASSERT_TRUE(device->read_any(out, 0, 10000));
    EXPECT_TRUE(out.isEmpty());
    ASSERT_TRUE(device->read_any(out, 10, 50));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("IO read_any <<< 10 bytes requested, 0 bytes read, 50 ms timeout")));
}

TEST_F(CustomIODeviceTest, ANegativeTimeOutWaitsForAllBytes)
{
    openDevice();
    std::thread peer([this] {
        QThread::msleep(200);
        pty.write("ab");
        QThread::msleep(100);
        pty.write("cd");
    });
    QByteArray out;
    EXPECT_TRUE(device->read(out, 4, -1));
    peer.join();
    EXPECT_EQ(out, QByteArray("abcd"));
}

TEST_F(CustomIODeviceTest, FlushDiscardsUnreadBytes)
{
    openDevice();
    ASSERT_TRUE(pty.write("junk"));
    waitUntilLineDrained();
    EXPECT_TRUE(device->flush());
    EXPECT_FALSE(log.contains(QStringLiteral("!!! Read flush")));
    ASSERT_TRUE(pty.write("data"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 4, 5000));
    EXPECT_EQ(out, QByteArray("data"));
}

TEST_F(CustomIODeviceTest, ReadFlushAlsoDiscardsWhatArrivesRightAfter)
{
    openDevice({QStringLiteral("/use_read_flush"), QStringLiteral("/port_io_stat")});
    ASSERT_TRUE(pty.write("junk"));
    waitUntilLineDrained();
    EXPECT_TRUE(device->flush());
    EXPECT_TRUE(log.contains(QStringLiteral("!!! Read flush")));
    EXPECT_TRUE(log.contains(QStringLiteral("IO read <<< 1500000 bytes requested, 0 bytes read, 1 ms timeout")));
}

TEST_F(CustomIODeviceTest, FlushFileBuffersVariantStillFlushes)
{
    makeDevice({}, true);
    ASSERT_TRUE(device->open());
    EXPECT_TRUE(device->flush());
}

TEST_F(CustomIODeviceTest, ControlLinesAreSetAndReadBack)
{
    openDevice();
    EXPECT_EQ(device->enumerateGPIO(), (QStringList {QStringLiteral("RTS"), QStringLiteral("DTR")}));
    for (const bool level : {false, true}) {
        for (const QString& line : {QStringLiteral("DTR"), QStringLiteral("RTS")}) {
            ASSERT_TRUE(device->gpioSetState(line, level));
            bool state = !level;
            ASSERT_TRUE(device->gpioGetState(line, &state));
            EXPECT_EQ(state, level) << qPrintable(line);
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Setting GPIO DTR to state 1 on port %1").arg(name)));

    bool untouched = true;
    for (const QString& line : {QStringLiteral("CTS"), QStringLiteral("dtr")}) {
        EXPECT_FALSE(device->hasGPIO(line));
        EXPECT_FALSE(device->gpioGetState(line, &untouched));
        EXPECT_FALSE(device->gpioSetState(line, false));
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Unsupported GPIO: \"%1\"").arg(line)));
    }
    EXPECT_TRUE(untouched);
    EXPECT_FALSE(device->gpioGetState(QStringLiteral("DTR"), nullptr));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Invalid state pointer")));
}

TEST_F(CustomIODeviceTest, OpeningTwiceFailsAndChangesNothing)
{
    openDevice();
    EXPECT_FALSE(device->open());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Device already opened")));
    ASSERT_TRUE(pty.write("ok"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 2, 5000));
    EXPECT_EQ(out, QByteArray("ok"));
}

TEST_F(CustomIODeviceTest, AMissingPortFailsWithTheSystemError)
{
    name = QStringLiteral("COM99");
    makeDevice();
    EXPECT_FALSE(device->open());
    EXPECT_FALSE(device->isOpen());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("SetDefaultCommConfigA call failed")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("CreateFile() returned INVALID_HANDLE_VALUE:")));
    EXPECT_TRUE(log.contains(QStringLiteral("Last error number: 2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Last error text: \"The system cannot find the file specified.\\r\\n\"")))
        << qPrintable(log.dump());

    // The same object opens once the port exists.
    ASSERT_TRUE(dir.link(name, pty.slavePath()));
    EXPECT_TRUE(device->open());
}

TEST_F(CustomIODeviceTest, APortThatIsNoCommDeviceFailsAndGivesItsHandleBack)
{
    // A plain file opens, but has no comm state.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    name = QStringLiteral("COM98");
    ASSERT_TRUE(dir.link(name, file.fileName()));
    makeDevice();
    EXPECT_FALSE(device->open());
    EXPECT_FALSE(device->isOpen());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Failed to GET port parameters 0")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("GetCommState()")));
    EXPECT_TRUE(log.contains(QStringLiteral("Last error number: 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("Port \"COM98\" handle closed")));
    EXPECT_FALSE(log.contains(QStringLiteral("Device opened")));

    // Nothing stays held: the same object opens a real port afterwards.
    ASSERT_TRUE(QFile::remove(dir.path() + QStringLiteral("/COM98")));
    ASSERT_TRUE(dir.link(name, pty.slavePath()));
    EXPECT_TRUE(device->open());
}

TEST_F(CustomIODeviceTest, ClosedDeviceRefusesDataOperations)
{
    makeDevice();
    QByteArray out;
    EXPECT_FALSE(device->read(out, 1, 10));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("reading on a closed device: \"%1\"").arg(name)));
    EXPECT_FALSE(device->read_any(out, 1, 10));
    EXPECT_FALSE(device->flush());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Flushing of a closed device:")));
    EXPECT_FALSE(device->setBaudRate(9600));
    log.clear();
    int written = 42;
    EXPECT_FALSE(device->write(QByteArray("x"), &written));
    EXPECT_EQ(written, 42);
    EXPECT_TRUE(log.messages().isEmpty());
    bool state = false;
    EXPECT_FALSE(device->gpioGetState(QStringLiteral("DTR"), &state));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("GetCommState()")));
    EXPECT_TRUE(log.contains(QStringLiteral("Last error number: 6")));
}

TEST_F(CustomIODeviceTest, CloseTwiceAndReopen)
{
    openDevice();
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(log.count(QStringLiteral("handle closed")), 1);
    device->close();
    EXPECT_EQ(log.count(QStringLiteral("handle closed")), 1);

    ASSERT_TRUE(device->open());
    ASSERT_TRUE(pty.write("again"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 5, 5000));
    EXPECT_EQ(out, QByteArray("again"));
}

TEST_F(CustomIODeviceTest, DestroyingAnOpenDeviceClosesIt)
{
    openDevice();
    device.reset();
    EXPECT_TRUE(log.contains(QStringLiteral("Port \"%1\" handle closed").arg(name)));
    // The port is free for the next device.
    openDevice();
}

TEST_F(CustomIODeviceTest, StatisticsAndDataDumpUnderTheirSwitches)
{
    openDevice({QStringLiteral("/port_io_stat"), QStringLiteral("/port_debug_io_data")});
    ASSERT_TRUE(device->write(QByteArray("AB\n"), nullptr));
    EXPECT_TRUE(log.contains(QStringLiteral(">>> Writing data: \"41 42 0A\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("IO write >>> 3 bytes,  3 bytes requested, ")));
    EXPECT_TRUE(log.contains(QStringLiteral(" hndl: \"%1\"").arg(name)));

    ASSERT_TRUE(pty.write("C\x01"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 2, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("<<< Data o 2  recieved: \"43 01\"   \"C\\x01\"")))
        << qPrintable(log.dump());
    EXPECT_TRUE(log.contains(QStringLiteral("IO read <<< 2 bytes requested, 2 bytes read, 5000 ms timeout requested,")));
}

TEST_F(CustomIODeviceTest, NoStatisticsWithoutTheSwitches)
{
    openDevice();
    ASSERT_TRUE(device->write(QByteArray("AB"), nullptr));
    ASSERT_TRUE(pty.write("C"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 1, 5000));
    EXPECT_FALSE(log.contains(QStringLiteral("IO write >>>")));
    EXPECT_FALSE(log.contains(QStringLiteral("IO read <<<")));
    EXPECT_FALSE(log.contains(QStringLiteral("Data o")));
}

TEST_F(CustomIODeviceTest, DataCallbackIsNotSupportedButDataStillArrives)
{
    openDevice();
    device->setOnDataCb(nullptr);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("calling unimplemented func!")));
    ASSERT_TRUE(pty.write("z"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 1, 5000));
    EXPECT_EQ(out, QByteArray("z"));
}

TEST_F(CustomIODeviceTest, AWriteStillPendingAfterTenSecondsFails)
{
    openDevice();
    // Nobody reads the other side, so the line fills up and stays full.
    const QByteArray data(1 << 20, 'w');
    int written = -1;
    EXPECT_FALSE(device->write(data, &written));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, data.size());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Write not completed within 10000 ms")));
    // What the count says went out is what the peer gets.
    EXPECT_EQ(pty.read(written, 10000).size(), written);
}

TEST_F(CustomIODeviceTest, AFullReceiveBufferDropsTheOldestBytes)
{
    openDevice();
    const int extra = 4096;
    const QByteArray data = QByteArray(CustomIODevice::receiveBufferLimit, 'a') + QByteArray(extra, 'z');
    ASSERT_TRUE(pty.write(data));
    ASSERT_TRUE(log.waitFor(QStringLiteral("Receive buffer full, oldest bytes dropped:"), 60000));
    waitUntilLineDrained();
    QByteArray out;
    ASSERT_TRUE(device->read(out, CustomIODevice::receiveBufferLimit + 1, 2000));
    EXPECT_EQ(out.size(), CustomIODevice::receiveBufferLimit);
    EXPECT_TRUE(out.endsWith(QByteArray(extra, 'z')));
    EXPECT_EQ(log.count(QStringLiteral("Receive buffer full")), 1);
}

TEST_F(CustomIODeviceTest, AHungUpLineLeavesTheReaderQuietAndTheDeviceClosable)
{
    // A pseudo-terminal of our own, so that the test can hang up its master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_TRUE(dir.link(QStringLiteral("COM40"), QString::fromLocal8Bit(::ptsname(master))));
    name = QStringLiteral("COM40");
    openDevice();
    ::close(master);

    // Every read the reader issues now fails at once; it must neither spin
    // nor fill the log with failures while it waits to be stopped.
    QThread::msleep(500);
    EXPECT_EQ(log.count(QStringLiteral("GetOverlappedResult failed")), 0);
    EXPECT_LT(log.count(QStringLiteral("Last error")), 10);
    QByteArray out("x");
    EXPECT_TRUE(device->read(out, 1, 100));
    EXPECT_TRUE(out.isEmpty());
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("Port \"COM40\" handle closed")));
}
