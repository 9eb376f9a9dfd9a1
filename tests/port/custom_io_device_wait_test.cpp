// How the COM-port device's reads wait: woken by the bytes they wait for,
// by their time-out, or by a close, never spinning meanwhile; and the
// reader's hasData() after every append. The peer plays on the master side
// of a pseudo-terminal.
#include "port/custom_io_device.h"

#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include <time.h>

using namespace zantor::test;

namespace {

// Far beyond what any of these waits needs on a loaded machine, far below
// the time-outs whose running out would hide a missed wake-up.
constexpr int kPrompt = 5000;
constexpr int kLongTimeOut = 30000;

struct ReadResult {
    bool ok = false;
    QByteArray data;
    qint64 ms = 0;
};

enum class Kind { Read, ReadAny };

const char* kindName(Kind kind)
{
    return kind == Kind::Read ? "read" : "read_any";
}

double threadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

class CustomIODeviceWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        name = dir.add(pty);
        device = std::make_unique<CustomIODevice>(name, QStringLiteral("UART"));
        ASSERT_TRUE(device->open()) << qPrintable(log.dump());
    }

    ReadResult readNow(Kind kind, int size, int ms)
    {
        ReadResult result;
        QElapsedTimer timer;
        timer.start();
        result.ok = kind == Kind::Read ? device->read(result.data, size, ms) : device->read_any(result.data, size, ms);
        result.ms = timer.elapsed();
        return result;
    }

    // Starts a read on a thread of its own.
    std::future<ReadResult> startRead(Kind kind, int size, int ms)
    {
        return std::async(std::launch::async, [=] { return readNow(kind, size, ms); });
    }

    // The watchdog over a started read: one that has not returned within
    // `boundMs` fails the test and is freed by bytes from the peer; one that
    // not even they free ends the program instead of hanging it.
    ReadResult finish(std::future<ReadResult>& pending, int boundMs = kPrompt)
    {
        if (pending.wait_for(std::chrono::milliseconds(boundMs)) != std::future_status::ready) {
            ADD_FAILURE() << "a read did not return within " << boundMs << " ms";
            pty.write(QByteArray(4096, 'w'));
            if (pending.wait_for(std::chrono::milliseconds(kLongTimeOut * 2)) != std::future_status::ready)
                std::abort();
        }
        return pending.get();
    }

    LogCapture log;
    PtyPair pty;
    ComDir dir;
    QString name;
    std::unique_ptr<CustomIODevice> device;
};

} // namespace

TEST_F(CustomIODeviceWaitTest, AWaitingReadWakesForTheBytesThatArrive)
{
    const struct {
        Kind kind;
        int size;
        QByteArray expected;
    } cases[] = {
        // read gathers every piece, read_any returns with the first.
        {Kind::Read, 4, "abcd"},
        {Kind::ReadAny, 10, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        auto pending = startRead(c.kind, c.size, kLongTimeOut);
        QThread::msleep(200);
        ASSERT_TRUE(pty.write("ab"));
        if (c.kind == Kind::Read) {
            QThread::msleep(200);
            ASSERT_TRUE(pty.write("cd"));
        }
        const ReadResult result = finish(pending);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.data, c.expected);
        EXPECT_LT(result.ms, kPrompt);
    }
}

TEST_F(CustomIODeviceWaitTest, ATimedOutReadReturnsWhatCameByItsDeadline)
{
    auto pending = startRead(Kind::Read, 10, 1000);
    QThread::msleep(100);
    ASSERT_TRUE(pty.write("abc"));
    ReadResult result = finish(pending);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.data, QByteArray("abc"));

    for (const Kind kind : {Kind::Read, Kind::ReadAny}) {
        SCOPED_TRACE(kindName(kind));
        pending = startRead(kind, 10, 300);
        result = finish(pending);
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(result.data.isEmpty());
    }
}

TEST_F(CustomIODeviceWaitTest, ACloseEndsAWaitingReadAtOnce)
{
    for (const Kind kind : {Kind::Read, Kind::ReadAny}) {
        SCOPED_TRACE(kindName(kind));
        log.clear();
        auto pending = startRead(kind, 10, kLongTimeOut);
        QThread::msleep(200);
        device->close();
        const ReadResult result = finish(pending);
        EXPECT_FALSE(result.ok);
        EXPECT_LT(result.ms, kPrompt);
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("reading on a closed device: \"%1\"").arg(name)));
        ASSERT_TRUE(device->open());
    }
}

// Bytes arriving just as a read's time runs out, and closes just as a read
// starts to wait: every read ends by its deadline or at once when the
// device closes, and no byte is lost on the way.
TEST_F(CustomIODeviceWaitTest, NoWakeUpIsLostAtTheEdges)
{
    constexpr int kRounds = 200;
    constexpr int kShortTimeOut = 5;
    QByteArray received;
    for (int round = 0; round < kRounds; ++round) {
        const Kind kind = round % 2 ? Kind::Read : Kind::ReadAny;
        auto pending = startRead(kind, 1, kShortTimeOut);
        std::this_thread::sleep_for(std::chrono::microseconds(kShortTimeOut * 1000 - 1000 + round % 7 * 300));
        ASSERT_TRUE(pty.write(QByteArray(1, char('0' + round % 10))));
        ReadResult result = finish(pending);
        ASSERT_TRUE(result.ok) << "round " << round;
        received += result.data;
        if (result.data.isEmpty()) {
            // Came too late for that read: the next one takes it at once.
            pending = startRead(Kind::Read, 1, kLongTimeOut);
            result = finish(pending);
            ASSERT_TRUE(result.ok) << "round " << round;
            received += result.data;
        }
    }
    QByteArray sent;
    for (int round = 0; round < kRounds; ++round)
        sent += char('0' + round % 10);
    EXPECT_EQ(received, sent);

    // A close finds its reader thread stopped in steps of about 200 ms and
    // only then marks the device closed: reads start around that moment,
    // some just before it and some just after.
    constexpr int kCloses = 40;
    for (int round = 0; round < kCloses; ++round) {
        const Kind kind = round % 2 ? Kind::Read : Kind::ReadAny;
        std::thread closer([this] { device->close(); });
        QThread::msleep(150 + round * 37 % 110);
        auto pending = startRead(kind, 10, kLongTimeOut);
        const ReadResult result = finish(pending);
        closer.join();
        ASSERT_FALSE(result.ok) << "round " << round;
        ASSERT_TRUE(device->open()) << "round " << round;
    }
}

// Many ports at once, each on a pseudo-terminal of its own: reads that wait
// for bytes from the line, writes that must complete on it, and closes that
// must end a waiting read, again and again. Every wait here has a time-out
// far beyond the bound it is judged by, so a lost wake-up (in the device or
// in the I/O thread under it) shows as a case that overran its bound, named
// by port and round.
TEST(CustomIODeviceWakeStress, NoWakeUpIsLostWithManyPortsSideBySide)
{
    constexpr int kPorts = 8;
    constexpr int kRounds = 150;
    constexpr int kCloseEvery = 15;
    LogCapture log;
    PtyLines lines(kPorts);
    ASSERT_TRUE(lines.isValid());
    CaseFailures failed;
    runSideBySide(kPorts, [&](int index) {
        PtyPair& line = lines.line(index);
        CustomIODevice device(lines.name(index), QStringLiteral("UART"));
        std::mt19937 random(std::random_device {}());
        std::uniform_int_distribution<int> jitterUs(0, 300);
        auto fail = [&](int round, const char* what) { failed.add(QStringLiteral("port %1").arg(index), round, what); };
        // A read on a thread of its own; false when it is still waiting
        // after the bound (it is freed by bytes from the line).
        auto readEnds = [&](Kind kind, int size, const std::function<void()>& meanwhile, ReadResult* result) {
            auto pending = std::async(std::launch::async, [&] {
                ReadResult r;
                r.ok = kind == Kind::Read ? device.read(r.data, size, kLongTimeOut)
                                          : device.read_any(r.data, size, kLongTimeOut);
                return r;
            });
            meanwhile();
            const bool ended = pending.wait_for(std::chrono::milliseconds(kPrompt)) == std::future_status::ready;
            if (!ended)
                line.write(QByteArray(size, 'x'));
            *result = pending.get();
            return ended;
        };
        if (!device.open()) {
            fail(0, "the open");
            return;
        }
        for (int round = 1; round <= kRounds; ++round) {
            const QByteArray bytes = QByteArray::number(round);
            ReadResult result;
            const Kind kind = round % 2 ? Kind::Read : Kind::ReadAny;
            const bool ended = readEnds(kind, bytes.size(), [&] {
                spinFor(std::chrono::microseconds(jitterUs(random)));
                line.write(bytes);
            }, &result);
            // read_any may take the first part of what came; the rest follows.
            while (ended && result.ok && result.data.size() < bytes.size()) {
                QByteArray more;
                if (!device.read(more, bytes.size() - result.data.size(), kPrompt) || more.isEmpty())
                    break;
                result.data += more;
            }
            if (!ended || !result.ok || result.data != bytes) {
                fail(round, "bytes for a waiting read");
                break;
            }
            spinFor(std::chrono::microseconds(jitterUs(random)));
            int written = 0;
            if (!device.write(bytes, &written) || written != bytes.size() || line.read(bytes.size(), kPrompt) != bytes) {
                fail(round, "a write");
                break;
            }
            if (round % kCloseEvery == 0) {
                if (!readEnds(Kind::Read, 10, [&] {
                        spinFor(std::chrono::microseconds(jitterUs(random)));
                        device.close();
                    }, &result) || result.ok) {
                    fail(round, "a close under a waiting read");
                    break;
                }
                if (!device.open()) {
                    fail(round, "the open after a close");
                    break;
                }
            }
        }
        device.close();
    });
    EXPECT_TRUE(failed.cases().isEmpty()) << "hung: " << failed.text();
}

TEST_F(CustomIODeviceWaitTest, AWaitingReadDoesNotSpin)
{
    for (const Kind kind : {Kind::Read, Kind::ReadAny}) {
        SCOPED_TRACE(kindName(kind));
        const double before = threadCpuMs();
        const ReadResult result = readNow(kind, 10, 1000);
        const double spent = threadCpuMs() - before;
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(result.data.isEmpty());
        // A spinning wait costs its whole second.
        EXPECT_LT(spent, 300.0);
    }
}

TEST_F(CustomIODeviceWaitTest, TheReaderSignalsHasDataOnceTheBytesCanBeRead)
{
    std::atomic<int> emitted {0};
    std::atomic<bool> fromReader {true};
    QByteArray seen;
    QObject::connect(
        device.get(), &CustomIODevice::hasData, device.get(),
        [&] {
            fromReader = fromReader && QThread::currentThread() == device.get();
            // A receiver connected directly may read from inside the signal.
            QByteArray part;
            device->read_any(part, 100, 0);
            seen += part;
            ++emitted;
        },
        Qt::DirectConnection);
    ASSERT_TRUE(pty.write("xyz"));
    ASSERT_TRUE(waitUntil([&] { return emitted.load() >= 1; }, kPrompt));
    EXPECT_TRUE(fromReader);
    EXPECT_EQ(seen, QByteArray("xyz"));
}
