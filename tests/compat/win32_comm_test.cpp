// The Win32 communications stand-in against real pseudo-terminals: names,
// errors, the kept comm state, COMMTIMEOUTS read modes, overlapped
// completion and cancellation, and calls racing a close.
#include "compat/win32/windows_comm.h"

#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/side_by_side.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace zantor::test;

namespace {

// A flush can be held inside its use of the line (see tcdrain below).
struct DrainHold {
    // Guards the fields below: tcdrain reads and writes them on the flushing thread, the test on
    // its own.
    std::mutex mutex;
    std::condition_variable changed;
    // While set, a tcdrain stops in its wait. The test clears it in the same locked block that
    // sets released, so later drains pass without stopping.
    bool armed = false;
    // What a held drain waits for. It must be reset before the hold is armed again, or the next
    // drain would pass straight through.
    bool released = false;
    // The descriptor the held drain was called with. It is -1 until a drain arrives, so a value of
    // 0 or more tells the test that the flush is now using the line.
    int fd = -1;
};
DrainHold drainHold;

} // namespace

// This executable's tcdrain is taken before the C library's, so a test can
// stop FlushFileBuffers while it drains the line. Unarmed, it drains as the
// C library does.
extern "C" int tcdrain(int fd)
{
    {
        // The lock lives in its own block and is gone before the ioctl, so a drain that takes long
        // does not keep the mutex.
        std::unique_lock<std::mutex> lock(drainHold.mutex);
        if (drainHold.armed) {
            drainHold.fd = fd;
            drainHold.changed.notify_all();
            // The wait gives up the mutex, which lets the test read fd and set released. The
            // predicate covers spurious wake-ups and a release that came before the wait.
            drainHold.changed.wait(lock, [] { return drainHold.released; });
        }
    }
    // On Linux, TCSBRK with a nonzero argument sends no break but waits until the output has gone
    // out, which is what tcdrain does.
    return ::ioctl(fd, TCSBRK, 1);
}

namespace {

HANDLE openPort(const QString& name, DWORD flags = FILE_FLAG_OVERLAPPED)
{
    const QString path = QStringLiteral("\\\\.\\") + name;
    return CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// FormatMessageA returns the number of characters, or 0 when it fails, so a failure shows as an
// empty string. Callers read GetLastError() afterwards to learn the reason.
QString systemText(DWORD code)
{
    char buffer[1024] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, nullptr);
    return QString::fromLatin1(buffer, int(n));
}

// One pseudo-terminal opened through the layer as "\\.\COMn".
class CommPort : public ::testing::Test {
protected:
    // The order matters: the name must exist before the port is opened by it, and the event before
    // it goes into the OVERLAPPED. TearDown runs even when an ASSERT ends this early, so it meets
    // fields that were never filled.
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        name = dir.add(pty);
        // Opened before the port becomes exclusive, to look at the line.
        observer = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(observer, 0);
        handle = openPort(name);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        // Manual reset and initially unset: zero time-out waits can look at the event again and
        // again without using up its signal, as the read loop and later checks do.
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        overlapped.hEvent = event;
    }
    // The port is closed before the event, so an operation that a failed test left pending is
    // ended while its event still exists.
    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        CloseHandle(event);
        if (observer >= 0)
            ::close(observer);
    }
    // Issues a write far larger than the line buffers hold while nobody
    // reads the other side, so it stays pending.
    void startPendingWrite(const QByteArray& data)
    {
        // The layer works on the caller's bytes, so `data` must stay alive and unchanged until the
        // write has ended. A failing ASSERT here leaves only this helper, not the test that called
        // it.
        DWORD count = 0;
        ASSERT_FALSE(WriteFile(handle, data.constData(), DWORD(data.size()), &count, &overlapped));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    // Plays the reading peer until the pending write completed; the bytes
    // read.
    qsizetype readUntilWriteCompleted()
    {
        // The event ends the loop, not a byte count. A write completes once the line has taken its
        // last bytes, and some of these may still be unread, so the result can be smaller than the
        // amount written. After 30 seconds the loop gives up and leaves the failure to the
        // caller's checks.
        qsizetype received = 0;
        QElapsedTimer timer;
        timer.start();
        while (WaitForSingleObject(event, 0) != WAIT_OBJECT_0 && timer.elapsed() < 30000)
            received += pty.read(-1, 100).size();
        return received;
    }
    // Asks through the descriptor opened in SetUp, since an ordinary user could not open the line
    // anew while it is exclusive. A failed ioctl leaves -1, which reads as not exclusive and also
    // fails the test.
    bool lineIsExclusive() const
    {
        int exclusive = -1;
        EXPECT_EQ(::ioctl(observer, TIOCGEXCL, &exclusive), 0);
        return exclusive == 1;
    }
    // The two zeros at the end are the write time-outs: writes then have no time limit.
    void setReadTimeouts(DWORD interval, DWORD multiplier, DWORD constant)
    {
        COMMTIMEOUTS t {interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(handle, &t));
    }
    // Issues a read of `size` bytes that must be left pending.
    void startPendingRead(DWORD size)
    {
        // The buffer gets its size before the read is issued. It must not be resized while the
        // read is pending, because the bytes are stored there later.
        buffer.assign(size, 0);
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(handle, buffer.data(), size, &count, &overlapped));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    PtyPair pty;
    ComDir dir;
    QString name;
    // INVALID_HANDLE_VALUE means that no port is open. A test that closes the port itself has to
    // put this value back or reopen into this field, or TearDown closes the old handle a second
    // time.
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    // Used by the reads as well as the writes of a test, so only one operation may be pending at a
    // time.
    OVERLAPPED overlapped {};
    std::vector<char> buffer;
    // A second descriptor on the line, independent of `handle`. While it is open, closing the port
    // is not the last close of the line, so the master sees no hang-up.
    int observer = -1;
};

// SetCommState would refuse this DCB as it stands, because XonChar equals XoffChar. That makes it
// a good probe for an open that should take only the character format from it.
COMMCONFIG savedConfig(DWORD baud, BYTE byteSize)
{
    // What a default written with everything else zero looks like: its
    // flow characters are both 0.
    COMMCONFIG config {};
    config.dwSize = sizeof config;
    config.wVersion = 1;
    config.dwProviderSubType = PST_RS232;
    config.dcb.DCBlength = sizeof(DCB);
    config.dcb.BaudRate = baud;
    config.dcb.ByteSize = byteSize;
    config.dcb.Parity = NOPARITY;
    config.dcb.StopBits = ONESTOPBIT;
    config.dcb.fBinary = 1;
    config.dcb.fDtrControl = DTR_CONTROL_ENABLE;
    config.dcb.fRtsControl = RTS_CONTROL_DISABLE;
    return config;
}

} // namespace

TEST(Win32Errors, ErrnoValuesMapToWin32Codes)
{
    // Several errno values share one code: EACCES, EPERM, EISDIR, EROFS and EBUSY all give
    // ERROR_ACCESS_DENIED, so the errno cannot be recovered from the Win32 code.
    const struct {
        int error;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {ENAMETOOLONG, ERROR_PATH_NOT_FOUND},
        {ELOOP, ERROR_PATH_NOT_FOUND},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EBUSY, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {ENXIO, ERROR_DEV_NOT_EXIST},
        {ENODEV, ERROR_DEV_NOT_EXIST},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOTTY, ERROR_INVALID_FUNCTION},
        {ENOSYS, ERROR_INVALID_FUNCTION},
        {EOPNOTSUPP, ERROR_INVALID_FUNCTION},
        {ENOSPC, ERROR_DISK_FULL},
        {ECANCELED, ERROR_OPERATION_ABORTED},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {EIO, ERROR_GEN_FAILURE},
        {EPIPE, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compat::win32::errorFromErrno(c.error), c.code) << std::strerror(c.error);
        // Every code the layer sets has its system text for logWinError.
        EXPECT_FALSE(systemText(c.code).isEmpty()) << c.code;
    }
}

TEST(Win32Errors, FormatMessageGivesTheEnglishSystemTexts)
{
    EXPECT_EQ(systemText(ERROR_FILE_NOT_FOUND), QStringLiteral("The system cannot find the file specified.\r\n"));
    EXPECT_EQ(systemText(ERROR_ACCESS_DENIED), QStringLiteral("Access is denied.\r\n"));
    EXPECT_EQ(systemText(ERROR_INVALID_HANDLE), QStringLiteral("The handle is invalid.\r\n"));
    EXPECT_EQ(systemText(ERROR_IO_PENDING), QStringLiteral("Overlapped I/O operation is in progress.\r\n"));
    EXPECT_EQ(systemText(ERROR_OPERATION_ABORTED),
              QStringLiteral("The I/O operation has been aborted because of either a thread exit or an application "
                             "request.\r\n"));
    EXPECT_EQ(systemText(ERROR_TIMEOUT),
              QStringLiteral("This operation returned because the timeout period expired.\r\n"));

    // "Access is denied." with its CR LF has 19 characters and cannot fit in 8 bytes. The call
    // then returns 0 instead of a shortened text.
    char small[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A code without a text is told apart from a buffer that is too small by the last error alone,
    // as both return 0.
    EXPECT_TRUE(systemText(12345).isEmpty());
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(Win32Errors, LastErrorIsKeptPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // The new thread starts with ERROR_SUCCESS although its creator has an error set, and its own
    // ERROR_TIMEOUT must not reach back. The join makes sure that it was set before the last
    // check.
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_TIMEOUT);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Win32Files, PortNamesResolveInTheComFolderOrDev)
{
    {
        // COM7 was not added to the folder and still resolves: the function builds the path
        // without asking whether the port exists.
        ComDir dir;
        EXPECT_EQ(compat::win32::resolvePortPath("\\\\.\\COM7"), (dir.path() + QStringLiteral("/COM7")).toStdString());
    }
    ScopedEnv noDir("ZANTOR_COM_DIR", QByteArray());
    EXPECT_EQ(compat::win32::resolvePortPath("\\\\.\\ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(compat::win32::resolvePortPath("/tmp/x/COM1"), "/tmp/x/COM1");
}

TEST(Win32Files, OpenFailuresSetTheWin32Error)
{
    ComDir dir;
    EXPECT_EQ(openPort(QStringLiteral("COM42")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A folder cannot be opened as a port (also not by root).
    EXPECT_EQ(openPort(dir.path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A made-up value must be refused with an error, not followed as if it were a pointer.
    const HANDLE bogus = reinterpret_cast<HANDLE>(std::uintptr_t(0x7ffff000));
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DCB dcb {};
    EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // WAIT_FAILED keeps a bad handle apart from WAIT_TIMEOUT, which a zero wait gives for a valid
    // event that is not set.
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommPort, APortIsOpenedByOneHandleAtATime)
{
    // The kernel's refusal of an exclusive line is EBUSY, which maps to this same code. Root is
    // not stopped by that mark, so for root the refusal has to come from the layer.
    EXPECT_EQ(openPort(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(handle));
    handle = openPort(name);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(CommPort, TheLineIsExclusiveOnlyWhileItsHandleLives)
{
    // Root opens an exclusive line anyway; an ordinary user could never
    // open it again if the mark outlived the handle.
    EXPECT_TRUE(lineIsExclusive());
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    // The observer still has the line open, so the kernel does not drop the mark by itself.
    // Closing the handle has to clear it.
    EXPECT_FALSE(lineIsExclusive());
    handle = openPort(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(lineIsExclusive());
}

TEST_F(CommPort, CommStateReturnsWhatWasSet)
{
    DCB dcb {};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);

    // A pseudo-terminal has no DTR or RTS line that could be asked, so these two fields can come
    // back only from the state kept with the handle.
    dcb.BaudRate = 1200;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    DCB back {};
    ASSERT_TRUE(GetCommState(handle, &back));
    EXPECT_EQ(back.BaudRate, 1200u);
    EXPECT_EQ(back.fDtrControl, unsigned(DTR_CONTROL_DISABLE));
    EXPECT_EQ(back.fRtsControl, unsigned(RTS_CONTROL_HANDSHAKE));

    // A pseudo-terminal takes only 8 data bits without parity; the kept
    // state stays as it was.
    DCB seven = back;
    // Each refused DCB differs in one field from a state that was just accepted, so nothing else
    // can be the cause.
    seven.ByteSize = 7;
    EXPECT_FALSE(SetCommState(handle, &seven));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB parity = back;
    parity.Parity = EVENPARITY;
    EXPECT_FALSE(SetCommState(handle, &parity));
    ASSERT_TRUE(GetCommState(handle, &back));
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
}

TEST_F(CommPort, SetCommStateRefusesAnInvalidDcb)
{
    DCB good {};
    ASSERT_TRUE(GetCommState(handle, &good));
    // The first two cases make both flow characters equal, which proves something only if they
    // differ in the starting state.
    ASSERT_NE(good.XonChar, good.XoffChar);
    const struct {
        const char* what;
        void (*spoil)(DCB&);
    } cases[] = {
        {"XonChar == XoffChar, both 0", [](DCB& d) { d.XonChar = d.XoffChar = 0; }},
        {"XonChar == XoffChar, both 0x11", [](DCB& d) { d.XonChar = d.XoffChar = 0x11; }},
        {"rate 0", [](DCB& d) { d.BaudRate = 0; }},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"parity 5", [](DCB& d) { d.Parity = 5; }},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DCB bad = good;
        // A valid new rate goes along with the spoiled field. If the rate were applied before the
        // other fields are checked, the comparison with `good` below would show it. In the "rate
        // 0" case, spoil replaces it.
        bad.BaudRate = 1200;
        c.spoil(bad);
        EXPECT_FALSE(SetCommState(handle, &bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        DCB back {};
        ASSERT_TRUE(GetCommState(handle, &back));
        EXPECT_EQ(std::memcmp(&back, &good, sizeof(DCB)), 0);
    }
}

TEST_F(CommPort, ADefaultConfigGivesTheNextOpenItsCharacterFormatOnly)
{
    DCB before {};
    ASSERT_TRUE(GetCommState(handle, &before));
    // If the port already ran at 1200, the test would pass even with the default ignored.
    ASSERT_NE(before.BaudRate, 1200u);
    ASSERT_TRUE(CloseHandle(handle));
    COMMCONFIG config = savedConfig(1200, 8);
    ASSERT_TRUE(SetDefaultCommConfigA(name.toLatin1().constData(), &config, sizeof config));
    EXPECT_FALSE(SetDefaultCommConfigA("COM99", &config, sizeof config));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    handle = openPort(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DCB dcb {};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.BaudRate, 1200u);
    termios tio {};
    // On Linux the master side reports the termios of the line, so this checks the rate really set
    // there and not just the kept DCB.
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B1200));
    // The open drives no control line and keeps the flow settings: the
    // state it leaves is one SetCommState takes again.
    EXPECT_EQ(dcb.fDtrControl, before.fDtrControl);
    EXPECT_EQ(dcb.fRtsControl, before.fRtsControl);
    EXPECT_EQ(dcb.XonChar, before.XonChar);
    EXPECT_EQ(dcb.XoffChar, before.XoffChar);
    EXPECT_TRUE(SetCommState(handle, &dcb)) << GetLastError();

    // A default whose format the line cannot take changes nothing.
    ASSERT_TRUE(CloseHandle(handle));
    // 2400 is a rate the line could take, but 0 data bits are not possible. The default must be
    // dropped as a whole, so the rate must not appear after the open either.
    config = savedConfig(2400, 0);
    ASSERT_TRUE(SetDefaultCommConfigA(name.toLatin1().constData(), &config, sizeof config));
    handle = openPort(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_NE(dcb.BaudRate, 2400u);
}

TEST_F(CommPort, ClearCommErrorCountsWhatWaitsInBothQueues)
{
    ASSERT_TRUE(pty.write("abc"));
    COMSTAT stat {};
    DWORD errors = 99;
    // Bytes written to the master reach the input queue of the line a little later, so the count
    // is polled until all 3 are there.
    EXPECT_TRUE(waitUntil([&] { return ClearCommError(handle, &errors, &stat) && stat.cbInQue == 3; }));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbOutQue, 0u);

    // A write the line took only in part: the rest is what waits.
    const QByteArray data(1 << 20, 'w');
    // 1 << 20 is 1048576 bytes, far more than the line buffers, so part of the write goes out and
    // the rest stays with the layer. Hence both bounds on cbOutQue are strict.
    startPendingWrite(data);
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_GT(stat.cbOutQue, 0u);
    EXPECT_LT(stat.cbOutQue, DWORD(data.size()));

    readUntilWriteCompleted();
    DWORD count = 0;
    // FALSE, no waiting, is enough here: the loop above ended because the event was set. Had it
    // run into its 30 seconds, this would fail with the write still incomplete.
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(stat.cbOutQue, 0u);
}

TEST_F(CommPort, ReadWithMaxIntervalOnlyReturnsWhatIsBufferedAtOnce)
{
    // MAXDWORD as the interval with both totals 0 means not to wait at all. An empty line then
    // gives success with 0 bytes, and the 99 in count shows that the call really wrote it.
    setReadTimeouts(MAXDWORD, 0, 0);
    char data[16];
    DWORD count = 99;
    EXPECT_TRUE(ReadFile(handle, data, sizeof data, &count, &overlapped));
    EXPECT_EQ(count, 0u);

    ASSERT_TRUE(pty.write("abc"));
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    // A single read may find nothing yet or only a part of "abc", so the pieces are collected for
    // at most 5 seconds.
    while (got.size() < 3 && timer.elapsed() < 5000) {
        ASSERT_TRUE(ReadFile(handle, data, sizeof data, &count, &overlapped));
        got.append(data, int(count));
    }
    EXPECT_EQ(got, QByteArray("abc"));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0); // completed at once, event set
}

TEST_F(CommPort, ReadWithMaxIntervalAndMultiplierWaitsForTheFirstBytes)
{
    // With MAXDWORD for interval and multiplier, the constant limits the wait for the first byte.
    // It is 10 seconds while the event is awaited for only 5, so a completion must come from the
    // bytes and not from the time-out.
    setReadTimeouts(MAXDWORD, MAXDWORD, 10000);
    startPendingRead(16);
    ASSERT_TRUE(pty.write("xy"));
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    // The read may end after "x" alone, so any non-empty beginning of "xy" is right.
    EXPECT_EQ(QByteArray(buffer.data(), int(count)), QByteArray("xy").left(int(count)));
    EXPECT_GE(count, 1u);
}

TEST_F(CommPort, ReadTimeOutsCompleteWithWhatCameAsSuccess)
{
    const struct {
        const char* what;
        COMMTIMEOUTS timeouts;
    } cases[] = {
        {"first bytes, none arrive", {MAXDWORD, MAXDWORD, 100, 0, 0}},
        {"total constant", {0, 0, 100, 0, 0}},
        {"total multiplier", {0, 10, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COMMTIMEOUTS t = c.timeouts;
        ASSERT_TRUE(SetCommTimeouts(handle, &t));
        QElapsedTimer timer;
        timer.start();
        // The event is still set from the case before. Issuing the read has to reset it, or the
        // wait below would return at once and the elapsed time would be too short.
        startPendingRead(10);
        ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
        // The limit is 100 ms; the 5 ms less allow for rounding and for the different clocks.
        EXPECT_GE(timer.elapsed(), 95);
        DWORD count = 99;
        EXPECT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(CommPort, IntervalTimeOutEndsAReadOnceTheLineGoesQuiet)
{
    // The interval runs from one received byte to the next and there is no total limit. Without a
    // first byte this read would not end, so "abc" is written before it is issued.
    setReadTimeouts(50, 0, 0);
    ASSERT_TRUE(pty.write("abc"));
    buffer.assign(10, 0);
    DWORD count = 0;
    // Both outcomes are right, depending on how soon the bytes arrive: done within the call, or
    // pending and ended by the quiet interval. 3 of the 10 requested bytes come back.
    if (!ReadFile(handle, buffer.data(), 10, &count, &overlapped)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    }
    EXPECT_EQ(QByteArray(buffer.data(), int(count)), QByteArray("abc"));
}

TEST_F(CommPort, WithoutTimeOutsAReadWaitsForAllItsBytes)
{
    setReadTimeouts(0, 0, 0);
    startPendingRead(10);
    ASSERT_TRUE(pty.write("0123"));
    DWORD count = 0;
    // 4 of 10 bytes have arrived. With every time-out 0 the read has to go on waiting, and asking
    // for its result gives ERROR_IO_INCOMPLETE rather than a part of it.
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ASSERT_TRUE(pty.write("456789"));
    // TRUE waits for the completion. The event is manual reset, so it stays set after this wait,
    // as the last check expects.
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, TRUE));
    EXPECT_EQ(QByteArray(buffer.data(), int(count)), QByteArray("0123456789"));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(CommPort, CancelIoAbortsOnlyTheCallingThreadsOperations)
{
    setReadTimeouts(0, 0, 0);
    startPendingRead(10);
    // CancelIo succeeds on the other thread but finds no operation of that thread, so the read
    // issued here stays pending.
    std::thread([this] { EXPECT_TRUE(CancelIo(handle)); }).join();
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // The cancel races these two bytes: the read may have taken none, one or both before it ends.
    // The count is therefore only bounded by 2.
    ASSERT_TRUE(pty.write("ab"));
    ASSERT_TRUE(CancelIo(handle));
    // The zero time-out shows that the read has ended by the time CancelIo returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_LE(count, 2u);
}

TEST_F(CommPort, ClosingAPortAbortsItsPendingRead)
{
    setReadTimeouts(0, 0, 0);
    startPendingRead(10);
    // The event may be closed first, as a device does on close.
    ASSERT_TRUE(CloseHandle(event));
    // Gives TearDown an event to close again. The OVERLAPPED keeps the old, closed handle, so
    // ending the read must not depend on that handle still being valid.
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    // Internal holds the Win32 code itself. It is read without any wait, so CloseHandle must have
    // ended the operation before it returns.
    EXPECT_EQ(overlapped.Internal, ULONG_PTR(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(ReadFile(handle, buffer.data(), 1, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommPort, ClosingAPortSignalsTheEventObjectOfAPendingWrite)
{
    const QByteArray data(1 << 20, 'w');
    startPendingWrite(data);
    std::atomic<bool> waiting {false};
    // Written by the waiter and read only after the join, so it needs no atomic.
    DWORD wait = WAIT_FAILED;
    std::thread waiter([&] {
        waiting = true;
        wait = WaitForSingleObject(event, 5000);
    });
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    // The flag is set just before the wait begins. The pause gives the waiter time to get into it,
    // so that the event is closed under a running wait.
    QThread::msleep(200);
    // As a device does on close: its events go first, then the port.
    const HANDLE port = handle;
    // Closing the handle must not destroy the event object: the waiter still sleeps on it, and the
    // pending write still has to signal it when the port closes.
    ASSERT_TRUE(CloseHandle(event));
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    waiter.join();
    EXPECT_EQ(wait, WAIT_OBJECT_0);

    // The outcome stays readable with the closed handle: aborted, with the
    // count that really went out.
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, DWORD(data.size()));
    // The count must match what the peer can really fetch, even after the close.
    EXPECT_EQ(pty.read(int(count), 10000).size(), qsizetype(count));
}

TEST_F(CommPort, CloseWaitsForACallThatStillUsesTheLine)
{
    {
        // Armed before the flusher starts, so its drain cannot slip through. The -1 clears a
        // descriptor left from an earlier hold.
        std::lock_guard<std::mutex> lock(drainHold.mutex);
        drainHold.armed = true;
        drainHold.released = false;
        drainHold.fd = -1;
    }
    BOOL flushed = FALSE;
    std::thread flusher([&] { flushed = FlushFileBuffers(handle); });
    int fd = -1;
    {
        std::unique_lock<std::mutex> lock(drainHold.mutex);
        // A valid descriptor in fd means that the flush is inside its drain. Only then does the
        // close below race a call that uses the line.
        ASSERT_TRUE(drainHold.changed.wait_for(lock, std::chrono::seconds(5), [] { return drainHold.fd >= 0; }));
        fd = drainHold.fd;
    }
    struct stat line {};
    ASSERT_EQ(::fstat(fd, &line), 0);
    // The close runs on its own thread because it is expected to block until the flush has let go
    // of the line.
    std::thread closer([this] { EXPECT_TRUE(CloseHandle(handle)); });
    QThread::msleep(300);
    // The descriptor the flush is using is still the line's, not closed
    // (and perhaps handed to another file) under it.
    struct stat now {};
    EXPECT_EQ(::fstat(fd, &now), 0);
    // fstat alone would also succeed if the number had been given to another file, so the device
    // number is compared too.
    EXPECT_EQ(now.st_rdev, line.st_rdev);
    {
        std::lock_guard<std::mutex> lock(drainHold.mutex);
        // Disarming and releasing happen under one lock. The held drain then goes on to the real
        // ioctl, the flush returns, and the close can finish.
        drainHold.armed = false;
        drainHold.released = true;
        drainHold.changed.notify_all();
    }
    flusher.join();
    closer.join();
    handle = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(flushed);
    EXPECT_FALSE(FlushFileBuffers(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommPort, WriteStaysPendingUntilThePeerReads)
{
    const QByteArray data(1 << 20, 'w');
    startPendingWrite(data);
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);

    qsizetype received = readUntilWriteCompleted();
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(count, DWORD(data.size()));
    // The write is complete, but its end may still sit in the line. If 1040000 bytes were read so
    // far, the remaining 8576 are fetched here.
    received += pty.read(int(data.size() - received), 10000).size();
    EXPECT_EQ(received, data.size());
}

TEST_F(CommPort, WriteTimeOutCompletesWithThePartThatWentOut)
{
    // The last field is the constant part of the write time-out: 200 ms in total, whatever the
    // size. Nobody reads the other side, so this limit ends the write.
    COMMTIMEOUTS t {0, 0, 0, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(handle, &t));
    const QByteArray data(1 << 20, 'w');
    DWORD count = 0;
    ASSERT_FALSE(WriteFile(handle, data.constData(), DWORD(data.size()), &count, &overlapped));
    // A write that times out counts as success, so the caller can see the missing part only from
    // the count.
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, TRUE));
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, DWORD(data.size()));
}

TEST_F(CommPort, PurgeAbortsPendingReadsOfEveryThread)
{
    setReadTimeouts(0, 0, 0);
    startPendingRead(10);
    // Unlike CancelIo, the purge runs on another thread and still ends the read issued here. The
    // join orders it before the result is asked for.
    std::thread([this] { EXPECT_TRUE(PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR)); }).join();
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST(Win32Files, AReadOnAHungUpLineFailsAtOnceAndLeavesTheEventAlone)
{
    // A pseudo-terminal of our own, so that the test can hang up its master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ComDir dir;
    ASSERT_TRUE(dir.link(QStringLiteral("COM41"), QString::fromLocal8Bit(::ptsname(master))));
    const HANDLE handle = openPort(QStringLiteral("COM41"));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    // Were the hang-up not noticed, a read would stay pending for up to 64 ms and then end as a
    // success with 0 bytes. The checks below rule out both.
    COMMTIMEOUTS t {MAXDWORD, MAXDWORD, 64, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(handle, &t));
    ::close(master);

    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[16];
    // The failure must repeat with each read, not show up only once after the hang-up.
    for (int i = 0; i < 3; ++i) {
        DWORD count = 7;
        // The event is set beforehand, so the WAIT_TIMEOUT below proves that ReadFile reset it and
        // did not signal it again for the failed read.
        ASSERT_TRUE(SetEvent(overlapped.hEvent));
        EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &count, &overlapped));
        EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
        EXPECT_EQ(count, 0u);
        // A waiter must not take the failure for a completed read.
        EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_TIMEOUT);
    }
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_TRUE(CloseHandle(overlapped.hEvent));
}

// Many ports at once, each with reads that have no time-out: nothing but
// the bytes they wait for, or a close, ends them, so the I/O thread under
// each port sleeps without bound between them. Again and again a read is
// issued while that thread sleeps and its bytes come just after, and now
// and then the port closes under a pending read. A wake-up that is lost
// leaves its read pending, or its close waiting for the I/O thread, beyond
// the bound it is judged by: the case is named by port and round.
TEST(Win32WakeStress, NoWakeUpIsLostWithManyPortsSideBySide)
{
    constexpr int kPorts = 8;
    constexpr int kRounds = 200;
    // 200 rounds with a close in every 20th make 10 closes for each port, 80 for all 8.
    constexpr int kCloseEvery = 20;
    constexpr DWORD kBoundMs = 10000;
    PtyLines lines(kPorts);
    ASSERT_TRUE(lines.isValid());
    CaseFailures failed;
    runSideBySide(kPorts, [&](int index) {
        PtyPair& line = lines.line(index);
        std::mt19937 random(std::random_device {}());
        // The random pause of 0 to 300 microseconds moves the write or the close across the moment
        // at which the I/O thread falls asleep, where a wake-up could get lost.
        std::uniform_int_distribution<int> jitterUs(0, 300);
        auto fail = [&](int round, const char* what) { failed.add(QStringLiteral("port %1").arg(index), round, what); };
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE handle = INVALID_HANDLE_VALUE;
        // Sets all time-outs to 0 after each open, also after a close within the rounds, so that
        // no read can end by time and hide a lost wake-up.
        auto open = [&] {
            handle = openPort(lines.name(index));
            COMMTIMEOUTS none {};
            return handle != INVALID_HANDLE_VALUE && SetCommTimeouts(handle, &none);
        };
        char buffer[16] = {};
        auto issueRead = [&](DWORD size) {
            DWORD count = 0;
            return !ReadFile(handle, buffer, size, &count, &overlapped) && GetLastError() == ERROR_IO_PENDING;
        };
        if (!open()) {
            fail(0, "the open");
            return;
        }
        for (int round = 1; round <= kRounds; ++round) {
            // The round number as text is the payload: round 7 reads 1 byte, round 200 reads 3.
            // Bytes left over from an earlier round would therefore not match.
            const QByteArray bytes = QByteArray::number(round);
            if (!issueRead(DWORD(bytes.size()))) {
                fail(round, "a read that must stay pending");
                break;
            }
            spinFor(std::chrono::microseconds(jitterUs(random)));
            line.write(bytes);
            DWORD count = 0;
            if (WaitForSingleObject(overlapped.hEvent, kBoundMs) != WAIT_OBJECT_0
                || !GetOverlappedResult(handle, &overlapped, &count, FALSE)
                || QByteArray(buffer, int(count)) != bytes) {
                fail(round, "bytes for a pending read");
                break;
            }
            if (round % kCloseEvery != 0)
                continue;
            // No one sends these 4 bytes, so only the close can end this read.
            if (!issueRead(4)) {
                fail(round, "a read that must stay pending");
                break;
            }
            spinFor(std::chrono::microseconds(jitterUs(random)));
            auto closing = std::async(std::launch::async, [&] { return CloseHandle(handle); });
            // The close runs in a task so that a hang can be noticed. The future of std::async
            // waits for its task when destroyed, so leaving the loop would hang as well; the
            // process is ended instead.
            if (closing.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
                fail(round, "a close under a pending read");
                // Nothing else wakes an I/O thread that missed its close.
                std::abort();
            }
            if (!closing.get() || overlapped.Internal != ULONG_PTR(ERROR_OPERATION_ABORTED)) {
                fail(round, "a close under a pending read");
                break;
            }
            handle = INVALID_HANDLE_VALUE;
            if (!open()) {
                fail(round, "the open after a close");
                break;
            }
        }
        // A break can leave the port open, while a failed open leaves INVALID_HANDLE_VALUE. The
        // event goes last, as a read may still be pending on it until the port is closed.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        CloseHandle(overlapped.hEvent);
    });
    EXPECT_TRUE(failed.cases().isEmpty()) << "hung: " << failed.text();
}

TEST(Win32Events, ManualAndAutoResetEvents)
{
    // The second argument selects manual reset and the third the initial state: `manual` starts
    // unset, `automatic` starts set.
    const HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    std::thread([manual] { SetEvent(manual); }).join();
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    // The wait before did not reset the manual event, so it is still set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // The first wait takes the signal of the auto-reset event, so the second one finds it unset.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    ASSERT_TRUE(CloseHandle(manual));
    ASSERT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32Files, APortWhoseWakeDescriptorCannotBeMadeDoesNotOpen)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    ComDir dir;
    const QString name = dir.add(pty);
    // Room for the port's own descriptor and nothing more.
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    // open() returns the lowest free number, which the next open will get again once this one is
    // closed.
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    // The limit is one above the highest allowed descriptor. If the lowest free number is 9, the
    // limit becomes 10: the port gets 9, and the next descriptor fails with EMFILE.
    tight.rlim_cur = rlim_t(lowestFree) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const HANDLE handle = openPort(name);
    // Saved at once, before other calls can change it. The old limit comes back before the checks,
    // so that a failing one does not leave the process short of descriptors.
    const DWORD error = GetLastError();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);

    // Nothing of the failed open stays behind.
    const HANDLE again = openPort(name);
    // A port still held by the failed open would be refused here with ERROR_ACCESS_DENIED.
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(CloseHandle(again));
}
