/*
 * Pins down how the flat port functions treat return values, caller buffers, counts and the log,
 * using fake devices that record what reaches them. Success is 1 and failure 0, but the side
 * effects differ: a failing serial transfer still writes the count, while a failing i2c_read
 * leaves it alone. Many counts and buffers are therefore preset to marker values, so that a check
 * can tell written from untouched. The release hook is shared by all threads, so a test that
 * installs one must remove it before what the hook uses goes away.
 */
#include "port/port_api.h"

#include "tests/port/fake_devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

using zantor::test::FakeI2CDevice;
using zantor::test::FakePlainDevice;
using zantor::test::FakeSerialDevice;
using zantor::test::LogCapture;

namespace {

rt_handle_t handleOf(rt::iAbstractIODevice* device)
{
    return device;
}

} // namespace

TEST(PortApiOpenClose, NullHandleIsCriticalAndRepeatsAreHarmless)
{
    LogCapture log;
    EXPECT_EQ(port::open(nullptr), 0);
    EXPECT_EQ(port::close(nullptr), 0);
    EXPECT_EQ(port::is_open(nullptr), 0);
    // Three calls but two messages: is_open answers 0 for a null handle without logging.
    EXPECT_EQ(log.count("Invalid (NULL) handle"), 2);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "[rt_bool_t port::open(rt_handle_t) : "));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "[rt_bool_t port::close(rt_handle_t) : "));

    FakePlainDevice device;
    const rt_handle_t h = handleOf(&device);
    log.clear();
    EXPECT_EQ(port::open(h), 1);
    EXPECT_EQ(port::is_open(h), 1);
    // Opening again succeeds but stops before the device, so openCalls stays 1; closing twice
    // works the same way.
    EXPECT_EQ(port::open(h), 1);
    EXPECT_EQ(device.openCalls, 1);
    EXPECT_TRUE(log.contains(QtWarningMsg, "Device is already open"));

    EXPECT_EQ(port::close(h), 1);
    EXPECT_EQ(port::close(h), 1);
    EXPECT_EQ(device.closeCalls, 1);
    EXPECT_TRUE(log.contains(QtWarningMsg, "Device already closed"));
}

TEST(PortApiOpenClose, FailedOpenIsReported)
{
    FakePlainDevice device;
    device.openResult = false;
    EXPECT_EQ(port::open(handleOf(&device)), 0);
}

TEST(PortApiSerialCheck, WrongHandlesFailForSerialOperations)
{
    FakePlainDevice plain;
    for (rt_handle_t h : {rt_handle_t(nullptr), handleOf(&plain)}) {
        // A fresh capture for each handle, so the count of 2 is one message from set_baud_rate and
        // one from flush.
        LogCapture log;
        EXPECT_EQ(port::set_baud_rate(h, 9600), 0);
        EXPECT_EQ(port::flush(h), 0);
        EXPECT_EQ(log.count("invalid device (wrong handle)"), 2);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "[rt_bool_t port::set_baud_rate(rt_handle_t, unsigned int) : "));
        EXPECT_TRUE(log.contains(QtCriticalMsg, "[rt_bool_t port::flush(rt_handle_t) : "));

        char buffer[4] = {'a', 'b', 'c', 'd'};
        int count = 77;
        // Cleared here so the last check of the loop shows that the transfer functions, unlike the
        // two above, fail without logging.
        log.clear();
        EXPECT_EQ(port::read(h, buffer, 4, &count, 10), 0);
        EXPECT_EQ(count, 0);
        count = 77;
        EXPECT_EQ(port::read_any(h, buffer, 4, &count, 10), 0);
        EXPECT_EQ(count, 0);
        count = 77;
        EXPECT_EQ(port::write(h, "x", 1, &count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
        EXPECT_TRUE(log.messages().isEmpty());
    }
}

TEST(PortApiSerial, BaudRateAndFlushReachTheDevice)
{
    FakeSerialDevice device;
    EXPECT_EQ(port::set_baud_rate(handleOf(&device), 921600), 1);
    EXPECT_EQ(device.lastBaud, 921600u);
    device.baudResult = false;
    EXPECT_EQ(port::set_baud_rate(handleOf(&device), 1200), 0);
    EXPECT_EQ(port::flush(handleOf(&device)), 1);
    device.flushResult = false;
    EXPECT_EQ(port::flush(handleOf(&device)), 0);
}

TEST(PortApiRead, TimeOutZeroesTheBufferAndCountsNothing)
{
    FakeSerialDevice device;
    char buffer[8];
    // Filled with a visible byte, so the zeros found afterwards must come from read. A time-out
    // counts as success: the result is 1 with count 0.
    std::memset(buffer, 'q', sizeof buffer);
    int count = 55;
    EXPECT_EQ(port::read(handleOf(&device), buffer, 8, &count, 250), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(device.lastSize, 8);
    EXPECT_EQ(device.lastTimeout, 250);
    EXPECT_GE(device.reservedAtRead, 8);
    for (char c : buffer)
        EXPECT_EQ(c, '\0');
}

TEST(PortApiRead, DeliveredBytesAreCopiedAndTheRestLeftAlone)
{
    FakeSerialDevice device;
    device.readData = "abc";
    char buffer[6] = {'1', '2', '3', '4', '5', '6'};
    // The count pointer may be null. Only the three delivered bytes are stored; the tail keeps its
    // content, whereas a read that delivers nothing zeroes the whole buffer.
    EXPECT_EQ(port::read(handleOf(&device), buffer, 6, nullptr, 10), 1);
    EXPECT_EQ(std::memcmp(buffer, "abc456", 6), 0);

    // More than asked for: only `length` bytes are taken.
    device.readData = "0123456789";
    int count = 0;
    // From "abc456", the first four of the ten bytes replace "abc4", which gives "012356".
    EXPECT_EQ(port::read_any(handleOf(&device), buffer, 4, &count, 10), 1);
    EXPECT_EQ(device.readAnyCalls, 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::memcmp(buffer, "012356", 6), 0);
}

TEST(PortApiRead, ClosedDeviceFailsWithoutTouchingTheBuffer)
{
    FakeSerialDevice device;
    device.opened = false;
    device.readData = "zz";
    char buffer[3] = {'x', 'y', 'z'};
    int count = 9;
    EXPECT_EQ(port::read(handleOf(&device), buffer, 3, &count, 10), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::memcmp(buffer, "xyz", 3), 0);
    EXPECT_EQ(port::read(handleOf(&device), nullptr, 3, &count, 10), 0);
}

TEST(PortApiWrite, HandsTheCallersBytesWithoutCopy)
{
    FakeSerialDevice device;
    const char data[] = "hello";
    int written = -5;
    EXPECT_EQ(port::write(handleOf(&device), data, 5, &written), 1);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(device.lastWrite, QByteArray("hello"));
    // Equal pointers mean the device sees the caller's own memory, so a device that needs the
    // bytes after write returns must copy them.
    EXPECT_EQ(device.writeDataPointer, data);

    device.writeResult = false;
    device.writtenCount = 2;
    EXPECT_EQ(port::write(handleOf(&device), data, 5, &written), 0);
    EXPECT_EQ(written, 2);

    // The fake would still report 2, so a count of 0 shows that null data is turned away before
    // the device is asked.
    written = 3;
    EXPECT_EQ(port::write(handleOf(&device), nullptr, 5, &written), 0);
    EXPECT_EQ(written, 0);
}

// Only a device that refuses bytes (or a flush) counts, and only on the
// thread that asked: a read that times out or a device that is closed to
// reads is not a refused send, and another thread's refusals stay its own.
TEST(PortApiRefusedSends, CountRefusedWritesAndFlushesOfTheCallingThread)
{
    FakeSerialDevice device;
    const rt_handle_t h = handleOf(&device);
    char buffer[4] = {};
    int count = 0;
    // The counter is not reset here and earlier tests may have raised it, so the checks compare
    // with this starting value.
    const unsigned start = port::refusedSends();
    EXPECT_EQ(port::write(h, "ab", 2, &count), 1);
    EXPECT_EQ(port::flush(h), 1);
    EXPECT_EQ(port::read(h, buffer, 4, &count, 10), 1);
    device.opened = false;
    EXPECT_EQ(port::read_any(h, buffer, 4, &count, 10), 0);
    EXPECT_EQ(port::refusedSends(), start);

    device.writeResult = false;
    EXPECT_EQ(port::write(h, "ab", 2, &count), 0);
    EXPECT_EQ(port::refusedSends(), start + 1);
    device.flushResult = false;
    EXPECT_EQ(port::flush(h), 0);
    EXPECT_EQ(port::refusedSends(), start + 2);

    unsigned otherStart = 0;
    unsigned otherEnd = 0;
    // The counter is read on the new thread because refusedSends answers for its caller. The write
    // is refused there too, as writeResult is still false, and raises only that thread's count.
    std::thread other([&] {
        otherStart = port::refusedSends();
        port::write(h, "ab", 2, &count);
        otherEnd = port::refusedSends();
    });
    other.join();
    EXPECT_EQ(otherEnd, otherStart + 1);
    EXPECT_EQ(port::refusedSends(), start + 2);
}

namespace {
void onData(void*) {}
} // namespace

TEST(PortApiSerial, DataCallbackGoesOnlyToSerialDevices)
{
    FakeSerialDevice device;
    port::set_on_data_cb(handleOf(&device), onData);
    EXPECT_EQ(device.callback, &onData);
    FakePlainDevice plain;
    port::set_on_data_cb(handleOf(&plain), onData);   // must not crash
    port::set_on_data_cb(nullptr, onData);
}

TEST(PortApiGpio, StatesAndFailures)
{
    FakePlainDevice device;
    const rt_handle_t h = handleOf(&device);
    bool state = false;
    EXPECT_EQ(port::gpio_get(h, "DTR", &state), 1);
    EXPECT_TRUE(state);
    EXPECT_EQ(device.lastLine, QStringLiteral("DTR"));

    device.gpioResult = false;
    // Preset to the opposite of the fake's level, so a failing call that stored the level would
    // show up.
    state = true;
    device.gpioLevel = false;
    EXPECT_EQ(port::gpio_get(h, "RTS", &state), 0);
    EXPECT_TRUE(state);   // untouched

    device.gpioResult = true;
    struct Case {
        rt_bool_t given;
        bool expected;
    };
    // Only 1 means on: 2 and 255 are nonzero and still set the line to false.
    for (const Case c : {Case {1, true}, Case {0, false}, Case {2, false}, Case {255, false}}) {
        device.lastSetState = !c.expected;
        EXPECT_EQ(port::gpio_set(h, "RTS", c.given), 1);
        EXPECT_EQ(device.lastSetState, c.expected) << int(c.given);
    }

    EXPECT_EQ(port::gpio_get(nullptr, "DTR", &state), 0);
    EXPECT_EQ(port::gpio_get(h, nullptr, &state), 0);
    EXPECT_EQ(port::gpio_get(h, "DTR", nullptr), 0);
    EXPECT_EQ(port::gpio_set(nullptr, "DTR", 1), 0);
    EXPECT_EQ(port::gpio_set(h, nullptr, 1), 0);
}

TEST(PortApiI2c, ReadAndWrite)
{
    FakeI2CDevice device;
    const rt_handle_t h = handleOf(&device);
    device.readData = "\x01\x02\x03";
    char buffer[4] = {'a', 'b', 'c', 'd'};
    int count = -1;
    EXPECT_EQ(port::i2c_read(h, 0x50, buffer, 2, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(device.lastAddress, 0x50);
    EXPECT_EQ(device.lastSize, 2);
    // The literal is split because a hex escape takes in every hex digit that follows, and c and d
    // would be read as part of it.
    EXPECT_EQ(std::memcmp(buffer, "\x01\x02" "cd", 4), 0);

    // Nothing delivered: nothing zeroed.
    device.readData.clear();
    // port::read would clear the whole buffer here; i2c_read keeps the earlier bytes.
    EXPECT_EQ(port::i2c_read(h, 0x50, buffer, 4, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::memcmp(buffer, "\x01\x02" "cd", 4), 0);

    device.result = false;
    // On failure i2c_read leaves the count at 42, where the serial calls would set it.
    count = 42;
    EXPECT_EQ(port::i2c_read(h, 0x50, buffer, 4, &count), 0);
    EXPECT_EQ(count, 42);

    device.result = true;
    int written = 0;
    EXPECT_EQ(port::i2c_write(h, 0x51, "xyz", 3, &written), 1);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(device.lastWrite, QByteArray("xyz"));
    EXPECT_EQ(port::i2c_write(h, 0x51, nullptr, 3, &written), 0);

    // A serial device is no I2C device.
    FakeSerialDevice serial;
    count = 42;
    EXPECT_EQ(port::i2c_read(handleOf(&serial), 0x50, buffer, 4, &count), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(port::i2c_write(handleOf(&serial), 0x50, "x", 1, &written), 0);
}

TEST(PortApiI2c, NullHandlesAndBuffersFailWithoutTouchingTheCount)
{
    FakeI2CDevice device;
    char buffer[2] = {'a', 'b'};
    int count = 42;
    EXPECT_EQ(port::i2c_read(nullptr, 0x50, buffer, 2, &count), 0);
    EXPECT_EQ(port::i2c_read(handleOf(&device), 0x50, nullptr, 2, &count), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(port::i2c_write(nullptr, 0x50, "x", 1, &count), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(device.lastSize, -1);   // never reached
}

namespace {

// A device whose transfers run out of memory.
class ThrowingSerialDevice : public FakeSerialDevice {
public:
    bool read(QByteArray&, int, int) override { throw std::bad_alloc(); }
    bool write(const QByteArray&, int* written) override
    {
        // Reported before the throw, so the test can see that bytes already counted survive the
        // exception.
        if (written)
            *written = 1;
        throw std::bad_alloc();
    }
};

} // namespace

TEST(PortApiSerial, NothingIsThrownAcrossTheFlatFunctions)
{
    ThrowingSerialDevice device;
    char buffer[2] = {'a', 'b'};
    int count = 42;
    EXPECT_EQ(port::read(handleOf(&device), buffer, 2, &count, 10), 0);
    EXPECT_EQ(count, 0);
    count = 42;
    EXPECT_EQ(port::read_any(handleOf(&device), buffer, 2, &count, 10), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::memcmp(buffer, "ab", 2), 0);
    EXPECT_EQ(port::write(handleOf(&device), "xy", 2, &count), 0);
    EXPECT_EQ(count, 1);
}

namespace {

// The hook can run on whichever thread releases a handle, so additions to the list are locked.
struct HookRecord {
    QMutex mutex;
    QVector<rt_handle_t> handles;
};
// The hook gets only the handle, so it finds its record through this pointer, which must be set
// before the hook is installed and stay valid until it is removed.
HookRecord* hookRecord = nullptr;

void recordRelease(rt_handle_t h)
{
    QMutexLocker lock(&hookRecord->mutex);
    hookRecord->handles << h;
}

// Removes whatever hook a test installed.
struct HookGuard {
    // A hook left installed would also be called by later tests in the process.
    ~HookGuard() { port::setHandleReleaseHook(nullptr); }
};

} // namespace

TEST(PortApiReleaseHook, ReachesTheInstalledHookFromAnyThread)
{
    HookGuard guard;
    FakePlainDevice a;
    FakePlainDevice b;
    port::notifyHandleReleased(handleOf(&a));   // no hook: nothing happens

    HookRecord record;
    hookRecord = &record;
    port::setHandleReleaseHook(recordRelease);
    // A null handle never reaches the hook: the list holds just the two device handles at the end.
    port::notifyHandleReleased(nullptr);
    port::notifyHandleReleased(handleOf(&a));
    // Joined at once, which fixes the order a, b and allows the list to be read without the lock.
    std::thread([&b] { port::notifyHandleReleased(handleOf(&b)); }).join();
    EXPECT_EQ(record.handles, (QVector<rt_handle_t> {handleOf(&a), handleOf(&b)}));

    port::setHandleReleaseHook(nullptr);
    port::notifyHandleReleased(handleOf(&a));
    EXPECT_EQ(record.handles.size(), 2);
    hookRecord = nullptr;
}

namespace {

// Handshake between the hook and the test: the hook sets the first flag once it runs and then
// loops until the test sets the second.
std::atomic<bool> hookEntered {false};
std::atomic<bool> hookMayReturn {false};

void blockingHook(rt_handle_t)
{
    hookEntered = true;
    while (!hookMayReturn)
        QThread::msleep(5);
}

} // namespace

TEST(PortApiReleaseHook, ReplacingTheHookWaitsForRunningCalls)
{
    HookGuard guard;
    FakePlainDevice device;
    hookEntered = false;
    hookMayReturn = false;
    port::setHandleReleaseHook(blockingHook);
    std::thread releaser([&device] { port::notifyHandleReleased(handleOf(&device)); });
    // The hook must be running before the replacement starts; otherwise there would be no call to
    // wait for.
    ASSERT_TRUE(zantor::test::waitUntil([] { return hookEntered.load(); }, 30000));

    std::atomic<bool> replaced {false};
    std::thread replacer([&replaced] {
        port::setHandleReleaseHook(nullptr);
        replaced = true;
    });
    // Whoever removes the hook may tear down what it uses once the call
    // returns, so it must not return while the hook still runs.
    QThread::msleep(100);
    // The pause gives the replacer time to finish if it did not wait, in which case this check
    // would fail.
    EXPECT_FALSE(replaced.load());
    // Must come before the joins: the hook returns only after this, and the replacer only after
    // the hook.
    hookMayReturn = true;
    releaser.join();
    replacer.join();
    EXPECT_TRUE(replaced.load());
}
