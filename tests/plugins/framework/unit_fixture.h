#pragma once
// A simulated unit's CLI on a pseudo-terminal, the framework bound to the
// fake host, and a unit record whose CLI and raw handles name the
// pseudo-terminal.
#include "plugins/framework/plugin_config.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "tests/plugins/framework/fake_host.h"
#include "tests/plugins/framework/test_config.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

class QThread;

class UnitFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A context of the caller (distinct from the plug-in's init context).
    rt_ctx_t context(int n) { return reinterpret_cast<rt_ctx_t>(&m_contexts[n]); }
    rt_ctx_t initContext() { return reinterpret_cast<rt_ctx_t>(&m_initCtx); }
    const iPlugin* plugin() const;
    const iDevice* device() const;
    void setDeviceId(const char* id);
    // Waits until the unit has seen `n` request lines.
    bool waitRequests(int n, int timeoutMs = 10000);

    QTemporaryDir m_appDir;
    zantor::test::PtyPair m_pty;
    sim::cUnitCli m_unit;
    std::unique_ptr<sim::cFdServer> m_server;
    fakehost::sPort m_port;
    rt_io_device_t m_dev {};
    int m_contexts[8] {};
    int m_initCtx = 0;
};

// A unit played by the test on a pseudo-terminal of its own: it reads what
// the tool writes until `crs` CRs arrived, then answers with `reply` (in
// pieces of `piece` bytes with a pause between them, 0: at once). For
// answers the simulated unit does not give, such as the echo of a request
// with an inner CR, which the unit gives without its CRs.
class ScriptedUnit {
public:
    ScriptedUnit(int crs, QByteArray reply, int piece = 0);
    ~ScriptedUnit();
    rt_handle_t handle() const { return m_handle; }
    // What the tool wrote, once the unit has answered.
    QByteArray received();

private:
    zantor::test::PtyPair m_pty;
    fakehost::sPort m_port;
    rt_handle_t m_handle = nullptr;
    int m_crs;
    QByteArray m_reply;
    int m_piece;
    QByteArray m_got;
    std::unique_ptr<QThread> m_thread;
};
