// The host tables: ids, memory rules, the plug-in log line, paths and
// arguments, and the no-manager results.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugman/context.h"
#include "plugman/host_api.h"
#include "plugman/host_utils.h"
#include "port/port_api.h"
#include "runtime/os_cmd.h"
#include "tests/plugman/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

using plugman_test::cPluginHost;
using zantor::test::LogCapture;

namespace {

using tfnSlot = void (*)(void);

// Gives entries of different signatures one common pointer type, so they can sit in one vector and
// be compared. The result is meant for comparison alone: calling a function through a pointer of
// the wrong type is undefined, so cast back before any call.
template <typename F>
tfnSlot slot(F f)
{
    return reinterpret_cast<tfnSlot>(f);
}

// The slots of a table as plain pointers, in slot order.
std::vector<tfnSlot> slotsOf(const void* table, size_t size)
{
    // Works only for a table made of function pointers and nothing else. With 8-byte pointers an
    // 88-byte table gives 11 entries. Copying the bytes avoids reading the struct through a
    // pointer of another type.
    std::vector<tfnSlot> out(size / sizeof(tfnSlot));
    std::memcpy(out.data(), table, out.size() * sizeof(tfnSlot));
    return out;
}

} // namespace

TEST(HostApi, GetApiAnswersHostIdsOnly)
{
    // Zero, the gaps between host ids and a number far outside them all give null, so the returned
    // pointer alone tells a plug-in whether the interface exists.
    for (unsigned int id : {0u, 5u, 6u, 8u, 11u, 12u, 13u, 15u, 16u, 99u})
        EXPECT_EQ(rt_get_api(id), nullptr) << id;
    EXPECT_EQ(rt_get_api(RT_IFACE_CORE), rt_core_api());
    EXPECT_EQ(rt_core_api()->get_api, &rt_get_api);
}

// Every slot of every host table holds the entry of its place, so a
// plug-in built against the contract calls what it means to call.
TEST(HostApi, EverySlotOfEveryTableIsItsEntry)
{
    struct Case {
        unsigned int id;
        size_t size;
        // The order is the contract here: position i must name the function expected in slot i, so
        // two swapped entries of the same signature are caught too, which the compiler would let
        // pass.
        std::vector<tfnSlot> expected;
    };
    // A new slot makes sizeof of its table grow, and the size check below then fails until the new
    // entry is listed here in its place.
    const Case cases[] = {
        {RT_IFACE_CORE, sizeof(rt_core_api_t),
         {slot(rt_get_api), slot(rt_log), slot(rt_logf), slot(rt_logv), slot(rt_sleep), slot(rt_is_expert_mode),
          slot(rt_malloc), slot(rt_mallocz), slot(rt_free), slot(rt_memcpy), slot(rt_os_cmd)}},
        {RT_IFACE_PORT, sizeof(rt_port_api_t),
         {slot(port::is_open), slot(port::open), slot(port::close), slot(port::set_baud_rate), slot(port::flush),
          slot(port::read), slot(port::read_any), slot(port::write)}},
        {RT_IFACE_FLOW, sizeof(rt_flow_api_t), {slot(rt_flow_progress), slot(rt_flow_finished), slot(rt_flow_is_terminated)}},
        {RT_IFACE_ENV, sizeof(rt_env_api_t),
         {slot(rt_setting_size), slot(rt_get_setting), slot(rt_set_setting), slot(rt_get_path), slot(rt_arg_count),
          slot(di_get_arg)}},
        {RT_IFACE_UTILS, sizeof(rt_utils_api_t),
         {slot(rt_uuencode), slot(rt_uudecode), slot(rt_str_to_uint), slot(rt_crc16), slot(rt_crc16_table)}},
        {RT_IFACE_CTX, sizeof(rt_ctx_api_t), {slot(ctx_get_data_size), slot(ctx_get_data), slot(ctx_set_data), slot(ctx_clear)}},
        {RT_IFACE_GPIO, sizeof(rt_gpio_api_t), {slot(port::gpio_get), slot(port::gpio_set)}},
        {RT_IFACE_SYNC, sizeof(rt_sync_api_t), {slot(rt_sync_lock), slot(rt_sync_unlock)}},
    };
    for (const Case& c : cases) {
        const void* table = rt_get_api(c.id);
        ASSERT_NE(table, nullptr) << c.id;
        EXPECT_EQ(table, rt_get_api(c.id)) << "one table per id";
        // Takes the way a plug-in takes, through the get_api slot of the core table, and must
        // reach the same address as the direct call.
        EXPECT_EQ(rt_core_api()->get_api(c.id), table) << c.id;
        const std::vector<tfnSlot> entries = slotsOf(table, c.size);
        // Fatal on purpose: the loop below uses the index of entries on c.expected, so unequal
        // lengths would read past the end of the shorter one.
        ASSERT_EQ(entries.size(), c.expected.size()) << c.id;
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i], c.expected[i]) << "table " << c.id << " slot " << i;
    }
}

// A request is granted only for a non-zero size, a non-null destination and a destination that
// still holds null. A refusal returns false and logs a critical line, and each case below breaks
// one rule at a time.
TEST(HostApi, MallocRules)
{
    LogCapture log;
    void* p = nullptr;
    EXPECT_FALSE(rt_malloc(0, &p));
    // The address of p changes from run to run, so the expected text stops after "0x". With a null
    // destination, as in the next case, the whole value is known.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Bad arguments to malloc - size = 0, pp_dest = 0x")));
    EXPECT_FALSE(rt_malloc(8, nullptr));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Bad arguments to malloc - size = 8, pp_dest = 0x0")));
    EXPECT_FALSE(rt_mallocz(8, nullptr));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Bad arguments to mallocz - size = 8, pp_dest = 0")));

    ASSERT_TRUE(rt_malloc(16, &p));
    ASSERT_NE(p, nullptr);
    void* held = p;
    // p still holds the first block. Granting this request would overwrite the only pointer to it
    // and leak 16 bytes, which is why a non-null destination is refused.
    EXPECT_FALSE(rt_malloc(16, &p));
    EXPECT_EQ(p, held) << "a refused call leaves the held block alone";
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Pointer for malloc is not NULL")));
    EXPECT_FALSE(rt_mallocz(16, &p));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Pointer for mallocz is not NULL")));
    rt_free(p);
    // Freeing null has to be harmless, as it is with the standard free.
    rt_free(nullptr);

    void* z = nullptr;
    ASSERT_TRUE(rt_mallocz(64, &z));
    const char zeros[64] = {};
    EXPECT_EQ(std::memcmp(z, zeros, 64), 0);
    rt_free(z);
}

TEST(HostApi, SleepReturnsAtOnceForNonPositive)
{
    // Neither call has a result to check; a wrong wait would show as a hanging test. If -5 were
    // taken as a 32-bit unsigned count of milliseconds, it would last about 49 days.
    rt_sleep(0);
    rt_sleep(-5);
    QElapsedTimer t;
    t.start();
    rt_sleep(150);
    // Only the lower bound is checked, since a busy machine may wake the thread later than asked.
    EXPECT_GE(t.elapsed(), 150);
}

TEST(HostApi, ExpertModeIsAlwaysOnAndLogged)
{
    LogCapture log;
    EXPECT_EQ(rt_is_expert_mode(), RT_TRUE);
    EXPECT_EQ(rt_is_expert_mode(), RT_TRUE);
    // Two calls must leave two lines, so the message is written per call and not just the first
    // time.
    EXPECT_EQ(log.count(QStringLiteral("is_expert_mode = RT_TRUE")), 2);
}

TEST(HostApi, NoManagerResults)
{
    // Everything below depends on this state, so the test stops here if a manager is left over
    // from an earlier test.
    ASSERT_EQ(cPlugMan::instance(), nullptr);
    LogCapture log;
    cContext ctx(QStringLiteral("nomanager"));
    rt_log("plain line", 3, &ctx);
    rt_logf(3, &ctx, "value %d", 5);
    // Without a manager both log calls drop their text without an error, although the context
    // passed in is a real one.
    EXPECT_FALSE(log.contains(QStringLiteral("value 5")));
    EXPECT_FALSE(log.contains(QStringLiteral("plain line")));
    EXPECT_EQ(rt_get_path(0), nullptr);
    // Minus one tells "no manager" apart from a count of zero arguments.
    EXPECT_EQ(rt_arg_count(), -1);
    EXPECT_EQ(di_get_arg(0), nullptr);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Command line arguments are not defined")));
    unsigned char flag = 0;
    int len = 0;
    EXPECT_FALSE(rt_get_setting("Nor erase", &flag, 1, &len, RT_SETTING_BOOL, &ctx));
    EXPECT_FALSE(rt_set_setting("Nor erase", &flag, 1, RT_SETTING_BOOL, &ctx));
    EXPECT_EQ(rt_setting_size("Nor erase", RT_SETTING_INT, &ctx), -1);
    EXPECT_EQ(rt_flow_is_terminated(&ctx), 0);
    // These two return nothing, so the check is simply that they come back without a manager to
    // report to.
    rt_flow_progress(5, &ctx);
    rt_flow_finished(0, &ctx);
    int handle = 0;
    // The address of a local variable serves as a non-null handle; no port stands behind it.
    EXPECT_FALSE(rt_sync_lock(reinterpret_cast<rt_handle_t>(&handle), &ctx, 0));
    EXPECT_FALSE(rt_sync_unlock(reinterpret_cast<rt_handle_t>(&handle), &ctx));
}

TEST(HostApi, PluginLogLinesCarryPluginNameAndMapLevels)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    cPlugMan* man = host.start();
    // Lookups use the name the plug-in reports, "good", not its file name "goodplugin".
    iDevice* device = man->getDeviceInterface(QStringLiteral("good"));
    ASSERT_NE(device, nullptr);
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof(dev));
    cContext caller(QStringLiteral("process"));

    // Levels 4 down to 1 map to critical, warning, info and debug. Values outside that range, here
    // 0, 5 and -2, fall back to debug rather than being dropped.
    const struct {
        int level;
        QtMsgType type;
    } cases[] = {{4, QtCriticalMsg}, {3, QtWarningMsg}, {2, QtInfoMsg}, {1, QtDebugMsg},
                 {0, QtDebugMsg},    {5, QtDebugMsg},   {-2, QtDebugMsg}};
    for (const auto& c : cases) {
        // A fresh capture for each round keeps the count below at exactly one line, with nothing
        // left from the round before.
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
    // Called from the test with a context that belongs to no plug-in, so the line cannot be given
    // a plug-in name.
    rt_logf(3, &caller, "from %s %d", "host", 7);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("[Unknown plugin]  from host 7")));
    // A null text and a null format are both ignored, so the capture still holds just the one line
    // from above.
    rt_log(nullptr, 3, &caller);
    rt_logf(3, &caller, nullptr);
    EXPECT_EQ(log.entries().size(), 1);
    // rt_log takes its text literally, so "%d" must survive; only rt_logf formats. The init
    // context of "good" is enough to put that name on the line, even though the test makes the
    // call.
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
    // Both sides must be in clean form, because writableLocation may return a path that cleanPath
    // would shorten.
    EXPECT_EQ(QString::fromLocal8Bit(rt_get_path(RT_PATH_TMP)),
              QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation)));
    // No "scripts" folder: the folder above the program's folder.
    EXPECT_EQ(QString::fromLocal8Bit(rt_get_path(RT_PATH_SCRIPTS)), QDir::cleanPath(host.appDir() + QStringLiteral("/..")));
    // Ids outside the known range give null through the host function and an empty string through
    // the manager, as the next lines show.
    EXPECT_EQ(rt_get_path(5), nullptr);
    EXPECT_EQ(rt_get_path(-1), nullptr);
    EXPECT_TRUE(man->getPath(5).isEmpty());
    EXPECT_TRUE(man->getPath(-1).isEmpty());
    EXPECT_EQ(man->getPath(RT_PATH_APP), host.appDir());

    EXPECT_EQ(rt_arg_count(), 3);
    EXPECT_STREQ(di_get_arg(0), "/opt/zantor/zantor");
    EXPECT_STREQ(di_get_arg(2), "/b");
    // With three arguments the valid indexes are 0 to 2, so 3 is the first one past the end; it
    // gives null and a critical line that names the range.
    EXPECT_EQ(di_get_arg(3), nullptr);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Incorrect argument number, should be in range from 0 to 2")));
    host.stop();
    // Once the manager is gone the functions return to their no-manager results instead of serving
    // values kept from before.
    EXPECT_EQ(rt_arg_count(), -1);
    EXPECT_EQ(rt_get_path(RT_PATH_APP), nullptr);
}
