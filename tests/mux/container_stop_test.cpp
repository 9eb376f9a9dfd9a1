// The container whose thread overruns its stop (held inside a read of its
// raw link), and the container whose raw link's own thread overruns it (a
// COM port whose reader is held inside a log line): closing, deleting and
// deleting later never free the links or the container under a running
// thread, and everything goes once the threads are released.
#include "mux/buf_io_device_container.h"
#include "port/custom_io_device.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/held_workers.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using zantor::test::LogCapture;
using zantor::test::waitUntil;

constexpr int kWait = 20000;
const char kThreadLeft[] = "MUX-thread still running, raw link closed when it ends:";

// A raw link whose reads can be held until the test lets them go.
class HeldLink : public muxtest::QuietLink {
public:
    QString deviceName() override { return QStringLiteral("HELD"); }
    bool read(QByteArray& out, int, int timeout_ms) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_holding) {
                ++m_held;
                m_changed.wait(lock, [this] { return !m_holding; });
            }
        }
        out.clear();
        QThread::msleep(qBound(0, timeout_ms, 5));
        return m_open.load();
    }
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override { return read(out, max_size, timeout_ms); }
    bool write(const QByteArray& data, int* written) override
    {
        if (written)
            *written = data.size();
        return true;
    }
    void hasData() override {}

    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    int held() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    int m_held = 0;
};

// Takes the link over: the container deletes it.
class Container : public cBufIODeviceContainer {
public:
    Container(rt::iSerialDevice* link, int stopWaitMs)
        : cBufIODeviceContainer(link, QStringLiteral("RTMUX"), QString(), QStringLiteral("STOP"))
    {
        setStopWaitMs(stopWaitMs);
    }
};

class ContainerStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        link = new HeldLink;
        container = new Container(link, 1000);
        ASSERT_TRUE(container->open());
        link->hold();
        ASSERT_TRUE(waitUntil([this] { return link->held() == 1; }, kWait));
    }
    void TearDown() override
    {
        if (link)
            link->release();
        delete container;
    }

    LogCapture log;
    QPointer<HeldLink> link;
    QPointer<Container> container;
};

} // namespace

TEST_F(ContainerStopTest, CloseLeavesTheRawLinkToAThreadThatOverrunsItsStop)
{
    EXPECT_FALSE(container->close());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread did not stop within 1000 ms; left running"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("%1 \"HELD\"").arg(kThreadLeft)));
    EXPECT_TRUE(link->isOpen()) << "the raw link was closed under the running thread";
    // Closed for the pipes meanwhile; a second close does not wait again.
    EXPECT_FALSE(container->isOpened());
    EXPECT_FALSE(container->write(CLI, "x", nullptr));
    EXPECT_FALSE(container->open());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "MUX-thread of the last open still running"));
    EXPECT_FALSE(container->close());
    EXPECT_EQ(log.count("left running"), 1);

    // Released, the thread ends through its stop step, which closes the link.
    link->release();
    ASSERT_TRUE(waitUntil([this] { return container->isFinished(); }, kWait));
    EXPECT_FALSE(link->isOpen());
    EXPECT_TRUE(container->close());
}

// Deleted outright, the container cannot outlive its destructor: it waits
// for its thread before it deletes the link the thread reads.
TEST_F(ContainerStopTest, DeletingWaitsForAThreadThatOverrunsItsStop)
{
    std::thread releaser = zantor::test::actOnceLogged(log, "its object waits for it to end", [l = link.data()] { l->release(); });
    delete container;
    releaser.join();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "left running"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread still running; its object waits for it to end"));
    EXPECT_TRUE(link.isNull());
    EXPECT_TRUE(log.contains("deleted for:"));
}

// Deleted later (as the unit's close does), the container and its link stay
// until the thread has ended, then go.
TEST_F(ContainerStopTest, DeletingLaterKeepsTheContainerUntilItsThreadEnds)
{
    container->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(container.isNull());
    ASSERT_FALSE(link.isNull());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "thread still running; deleted when it ends"));

    link->release();
    EXPECT_TRUE(zantor::test::waitUntilDeleted(container));
    EXPECT_TRUE(link.isNull());
}

// The container's own thread stops in time, but the reader of its COM-port
// raw link does not: the container goes, the link stays until its reader
// has ended and given the port back.
TEST(ContainerLinkStop, ALinkWhoseReaderOverrunsItsStopOutlivesTheContainer)
{
    LogCapture log;
    zantor::test::LogGate gate(QStringLiteral(" Got "));
    zantor::test::PtyPair pty;
    zantor::test::ComDir dir;
    ASSERT_TRUE(pty.isValid());
    const QString name = dir.add(pty);
    const QStringList args {QStringLiteral("zantor"), QStringLiteral("/portwrap_debug")};
    CustomIODevice::setArgumentsOverride(&args);
    QPointer<CustomIODevice> port(new CustomIODevice(name, QStringLiteral("UART")));
    CustomIODevice::setArgumentsOverride(nullptr);

    auto* container = new Container(port.data(), 10000);
    ASSERT_TRUE(container->open());
    ASSERT_TRUE(pty.write("x"));
    ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }, kWait));

    std::thread releaser = zantor::test::actOnceLogged(log, "link thread still running", [&gate] { gate.release(); });
    delete container;
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Reader thread still running, port closed when it ends:"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("link thread still running, link deleted when it ends: \"%1\"").arg(name)));
    EXPECT_FALSE(log.contains("its object waits for it to end"));
    releaser.join();

    EXPECT_TRUE(zantor::test::waitUntilDeleted(port));
    EXPECT_EQ(log.count(QStringLiteral("Port \"%1\" handle closed").arg(name)), 1);
}
