// The network link whose IO thread overruns its stop (held inside the line
// about bytes it received): closing, deleting and deleting later leave the
// socket, the buffers and the object to the running thread, the link counts
// as closed meanwhile, and once the thread ends the link opens again.
#include "mux/command_line_switches.h"
#include "mux/network_io_device.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/held_workers.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using zantor::test::LogCapture;
using zantor::test::LogGate;
using zantor::test::waitUntil;

constexpr int kWait = 20000;
const char kLeftRunning[] = "thread did not stop within 6000 ms; left running";
const char kLinkLeft[] = "IO thread still running, link closed when it ends:";

class NetDeviceStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = muxtest::freePort();
        // The IO thread logs what it receives under this switch.
        const QStringList args {QStringLiteral("zantor"), QStringLiteral("/port_debug_io_data")};
        mux::setArgumentsOverride(&args);
        device = std::make_unique<cNetworkIODevice>(QStringLiteral("127.0.0.1:%1").arg(port), false);
        mux::setArgumentsOverride(nullptr);
    }
    void TearDown() override
    {
        gate.release();
        device.reset();
    }

    // Opens the link with a peer dialling in; false when it did not come up.
    bool link()
    {
        std::unique_ptr<QThread> opening(QThread::create([this] { opened = device->open(); }));
        opening->start();
        const int listening = log.count("isListening: true");
        if (!waitUntil([&] { return log.count("isListening: true") > listening; }, kWait))
            return false;
        peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, port);
        waitUntil([&] { return opening->isFinished(); }, kWait);
        opening->wait();
        return opened;
    }
    // The peer sends a byte; the IO thread is held in the line about it.
    void holdIoThread()
    {
        ASSERT_TRUE(link()) << qPrintable(log.dump());
        peer->write("x");
        ASSERT_TRUE(waitUntil([this] { return gate.held() == 1; }, kWait));
    }

    LogCapture log;
    LogGate gate {QStringLiteral("<<< RX, sz:")};
    quint16 port = 0;
    std::atomic_bool opened {false};
    std::unique_ptr<QTcpSocket> peer;
    std::unique_ptr<cNetworkIODevice> device;
};

} // namespace

TEST_F(NetDeviceStopTest, CloseLeavesTheLinkToAnIoThreadThatOverrunsItsStop)
{
    holdIoThread();
    QSignalSpy closed(device.get(), &cNetworkIODevice::connectionClosed);
    device->close();
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLeftRunning));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("%1 \"127.0.0.1\"").arg(kLinkLeft)));
    EXPECT_FALSE(log.contains("thread stopped"));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(device->isRunning());

    // Closed for every caller meanwhile; a second close waits no more and
    // reports nothing twice.
    EXPECT_FALSE(device->isOpen());
    QByteArray out;
    EXPECT_FALSE(device->read_any(out, 10, 10));
    EXPECT_FALSE(device->write("z", nullptr));
    EXPECT_FALSE(device->open());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "IO thread of the last link still running, not opened:"));
    device->close();
    EXPECT_EQ(log.count(kLeftRunning), 1);
    EXPECT_EQ(closed.count(), 1);

    // Released, the thread ends by itself and deletes its socket.
    gate.release();
    ASSERT_TRUE(waitUntil([this] { return device->isFinished(); }, kWait));
    EXPECT_TRUE(log.contains("Exiting IO loop"));
    EXPECT_TRUE(waitUntil([this] { return peer->state() == QAbstractSocket::UnconnectedState; }, kWait));

    // The link comes up again, without the byte the old thread took in.
    ASSERT_TRUE(link()) << qPrintable(log.dump());
    peer->write("new");
    QByteArray got;
    waitUntil([&] {
        QByteArray part;
        device->read_any(part, 10, 10);
        got += part;
        return got.size() >= 3;
    }, kWait);
    EXPECT_EQ(got, QByteArray("new"));
    device->close();
    EXPECT_TRUE(log.contains("thread stopped"));
}

// Deleted outright, the object cannot outlive its destructor: it waits for
// the IO thread instead of taking it down with the program.
TEST_F(NetDeviceStopTest, DeletingWaitsForAnIoThreadThatOverrunsItsStop)
{
    holdIoThread();
    std::thread releaser =
        zantor::test::actOnceLogged(log, "its object waits for it to end", [this] { gate.release(); });
    device.reset();
    releaser.join();
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLeftRunning));
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLinkLeft));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread still running; its object waits for it to end"));
    EXPECT_TRUE(log.contains("Exiting IO loop"));
    EXPECT_TRUE(log.contains("deleted for:"));
}

// Deleted later, the object stays until its IO thread has ended, then goes.
TEST_F(NetDeviceStopTest, DeletingLaterKeepsTheLinkUntilItsIoThreadEnds)
{
    holdIoThread();
    QPointer<cNetworkIODevice> kept(device.release());
    kept->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(kept.isNull());
    EXPECT_TRUE(log.contains(QtCriticalMsg, kLeftRunning));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread still running; deleted when it ends"));

    gate.release();
    EXPECT_TRUE(zantor::test::waitUntilDeleted(kept));
    EXPECT_TRUE(log.contains("Exiting IO loop"));
    EXPECT_TRUE(log.contains("deleted for:"));
}
