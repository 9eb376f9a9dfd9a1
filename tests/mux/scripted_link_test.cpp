// The container on a scripted raw link that records, in order, every line
// change, baud rate and packet the container gives it: what the wrap kinds
// of the programmer ("STPROG") and the dongle ("SKORVIN") add to opening
// the link and starting the thread.
#include "mux/buf_io_device_container.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

#include <atomic>

namespace {

using zantor::test::waitUntil;

// The first packet comes from the container's own thread after open() has returned, so the test
// has to wait for it, and this limits that wait.
constexpr int kWait = 20000;

// Each override that changes a line, sets the baud rate or takes data appends one event, so the
// order of the list is the order of the container's calls.
class ScriptedLink : public muxtest::EmptyReadLink {
public:
    QString deviceName() override { return QStringLiteral("SCRIPTED"); }
    bool gpioSetState(const QString& line, bool state) override
    {
        // Recorded before the result is returned, so a refused change still leaves its event;
        // setting DTR gives "DTR on".
        record(QStringLiteral("%1 %2").arg(line, state ? "on" : "off"));
        return lineResult;
    }
    bool hasGPIO(const QString&) override { return true; }
    QStringList enumerateGPIO() const override { return {QStringLiteral("DTR")}; }
    bool setBaudRate(quint32 baud) override
    {
        record(QStringLiteral("baud %1").arg(baud));
        return true;
    }
    bool write(const QByteArray& data, int* written) override
    {
        // The command is a 32-bit little-endian value at offset 16, so it is decoded only from 24
        // bytes up; shorter data is recorded as plain "bytes".
        record(data.size() >= 24 ? QStringLiteral("packet %1").arg(muxCommandName(leBytesToUint32(data, 16)))
                                 : QStringLiteral("bytes"));
        if (written)
            *written = data.size();
        return true;
    }

    // Returns a copy taken under the lock, because the container's thread may append while the
    // test reads.
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

    // Not guarded by the mutex, so set it before open() lets the container use the link.
    bool lineResult = true;

private:
    void record(const QString& event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(event);
    }

    mutable QMutex m_mutex;
    QStringList m_events;
};

// Takes the link over: the container deletes it.
class ScriptedContainer : public cBufIODeviceContainer {
public:
    ScriptedContainer(ScriptedLink* link, const QString& wrapId)
        : cBufIODeviceContainer(link, QStringLiteral("RTMUX"), wrapId, QStringLiteral("SCRIPTED"))
    {
    }
};

struct sWrapCase {
    const char* wrapId;
    QStringList before; // what the link sees before the first packet
};

// GoogleTest finds this function by argument type and uses it to show the parameter in failure
// messages.
void PrintTo(const sWrapCase& c, std::ostream* os)
{
    *os << (*c.wrapId ? c.wrapId : "none");
}

class WrapKinds : public ::testing::TestWithParam<sWrapCase> {};

TEST_P(WrapKinds, LinkIsPreparedBeforeTheFirstWhoIsThere)
{
    auto* link = new ScriptedLink;
    ScriptedContainer mux(link, QString::fromLatin1(GetParam().wrapId));
    ASSERT_TRUE(mux.open());
    ASSERT_TRUE(waitUntil([&] { return link->events().contains("packet WHO_IS_THERE"); }, kWait));
    const QStringList events = link->events();
    // The wait above has already seen this packet, so the index is valid and mid(0, first) is
    // exactly what came before it.
    const int first = events.indexOf("packet WHO_IS_THERE");
    EXPECT_EQ(events.mid(0, first), GetParam().before);
    // Nothing more of that kind afterwards.
    for (const QString& e : events.mid(first))
        EXPECT_TRUE(e.startsWith("packet")) << e.toStdString();
    mux.close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrapKinds,
    ::testing::Values(sWrapCase {"STPROG", {"baud 921600"}}, sWrapCase {"SKORVIN", {"DTR on"}},
                      sWrapCase {"RTMUX", {}}, sWrapCase {"", {}}),
    [](const ::testing::TestParamInfo<sWrapCase>& info) {
        // GoogleTest refuses an empty parameter name, so the empty wrap id becomes "None".
        return std::string(*info.param.wrapId ? info.param.wrapId : "None");
    });

TEST(WrapKinds, DongleWhoseDtrCannotBeSetIsNotOpened)
{
    zantor::test::LogCapture log;
    auto* link = new ScriptedLink;
    link->lineResult = false;
    ScriptedContainer mux(link, QStringLiteral("SKORVIN"));
    EXPECT_FALSE(mux.open());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to set DTR"));
    EXPECT_FALSE(log.contains("raw device is open"));
    EXPECT_FALSE(link->isOpen());
    EXPECT_FALSE(mux.isOpened());
    EXPECT_FALSE(mux.isRunning());
    // Gives a thread started by mistake, or a second attempt, time to leave an event; the refused
    // "DTR on" must stay the only one.
    QThread::msleep(1200);
    EXPECT_EQ(link->events(), QStringList {"DTR on"});
}

} // namespace
