/*
 * Supplies the host that the modemflash tests run the plug-in against. The core table handed over
 * at init answers flow and environment requests from state kept here and passes other requests to
 * the fake host. SetUp resets that state and lays out temporary folders, the debug bridge link and
 * the module's state; bind then starts the plug-in, so a test must call it before using the
 * plug-in's operations. TearDown shuts the plug-in down only if bind succeeded.
 */
#include "tests/plugins/modemflash/modem_fixture.h"

#include "plugins/framework/host_tables.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" const void* get_interface(unsigned int id);

namespace mfhost {

namespace {

// The host tables hold plain function pointers, which carry no fixture pointer, so the state is
// global. It outlives a test, hence the clearing in SetUp.
sFlow g_flow;
std::string g_tmp;
std::map<std::string, std::vector<unsigned char>> g_settings;

// As in the host, only a context whose flow the starter registered is heard.
using plughost::flowRegistered;

void flow_progress(uint8_t percent, rt_ctx_t ctx)
{
    if (flowRegistered(ctx))
        g_flow.progress.push_back(percent);
}

void flow_finished(int result, rt_ctx_t ctx)
{
    if (flowRegistered(ctx))
        g_flow.finished.push_back(result);
}

int flow_terminated(rt_ctx_t ctx) { return g_flow.terminated && flowRegistered(ctx) ? 1 : 0; }
rt_flow_api_t g_flowTable = {flow_progress, flow_finished, flow_terminated};

const rt_env_api_t* base_env()
{
    return static_cast<const rt_env_api_t*>(fakehost::core()->get_api(RT_IFACE_ENV));
}

int env_size(const char*, int, rt_ctx_t) { return 4; }

// Answers only for the context given at init. One-byte values are booleans and the type must agree
// both ways: "Nor erase" asked for as a number fails, and so does "Cli retries in test mode" asked
// for as a boolean. A buffer too small also fails, with nothing written.
rt_bool_t env_get(const char* name, void* dst, int size, int* out_len, int type, rt_ctx_t ctx)
{
    if (!name || !dst || ctx != fakehost::state().initCtx)
        return RT_FALSE;
    auto it = g_settings.find(name);
    if (it == g_settings.end() || int(it->second.size()) > size
        || (type == RT_SETTING_BOOL) != (it->second.size() == 1))
        return RT_FALSE;
    std::memcpy(dst, it->second.data(), it->second.size());
    if (out_len)
        *out_len = int(it->second.size());
    return RT_TRUE;
}

const char* env_path(int kind)
{
    // The pointer stays valid only until the temporary path is next changed.
    if (kind == RT_PATH_TMP)
        return g_tmp.c_str();
    return base_env()->get_path(kind);
}

rt_env_api_t g_envTable;
rt_core_api_t g_core;

const void* get_api(unsigned id)
{
    if (id == RT_IFACE_FLOW)
        return &g_flowTable;
    if (id == RT_IFACE_ENV) {
        // Copied afresh on each request, then three entries are replaced; the fake host's own
        // table stays untouched.
        g_envTable = *base_env();
        g_envTable.setting_size = env_size;
        g_envTable.get_setting = env_get;
        g_envTable.get_path = env_path;
        return &g_envTable;
    }
    return fakehost::core()->get_api(id);
}

} // namespace

sFlow& flow() { return g_flow; }
std::string& tmpPath() { return g_tmp; }
std::map<std::string, std::vector<unsigned char>>& settings() { return g_settings; }

void setBool(const std::string& name, bool on) { g_settings[name] = {static_cast<unsigned char>(on ? 1 : 0)}; }

void setInt(const std::string& name, int value)
{
    // Stored as the int's four raw bytes, the size that env_size reports and that marks the value
    // as no boolean.
    std::vector<unsigned char> v(4);
    std::memcpy(v.data(), &value, 4);
    g_settings[name] = v;
}

rt_core_api_t* core()
{
    // A copy with get_api swapped. It is static, so the plug-in may keep the pointer after init.
    g_core = *fakehost::core();
    g_core.get_api = get_api;
    return &g_core;
}

} // namespace mfhost

void ModemFixture::SetUp()
{
    fakehost::reset();
    // The run's context, as a starter registers it.
    plughost::registerFlow(context(0));
    mfhost::flow() = mfhost::sFlow();
    mfhost::settings().clear();
    mfhost::setBool("Nor erase", true);
    mfhost::setBool("Linux update enable", false);
    mfhost::setBool("Linux only update", false);
    mfhost::setInt("Cli retries in test mode", 1);
    mfhost::setBool("Debug enable", true);
    mfhost::setInt("Delay after linux update", 10);
    ASSERT_TRUE(m_appDir.isValid() && m_tmpDir.isValid() && m_stateDir.isValid());
    fakehost::state().appPath = m_appDir.path().toStdString();
    fakehost::state().initCtx = initContext();
    const QString work = aboveTmp() + QStringLiteral("/temp");
    ASSERT_TRUE(QDir().mkpath(work));
    // A file with known content that a run must leave alone; sentinelKept reads it back.
    QFile mark(sentinel());
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    ASSERT_EQ(mark.write("keep"), 4);
    mark.close();
    mfhost::tmpPath() = work.toStdString();
    const QString adb = m_appDir.path() + QStringLiteral("/plugins/adb");
    ASSERT_TRUE(QDir().mkpath(adb));
    ASSERT_TRUE(QFile::link(QStringLiteral(ZANTOR_LTE_ADB), adb + QStringLiteral("/adb")));
    m_module = std::make_unique<sim::cLteState>(m_stateDir.path());
    ::setenv("ZANTOR_LTE_STATE", m_stateDir.path().toLocal8Bit().constData(), 1);
    std::memset(&m_dev, 0, sizeof m_dev);
    // The zeroed struct and the limit of one byte less keep the id terminated.
    std::strncpy(m_dev.device_id, "SIM7600", sizeof m_dev.device_id - 1);
}

// A null ftpEnv writes no ftp_env.txt; otherwise the file is in place before init runs. The
// assertions leave only this method, so a failed init does not by itself end the calling test.
void ModemFixture::bind(const char* ftpEnv)
{
    if (ftpEnv) {
        QFile f(m_appDir.path() + QStringLiteral("/plugins/ftp_env.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ftpEnv);
    }
    ASSERT_EQ(plugin()->init(mfhost::core(), initContext()), RT_TRUE);
    m_bound = true;
}

void ModemFixture::TearDown()
{
    if (m_bound)
        plugin()->deinit();
    // The time scale belongs to the process, so a test that changed it must not affect the next.
    fw_time_scale__set(1);
    // The plug-in leaves the process in its temporary folder.
    ::chdir("/");
    ::unsetenv("ZANTOR_LTE_STATE");
}

// False both when the file is gone and when its content changed.
bool ModemFixture::sentinelKept() const
{
    QFile mark(sentinel());
    return mark.open(QIODevice::ReadOnly) && mark.readAll() == "keep";
}

const iPlugin* ModemFixture::plugin() const { return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN)); }

const iDevice* ModemFixture::device() const
{
    return static_cast<const iDevice*>(plugin()->get_interface(RT_IFACE_DEVICE));
}

const iFlasher* ModemFixture::flasher() const
{
    return static_cast<const iFlasher*>(plugin()->get_interface(RT_IFACE_FLASHER));
}
