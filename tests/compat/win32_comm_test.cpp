// The Win32 communications stand-in against real pseudo-terminals: names,
// errors, the kept comm state, COMMTIMEOUTS read modes, overlapped
// completion and cancellation.
#include "compat/win32/windows_comm.h"

#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace zantor::test;

namespace {

HANDLE openPort(const QString& name, DWORD flags = FILE_FLAG_OVERLAPPED)
{
    const QString path = QStringLiteral("\\\\.\\") + name;
    return CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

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
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        name = dir.add(pty);
        handle = openPort(name);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        overlapped.hEvent = event;
    }
    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        CloseHandle(event);
    }
    void setReadTimeouts(DWORD interval, DWORD multiplier, DWORD constant)
    {
        COMMTIMEOUTS t {interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(handle, &t));
    }
    // Issues a read of `size` bytes that must be left pending.
    void startPendingRead(DWORD size)
    {
        buffer.assign(size, 0);
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(handle, buffer.data(), size, &count, &overlapped));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    PtyPair pty;
    ComDir dir;
    QString name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped {};
    std::vector<char> buffer;
};

} // namespace

TEST(Win32Errors, ErrnoValuesMapToWin32Codes)
{
    const struct {
        int error;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},          {ENOENT, ERROR_FILE_NOT_FOUND},   {EACCES, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED}, {EBUSY, ERROR_ACCESS_DENIED},   {EBADF, ERROR_INVALID_HANDLE},
        {EINVAL, ERROR_INVALID_PARAMETER}, {ENOTTY, ERROR_INVALID_FUNCTION}, {ECANCELED, ERROR_OPERATION_ABORTED},
        {ETIMEDOUT, ERROR_TIMEOUT},  {EIO, ERROR_GEN_FAILURE},         {ENXIO, ERROR_DEV_NOT_EXIST},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compat::win32::errorFromErrno(c.error), c.code) << std::strerror(c.error);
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

    char small[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(systemText(12345).isEmpty());
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(Win32Errors, LastErrorIsKeptPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_TIMEOUT);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Win32Files, PortNamesResolveInTheComFolderOrDev)
{
    {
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

    const HANDLE bogus = reinterpret_cast<HANDLE>(std::uintptr_t(0x7ffff000));
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DCB dcb {};
    EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommPort, APortIsOpenedByOneHandleAtATime)
{
    EXPECT_EQ(openPort(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(handle));
    handle = openPort(name);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
}

TEST_F(CommPort, CommStateReturnsWhatWasSet)
{
    DCB dcb {};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);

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

TEST_F(CommPort, DefaultConfigIsTheStartingStateOfTheNextOpen)
{
    ASSERT_TRUE(CloseHandle(handle));
    COMMCONFIG config {};
    config.dwSize = sizeof config;
    config.dcb.DCBlength = sizeof(DCB);
    config.dcb.BaudRate = 1200;
    config.dcb.ByteSize = 8;
    config.dcb.fDtrControl = DTR_CONTROL_ENABLE;
    config.dcb.fRtsControl = RTS_CONTROL_DISABLE;
    ASSERT_TRUE(SetDefaultCommConfigA(name.toLatin1().constData(), &config, sizeof config));
    EXPECT_FALSE(SetDefaultCommConfigA("COM99", &config, sizeof config));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    handle = openPort(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DCB dcb {};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    EXPECT_EQ(dcb.BaudRate, 1200u);
    EXPECT_EQ(dcb.fDtrControl, unsigned(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, unsigned(RTS_CONTROL_DISABLE));
}

TEST_F(CommPort, ReadWithMaxIntervalOnlyReturnsWhatIsBufferedAtOnce)
{
    setReadTimeouts(MAXDWORD, 0, 0);
    char data[16];
    DWORD count = 99;
    EXPECT_TRUE(ReadFile(handle, data, sizeof data, &count, &overlapped));
    EXPECT_EQ(count, 0u);

    ASSERT_TRUE(pty.write("abc"));
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < 3 && timer.elapsed() < 5000) {
        ASSERT_TRUE(ReadFile(handle, data, sizeof data, &count, &overlapped));
        got.append(data, int(count));
    }
    EXPECT_EQ(got, QByteArray("abc"));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0); // completed at once, event set
}

TEST_F(CommPort, ReadWithMaxIntervalAndMultiplierWaitsForTheFirstBytes)
{
    setReadTimeouts(MAXDWORD, MAXDWORD, 10000);
    startPendingRead(16);
    ASSERT_TRUE(pty.write("xy"));
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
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
        startPendingRead(10);
        ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
        EXPECT_GE(timer.elapsed(), 95);
        DWORD count = 99;
        EXPECT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(CommPort, IntervalTimeOutEndsAReadOnceTheLineGoesQuiet)
{
    setReadTimeouts(50, 0, 0);
    ASSERT_TRUE(pty.write("abc"));
    buffer.assign(10, 0);
    DWORD count = 0;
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
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ASSERT_TRUE(pty.write("456789"));
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, TRUE));
    EXPECT_EQ(QByteArray(buffer.data(), int(count)), QByteArray("0123456789"));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(CommPort, CancelIoAbortsOnlyTheCallingThreadsOperations)
{
    setReadTimeouts(0, 0, 0);
    startPendingRead(10);
    std::thread([this] { EXPECT_TRUE(CancelIo(handle)); }).join();
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ASSERT_TRUE(pty.write("ab"));
    ASSERT_TRUE(CancelIo(handle));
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
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(overlapped.Internal, ULONG_PTR(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(ReadFile(handle, buffer.data(), 1, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommPort, WriteStaysPendingUntilThePeerReads)
{
    // Far more than the line buffers hold while nobody reads the other side.
    const QByteArray data(1 << 20, 'w');
    DWORD count = 0;
    ASSERT_FALSE(WriteFile(handle, data.constData(), DWORD(data.size()), &count, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);

    qsizetype received = 0;
    QElapsedTimer timer;
    timer.start();
    while (WaitForSingleObject(event, 0) != WAIT_OBJECT_0 && timer.elapsed() < 30000)
        received += pty.read(-1, 100).size();
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, FALSE));
    EXPECT_EQ(count, DWORD(data.size()));
    received += pty.read(int(data.size() - received), 10000).size();
    EXPECT_EQ(received, data.size());
}

TEST_F(CommPort, WriteTimeOutCompletesWithThePartThatWentOut)
{
    COMMTIMEOUTS t {0, 0, 0, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(handle, &t));
    const QByteArray data(1 << 20, 'w');
    DWORD count = 0;
    ASSERT_FALSE(WriteFile(handle, data.constData(), DWORD(data.size()), &count, &overlapped));
    ASSERT_TRUE(GetOverlappedResult(handle, &overlapped, &count, TRUE));
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, DWORD(data.size()));
}

TEST_F(CommPort, PurgeAbortsPendingReadsOfEveryThread)
{
    setReadTimeouts(0, 0, 0);
    startPendingRead(10);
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
    COMMTIMEOUTS t {MAXDWORD, MAXDWORD, 64, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(handle, &t));
    ::close(master);

    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[16];
    for (int i = 0; i < 3; ++i) {
        DWORD count = 7;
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

TEST(Win32Events, ManualAndAutoResetEvents)
{
    const HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    std::thread([manual] { SetEvent(manual); }).join();
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    ASSERT_TRUE(CloseHandle(manual));
    ASSERT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
