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
    explicit FaultyContainer(FaultyLink* link)
        : cBufIODeviceContainer(link, QStringLiteral("RTMUX"), QString(), QStringLiteral("FAULTY"))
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
        EXPECT_EQ(log.count(kLinkLost), round);

        link->refuseWrites = false;
        ASSERT_TRUE(waitUntil([&] { return !mux.isLinkLost(); }, kWait)) << log.dump().toStdString();
        EXPECT_TRUE(cli.write("after\r", nullptr));
        EXPECT_EQ(log.count(kLinkBack), round);
    }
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
