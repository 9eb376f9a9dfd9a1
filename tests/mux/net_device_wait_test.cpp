// How the network link waits: a read blocked on the receive buffer wakes
// when bytes arrive, at its time-out, or when the link closes or is lost; a
// write leaves while the IO thread sleeps; every arrival is announced; an
// idle link costs next to no CPU. Each case runs over plain TCP and over TLS
// with the GOST suites.
#include "mux/network_io_device.h"
#include "mux/tls_gost.h"
#include "tests/mux/link_peer.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 20000;
// Far beyond any bound in these tests: with it the IO thread never wakes by
// itself, so every wake-up must come from the event that needs it.
constexpr int kNoIdleBound = 600000;
// A time-out no read here may wait out.
constexpr int kLongRead = 60000;

enum class eTransport { Tcp, Tls };

using Peer = muxtest::LinkPeer;

// A read in a thread of its own.
class BlockedRead {
public:
    BlockedRead(cNetworkIODevice& dev, int size, int timeoutMs)
    {
        m_thread.reset(QThread::create([&dev, this, size, timeoutMs] { m_result = dev.read(m_out, size, timeoutMs); }));
        m_thread->start();
    }
    ~BlockedRead() { m_thread->wait(); }
    // False when the read is still blocked after ms.
    bool ended(int ms = kWait) { return m_thread->wait(ms); }
    bool result() const { return m_result; }

private:
    std::unique_ptr<QThread> m_thread;
    QByteArray m_out;
    std::atomic_bool m_result {true};
};

// What the process spends while the calling thread sleeps: CPU time, and
// how often its threads went to sleep (each poll of a socket with a time-out
// is one such sleep).
struct sIdleCost {
    double cpuMs = 0;
    long sleeps = 0;
};

sIdleCost idleCostOver(int ms)
{
    auto sample = [] {
        timespec ts {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return sIdleCost {ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6, usage.ru_nvcsw};
    };
    const sIdleCost before = sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const sIdleCost after = sample();
    return {after.cpuMs - before.cpuMs, after.sleeps - before.sleeps};
}

class NetWait : public ::testing::TestWithParam<eTransport> {
protected:
    void SetUp() override
    {
        if (tls() && !muxtest::testCertificateCompiledIn())
            GTEST_SKIP() << "the build compiles in a real certificate";
        muxtest::configureTestKey();
        port = muxtest::freePort();
        dev = std::make_unique<cNetworkIODevice>(QStringLiteral("127.0.0.1:%1").arg(port), tls());
        dev->setIdleWakeMs(kNoIdleBound);
    }
    void TearDown() override
    {
        peer.reset();
        dev.reset();
    }

    bool tls() const { return GetParam() == eTransport::Tls; }

    // Opens the link with a fresh peer dialling in.
    void link()
    {
        std::atomic_bool opened {false};
        const int listening = log.count("isListening: true");
        std::unique_ptr<QThread> opening(QThread::create([&] { opened = dev->open(); }));
        opening->start();
        // A failed step still leaves no opening behind.
        const auto joined = qScopeGuard([&] {
            if (!opening->wait(0))
                dev->cancelConnectDisconnect();
            opening->wait();
        });
        ASSERT_TRUE(waitUntil([&] { return log.count("isListening: true") > listening; }, kWait));
        peer = std::make_unique<Peer>(port, tls());
        ASSERT_TRUE(opening->wait(kWait));
        ASSERT_TRUE(opened) << qPrintable(log.dump());
    }

    zantor::test::TempHome home;
    zantor::test::LogCapture log;
    quint16 port = 0;
    std::unique_ptr<cNetworkIODevice> dev;
    std::unique_ptr<Peer> peer;
};

TEST_P(NetWait, ReadWakesWhenItsBytesArrive)
{
    ASSERT_NO_FATAL_FAILURE(link());
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    peer->send("abc", 200);
    ASSERT_TRUE(dev->read_any(out, 10, kLongRead));
    EXPECT_EQ(out, QByteArray("abc"));

    // A read gathers its bytes from both sends and returns once all are there.
    peer->send("abc", 100);
    peer->send("defg", 400);
    ASSERT_TRUE(dev->read(out, 7, kLongRead));
    EXPECT_EQ(out, QByteArray("abcdefg"));
    // A read that sat out its time-out ends no sooner than that, however
    // slow the machine: ending before it, the reads were woken by the bytes.
    EXPECT_LT(timer.elapsed(), kLongRead);
}

// Every append is announced, once the bytes can be read: a reader connected
// directly finds them in the buffer.
TEST_P(NetWait, ArrivingBytesAreAnnouncedOnceReadable)
{
    ASSERT_NO_FATAL_FAILURE(link());
    QMutex mutex;
    QByteArray seen;
    int announced = 0;
    QObject::connect(dev.get(), &cNetworkIODevice::hasData, dev.get(), [&] {
        QByteArray chunk;
        dev->read_any(chunk, 100, 0);
        QMutexLocker lock(&mutex);
        seen += chunk;
        ++announced;
    }, Qt::DirectConnection);
    peer->send("one");
    ASSERT_TRUE(waitUntil([&] { QMutexLocker lock(&mutex); return seen.size() >= 3; }, kWait));
    peer->send("two", 100);
    ASSERT_TRUE(waitUntil([&] { QMutexLocker lock(&mutex); return seen.size() >= 6; }, kWait));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(seen, QByteArray("onetwo"));
    EXPECT_GE(announced, 2);
}

TEST_P(NetWait, ReadEndsAtItsTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(link());
    struct sCase {
        const char* name;
        bool any;
        QByteArray sent;
        int size;
        int timeoutMs;
        QByteArray expected;
        qint64 atLeastMs;
    };
    const sCase cases[] = {
        {"read, nothing comes", false, "", 5, 300, "", 300},
        {"read, part comes", false, "ab", 5, 300, "ab", 300},
        {"read_any, nothing comes", true, "", 5, 300, "", 300},
        // The time-out is checked before the buffer: a negative one returns
        // at once, bytes or not (they stay for the next read).
        {"read_any, negative time-out", true, "cd", 5, -1, "", 0},
        {"read, negative time-out", false, "", 2, -1, "", 0},
        {"read_any, zero time-out", true, "", 5, 0, "cd", 0},
    };
    std::atomic_int announced {0};
    QObject::connect(dev.get(), &cNetworkIODevice::hasData, dev.get(), [&] { ++announced; }, Qt::DirectConnection);
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.sent.isEmpty()) {
            // In the buffer before the read begins.
            const int before = announced;
            peer->send(c.sent);
            ASSERT_TRUE(waitUntil([&] { return announced > before; }, kWait));
        }
        QByteArray out = "stale";
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(c.any ? dev->read_any(out, c.size, c.timeoutMs) : dev->read(out, c.size, c.timeoutMs));
        EXPECT_EQ(out, c.expected);
        EXPECT_GE(timer.elapsed(), c.atLeastMs);
        EXPECT_LT(timer.elapsed(), kWait);
    }
}

enum class eEnd { Close, LinkLost };

// A close, or the loss of a link that finds no new connection, ends a
// blocked read at once: it reports the closed link.
TEST_P(NetWait, CloseOrLinkLossEndsABlockedRead)
{
    for (const eEnd end : {eEnd::Close, eEnd::LinkLost}) {
        SCOPED_TRACE(end == eEnd::Close ? "close" : "link lost");
        // The first connection (and its TLS handshake) takes what the
        // machine gives it; only the wait for a new one after the loss is
        // short, and no peer dials again, so its length decides nothing.
        dev->setConnectionWaitMs(cNetworkIODevice::connectionWaitMs);
        ASSERT_NO_FATAL_FAILURE(link());
        if (end == eEnd::LinkLost)
            dev->setConnectionWaitMs(300);
        const int closedLines = log.count("reading on a closed device:");
        BlockedRead reader(*dev, 5, kLongRead);
        ASSERT_FALSE(reader.ended(300));
        if (end == eEnd::Close) {
            dev->close();
            // The sleeping IO thread was woken for the stop, not left behind.
            EXPECT_FALSE(dev->isRunning());
        } else
            peer->hangUp();
        ASSERT_TRUE(reader.ended());
        EXPECT_FALSE(reader.result());
        EXPECT_EQ(log.count("reading on a closed device:"), closedLines + 1);
        if (end == eEnd::LinkLost) {
            EXPECT_TRUE(log.contains(QtCriticalMsg, "Reconnect failed"));
            // The IO thread ends just after it logged the failed reconnect.
            EXPECT_TRUE(waitUntil([&] { return !dev->isOpen(); }));
        }
    }
}

// The IO thread sleeps with nothing to do; a write wakes it (the bound on
// its sleep is out of reach here).
TEST_P(NetWait, WriteLeavesWhileTheIoThreadSleeps)
{
    ASSERT_NO_FATAL_FAILURE(link());
    QByteArray expected;
    for (const QByteArray& bytes : {QByteArray("ping"), QByteArray("pong"), QByteArray("x")}) {
        QThread::msleep(200);
        ASSERT_TRUE(dev->write(bytes, nullptr));
        expected += bytes;
        EXPECT_EQ(peer->waitForReceived(expected.size()), expected);
    }
}

// Bytes that arrive as a read starts to wait, or at its very deadline, are
// never lost nor left waiting: many rounds, each with its own bytes.
TEST_P(NetWait, NoWakeUpIsLostWhenBytesArriveAsAReadWaits)
{
    ASSERT_NO_FATAL_FAILURE(link());
    QByteArray expected;
    QByteArray got;
    for (int round = 0; round < 150; ++round) {
        const QByteArray bytes = QByteArray::number(round).rightJustified(4, '0');
        expected += bytes;
        const bool atDeadline = round % 2 == 1;
        const int timeoutMs = atDeadline ? 5 : kLongRead;
        peer->send(bytes, round % 6);
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        ASSERT_TRUE(dev->read_any(out, 4, timeoutMs));
        // Ended before any long time-out could have: woken by the bytes.
        ASSERT_LT(timer.elapsed(), kLongRead) << "round " << round;
        got += out;
        // What came after the deadline waits for the next read.
        if (got.size() < expected.size()) {
            ASSERT_TRUE(dev->read(out, expected.size() - got.size(), kLongRead));
            ASSERT_LT(timer.elapsed(), kLongRead) << "round " << round;
            got += out;
        }
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

// A write that comes right after the IO thread woke for other work (bytes
// from the unit, another writer) still leaves at once: its wake-up is never
// spent by the pass that is already under way. Writers on several threads
// and the peer's bytes keep the IO thread moving; the idle bound is out of
// reach, so a lost wake-up leaves a write waiting until the test's limit.
TEST_P(NetWait, NoWakeUpIsLostWhenAWriteFollowsAnotherWakeUp)
{
    ASSERT_NO_FATAL_FAILURE(link());
    constexpr int kWriters = 3;
    constexpr int kRounds = 100;
    std::atomic_int sent {0};
    std::atomic_bool stalled {false};
    for (int round = 0; round < kRounds && !stalled; ++round) {
        // The peer's bytes wake the IO thread just before the writes.
        peer->send(QByteArray::number(round), round % 3);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                if (round % (w + 1) == 0)
                    QThread::usleep(50 * w);
                if (dev->write(QByteArray(1, char('a' + w)), nullptr))
                    ++sent;
            });
        for (std::thread& t : writers)
            t.join();
        // Every byte of this round reaches the peer with no further event.
        if (peer->waitForReceived(sent.load(), kWait).size() < sent.load())
            stalled = true;
        QByteArray ignored;
        dev->read_any(ignored, 100, 0);
    }
    EXPECT_FALSE(stalled) << "a write waited for a wake-up that never came";
    EXPECT_EQ(sent.load(), kWriters * kRounds);
}

TEST_P(NetWait, NoWakeUpIsLostWhenTheLinkClosesAsAReadWaits)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(link());
        BlockedRead reader(*dev, 5, kLongRead);
        QThread::usleep(round * 500);
        dev->close();
        ASSERT_TRUE(reader.ended());
        EXPECT_FALSE(reader.result());
        peer.reset();
    }
}

// Behaviour, not a figure: an idle link sleeps instead of polling its
// socket. The bounds are far above a sleeping IO thread (its bound wakes it
// ten times a second) and far below one that polls every millisecond or spins.
TEST_P(NetWait, AnIdleLinkCostsLittleCpu)
{
    dev->setIdleWakeMs(cNetworkIODevice::idleWakeMs);
    constexpr int kIntervalMs = 2000;
    const sIdleCost baseline = idleCostOver(kIntervalMs);
    ASSERT_NO_FATAL_FAILURE(link());
    QThread::msleep(300);
    const sIdleCost idle = idleCostOver(kIntervalMs);
    EXPECT_LT(idle.cpuMs - baseline.cpuMs, 0.25 * kIntervalMs)
        << "idle " << idle.cpuMs << " ms, baseline " << baseline.cpuMs << " ms";
    EXPECT_LT(idle.sleeps - baseline.sleeps, 400) << "idle " << idle.sleeps << ", baseline " << baseline.sleeps;
    // Still alive after the sleep: bytes flow both ways.
    peer->send("in");
    QByteArray out;
    ASSERT_TRUE(dev->read(out, 2, kWait));
    EXPECT_EQ(out, QByteArray("in"));
    ASSERT_TRUE(dev->write("out", nullptr));
    EXPECT_EQ(peer->waitForReceived(3), QByteArray("out"));
}

INSTANTIATE_TEST_SUITE_P(Transports, NetWait, ::testing::Values(eTransport::Tcp, eTransport::Tls),
    [](const ::testing::TestParamInfo<eTransport>& info) { return std::string(info.param == eTransport::Tls ? "Tls" : "Tcp"); });

} // namespace
