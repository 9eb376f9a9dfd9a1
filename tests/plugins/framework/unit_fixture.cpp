/*
 * Joins a simulated unit and the framework through a pseudo-terminal: the server works the master
 * end for the unit, and the fake host opens the slave end, whose handle serves the device record
 * as both CLI and raw handle. SetUp resets the fake host before anything is stored in it and
 * initialises the plug-in last; TearDown deinitialises it first, while port and server still
 * exist. ScriptedUnit has its own pseudo-terminal and plays the unit from a thread.
 */
#include "tests/plugins/framework/unit_fixture.h"

#include "tests/support/process_helpers.h"

#include <QThread>
#include <cstring>

extern "C" const void* get_interface(unsigned int id);

void UnitFixture::SetUp()
{
    fakehost::reset();
    // The calls' context, as a starter registers it.
    plughost::registerFlow(context(0));
    testcfg::useGnssFlavour();
    ASSERT_TRUE(m_pty.isValid());
    ASSERT_TRUE(m_appDir.isValid());
    fakehost::state().appPath = m_appDir.path().toStdString();
    fakehost::state().initCtx = initContext();
    fakehost::state().intSettings["Cli retries in test mode"] = 1;
    m_server = std::make_unique<sim::cFdServer>(m_pty.masterFd(), m_unit, &m_unit);
    std::memset(&m_dev, 0, sizeof m_dev);
    const rt_handle_t h = fakehost::openPort(m_pty.slavePath(), m_port);
    ASSERT_GE(m_port.fd, 0);
    m_dev.h_cli = h;
    m_dev.h_raw = h;
    setDeviceId("TESEO");
    ASSERT_EQ(plugin()->init(fakehost::core(), initContext()), RT_TRUE);
}

void UnitFixture::TearDown()
{
    plugin()->deinit();
    fakehost::closePort(m_port);
    m_server.reset();
}

const iPlugin* UnitFixture::plugin() const
{
    return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN));
}

const iDevice* UnitFixture::device() const
{
    return static_cast<const iDevice*>(plugin()->get_interface(RT_IFACE_DEVICE));
}

void UnitFixture::setDeviceId(const char* id)
{
    // Clearing the whole field removes the rest of a longer earlier name, and copying one byte
    // less than its size keeps the final null.
    std::memset(m_dev.device_id, 0, sizeof m_dev.device_id);
    std::strncpy(m_dev.device_id, id, sizeof m_dev.device_id - 1);
}

bool UnitFixture::waitRequests(int n, int timeoutMs)
{
    return zantor::test::waitUntil([&] { return m_unit.requests().size() >= n; }, timeoutMs);
}

ScriptedUnit::ScriptedUnit(int crs, QByteArray reply, int piece)
    : m_crs(crs), m_reply(std::move(reply)), m_piece(piece)
{
    m_handle = fakehost::openPort(m_pty.slavePath(), m_port);
    m_thread.reset(QThread::create([this] {
        // The wait ends after 100 reads even if CRs are still missing, and the reply is sent all
        // the same.
        for (int i = 0; i < 100 && m_got.count('\r') < m_crs; ++i)
            m_got += m_pty.read(-1, 100);
        if (m_piece <= 0) {
            m_pty.write(m_reply);
            return;
        }
        for (int at = 0; at < m_reply.size(); at += m_piece) {
            m_pty.write(m_reply.mid(at, m_piece));
            QThread::msleep(3);
        }
    }));
    m_thread->start();
}

ScriptedUnit::~ScriptedUnit()
{
    // The thread uses the members of this object, so it has to end before they are destroyed.
    m_thread->wait(30000);
    fakehost::closePort(m_port);
}

QByteArray ScriptedUnit::received()
{
    // m_got has no lock; it is read only after the wait for the thread that fills it.
    m_thread->wait(30000);
    return m_got;
}
