#pragma once
// modemflash bound to the framework tests' fake host, with the tables a
// flasher needs on top of it: the program and temporary folders, typed
// settings and a flow table that records each report. The program folder
// holds the stand-in debug bridge in plugins/adb/ and the module plays in
// a state folder of the test's own.
#include "plugman/rt_plugin_api.h"
#include "sim/lte/lte_state.h"
#include "tests/plugins/framework/fake_host.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mfhost {

struct sFlow {
    std::vector<int> finished;
    std::vector<int> progress;
    bool terminated = false;
};

sFlow& flow();
std::string& tmpPath();
std::map<std::string, std::vector<unsigned char>>& settings();
void setBool(const std::string& name, bool on);
void setInt(const std::string& name, int value);
rt_core_api_t* core();

} // namespace mfhost

class ModemFixture : public ::testing::Test {
protected:
    // `ftpEnv`: the text of plugins/ftp_env.txt (null: no file).
    void bind(const char* ftpEnv);
    void SetUp() override;
    void TearDown() override;

    const iPlugin* plugin() const;
    const iDevice* device() const;
    const iFlasher* flasher() const;
    rt_ctx_t context(int n) { return reinterpret_cast<rt_ctx_t>(&m_contexts[n]); }
    rt_ctx_t initContext() { return reinterpret_cast<rt_ctx_t>(&m_initCtx); }
    QString tmp() const { return QString::fromStdString(mfhost::tmpPath()); }
    // The plug-in's temporary folder sits two levels inside the test's own
    // scratch folder, below a sentinel file: a guard that lets a clear or a
    // store climb out of it harms nothing but the scratch, and the sentinel
    // tells.
    QString aboveTmp() const { return m_tmpDir.path() + QStringLiteral("/outer"); }
    QString sentinel() const { return aboveTmp() + QStringLiteral("/sentinel"); }
    bool sentinelKept() const;

    QTemporaryDir m_appDir;
    QTemporaryDir m_tmpDir;
    QTemporaryDir m_stateDir;
    std::unique_ptr<sim::cLteState> m_module;
    rt_io_device_t m_dev {};
    int m_contexts[4] {};
    int m_initCtx = 0;
    bool m_bound = false;
};
