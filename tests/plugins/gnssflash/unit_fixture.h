#pragma once
// gnssflash bound to the tests' host with the simulated unit: its CLI on
// one pseudo-terminal and its file-transfer pipe on another, served by
// lrzsz (ZMODEM) or by the unit's NV_FTP side, as "ftp_env.txt" chooses.
#include "plugman/rt_plugin_api.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitnvftp/unit_nv_ftp.h"
#include "sim/unitzmodem/unit_zmodem.h"
#include "tests/plugins/gnssflash/gnss_host.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

extern "C" const void* get_interface(unsigned int id);

class GnssUnitFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "plugins/ftp_env.txt" (null: none) and binds the plug-in anew.
    void bindPlugin(const char* ftpEnv);
    // Serves the unit's file-transfer pipe by ZMODEM or by NV_FTP.
    void serveZmodem();
    void serveNvFtp();
    void setDeviceId(const char* id);

    const iPlugin* plugin() const { return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN)); }
    const iDevice* device() const { return static_cast<const iDevice*>(get_interface(RT_IFACE_DEVICE)); }
    rt_ctx_t initCtx() { return reinterpret_cast<rt_ctx_t>(&m_initCtx); }
    rt_ctx_t ctx() { return reinterpret_cast<rt_ctx_t>(&m_ctx); }

    QTemporaryDir m_appDir;
    zantor::test::PtyPair m_cliPty;
    zantor::test::PtyPair m_ftpPty;
    sim::cUnitCli m_cli;
    std::unique_ptr<sim::cUnitZmodem> m_zmodem;
    std::unique_ptr<sim::cUnitNvFtp> m_nvFtp;
    std::unique_ptr<sim::cFdServer> m_cliServer;
    std::unique_ptr<sim::cFdServer> m_ftpServer;
    gnsshost::sPort m_cliPort;
    gnsshost::sPort m_ftpPort;
    rt_io_device_t m_dev {};
    bool m_bound = false;
    int m_initCtx = 0;
    int m_ctx = 0;
};
