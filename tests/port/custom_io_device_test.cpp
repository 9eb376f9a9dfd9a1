// The COM-port device against a real pseudo-terminal linked as COMn, the
// test playing the peer on the master side.
#include "port/custom_io_device.h"

#include "tests/support/log_capture.h"
#include "tests/support/on_log_message.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <atomic>
#include <functional>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace zantor::test;

namespace {

// Runs `call` on a thread of its own and tells whether it ended within
// `boundMs`; a call still running then is freed with `release` (so a test of
// a wait that would never end fails instead of hanging).
bool endsWithin(const std::function<void()>& call, int boundMs, const std::function<void()>& release)
{
    // Atomic because the runner thread sets it while this thread polls it.
    std::atomic<bool> done {false};
    std::thread runner([&] {
        call();
        done = true;
    });
    const bool inTime = waitUntil([&] { return done.load(); }, boundMs);
    if (!inTime)
        release();
    // Joined in either case, as the thread works on locals of this function and of its caller.
    // After a time-out the release has to end the call, or this join would block.
    runner.join();
    return inTime;
}

// Gives each test a pseudo-terminal, a COM name linked to it and a captured log. The device is not
// made in SetUp, so a test can first choose its switches or replace the name.
class CustomIODeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        name = dir.add(pty);
        // Opened before the device makes the line exclusive, to look at it.
        observer = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(observer, 0);
    }
    void TearDown() override
    {
        // The device goes first, so it is closed while the terminal, the link and the log it uses
        // still exist.
        device.reset();
        CustomIODevice::setArgumentsOverride(nullptr);
        ::close(observer);
    }
    // Makes the device as the program would with these switches given.
    void makeDevice(const QStringList& switches = {}, bool useFlushFileBuffers = false,
                    bool allowClearCommState = false)
    {
        const QStringList args = QStringList {QStringLiteral("zantor")} + switches;
        CustomIODevice::setArgumentsOverride(&args);
        // The new device is built before the assignment destroys the old one, so a test that makes
        // several has to reset the pointer in between if the old one may still hold the port.
        device = std::make_unique<CustomIODevice>(name, QStringLiteral("UART"), nullptr, allowClearCommState, false,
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
        EXPECT_TRUE(waitUntil([this] {
            int waiting = 0;
            // Counts the bytes that wait unread on the line. The observer is a second descriptor
            // on the same line and takes nothing off it, so zero means the device's reader has
            // them.
            return ::ioctl(observer, TIOCINQ, &waiting) == 0 && waiting == 0;
        }));
        // The reader appends right after taking the bytes off the line.
        QThread::msleep(200);
    }
    // read_any may deliver the data in pieces, so this asks for the missing rest until the size or
    // the time is reached. On a time-out the result is short, and the caller's comparison fails.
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
    int observer = -1;
    std::unique_ptr<CustomIODevice> device;
};

// Returns one of the termios speed constants, to be compared with B1200 or B115200 and not with a
// plain number.
speed_t lineSpeed(int fd)
{
    termios tio {};
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    return ::cfgetospeed(&tio);
}

} // namespace

TEST_F(CustomIODeviceTest, OpensAt1200Baud8N1WithTheLinesAsTheyWere)
{
    openDevice();
    EXPECT_TRUE(log.contains(QStringLiteral("Creating CustomIODevice, port: \"%1\" ID: \"UART\"").arg(name)));
    EXPECT_TRUE(log.contains(QStringLiteral("Device opened \"%1\" isOpen: true").arg(name)));
    EXPECT_TRUE(device->isOpen());

    // The master side reads the line's own settings.
    termios tio {};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B1200));
    // CSIZE masks the field for the character size. With the next check this gives 8 data bits, no
    // parity, one stop bit and no hardware flow control; the one after it rules out software flow
    // control.
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    // Opening moves neither control line: both stay raised, as opening the
    // line left them.
    bool dtr = false;
    // Both start as false, so a raised line can only be reported by the calls themselves.
    bool rts = false;
    ASSERT_TRUE(device->gpioGetState(QStringLiteral("DTR"), &dtr));
    ASSERT_TRUE(device->gpioGetState(QStringLiteral("RTS"), &rts));
    EXPECT_TRUE(dtr);
    EXPECT_TRUE(rts);

    EXPECT_TRUE(device->setBaudRate(115200));
    EXPECT_EQ(lineSpeed(pty.masterFd()), speed_t(B115200));
}

TEST_F(CustomIODeviceTest, DataFlowsBothWays)
{
    openDevice();
    ASSERT_TRUE(pty.write("hello"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 5, 5000));
    EXPECT_EQ(out, QByteArray("hello"));

    ASSERT_TRUE(pty.write("abc"));
    // Goes through read_any, while the exchange above used read.
    EXPECT_EQ(readAll(3), QByteArray("abc"));

    int written = -1;
    // The explicit length keeps the zero byte and the 0xff behind it; taken as a C string the data
    // would end after "world".
    ASSERT_TRUE(device->write(QByteArray("world\x00\xff", 7), &written));
    EXPECT_EQ(written, 7);
    EXPECT_EQ(pty.read(7), QByteArray("world\x00\xff", 7));
    // The count is optional.
    EXPECT_TRUE(device->write(QByteArray("x"), nullptr));
    EXPECT_EQ(pty.read(1), QByteArray("x"));
}

TEST_F(CustomIODeviceTest, ShortReadsReturnWhatArrived)
{
    openDevice({QStringLiteral("/port_io_stat")});
    ASSERT_TRUE(pty.write("123"));
    // The old content shows that a read replaces the output and does not append to it. The same
    // trick is used in the tests that follow.
    QByteArray out("stale");
    // Running out of time is no failure: the read gives true and the 3 bytes that came, though 10
    // were asked for.
    ASSERT_TRUE(device->read(out, 10, 1500));
    EXPECT_EQ(out, QByteArray("123"));
    EXPECT_TRUE(log.contains(QStringLiteral("IO read <<< 10 bytes requested, 3 bytes read, 1500 ms timeout requested,")));

    out = "stale";
    // Asking for zero bytes succeeds and still clears the output.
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
    // Sends the data in two parts, after 200 and about 300 ms, so a read that stopped at the first
    // part would return only "ab".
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

TEST_F(CustomIODeviceTest, ReadsWaitNoLongerThanAsked)
{
    openDevice();
    struct Case {
        const char* what;
        bool any;
        int ms;
    };
    // A negative time-out is listed for read_any alone: there it means no wait, whereas read takes
    // it as a wait without limit.
    const Case cases[] = {
        {"read, 0 ms", false, 0},
        {"read, 300 ms", false, 300},
        {"read_any, 0 ms", true, 0},
        {"read_any, 300 ms", true, 300},
        {"read_any, -1 ms", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray out("stale");
        bool result = false;
        // Far beyond any of the time-outs: a wait without limit is freed by
        // the bytes it waits for.
        EXPECT_TRUE(endsWithin(
            [&] { result = c.any ? device->read_any(out, 10, c.ms) : device->read(out, 10, c.ms); }, 5000,
            [this] { pty.write(QByteArray(10, 'r')); }));
        EXPECT_TRUE(result);
        EXPECT_TRUE(out.isEmpty());
        // Clears what a late release may have left, so one failing case cannot feed bytes to the
        // next.
        device->flush();
    }
}

TEST_F(CustomIODeviceTest, ANegativeTimeOutReadAnyTakesNothingAndLosesNothing)
{
    openDevice();
    ASSERT_TRUE(pty.write("abc"));
    waitUntilLineDrained();
    QByteArray out("stale");
    // The three bytes already sit in the device's buffer, yet a negative time-out returns none of
    // them. The call with 0 ms then gets them all, so nothing was dropped.
    EXPECT_TRUE(device->read_any(out, 10, -1));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(device->read_any(out, 10, 0));
    EXPECT_EQ(out, QByteArray("abc"));
}

TEST_F(CustomIODeviceTest, AWaitingReadEndsWhenTheDeviceCloses)
{
    openDevice();
    // Starts as true, so the false expected below has to come from the read.
    bool result = true;
    QByteArray out;
    std::thread closer([this] {
        // Gives the read time to be waiting before the close comes.
        QThread::msleep(300);
        device->close();
    });
    // The close needs the reader thread to stop first: a generous bound.
    const bool ended = endsWithin([&] { result = device->read(out, 10, -1); }, 10000, [&] {
        // Only a read that outlived the close gets here: bytes on the
        // reopened line free it.
        closer.join();
        device->open();
        pty.write(QByteArray(10, 'r'));
    });
    // The release above may have joined this thread already, and a second join would throw.
    // Leaving it unjoined would end the program when it is destroyed.
    if (closer.joinable())
        closer.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(result);
    // The interrupted read fails with the same message as one begun on a closed device.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("reading on a closed device: \"%1\"").arg(name)));
}

TEST_F(CustomIODeviceTest, FlushDiscardsUnreadBytes)
{
    openDevice();
    ASSERT_TRUE(pty.write("junk"));
    // The junk has to be in the device's own buffer before the flush, or it could arrive
    // afterwards and be taken for fresh data.
    waitUntilLineDrained();
    EXPECT_TRUE(device->flush());
    // Without its switch the extra read of the next test does not run.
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
    {
        // Bytes that reach the device after the buffer was emptied, while
        // the read-flush runs.
        OnLogMessage late(QStringLiteral("!!! Read flush"), [this] {
            pty.write("late");
            waitUntilLineDrained();
        });
        EXPECT_TRUE(device->flush());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("!!! Read flush")));
    // The read-flush is an ordinary read with a huge size and a 1 ms time-out, so the statistics
    // show the 4 late bytes being taken by it.
    EXPECT_TRUE(log.contains(QStringLiteral("IO read <<< 1500000 bytes requested, 4 bytes read, 1 ms timeout")))
        << qPrintable(log.dump());
    QByteArray out("stale");
    ASSERT_TRUE(device->read(out, 4, 300));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(CustomIODeviceTest, FlushFileBuffersVariantStillFlushes)
{
    // The variant is chosen by a constructor argument and not by a switch.
    makeDevice({}, true);
    ASSERT_TRUE(device->open());
    EXPECT_TRUE(device->flush());
}

TEST_F(CustomIODeviceTest, ControlLinesAreSetAndReadBack)
{
    openDevice();
    EXPECT_EQ(device->enumerateGPIO(), (QStringList {QStringLiteral("RTS"), QStringLiteral("DTR")}));
    // Low comes first: opening leaves both lines raised, so the first round has to change them
    // really.
    for (const bool level : {false, true}) {
        for (const QString& line : {QStringLiteral("DTR"), QStringLiteral("RTS")}) {
            ASSERT_TRUE(device->gpioSetState(line, level));
            // Set to the opposite level, so a call that wrote nothing is noticed.
            bool state = !level;
            ASSERT_TRUE(device->gpioGetState(line, &state));
            EXPECT_EQ(state, level) << qPrintable(line);
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Setting GPIO DTR to state 1 on port %1").arg(name)));

    bool untouched = true;
    // One name is not offered by the device, the other differs from a valid one only in case. Both
    // are refused and logged by the get and by the set.
    for (const QString& line : {QStringLiteral("CTS"), QStringLiteral("dtr")}) {
        EXPECT_FALSE(device->hasGPIO(line));
        EXPECT_FALSE(device->gpioGetState(line, &untouched));
        EXPECT_FALSE(device->gpioSetState(line, false));
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Unsupported GPIO: \"%1\"").arg(line)));
    }
    EXPECT_TRUE(untouched);
    // The line is valid here, so the refusal is due to the null pointer alone.
    EXPECT_FALSE(device->gpioGetState(QStringLiteral("DTR"), nullptr));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Invalid state pointer")));
}

TEST_F(CustomIODeviceTest, OpeningTwiceFailsAndChangesNothing)
{
    openDevice();
    EXPECT_FALSE(device->open());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Device already opened")));
    // The refused second open must leave the first one working, with its reader still delivering
    // data.
    ASSERT_TRUE(pty.write("ok"));
    QByteArray out;
    ASSERT_TRUE(device->read(out, 2, 5000));
    EXPECT_EQ(out, QByteArray("ok"));
}

TEST_F(CustomIODeviceTest, AMissingPortFailsWithTheSystemError)
{
    // No link with this name exists in the directory, so the open finds nothing behind it.
    name = QStringLiteral("COM99");
    makeDevice();
    EXPECT_FALSE(device->open());
    EXPECT_FALSE(device->isOpen());
    // The failed default configuration does not end the attempt: the open goes on to CreateFile,
    // whose failure is logged as well.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("SetDefaultCommConfigA call failed")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("CreateFile() returned INVALID_HANDLE_VALUE:")));
    // Error 2 is ERROR_FILE_NOT_FOUND.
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
    // The handle was obtained and the failure comes one step later, when the port's parameters are
    // read. The open then has to close the handle itself, which the "handle closed" line below
    // proves.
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
    // The device is made but not opened, the state before any handle exists.
    makeDevice();
    QByteArray out;
    EXPECT_FALSE(device->read(out, 1, 10));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("reading on a closed device: \"%1\"").arg(name)));
    EXPECT_FALSE(device->read_any(out, 1, 10));
    EXPECT_FALSE(device->flush());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Flushing of a closed device:")));
    EXPECT_FALSE(device->setBaudRate(9600));
    // Emptied so that the check for an empty log covers the write alone: unlike the reads and the
    // flush, it refuses without a message and leaves the count as it was.
    log.clear();
    int written = 42;
    EXPECT_FALSE(device->write(QByteArray("x"), &written));
    EXPECT_EQ(written, 42);
    EXPECT_TRUE(log.messages().isEmpty());
    bool state = false;
    EXPECT_FALSE(device->gpioGetState(QStringLiteral("DTR"), &state));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("GetCommState()")));
    // Error 6 is ERROR_INVALID_HANDLE, reported by the call that reads the state of the port.
    EXPECT_TRUE(log.contains(QStringLiteral("Last error number: 6")));
}

TEST_F(CustomIODeviceTest, CloseTwiceAndReopen)
{
    openDevice();
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(log.count(QStringLiteral("handle closed")), 1);
    device->close();
    // The count stays at one, so the second close did not close the handle again.
    EXPECT_EQ(log.count(QStringLiteral("handle closed")), 1);

    // Opening again has to bring a working reader with it, which the read below shows.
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
    // The dump gives each byte in hexadecimal: "A" is 41, "B" is 42 and the line feed is 0A.
    EXPECT_TRUE(log.contains(QStringLiteral(">>> Writing data: \"41 42 0A\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("IO write >>> 3 bytes,  3 bytes requested, ")));
    EXPECT_TRUE(log.contains(QStringLiteral(" hndl: \"%1\"").arg(name)));

    ASSERT_TRUE(pty.write("C\x01"));
    // The unprintable second byte shows both forms of the dump for received data: 43 01 in
    // hexadecimal, and the text with the byte escaped.
    QByteArray out;
    ASSERT_TRUE(device->read(out, 2, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("<<< Data o 2  recieved: \"43 01\"   \"C\\x01\"")))
        << qPrintable(log.dump());
    EXPECT_TRUE(log.contains(QStringLiteral("IO read <<< 2 bytes requested, 2 bytes read, 5000 ms timeout requested,")));
}

TEST_F(CustomIODeviceTest, NoStatisticsWithoutTheSwitches)
{
    openDevice();
    // Data passes in both directions, so the missing lines are due to the switches and not to an
    // idle port.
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
    // The call only logs a warning; received bytes still go to the buffer that the reads take
    // from.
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
    // Returns after the full ten seconds. A failed write still reports how much went out, so the
    // caller can tell a partial write from none.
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
    // Exceeds the limit by 4096 bytes. The oldest 4096 "a" have to go, which leaves exactly the
    // limit, ending in all the "z".
    const QByteArray data = QByteArray(CustomIODevice::receiveBufferLimit, 'a') + QByteArray(extra, 'z');
    ASSERT_TRUE(pty.write(data));
    // The log line is awaited first, as passing this much data through the terminal takes a while.
    ASSERT_TRUE(log.waitFor(QStringLiteral("Receive buffer full, oldest bytes dropped:"), 60000));
    waitUntilLineDrained();
    QByteArray out;
    // Asks for one byte more than may be held, so a buffer that kept too much would show. The read
    // therefore runs into its 2 s time-out.
    ASSERT_TRUE(device->read(out, CustomIODevice::receiveBufferLimit + 1, 2000));
    EXPECT_EQ(out.size(), CustomIODevice::receiveBufferLimit);
    EXPECT_TRUE(out.endsWith(QByteArray(extra, 'z')));
    // The overflow is reported by a single line.
    EXPECT_EQ(log.count(QStringLiteral("Receive buffer full")), 1);
}

TEST_F(CustomIODeviceTest, AHungUpLineLeavesTheReaderQuietAndTheDeviceClosable)
{
    // A pseudo-terminal of our own, so that the test can hang up its master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // A new pseudo-terminal has to be granted and unlocked before its slave side can be opened.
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
    // A few failures are allowed; a reader that retried without pause for 500 ms would log far
    // more.
    EXPECT_LT(log.count(QStringLiteral("Last error")), 10);
    QByteArray out("x");
    // For the caller the dead line looks like a silent one: the read times out, succeeds and
    // returns nothing.
    EXPECT_TRUE(device->read(out, 1, 100));
    EXPECT_TRUE(out.isEmpty());
    // The close still has to stop the reader, though the line will not deliver anything more.
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("Port \"COM40\" handle closed")));
}

TEST_F(CustomIODeviceTest, AWriteCutShortByACloseReportsWhatWentOut)
{
    openDevice();
    // Nobody reads the other side, so the write is still pending when the
    // device is closed from another thread.
    const QByteArray data(1 << 20, 'w');
    int written = -1;
    bool result = true;
    // The thread writes to locals of this test, so they are looked at only after the join.
    std::thread writer([&] { result = device->write(data, &written); });
    // Long enough for the line to fill up and far below the ten-second limit, so only the close
    // can end the write.
    QThread::msleep(300);
    device->close();
    writer.join();
    EXPECT_FALSE(result);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, data.size());
    EXPECT_FALSE(log.contains(QStringLiteral("Write not completed within")));
    // Error 995 is ERROR_OPERATION_ABORTED: the pending write was cancelled and did not run out of
    // time.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Last error of GetOverlappedResult(): 995")));
    EXPECT_EQ(pty.read(written, 10000).size(), written);
}

TEST_F(CustomIODeviceTest, ClearCommStateReportsTheLinesErrorState)
{
    // When the call is not allowed it reports success without asking the port, so even a closed
    // device gives true. When allowed, the answer is that of ClearCommError, which fails on a
    // closed device with error 6.
    const struct {
        const char* what;
        bool allow;
        bool open;
        bool result;
    } cases[] = {
        {"not allowed, closed", false, false, true},
        {"allowed, open line without errors", true, true, true},
        {"allowed, closed", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Frees the port before the next device is made, because the previous case may have left
        // it open.
        device.reset();
        makeDevice({}, false, c.allow);
        if (c.open) {
            ASSERT_TRUE(device->open());
        }
        // Drops the lines from making and opening the device, so those below belong to the call
        // itself.
        log.clear();
        EXPECT_EQ(device->callClearCommState(QStringLiteral("tag"), true), c.result);
        const bool failed = log.contains(QtCriticalMsg, QStringLiteral("[tag] ClearCommError()"));
        EXPECT_EQ(failed, !c.result);
        EXPECT_EQ(log.contains(QStringLiteral("Last error number: 6")), !c.result);
        // A failure does not lead to the port being opened again.
        EXPECT_FALSE(log.contains(QStringLiteral("Reopening port:")));
    }
}
