// Plug-in settings: defaults written once, reads by type, the "Nor erase"
// rule, foreign contexts, and calls from two threads at once.
#include <gtest/gtest.h>

#include <QSettings>
#include <QThread>
#include <cstring>
#include <memory>

#include "plugman/context.h"
#include "plugman/host_api.h"
#include "tests/plugman/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

using plugman_test::cPluginHost;
using zantor::test::LogCapture;

namespace {

// The trailing slash joins this group to a setting name, so tests reach the stored value of the
// plug-in "good" by plain concatenation.
const QString kGroup = QStringLiteral("Plugins/Flash/good/");

} // namespace

// Starts the host twice on one store: the first start has to fill in the defaults, the second has
// to find them there and leave a changed value alone.
TEST(PluginSettings, DefaultsAreWrittenOnceAndLoggedWithDefaultMark)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    {
        LogCapture log;
        host.start();
        EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Settings for plugin: \"good\"")));
        for (const char* line : {"  'Nor erase': 1 [default]", "  'Cli retries in test mode': 5 [default]",
                                 "  'Ratio': 1.5 [default]", "  'Label': hello world [default]", "  'Null text':  [default]",
                                 "  'Short label': hello [default]"})
            EXPECT_TRUE(log.contains(QtDebugMsg, QString::fromLatin1(line))) << line << log.dump().toStdString();
        // "Null flag" is neither logged nor stored, as the check on the store below confirms,
        // while "Null text" is logged with an empty value.
        EXPECT_FALSE(log.contains(QStringLiteral("Null flag")));
        host.stop();
    }
    QSettings store;
    EXPECT_EQ(store.value(kGroup + QStringLiteral("Cli retries in test mode")).toInt(), 5);
    EXPECT_EQ(store.value(kGroup + QStringLiteral("Label")).toString(), QStringLiteral("hello world"));
    // A text default is as long as its descriptor's size says, not its NUL.
    EXPECT_EQ(store.value(kGroup + QStringLiteral("Short label")).toString(), QStringLiteral("hello"));
    EXPECT_FALSE(store.contains(kGroup + QStringLiteral("Null flag")));
    // Changed while the host is stopped: the next start has to report 9 and must not put the
    // default 5 back.
    store.setValue(kGroup + QStringLiteral("Cli retries in test mode"), 9);
    store.sync();

    // The first capture ended with its block, so the [default] lines of the first start cannot
    // spoil the check that the second start writes none.
    LogCapture log;
    cPlugMan* man = host.start();
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("  'Cli retries in test mode': 9")));
    EXPECT_FALSE(log.contains(QStringLiteral("[default]")));
    // The plug-in reads it through its env table.
    int retries = 0;
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof(dev));
    cContext caller(QStringLiteral("process"));
    ASSERT_TRUE(man->getDeviceInterface(QStringLiteral("good"))->board__run_mode__get(dev, &caller, &retries));
    EXPECT_EQ(retries, 9);
}

// The order of the steps matters, because the writes further down replace values that the earlier
// reads rely on. The output variables get start values that no successful call would leave, so a
// refused call that still wrote something shows up.
TEST(PluginSettings, ReadsByTypeWithTheInitContextOnly)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    cPlugMan* man = host.start();
    rt_ctx_t ctx = man->initContextOf(QStringLiteral("good"));
    ASSERT_NE(ctx, nullptr);

    int i = 0;
    int len = -1;
    // For a number the length pointer may be null; the double below passes one and gets back the 8
    // bytes written.
    EXPECT_TRUE(rt_get_setting("Cli retries in test mode", &i, 4, nullptr, RT_SETTING_INT, ctx));
    EXPECT_EQ(i, 5);
    double d = 0;
    EXPECT_TRUE(rt_get_setting("Ratio", &d, 8, &len, RT_SETTING_DOUBLE, ctx));
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_EQ(len, 8);

    // The text is cut to the given room and gets no terminating zero: "hello world" in 4 bytes
    // gives "hell" and a length of 4. The array is therefore compared by length and not as a C
    // string.
    char text[4] = {'#', '#', '#', '#'};
    EXPECT_TRUE(rt_get_setting("Label", text, 4, &len, RT_SETTING_STRING, ctx));
    EXPECT_EQ(QByteArray(text, 4), QByteArray("hell"));
    EXPECT_EQ(len, 4);
    // The same read without a place for the length is refused; as the bytes carry no terminator,
    // the caller could not tell where the text ends.
    EXPECT_FALSE(rt_get_setting("Label", text, 4, nullptr, RT_SETTING_STRING, ctx));
    // Counts the characters of "hello world" without a terminating zero.
    EXPECT_EQ(rt_setting_size("Label", RT_SETTING_STRING, ctx), 11);

    len = -1;
    EXPECT_FALSE(rt_get_setting("Null flag", text, 4, &len, RT_SETTING_BOOL, ctx)) << "declared but not stored";
    EXPECT_FALSE(rt_get_setting("Null text", text, 4, &len, RT_SETTING_STRING, ctx)) << "empty text";
    EXPECT_EQ(len, -1);
    // The key, room and context are good for a double, so only the type number 7 can cause the
    // refusal.
    EXPECT_FALSE(rt_get_setting("Ratio", &d, 8, &len, 7, ctx));

    // A write may change the type of a stored value. The text "abc" gives no number, so the
    // integer read after it fails and leaves 77 in place.
    EXPECT_TRUE(rt_set_setting("Cli retries in test mode", "abc", 3, RT_SETTING_STRING, ctx));
    i = 77;
    EXPECT_FALSE(rt_get_setting("Cli retries in test mode", &i, 4, nullptr, RT_SETTING_INT, ctx));
    EXPECT_EQ(i, 77);

    const int value = 12;
    // A size of 0 is accepted for an integer, and a key the test has not used before can be
    // written and read back at once.
    EXPECT_TRUE(rt_set_setting("New key", &value, 0, RT_SETTING_INT, ctx));
    EXPECT_TRUE(rt_get_setting("New key", &i, 4, nullptr, RT_SETTING_INT, ctx));
    EXPECT_EQ(i, 12);

    // A context that is not the plug-in's init context can neither read nor write. The size of a
    // text depends on the stored value and is refused too, while the fixed sizes 4, 8 and 1 are
    // answered for any context.
    cContext foreign(QStringLiteral("process"));
    EXPECT_FALSE(rt_get_setting("Ratio", &d, 8, &len, RT_SETTING_DOUBLE, &foreign));
    EXPECT_FALSE(rt_set_setting("Ratio", &d, 8, RT_SETTING_DOUBLE, &foreign));
    EXPECT_EQ(rt_setting_size("Label", RT_SETTING_STRING, &foreign), -1);
    EXPECT_EQ(rt_setting_size("Label", RT_SETTING_INT, &foreign), 4);
    EXPECT_EQ(rt_setting_size("Label", RT_SETTING_DOUBLE, &foreign), 8);
    EXPECT_EQ(rt_setting_size("Label", RT_SETTING_BOOL, &foreign), 1);
    // An unknown type has no size, even with the right context.
    EXPECT_EQ(rt_setting_size("Label", 9, ctx), -1);
}

// The command line decides what a read returns, whatever is stored. The match is case-sensitive:
// "/FOR_FACTORY" counts as absent and the read still gives true.
TEST(PluginSettings, NorEraseReadsTrueUnlessForFactory)
{
    const struct {
        const char* argument;
        bool expected;
        QtMsgType type;
        const char* line;
    } cases[] = {
        {"/nothing", true, QtInfoMsg, "NOR erase is alwais on in TAVEN Process"},
        {"/FOR_FACTORY", true, QtInfoMsg, "NOR erase is alwais on in TAVEN Process"},
        {"/for_factory", false, QtDebugMsg, "/for_factory key used with 'Nor erase' setting in TAVEN Process"},
    };
    for (const auto& c : cases) {
        // The arguments are handed over at start, so each case needs a host of its own.
        cPluginHost host;
        ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
        cPlugMan* man = host.start({QStringLiteral("/opt/zantor/zantor"), QString::fromLatin1(c.argument)});
        rt_ctx_t ctx = man->initContextOf(QStringLiteral("good"));
        const unsigned char off = 0;
        // Off is stored first, so a true result can come only from the rule and not from the
        // store.
        ASSERT_TRUE(rt_set_setting("Nor erase", &off, 1, RT_SETTING_BOOL, ctx));
        // Begins after the write, so the expected line has to come from the read.
        LogCapture log;
        // 0x55 is neither 0 nor 1, which shows that the read really wrote the flag.
        unsigned char flag = 0x55;
        int len = 0;
        ASSERT_TRUE(rt_get_setting("Nor erase", &flag, 1, &len, RT_SETTING_BOOL, ctx));
        EXPECT_EQ(flag, c.expected ? 1 : 0) << c.argument;
        EXPECT_EQ(len, 1);
        EXPECT_TRUE(log.contains(c.type, QString::fromLatin1(c.line))) << c.argument;
        // Looks at the store directly, past the rule that rt_get_setting applies.
        EXPECT_FALSE(man->getPluginQSettings(QStringLiteral("good"))->value(QStringLiteral("Nor erase")).toBool())
            << "the stored value is kept";
    }
}

// Each thread reads back what it wrote while the other works on the same
// settings object. Whether the calls are serialised is not shown here: the
// settings store's own code lies outside what a sanitizer build instruments.
TEST(PluginSettings, CallsFromTwoThreadsReadBackTheirOwnValues)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    cPlugMan* man = host.start();
    rt_ctx_t ctx = man->initContextOf(QStringLiteral("good"));
    std::unique_ptr<QThread> threads[2];
    for (int t = 0; t < 2; ++t) {
        // The loop variable is captured by value, since it changes while the first thread is
        // already running.
        threads[t].reset(QThread::create([ctx, t] {
            // One key for each thread, "Thread 0" and "Thread 1", so a wrong value read back
            // cannot be a regular write of the other thread.
            const QByteArray key = "Thread " + QByteArray::number(t);
            for (int i = 0; i < 200; ++i) {
                if (!rt_set_setting(key.constData(), &i, 4, RT_SETTING_INT, ctx))
                    ADD_FAILURE() << "set";
                int back = -1;
                if (!rt_get_setting(key.constData(), &back, 4, nullptr, RT_SETTING_INT, ctx) || back != i)
                    ADD_FAILURE() << "thread " << t << " read " << back << " for " << i;
                char text[32];
                int len = 0;
                // Mixes a read of a key common to both threads into the writes; its result is not
                // checked.
                rt_get_setting("Label", text, sizeof(text), &len, RT_SETTING_STRING, ctx);
            }
        }));
        threads[t]->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(120000));
}
