// How the container waits: its thread rests after an empty read until there
// is work (a queued packet, bytes the link signals, a stop), pipe reads wait
// for their pipe until its bytes come, the time-out passes or a close ends
// them, and data larger than one packet reaches the peer whole.
#include "mux/buf_io_device_container.h"
#include "sim/unitsim/unit_mux_codec.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <time.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <random>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 20000;
// A rest no test waits out: only a wake-up ends it in time.
constexpr int kEndlessRestMs = 600000;
// A read's time-out far beyond the bound within which something else must
// end it.
constexpr int kLongReadMs = 30000;
constexpr int kEndsWithinMs = 10000;

// A raw link in memory: its reads block until bytes come (like the COM and
// network links), and what the container writes goes to a peer link or is
// kept. It does not say when bytes arrive; MemoryLink does.
class PairLink : public muxtest::QuietLink {
public:
    QString deviceName() override { return QStringLiteral("MEMORY"); }
    bool read(QByteArray& out, int size, int timeout_ms) override
    {
        QByteArray late;
        {
            QMutexLocker lock(&m_mutex);
            m_readTimeouts.insert(timeout_ms);
            QDeadlineTimer deadline(qMax(timeout_ms, 0));
            while (m_inbound.isEmpty() && m_open.load() && !deadline.hasExpired())
                m_arrived.wait(&m_mutex, deadline);
            out = m_inbound.left(size);
            m_inbound.remove(0, out.size());
            if (out.isEmpty())
                late.swap(m_late);
        }
        if (!late.isEmpty())
            push(late);
        return m_open.load();
    }
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override { return read(out, max_size, timeout_ms); }
    bool write(const QByteArray& data, int* written) override
    {
        if (m_peer)
            m_peer->push(data);
        QMutexLocker lock(&m_mutex);
        m_written.append(data);
        if (written)
            *written = data.size();
        return true;
    }
    void hasData() override {}

    void push(const QByteArray& bytes)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_inbound.append(bytes);
            m_arrived.wakeAll();
        }
        announce();
    }
    QVector<QByteArray> written() const
    {
        QMutexLocker lock(&m_mutex);
        return m_written;
    }
    int writtenCount(quint32 command) const
    {
        int n = 0;
        for (const QByteArray& p : written())
            n += p.size() >= 24 && leBytesToUint32(p, 16) == command;
        return n;
    }
    // What either writes, the other reads.
    void pairWith(PairLink* peer)
    {
        m_peer = peer;
        peer->m_peer = this;
    }
    // Bytes that arrive just after the next read found nothing, before it
    // returns empty.
    void arriveLate(const QByteArray& bytes)
    {
        QMutexLocker lock(&m_mutex);
        m_late = bytes;
    }
    // The time-outs of the reads since the last call.
    QSet<int> takeReadTimeouts()
    {
        QMutexLocker lock(&m_mutex);
        QSet<int> timeouts;
        timeouts.swap(m_readTimeouts);
        return timeouts;
    }

protected:
    virtual void announce() {}

private:
    mutable QMutex m_mutex;
    QWaitCondition m_arrived;
    QByteArray m_inbound;
    QByteArray m_late;
    QVector<QByteArray> m_written;
    QSet<int> m_readTimeouts;
    QPointer<PairLink> m_peer;
};

// A memory link that says when bytes arrive, through hasData.
class MemoryLink : public PairLink {
    Q_OBJECT

signals:
    void hasData() override;

protected:
    void announce() override { emit hasData(); }
};

// Takes the link over: the container deletes it.
class WaitContainer : public cBufIODeviceContainer {
public:
    explicit WaitContainer(PairLink* link, int restMs = idleWaitMs)
        : cBufIODeviceContainer(link, QStringLiteral("RTMUX"), QString(), QStringLiteral("WAIT"))
    {
        setIdleWaitMs(restMs);
    }
    using cBufIODeviceContainer::idleWaitStat;
    using cBufIODeviceContainer::pipeReaders;
    using cBufIODeviceContainer::receiveBufferSize;

    // True once the thread is inside a rest that nothing has ended yet.
    bool resting() const
    {
        const sMuxIdleWaitStat s = idleWaitStat();
        return s.waits > s.woken + s.timedOut;
    }
};

QByteArray cliPacket(quint32 number, const QByteArray& data)
{
    return sim::buildUnitPacket(CLI, number, DATA_TRANSFER, data);
}

// Runs `call` on a thread of its own while `meanwhile` runs here; false
// when it has not ended within kEndsWithinMs (it is still waited for).
bool endsInTime(const std::function<void()>& call, const std::function<void()>& meanwhile = {})
{
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread thread([&] {
        call();
        done.set_value();
    });
    if (meanwhile)
        meanwhile();
    const bool inTime = ended.wait_for(std::chrono::milliseconds(kEndsWithinMs)) == std::future_status::ready;
    thread.join();
    return inTime;
}

qint64 threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

class OpenContainer : public ::testing::Test {
protected:
    void open(int restMs = cBufIODeviceContainer::idleWaitMs)
    {
        link = new MemoryLink;
        mux = std::make_unique<WaitContainer>(link, restMs);
        ASSERT_TRUE(mux->open());
        // The thread runs its loop once it has sent its first call.
        ASSERT_TRUE(waitUntil([&] { return link->writtenCount(WHO_IS_THERE) > 0; }));
    }
    // Waits until `pipe` has `n` readers, i.e. a read has begun its wait.
    void waitForReaders(int n, quint32 pipe = CLI)
    {
        ASSERT_TRUE(waitUntil([&] { return mux->pipeReaders(pipe) == n; }));
    }
    void waitForPipeSize(int n, quint32 pipe = CLI)
    {
        ASSERT_TRUE(waitUntil([&] {
            QMutexLocker lock(mux->getPipeMutex(pipe));
            return mux->getPipe(pipe)->size() == n;
        }));
    }

    QPointer<MemoryLink> link;
    std::unique_ptr<WaitContainer> mux;
};

// ---- the thread's rest ----------------------------------------------------------

struct sWakeCase {
    const char* name;
    std::function<void(WaitContainer&, MemoryLink&)> act;
    std::function<bool(WaitContainer&, MemoryLink&)> done;
};

void PrintTo(const sWakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestEndsOnWork : public OpenContainer, public ::testing::WithParamInterface<sWakeCase> {};

// The rest is made endless here: whatever the case does must end it by a
// wake-up, and it does so once, never by the deadline.
TEST_P(RestEndsOnWork, TheRestEndsByAWakeUp)
{
    open(kEndlessRestMs);
    ASSERT_TRUE(waitUntil([&] { return mux->resting(); }));
    const sMuxIdleWaitStat before = mux->idleWaitStat();
    GetParam().act(*mux, *link);
    EXPECT_TRUE(waitUntil([&] { return GetParam().done(*mux, *link); }));
    const sMuxIdleWaitStat after = mux->idleWaitStat();
    EXPECT_EQ(after.woken, before.woken + 1);
    EXPECT_EQ(after.timedOut, 0);
}

INSTANTIATE_TEST_SUITE_P(Work, RestEndsOnWork,
    ::testing::Values(
        sWakeCase {"WriteOnADataPipe", [](WaitContainer& m, MemoryLink&) { m.write(CLI, "BOARD\r", nullptr); },
                   [](WaitContainer&, MemoryLink& l) { return l.writtenCount(DATA_TRANSFER) == 1; }},
        sWakeCase {"WriteOnTheRawPipe", [](WaitContainer& m, MemoryLink&) { m.write(ROOT, "raw", nullptr); },
                   [](WaitContainer&, MemoryLink& l) { return l.written().contains("raw"); }},
        sWakeCase {"ControlPacketQueued",
                   [](WaitContainer& m, MemoryLink&) { m.queuePacket(m.makeControlPacket(LOG, I_AM_THERE), true); },
                   [](WaitContainer&, MemoryLink& l) { return l.writtenCount(I_AM_THERE) == 1; }},
        sWakeCase {"LinkBytes", [](WaitContainer&, MemoryLink& l) { l.push(cliPacket(1, "ERA")); },
                   [](WaitContainer& m, MemoryLink&) {
                       QMutexLocker lock(m.getPipeMutex(CLI));
                       return *m.getPipe(CLI) == "ERA";
                   }},
        sWakeCase {"Stop", [](WaitContainer& m, MemoryLink&) { m.close(); },
                   [](WaitContainer& m, MemoryLink&) { return m.isFinished(); }}),
    [](const ::testing::TestParamInfo<sWakeCase>& info) { return std::string(info.param.name); });

// With nothing to do the thread rests its whole time between reads, and
// packets it queued itself (the hand-shake's calls) leave without a rest.
TEST_F(OpenContainer, AnIdleThreadRestsUntilItsDeadline)
{
    open();
    const sMuxIdleWaitStat before = mux->idleWaitStat();
    ASSERT_TRUE(waitUntil([&] { return mux->idleWaitStat().timedOut >= before.timedOut + 5; }));
    const sMuxIdleWaitStat after = mux->idleWaitStat();
    EXPECT_EQ(after.woken, before.woken);
    EXPECT_GT(link->writtenCount(WHO_IS_THERE), 1);
}

// The time-outs of the link reads a connected container makes.
template <class Link>
QSet<int> connectedReadTimeouts()
{
    auto* ours = new Link;
    auto* theirs = new Link;
    ours->pairWith(theirs);
    WaitContainer container(ours);
    WaitContainer peer(theirs);
    if (!container.open() || !peer.open()
        || !waitUntil([&] { return container.isConnected() && peer.isConnected(); }))
        return {-1};
    ours->takeReadTimeouts();
    const auto rounds = [&] {
        const sMuxIdleWaitStat s = container.idleWaitStat();
        return s.waits + s.skipped;
    };
    const int from = rounds();
    if (!waitUntil([&] { return rounds() >= from + 3; }))
        return {-2};
    return ours->takeReadTimeouts();
}

// A link that says when its bytes arrive is read without a wait of its own
// once connected: the rest waits for it, so a packet queued meanwhile leaves
// at once. One that does not say so keeps its short wait in the read.
TEST(ConnectedLinkRead, WaitsInTheReadOnlyWhereTheLinkDoesNotSignal)
{
    EXPECT_EQ(connectedReadTimeouts<MemoryLink>(), QSet<int>({0}));
    EXPECT_EQ(connectedReadTimeouts<PairLink>(), QSet<int>({1}));
}

// ---- pipe reads -------------------------------------------------------------------

struct sArrivalCase {
    const char* name;
    bool any;
    int size;
    QList<QByteArray> parts; // each in a packet of its own, the read waiting in between
    QByteArray expected;
};

void PrintTo(const sArrivalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadWokenByData : public OpenContainer, public ::testing::WithParamInterface<sArrivalCase> {};

TEST_P(ReadWokenByData, ReturnsTheBytesThatArriveWhileItWaits)
{
    const sArrivalCase& c = GetParam();
    open();
    QByteArray out;
    bool result = false;
    // The time-out is far beyond the bound: the bytes end the read.
    const bool ended = endsInTime(
        [&] { result = c.any ? mux->readAny(CLI, out, c.size, kLongReadMs) : mux->read(CLI, out, c.size, kLongReadMs); },
        [&] {
            quint32 number = 1;
            int pushed = 0;
            for (const QByteArray& part : c.parts) {
                waitForReaders(1);
                waitForPipeSize(pushed);
                link->push(cliPacket(number++, part));
                pushed += part.size();
            }
        });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(result);
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ReadWokenByData,
    ::testing::Values(sArrivalCase {"ReadAllAtOnce", false, 3, {"abc"}, "abc"},
                      sArrivalCase {"ReadInTwoPackets", false, 6, {"abc", "def"}, "abcdef"},
                      sArrivalCase {"ReadAnyTakesWhatCame", true, 10, {"abc"}, "abc"}),
    [](const ::testing::TestParamInfo<sArrivalCase>& info) { return std::string(info.param.name); });

// Part of its bytes there, the read waits for the rest without burning its
// thread's time.
TEST_F(OpenContainer, AReadWaitingForTheRestOfItsBytesDoesNotSpin)
{
    open();
    link->push(cliPacket(1, "ab"));
    waitForPipeSize(2);
    QByteArray out;
    qint64 cpuMs = -1;
    ASSERT_TRUE(endsInTime([&] {
        const qint64 start = threadCpuMs();
        mux->read(CLI, out, 5, 1000);
        cpuMs = threadCpuMs() - start;
    }));
    EXPECT_EQ(out, QByteArray("ab"));
    EXPECT_LT(cpuMs, 250) << "the read spun while it waited";
}

struct sTimeOutCase {
    const char* name;
    bool any;
    QByteArray present; // in the pipe before the read
    QByteArray expected;
};

void PrintTo(const sTimeOutCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadTimesOut : public OpenContainer, public ::testing::WithParamInterface<sTimeOutCase> {};

TEST_P(ReadTimesOut, ReturnsAtItsDeadlineWithWhatIsThere)
{
    const sTimeOutCase& c = GetParam();
    open();
    if (!c.present.isEmpty()) {
        link->push(cliPacket(1, c.present));
        waitForPipeSize(c.present.size());
    }
    QByteArray out("untouched");
    bool result = false;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(endsInTime([&] { result = c.any ? mux->readAny(CLI, out, 10, 300) : mux->read(CLI, out, 10, 300); }));
    EXPECT_GE(timer.elapsed(), 290);
    EXPECT_TRUE(result);
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, ReadTimesOut,
    ::testing::Values(sTimeOutCase {"ReadNothingCame", false, {}, {}},
                      sTimeOutCase {"ReadPartOfItsBytes", false, "abc", "abc"},
                      sTimeOutCase {"ReadAnyNothingCame", true, {}, "untouched"}),
    [](const ::testing::TestParamInfo<sTimeOutCase>& info) { return std::string(info.param.name); });

// A close ends a waiting read at once, as a read on a closed device.
TEST_F(OpenContainer, CloseEndsAWaitingRead)
{
    for (bool any : {false, true}) {
        SCOPED_TRACE(any ? "readAny" : "read");
        open();
        QByteArray out;
        bool result = true;
        ASSERT_TRUE(endsInTime([&] { result = any ? mux->readAny(CLI, out, 5, kLongReadMs) : mux->read(CLI, out, 5, kLongReadMs); },
            [&] {
                waitForReaders(1);
                EXPECT_TRUE(mux->close());
            }));
        EXPECT_FALSE(result);
        EXPECT_TRUE(out.isEmpty());
        mux.reset();
    }
}

// Repeated races between a waiting read and what ends it: bytes that come
// just as the read begins or reaches its deadline, and a close just as it
// begins to wait. Any lost wake-up leaves a read waiting its long time-out.
TEST_F(OpenContainer, NoWakeUpIsLost)
{
    open(kEndlessRestMs);
    std::mt19937 random(22);
    std::uniform_int_distribution<int> jitterUs(0, 400);
    constexpr int kRounds = 200;

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        // Bytes while the read waits, and bytes that come just after the
        // thread's next read of the link found nothing: only the wake-ups
        // (through the thread's rest and the pipe) bring them to the read.
        QByteArray out;
        link->arriveLate(cliPacket(quint32(3 * round), "L"));
        ASSERT_TRUE(endsInTime([&] { mux->read(CLI, out, 2, kLongReadMs); }, [&] {
            waitForReaders(1);
            QThread::usleep(jitterUs(random));
            link->push(cliPacket(quint32(3 * round + 1), "w"));
        }));
        // On a loaded machine the thread's empty read can come before the
        // push; either order shows that no wake-up was lost.
        ASSERT_TRUE(out == "wL" || out == "Lw") << out.constData();

        // Bytes at the deadline: taken by this read or left for the next.
        QByteArray atDeadline;
        ASSERT_TRUE(endsInTime([&] { mux->readAny(CLI, atDeadline, 10, 2); }, [&] {
            QThread::usleep(1500 + jitterUs(random));
            link->push(cliPacket(quint32(3 * round + 2), "d"));
        }));
        if (atDeadline != "d") {
            QByteArray later;
            ASSERT_TRUE(mux->readAny(CLI, later, 10, kWait));
            ASSERT_EQ(later, QByteArray("d"));
        }
    }

    // After a close the pipes still take reads (they wait out their
    // time-out); every further close ends the read waiting at that moment.
    ASSERT_TRUE(mux->close());
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        bool result = true;
        QByteArray out;
        ASSERT_TRUE(endsInTime([&] { result = mux->read(CLI, out, 5, kLongReadMs); }, [&] {
            waitForReaders(1);
            QThread::usleep(jitterUs(random));
            mux->close();
        }));
        ASSERT_FALSE(result);
    }
}

// ---- side by side ---------------------------------------------------------------------

// Many containers at once, each with its thread resting without end between
// reads, go again and again through the cases that must wake it: a write
// that must leave on the link, and bytes from the link for a pipe read that
// waits for them; then a stop. A lost wake-up leaves its case waiting far
// beyond the bound it is given: the case is named, and the close that ends
// the container wakes everything.
TEST(ContainerWakeStress, NoWakeUpIsLostWithManyContainersSideBySide)
{
    constexpr int kContainers = 8;
    constexpr int kRounds = 150;
    zantor::test::CaseFailures failed;
    zantor::test::runSideBySide(kContainers, [&failed](int index) {
        std::mt19937 random(std::random_device {}());
        std::uniform_int_distribution<int> jitterUs(0, 300);
        auto* link = new MemoryLink;
        WaitContainer mux(link, kEndlessRestMs);
        auto fail = [&](int round, const char* what) { failed.add(QStringLiteral("container %1").arg(index), round, what); };
        auto within = [](const std::function<bool()>& done) {
            QDeadlineTimer deadline(kEndsWithinMs);
            while (!done()) {
                if (deadline.hasExpired())
                    return false;
                QThread::msleep(1);
            }
            return true;
        };
        // Connected, the thread's link reads do not wait: it only rests.
        if (!mux.open() || !within([&] { return link->writtenCount(WHO_IS_THERE) > 0; })) {
            fail(0, "the open");
            return;
        }
        link->push(sim::buildUnitPacket(ROOT, 1, I_AM_THERE));
        if (!within([&] { return mux.isConnected(); })) {
            fail(0, "the hand-shake");
            mux.close();
            return;
        }
        for (int round = 1; round <= kRounds; ++round) {
            zantor::test::spinFor(std::chrono::microseconds(jitterUs(random)));
            mux.write(CLI, "w", nullptr);
            if (!within([&] { return link->writtenCount(DATA_TRANSFER) == round; })) {
                fail(round, "a write");
                break;
            }
            const QByteArray bytes = QByteArray::number(round);
            QByteArray out;
            const bool ended = endsInTime([&] { mux.read(CLI, out, bytes.size(), kLongReadMs); }, [&] {
                zantor::test::spinFor(std::chrono::microseconds(jitterUs(random)));
                link->push(cliPacket(quint32(round + 1), bytes));
            });
            if (!ended || out != bytes) {
                fail(round, "bytes for a waiting pipe read");
                break;
            }
        }
        if (!mux.close() || !mux.isFinished()) {
            fail(kRounds, "the stop");
            // Bytes from the link wake a thread that missed its stop.
            link->push(cliPacket(0, "!"));
        }
    });
    EXPECT_TRUE(failed.cases().isEmpty()) << "hung: " << failed.text();
}

// ---- packet size ----------------------------------------------------------------------

// Data over one packet's bound goes in several packets, numbered in order,
// and the peer's pipe gets it whole (its bytes hold framing words, which
// only the header's size keeps apart from the frame).
TEST(PacketSize, DataLargerThanOnePacketReachesThePeerWhole)
{
    auto* ours = new MemoryLink;
    auto* theirs = new MemoryLink;
    ours->pairWith(theirs);
    WaitContainer sender(ours);
    WaitContainer receiver(theirs);
    ASSERT_TRUE(sender.open());
    ASSERT_TRUE(receiver.open());
    ASSERT_TRUE(waitUntil([&] { return sender.isConnected() && receiver.isConnected(); }));

    QByteArray data;
    for (int i = 0; data.size() < 2 * cBufIODeviceContainer::maxPacketData + 1000; ++i)
        data += QByteArray(1000, char('a' + i % 26)) + (i % 10 ? "1FCP" : "1SCP");
    int written = 0;
    ASSERT_TRUE(sender.write(FTP, data, &written));
    EXPECT_EQ(written, data.size());

    QByteArray out;
    ASSERT_TRUE(receiver.read(FTP, out, data.size(), kWait));
    EXPECT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
    EXPECT_EQ(receiver.sessionStat().sizeMismatches, 0);

    QVector<quint32> numbers;
    for (const QByteArray& p : ours->written()) {
        if (leBytesToUint32(p, 16) != DATA_TRANSFER)
            continue;
        EXPECT_LE(int(leBytesToUint32(p, 20)), cBufIODeviceContainer::maxPacketData);
        numbers.append(leBytesToUint32(p, 12));
    }
    ASSERT_EQ(numbers.size(), 3);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);
}

struct sDropCase {
    const char* name;
    quint32 szData; // what the header claims
};

void PrintTo(const sDropCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketDroppedForItsSize : public ::testing::TestWithParam<sDropCase> {};

// A header whose packet never completes within the receive buffer's limit
// goes with the bytes the limit drops: a size mismatch, counted and logged.
TEST_P(PacketDroppedForItsSize, IsCountedAndLogged)
{
    zantor::test::LogCapture log;
    muxtest::ProbeContainer mux;
    QByteArray header = cliPacket(1, {}).left(24);
    header.replace(4, 4, uint32ToLeBytes(20 + GetParam().szData));
    header.replace(20, 4, uint32ToLeBytes(GetParam().szData));
    mux.feed(header);
    const QByteArray filler(256 * 1024, 'f');
    for (int i = 0; i <= cBufIODeviceContainer::receiveBufferLimit / filler.size(); ++i)
        mux.feed(filler);
    EXPECT_TRUE(log.contains("Receive buffer over its limit"));
    EXPECT_EQ(mux.sessionStat().sizeMismatches, 1);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Data size mistmach detected, from packet: %1").arg(GetParam().szData)))
        << log.dump().toStdString();
    // The stream goes on with the next packet.
    mux.feed(cliPacket(2, "next"));
    EXPECT_EQ(mux.pipeData(CLI), QByteArray("next"));
    EXPECT_EQ(mux.sessionStat().sizeMismatches, 1);
}

INSTANTIATE_TEST_SUITE_P(Headers, PacketDroppedForItsSize,
    ::testing::Values(sDropCase {"OverTheBound", cBufIODeviceContainer::maxPacketData + 1},
                      sDropCase {"WithinTheBoundNeverCompleting", cBufIODeviceContainer::maxPacketData}),
    [](const ::testing::TestParamInfo<sDropCase>& info) { return std::string(info.param.name); });

} // namespace

#include "container_wait_test.moc"
