// A raw link that refuses its bytes (the unit's USB port pulled out) makes
// the pipes refuse writes, so that callers see a unit that is gone instead
// of one that does not answer; a unit that is only silent keeps its pipes.
#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>


#include <atomic>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 20000;
const char kLinkLost[] = "Link lost, pipe writes refused:";
const char kWriteRefused[] = "Link lost, nothing written for pipe:";
const char kLinkBack[] = "Link carries bytes again:";

// Writes on the pipe until one is refused; false when none was.
bool writeUntilRefused(cBufIODevice& pipe)
{
    return waitUntil([&] { return !pipe.write("SELF_TEST STATE GET\r", nullptr); }, kWait);
}

// ---- the simulated unit on a pseudo-terminal -------------------------------------

class PulledOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.isValid());
        unit = std::make_unique<sim::cUnitSim>();
        ASSERT_TRUE(unit->attachFd(pair.masterFd()));
        mux = std::make_unique<cBufIODeviceContainer>(comDir.add(pair), QString(), QString(), "RTMUX", QString(),
                                                       QString(), "MUX");
        cli = std::make_unique<cBufIODevice>("CLI", CLI, mux.get());
        ftp = std::make_unique<cBufIODevice>("FTP", FTP, mux.get());
        ASSERT_TRUE(mux->open());
        cli->open();
        ftp->open();
        ASSERT_TRUE(waitUntil([&] { return mux->isConnected() && unit->toolListens(CLI); }, kWait));
    }
    void TearDown() override
    {
        cli.reset();
        ftp.reset();
        mux.reset();
        unit.reset();
    }
    void unplug()
    {
        unit.reset();
        pair.closeMaster();
    }

    zantor::test::TempHome home;
    zantor::test::PtyPair pair;
    zantor::test::ComDir comDir;
    std::unique_ptr<sim::cUnitSim> unit;
    std::unique_ptr<cBufIODeviceContainer> mux;
    std::unique_ptr<cBufIODevice> cli;
    std::unique_ptr<cBufIODevice> ftp;
};

TEST_F(PulledOut, SilentUnitKeepsItsPipesAndAPulledOutOneRefusesThem)
{
    zantor::test::LogCapture log;
    // A unit busy with itself answers nothing, but takes every byte: each
    // write is taken and reaches it, however long the silence lasts.
    unit->unitCli()->setSilent(1 << 30);
    QByteArray sent;
    for (int i = 0; i < 3; ++i) {
        const QByteArray poll = QByteArray("SELF_TEST STATE GET ") + QByteArray::number(i) + "\r";
        ASSERT_TRUE(cli->write(poll, nullptr));
        sent += poll;
        ASSERT_TRUE(waitUntil([&] { return unit->receivedData(CLI) == sent; }, kWait));
    }
    EXPECT_FALSE(mux->isLinkLost());
    EXPECT_FALSE(log.contains(kLinkLost));

    unplug();
    // The write in flight is taken (the loss shows only when the link
    // refuses it); from then on every pipe refuses, and keeps refusing.
    ASSERT_TRUE(writeUntilRefused(*cli)) << log.dump().toStdString();
    EXPECT_TRUE(mux->isLinkLost());
    EXPECT_FALSE(cli->write("SELF_TEST STATE GET\r", nullptr));
    int written = -1;
    EXPECT_FALSE(ftp->write("data", &written));
    EXPECT_EQ(written, -1);
    EXPECT_EQ(log.count(kLinkLost), 1) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, kWriteRefused));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Packet not written"));
    // The container still counts as open: the port layer closes it.
    EXPECT_TRUE(mux->isOpened());
    EXPECT_TRUE(mux->close());
}

// ---- a link in memory that refuses, then carries again ---------------------------

class FaultyLink : public muxtest::EmptyReadLink {
public:
    QString deviceName() override { return QStringLiteral("FAULTY"); }
    bool write(const QByteArray& data, int* written) override
    {
        if (refuseWrites.load())
            return false;
        ++packetsTaken;
        if (written)
            *written = data.size();
        return true;
    }

    std::atomic_bool refuseWrites {false};
    std::atomic_int packetsTaken {0};
};

class FaultyContainer : public cBufIODeviceContainer {
public:
    explicit FaultyContainer(rt::iSerialDevice* link, const QString& name = QStringLiteral("FAULTY"))
        : cBufIODeviceContainer(link, QStringLiteral("RTMUX"), QString(), name)
    {
    }
};

// The link refuses, recovers (the thread's presence calls go out again,
// as the unit has not answered yet), refuses a second time and recovers
// again: the pipes follow it each time.
TEST(LinkRefuses, PipesAreRefusedWhileItLastsAndTakenAgainAfter)
{
    zantor::test::LogCapture log;
    auto* link = new FaultyLink; // the container takes it over
    FaultyContainer mux(link);
    cBufIODevice cli("CLI", CLI, &mux);
    cli.open();
    ASSERT_TRUE(mux.open());
    ASSERT_TRUE(waitUntil([&] { return link->packetsTaken.load() >= 1; }, kWait));
    ASSERT_TRUE(cli.write("before\r", nullptr));
    EXPECT_FALSE(mux.isLinkLost());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        link->refuseWrites = true;
        ASSERT_TRUE(waitUntil([&] { return mux.isLinkLost(); }, kWait));
        EXPECT_FALSE(cli.write("during\r", nullptr));
        // The link thread logs the change just after it made it.
        EXPECT_TRUE(waitUntil([&] { return log.count(kLinkLost) == round; }, kWait));

        link->refuseWrites = false;
        ASSERT_TRUE(waitUntil([&] { return !mux.isLinkLost(); }, kWait)) << log.dump().toStdString();
        EXPECT_TRUE(cli.write("after\r", nullptr));
        EXPECT_TRUE(waitUntil([&] { return log.count(kLinkBack) == round; }, kWait));
    }
    EXPECT_TRUE(mux.close());
}

// ---- the simulated unit behind a link that refuses for a while ---------------------

// The tool's side of a pseudo-terminal as a raw link whose writes can be
// refused, as a USB port refuses them while its cable is loose.
class RefusingPtyLink : public muxtest::QuietLink {
public:
    explicit RefusingPtyLink(const QString& path) : m_path(QFile::encodeName(path)) {}
    ~RefusingPtyLink() override { close(); }
    QString deviceName() override { return QStringLiteral("LOOSE"); }
    bool open() override
    {
        m_fd = ::open(m_path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        termios raw {};
        tcgetattr(m_fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_fd, TCSANOW, &raw);
        return m_open = true;
    }
    void close() override
    {
        m_open = false;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool read(QByteArray& out, int size, int timeout_ms) override
    {
        out.clear();
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, qMax(0, timeout_ms)) > 0 && (p.revents & POLLIN)) {
            QByteArray chunk(qMax(1, size), Qt::Uninitialized);
            const ssize_t n = ::read(m_fd, chunk.data(), size_t(chunk.size()));
            if (n > 0)
                out = chunk.left(int(n));
        }
        return m_open.load();
    }
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override { return read(out, max_size, timeout_ms); }
    bool write(const QByteArray& data, int* written) override
    {
        if (refuseWrites.load())
            return false;
        if (::write(m_fd, data.constData(), size_t(data.size())) != data.size())
            return false;
        if (written)
            *written = data.size();
        return true;
    }
    void hasData() override {}

    std::atomic_bool refuseWrites {false};

private:
    QByteArray m_path;
    int m_fd = -1;
};

// While connected the tool sends nothing by itself: a refused write leaves
// the link lost until the unit's bytes arrive, and those alone make it live
// again, before the tool writes anything.
TEST(LinkRefusesWhileConnected, TheUnitsBytesMakeItLiveAgain)
{
    zantor::test::TempHome home;
    zantor::test::PtyPair pair;
    ASSERT_TRUE(pair.isValid());
    sim::cUnitSim unit;
    ASSERT_TRUE(unit.attachFd(pair.masterFd()));
    zantor::test::LogCapture log;
    auto* link = new RefusingPtyLink(pair.slavePath()); // the container takes it over
    FaultyContainer mux(link, QStringLiteral("LOOSE"));
    cBufIODevice cli("CLI", CLI, &mux);
    cli.open();
    ASSERT_TRUE(mux.open());
    ASSERT_TRUE(waitUntil([&] { return mux.isConnected() && unit.toolListens(CLI); }, kWait));

    link->refuseWrites = true;
    ASSERT_TRUE(writeUntilRefused(cli)) << log.dump().toStdString();
    // The link thread logs the change just after it made it.
    EXPECT_TRUE(waitUntil([&] { return log.count(kLinkLost) == 1; }, kWait));
    link->refuseWrites = false;
    EXPECT_TRUE(mux.isConnected());
    EXPECT_TRUE(mux.isLinkLost());
    EXPECT_EQ(log.count(kLinkBack), 0);

    unit.sendData(CLI, "VERSION 2\r\n");
    ASSERT_TRUE(waitUntil([&] { return !mux.isLinkLost(); }, kWait)) << log.dump().toStdString();
    EXPECT_TRUE(waitUntil([&] { return log.count(kLinkBack) == 1; }, kWait));
    unit.clearRecord();
    ASSERT_TRUE(cli.write("after\r", nullptr));
    EXPECT_TRUE(waitUntil([&] { return unit.receivedData(CLI).contains("after\r"); }, kWait));
    EXPECT_TRUE(mux.close());
}

// A session that ended on a lost link leaves nothing of it to the next one.
TEST(LinkRefusesThenReopens, NextSessionStartsLive)
{
    auto* link = new FaultyLink;
    FaultyContainer mux(link);
    cBufIODevice cli("CLI", CLI, &mux);
    cli.open();
    ASSERT_TRUE(mux.open());
    link->refuseWrites = true;
    ASSERT_TRUE(waitUntil([&] { return mux.isLinkLost(); }, kWait));
    EXPECT_TRUE(mux.close());
    EXPECT_FALSE(mux.isLinkLost());
    link->refuseWrites = false;
    ASSERT_TRUE(mux.open());
    EXPECT_TRUE(cli.write("again\r", nullptr));
    EXPECT_TRUE(mux.close());
}

} // namespace
