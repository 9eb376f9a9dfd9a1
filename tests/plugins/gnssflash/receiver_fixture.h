#pragma once
// gnssflash bound to the tests' host, with the simulated receiver on a
// pseudo-terminal: the port handle names the terminal, and every line the
// plug-in sets also reaches the receiver.
#include "plugman/rt_plugin_api.h"
#include "sim/receiver/teseo_receiver.h"
#include "sim/unitcli/fd_server.h"
#include "tests/plugins/gnssflash/gnss_host.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <memory>
#include <vector>

extern "C" const void* get_interface(unsigned int id);

// The files of a programming run, kept alive for the list's nodes.
struct sRunFiles {
    std::vector<QByteArray> data;
    std::vector<QByteArray> names;
    std::vector<flash_file_t> nodes;
    // A list of the files; offsets[i] for file i.
    flash_file_t* list(const std::vector<int>& offsets = {});
};

struct lua_State;
// Sets the Lua global `name` to a string of these bytes.
void luaSetBytes(lua_State* L, const char* name, const QByteArray& bytes);

// A boot file of `length` bytes with `version` at byte 516.
QByteArray bootFile(int length, quint32 version);
// Bytes of a pattern of their own, with `word` at byte 23 when they are long
// enough.
QByteArray imageFile(int length, quint8 seed, quint32 word = 0);

class ReceiverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual unsigned timeScale() const { return 50; }

    const iPlugin* plugin() const { return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN)); }
    const iFlasher* flasher() const { return static_cast<const iFlasher*>(get_interface(RT_IFACE_FLASHER)); }
    rt_ctx_t initCtx() { return reinterpret_cast<rt_ctx_t>(&m_initCtx); }
    rt_ctx_t flowCtx() { return reinterpret_cast<rt_ctx_t>(&m_flowCtx); }

    QTemporaryDir m_appDir;
    zantor::test::PtyPair m_pty;
    sim::cTeseoReceiver m_receiver;
    std::unique_ptr<sim::cFdServer> m_server;
    gnsshost::sPort m_port;
    rt_handle_t m_handle = nullptr;
    int m_initCtx = 0;
    int m_flowCtx = 0;
};
