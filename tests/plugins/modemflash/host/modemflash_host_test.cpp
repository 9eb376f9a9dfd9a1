// The built modemflash.so in zantor's plug-in manager: binding the simulated
// unit, a Lua start that switches the debug bridge on by AT command and
// installs a test package, and the configuring pass's file upload.
#include "plugman/context.h"
#include "plugman/iplugman.h"
#include "plugman/plug_man.h"
#include "port/custom_io_device.h"
#include "sim/lte/at_port.h"
#include "sim/lte/lte_state.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "tests/plugins/modemflash/test_package.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The upload and the installed parameters are both checked below this module folder.
const QString kYaffs = QStringLiteral("/cache/taven_navi/fs_image_yaffs");
// The flow callback is a plain function without a pointer to the fixture, so the outcomes are
// gathered in a global that SetUp empties for each test.
std::vector<int> g_finished;
void flowFinished(int result, rt_ctx_t) { g_finished.push_back(result); }

class ModemflashHost : public ::testing::Test {
protected:
    // The plug-in, the debug bridge beside it, the environment and the simulated devices are all
    // in place before the plug-in manager is created, because the plug-in may look for them from
    // the moment it is loaded. An assertion that fails here leaves the later members null, which
    // TearDown allows for.
    void SetUp() override
    {
        g_finished.clear();
        ASSERT_TRUE(m_app.isValid() && m_tmp.isValid() && m_state.isValid() && m_home.isValid());
        const QString plugins = m_app.path() + QStringLiteral("/plugins");
        ASSERT_TRUE(QDir().mkpath(plugins + QStringLiteral("/adb")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZANTOR_MODEMFLASH_SO), plugins + QStringLiteral("/modemflash.so")));
        ASSERT_TRUE(QFile::link(QStringLiteral(ZANTOR_LTE_ADB), plugins + QStringLiteral("/adb/adb")));
        QFile env(plugins + QStringLiteral("/ftp_env.txt"));
        ASSERT_TRUE(env.open(QIODevice::WriteOnly));
        env.write("ADB\n");
        env.close();
        ::setenv("ZANTOR_LTE_STATE", m_state.path().toLocal8Bit().constData(), 1);
        // The previous value is kept because the variable belongs to the whole process and is put
        // back in TearDown.
        m_oldTmp = qgetenv("TMPDIR");
        ::setenv("TMPDIR", m_tmp.path().toLocal8Bit().constData(), 1);
        m_module = std::make_unique<sim::cLteState>(m_state.path());
        m_module->setMounts({QStringLiteral("/cache ro"), QStringLiteral("/data rw")});
        // Two processes are listed, 1234 and 2345. The install run is expected to kill both, in
        // this order.
        m_module->setText(QStringLiteral("ps"), " 1234 root  {taven_monitor_r} /bin/sh taven_monitor_run\n"
                                                " 2345 root  nvhost -c bdm__premain.xml\n");
        QDir().mkpath(m_module->hostPath(kYaffs));

        ASSERT_TRUE(m_cliPty.isValid() && m_atPty.isValid());
        m_cliServer = std::make_unique<sim::cFdServer>(m_cliPty.masterFd(), m_unit, &m_unit);
        m_at = std::make_unique<sim::cLteAtPort>(m_state.path());
        m_at->setResetDelayMs(20);
        m_atServer = std::make_unique<sim::cFdServer>(m_atPty.masterFd(), *m_at);
        // The plug-in manager's side opens the ptys by the names that the port folder gives them.
        // The two devices are plain pointers owned by the fixture and deleted in TearDown.
        m_cliPort = new CustomIODevice(m_com.add(m_cliPty), QStringLiteral("CLI"));
        m_atPort = new CustomIODevice(m_com.add(m_atPty), QStringLiteral("AT"));
        ASSERT_TRUE(m_cliPort->open());
        ASSERT_TRUE(m_atPort->open());
        std::strcpy(m_record.device_id, "SIM7600");
        // The record carries the CLI port alone. The AT port is no part of it and is handed to the
        // Lua start as a separate argument.
        m_record.h_cli = m_cliPort;
        m_record.h_raw = m_cliPort;

        // The test environment has to be set before getPlugMan(), so that the manager looks for
        // plug-ins in the temporary application folder.
        cPlugMan::setTestEnvironment(m_app.path(), std::nullopt);
        m_man = getPlugMan();
        ASSERT_NE(m_man, nullptr);
        m_dev = m_man->getDeviceInterface(QStringLiteral("modemflash"));
        ASSERT_NE(m_dev, nullptr);
        m_ctx = std::make_unique<cContext>(QStringLiteral("modemflash_host"));
        // Of the three callbacks only the one for finished flows is given; the other two stay
        // null.
        m_man->registerFlow(m_ctx.get(), nullptr, flowFinished, nullptr);
    }

    // The flow is unregistered while its context still exists, then the context and the manager
    // go. The servers stop before the port devices are deleted, and the environment is restored
    // once nothing is left that could read it.
    void TearDown() override
    {
        // When SetUp stopped early there is no manager, and none of these steps applies.
        if (m_man) {
            m_man->unregisterFlow(m_ctx.get());
            m_ctx.reset();
            destroyPlugMan();
            cPlugMan::clearTestEnvironment();
        }
        m_cliServer.reset();
        m_atServer.reset();
        // Deleting a null pointer does nothing, so this also holds when SetUp ended before the
        // ports were made.
        delete m_cliPort;
        delete m_atPort;
        ::unsetenv("ZANTOR_LTE_STATE");
        // An empty value stands for a variable that was not set, so it is removed and not set to
        // an empty string.
        if (m_oldTmp.isEmpty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_oldTmp.constData(), 1);
        ::chdir("/");
    }

    zantor::test::TempHome m_home;
    QTemporaryDir m_app;
    QTemporaryDir m_tmp;
    QTemporaryDir m_state;
    QByteArray m_oldTmp;
    std::unique_ptr<sim::cLteState> m_module;
    zantor::test::ComDir m_com;
    zantor::test::PtyPair m_cliPty;
    zantor::test::PtyPair m_atPty;
    sim::cUnitCli m_unit;
    std::unique_ptr<sim::cLteAtPort> m_at;
    std::unique_ptr<sim::cFdServer> m_cliServer;
    std::unique_ptr<sim::cFdServer> m_atServer;
    CustomIODevice* m_cliPort = nullptr;
    CustomIODevice* m_atPort = nullptr;
    // The braces zero the whole record, so the handles that SetUp does not fill stay null.
    rt_io_device_t m_record {};
    iPlugMan* m_man = nullptr;
    iDevice* m_dev = nullptr;
    std::unique_ptr<cContext> m_ctx;
};

TEST_F(ModemflashHost, BindsInstallsByLuaAndUploadsAConfigurationFile)
{
    // The lookup by port type has to give the very same object as the lookup by plug-in name.
    ASSERT_EQ(m_man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QString()), m_dev);
    ASSERT_EQ(m_dev->dev__init(m_record, m_ctx.get(), RT_DEVICE_INIT_AUTO), RT_TRUE);
    EXPECT_TRUE(m_unit.requests().contains(QStringLiteral("cli")));

    // The configuring pass: the unit record, a destination path, the bytes.
    const QByteArray conf = "volume=7\n";
    // SetUp made the folder above but not conf, so that folder comes into being with the upload.
    ASSERT_EQ(m_dev->fs__file__put(m_record, m_ctx.get(), "/cache/taven_navi/fs_image_yaffs/conf/volume.cfg",
                                   conf.constData(), conf.size()),
              RT_TRUE);
    EXPECT_EQ(m_module->file(kYaffs + "/conf/volume.cfg"), conf);
    QStringList remounts;
    for (const auto& w : m_module->shellWords())
        if (w.value(0) == QLatin1String("mount") && w.size() == 4)
            remounts << w[2];
    // The upload is enclosed by exactly two remounts, first to writable and then back to
    // read-only.
    EXPECT_EQ(remounts, (QStringList {QStringLiteral("remount,rw,sync,dirsync"), QStringLiteral("remount,ro,sync,dirsync")}));
    EXPECT_TRUE(m_module->mounts().contains(QStringLiteral("/cache ro")));
    // The binding ends before the module is changed, so the Lua start below runs without one and
    // has to find the module by itself.
    ASSERT_EQ(m_dev->dev__deinit(m_record, m_ctx.get()), RT_TRUE);

    // A module fresh from production: its debug bridge is off.
    m_module->setAdbOff(true);
    // The manifest is sent to a unit path, which matches no mount of the module, so no remount
    // would open /cache for it.
    m_module->setMounts({QStringLiteral("/cache rw")});
    // The last number is what the install run counts up: 7 here becomes 8 in the manifest it
    // writes for the new set.
    m_module->putFile(kYaffs + "/serial_param/current/manifest.dat", "Manifest\nend\n3\n7\n");
    // Without this the calls of the upload would mix with those of the start, which are checked
    // one by one below.
    m_module->clearRecords();
    g_finished.clear();
    iLua* lua = m_man->getLuaInterface(QStringLiteral("modemflash"));
    ASSERT_NE(lua, nullptr);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_register(L, "plugin", lua->get_functions());
    // luaL_register leaves the function table on the stack; it stays reachable as the global
    // "plugin".
    lua_pop(L, 1);
    // Light userdata carries a bare address without a type. The cast to the handle type therefore
    // has to happen here, before the type is lost.
    lua_pushlightuserdata(L, static_cast<rt_handle_t>(m_atPort));
    lua_setglobal(L, "at");
    lua_pushlightuserdata(L, m_ctx.get());
    lua_setglobal(L, "ctx");
    // The length is passed along, so the script reaches Lua whole whatever bytes it holds. Both
    // calls build the same text, which makes the length of the second fit the data of the first.
    lua_pushlstring(L, packageScript("install", "taven_navi installed successfully").constData(),
                    size_t(packageScript("install", "taven_navi installed successfully").size()));
    lua_setglobal(L, "install");
    lua_pushlstring(L, packageScript("uninstall", "removed").constData(), size_t(packageScript("uninstall", "removed").size()));
    lua_setglobal(L, "uninstall");
    // The install script is listed before the uninstall script, although the run has to execute
    // them the other way round. The apostrophe is escaped twice: C++ turns \\' into \', and Lua
    // turns that into the plain apostrophe in "it's a wav".
    const char* chunk =
        "return plugin.start(at, 'SIM7600', {"
        " {filename = 'install.sh', data_buf = install, param = 'APP'},"
        " {filename = 'uninstall.sh', data_buf = uninstall, param = 'APP'},"
        " {filename = 'taven_navi.tar.gz', data_buf = 'archive', param = 'FW'},"
        " {filename = 'param/values.lua', data_buf = 'v=1', param = 'PARAM'},"
        " {filename = 'param/shared.lua', data_buf = 's=1', param = 'PARAM'},"
        " {filename = '/data/sound/it\\'s a wav', data_buf = 'RIFF', param = 'ADB'},"
        "}, ctx)";
    // On failure Lua leaves its message on top of the stack, which is what gets printed.
    ASSERT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_close(L);

    // The flag is set first and the module is reset second, and no further command is sent.
    EXPECT_EQ(m_at->commands(), (QStringList {QStringLiteral("AT+CUSBADB=1"), QStringLiteral("AT+CRESET")}));
    EXPECT_EQ(QString::fromUtf8(m_module->text(QStringLiteral("scripts.log"))).split('\n', Qt::SkipEmptyParts),
              (QStringList {QStringLiteral("uninstall"), QStringLiteral("install")}));
    EXPECT_EQ(m_module->text(QStringLiteral("killed")), QByteArray("1234\n2345\n"));
    EXPECT_EQ(m_module->file(kYaffs + "/serial_param/ftp/param/values.lua"), QByteArray("v=1"));
    EXPECT_TRUE(m_module->file(kYaffs + "/serial_param/ftp/manifest.dat").endsWith("end\n3\n8\n"));
    EXPECT_EQ(m_module->file(QStringLiteral("/data/sound/it's a wav")), QByteArray("RIFF"));
    EXPECT_EQ(m_module->file(kYaffs + "/mode_is_test.inf"), QByteArray("mode_is_test=1\r\n"));
    ASSERT_FALSE(g_finished.empty());
    // The steps of the run may report outcomes of their own before the end, so the last one is
    // what counts.
    EXPECT_EQ(g_finished.back(), RT_FLOW_RESULT_DONE);
    // Each operand is one argument of its own in the stand-in's record.
    bool push = false;
    // The listing of devices is the one call that names no module. The others have to start with
    // -s and the serial, so that they reach this module even with several attached.
    for (const auto& call : m_module->calls()) {
        if (call == QStringList {QStringLiteral("devices")})
            continue;
        EXPECT_EQ(call.value(0), QStringLiteral("-s"));
        EXPECT_EQ(call.value(1), QStringLiteral("0123456789ABCDEF"));
        if (call.value(2) == QLatin1String("push") && call.value(4) == QLatin1String("/data/sound/it's a wav")) {
            // The five words are -s, the serial, push, the source and the destination. A name
            // split at its spaces or changed by quoting would give another count or another fifth
            // word.
            EXPECT_EQ(call.size(), 5);
            push = true;
        }
    }
    // The loop passes without a word if no such push was made, so the find itself is checked.
    EXPECT_TRUE(push);
}

} // namespace
