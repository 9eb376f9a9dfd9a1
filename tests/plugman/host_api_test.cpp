// The host tables: ids, memory rules, the plug-in log line, paths and
// arguments, and the no-manager results.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>

#include "plugman/context.h"
#include "plugman/host_api.h"
#include "tests/plugman/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

using plugman_test::cPluginHost;
using zantor::test::LogCapture;

TEST(HostApi, GetApiAnswersHostIdsOnly)
{
    for (unsigned int id : {0u, 5u, 6u, 8u, 11u, 12u, 13u, 15u, 16u, 99u})
        EXPECT_EQ(rt_get_api(id), nullptr) << id;
    for (unsigned int id : {1u, 2u, 3u, 4u, 7u, 9u, 10u, 14u}) {
        EXPECT_NE(rt_get_api(id), nullptr) << id;
        EXPECT_EQ(rt_get_api(id), rt_get_api(id));
    }
    EXPECT_EQ(rt_get_api(RT_IFACE_CORE), rt_core_api());
    const auto* core = rt_core_api();
    EXPECT_EQ(core->get_api(RT_IFACE_SYNC), rt_get_api(14));
    const auto* sync = static_cast<const rt_sync_api_t*>(rt_get_api(RT_IFACE_SYNC));
    EXPECT_EQ(sync->lock, &rt_sync_lock);
    const auto* ctx = static_cast<const rt_ctx_api_t*>(rt_get_api(RT_IFACE_CTX));
    EXPECT_EQ(ctx->clear, &ctx_clear);
    const auto* utils = static_cast<const rt_utils_api_t*>(rt_get_api(RT_IFACE_UTILS));
    EXPECT_NE(utils->crc16_table, nullptr);
    const auto* env = static_cast<const rt_env_api_t*>(rt_get_api(RT_IFACE_ENV));
    EXPECT_EQ(env->get_arg, &di_get_arg);
}

TEST(HostApi, MallocRules)
{
    LogCapture log;
    void* p = nullptr;
    EXPECT_FALSE(rt_malloc(0, &p));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Bad arguments to malloc - size = 0, pp_dest = 0x")));
    EXPECT_FALSE(rt_malloc(8, nullptr));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Bad arguments to malloc - size = 8, pp_dest = 0x0")));
    EXPECT_FALSE(rt_mallocz(8, nullptr));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Bad arguments to mallocz - size = 8, pp_dest = 0")));

    ASSERT_TRUE(rt_malloc(16, &p));
    ASSERT_NE(p, nullptr);
    void* held = p;
    EXPECT_FALSE(rt_malloc(16, &p));
    EXPECT_EQ(p, held) << "a refused call leaves the held block alone";
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Pointer for malloc is not NULL")));
    EXPECT_FALSE(rt_mallocz(16, &p));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Pointer for mallocz is not NULL")));
    rt_free(p);
    rt_free(nullptr);

    void* z = nullptr;
    ASSERT_TRUE(rt_mallocz(64, &z));
    const char zeros[64] = {};
    EXPECT_EQ(std::memcmp(z, zeros, 64), 0);
    rt_free(z);
}

TEST(HostApi, SleepReturnsAtOnceForNonPositive)
{
    rt_sleep(0);
    rt_sleep(-5);
    QElapsedTimer t;
    t.start();
    rt_sleep(150);
    EXPECT_GE(t.elapsed(), 150);
}

TEST(HostApi, ExpertModeIsAlwaysOnAndLogged)
{
    LogCapture log;
    EXPECT_EQ(rt_is_expert_mode(), RT_TRUE);
    EXPECT_EQ(rt_is_expert_mode(), RT_TRUE);
    EXPECT_EQ(log.count(QStringLiteral("is_expert_mode = RT_TRUE")), 2);
}

TEST(HostApi, NoManagerResults)
{
    ASSERT_EQ(cPlugMan::instance(), nullptr);
    LogCapture log;
    cContext ctx(QStringLiteral("nomanager"));
    rt_log("plain line", 3, &ctx);
    rt_logf(3, &ctx, "value %d", 5);
    EXPECT_FALSE(log.contains(QStringLiteral("value 5")));
    EXPECT_FALSE(log.contains(QStringLiteral("plain line")));
    EXPECT_EQ(rt_get_path(0), nullptr);
    EXPECT_EQ(rt_arg_count(), -1);
    EXPECT_EQ(di_get_arg(0), nullptr);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Command line arguments are not defined")));
    unsigned char flag = 0;
    int len = 0;
    EXPECT_FALSE(rt_get_setting("Nor erase", &flag, 1, &len, RT_SETTING_BOOL, &ctx));
    EXPECT_FALSE(rt_set_setting("Nor erase", &flag, 1, RT_SETTING_BOOL, &ctx));
    EXPECT_EQ(rt_setting_size("Nor erase", RT_SETTING_INT, &ctx), -1);
    EXPECT_EQ(rt_flow_is_terminated(&ctx), 0);
    rt_flow_progress(5, &ctx);
    rt_flow_finished(0, &ctx);
    int handle = 0;
    EXPECT_FALSE(rt_sync_lock(reinterpret_cast<rt_handle_t>(&handle), &ctx, 0));
    EXPECT_FALSE(rt_sync_unlock(reinterpret_cast<rt_handle_t>(&handle), &ctx));
}

TEST(HostApi, PluginLogLinesCarryPluginNameAndMapLevels)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    cPlugMan* man = host.start();
    iDevice* device = man->getDeviceInterface(QStringLiteral("good"));
    ASSERT_NE(device, nullptr);
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof(dev));
    cContext caller(QStringLiteral("process"));

    const struct {
        int level;
        QtMsgType type;
    } cases[] = {{4, QtCriticalMsg}, {3, QtWarningMsg}, {2, QtInfoMsg}, {1, QtDebugMsg},
                 {0, QtDebugMsg},    {5, QtDebugMsg},   {-2, QtDebugMsg}};
    for (const auto& c : cases) {
        LogCapture log;
        const QByteArray sms = QByteArray::number(c.level) + "|level line " + QByteArray::number(c.level);
        ASSERT_TRUE(device->gsm__sms__execute(dev, &caller, sms.constData()));
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.at(0).type, c.type) << c.level;
        EXPECT_TRUE(entries.at(0).text.endsWith(QStringLiteral("[good]  level line %1").arg(c.level)))
            << entries.at(0).text.toStdString();
    }

    LogCapture log;
    rt_logf(3, &caller, "from %s %d", "host", 7);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("[Unknown plugin]  from host 7")));
    rt_log(nullptr, 3, &caller);
    rt_logf(3, &caller, nullptr);
    EXPECT_EQ(log.entries().size(), 1);
    rt_log("%d stays as it is", 2, man->initContextOf(QStringLiteral("good")));
    EXPECT_TRUE(log.contains(QtInfoMsg, QStringLiteral("[good]  %d stays as it is")));
}

TEST(HostApi, PathsAndArgumentsFollowTheManager)
{
    cPluginHost host;
    LogCapture log;
    cPlugMan* man = host.start({QStringLiteral("/opt/zantor/zantor"), QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_STREQ(rt_get_path(RT_PATH_APP), host.appDir().toLocal8Bit().constData());
    EXPECT_STREQ(rt_get_path(RT_PATH_ETC), host.etcDir().toLocal8Bit().constData());
    EXPECT_EQ(QString::fromLocal8Bit(rt_get_path(RT_PATH_TMP)),
              QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation)));
    // No "scripts" folder: the folder above the program's folder.
    EXPECT_EQ(QString::fromLocal8Bit(rt_get_path(RT_PATH_SCRIPTS)), QDir::cleanPath(host.appDir() + QStringLiteral("/..")));
    EXPECT_EQ(rt_get_path(5), nullptr);
    EXPECT_EQ(rt_get_path(-1), nullptr);
    EXPECT_TRUE(man->getPath(5).isEmpty());
    EXPECT_TRUE(man->getPath(-1).isEmpty());
    EXPECT_EQ(man->getPath(RT_PATH_APP), host.appDir());

    EXPECT_EQ(rt_arg_count(), 3);
    EXPECT_STREQ(di_get_arg(0), "/opt/zantor/zantor");
    EXPECT_STREQ(di_get_arg(2), "/b");
    EXPECT_EQ(di_get_arg(3), nullptr);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Incorrect argument number, should be in range from 0 to 2")));
    host.stop();
    EXPECT_EQ(rt_arg_count(), -1);
    EXPECT_EQ(rt_get_path(RT_PATH_APP), nullptr);
}
