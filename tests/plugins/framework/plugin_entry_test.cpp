// The export, the base table, init rules per flavour and the transfer road.
#include "plugins/framework/plugin_state.h"
#include "tests/plugins/framework/unit_fixture.h"

#include <QDir>
#include <QFile>

#include <cstring>

// Checks what a host gets from the plug-in: the tables it hands out by id, the host tables its
// init insists on in each flavour, and the transfer road it picks from the environment file. Cases
// change the fake host, the flavour or the file first and then bind again, since init is where
// these take effect. The chosen road is read from the plug-in's globals, which outlive a single
// init.
extern "C" const void* get_interface(unsigned int id);

namespace {

class PluginEntryTest : public UnitFixture {
protected:
    // ASSERT_TRUE needs a void function, and its failure returns from this helper only, not from
    // the test that called it.
    void writeEnv(const QByteArray& text)
    {
        QDir().mkpath(m_appDir.filePath("plugins"));
        QFile f(m_appDir.filePath("plugins/ftp_env.txt"));
        // WriteOnly truncates, so no text of an earlier case remains; the file is closed when f
        // goes out of scope, before the caller binds again.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The deinit comes first even when the previous init was refused, so every attempt starts from
    // an unbound plug-in.
    bool reinit()
    {
        plugin()->deinit();
        return plugin()->init(fakehost::core(), initContext()) == RT_TRUE;
    }
};

TEST_F(PluginEntryTest, TablesById)
{
    for (unsigned id : {0u, 1u, 4u, 7u, 8u, 11u, 13u, 14u, 16u, 17u})
        EXPECT_EQ(get_interface(id), nullptr) << id;
    const iDevice* dev = device();
    ASSERT_NE(dev, nullptr);
    EXPECT_NE(dev->cli__command, nullptr);
    EXPECT_NE(dev->parameter__get, nullptr);
    EXPECT_NE(dev->dev__deinit, nullptr);
    EXPECT_EQ(dev->fs__file__put, nullptr); // the test flavour has no file road
    EXPECT_NE(get_interface(RT_IFACE_FLASHER), nullptr);
    // The top byte 0x52 is 82, the build number that the Lua version table reports; the other
    // three parts are 0.
    EXPECT_EQ(plugin()->get_version(), 0x52000000u);
    EXPECT_STREQ(plugin()->get_name(), "framework_test");
    const rt_setting_t* settings = nullptr;
    // Without a place for the table the count is 0, not 2.
    EXPECT_EQ(plugin()->get_settings(nullptr), 0);
    ASSERT_EQ(plugin()->get_settings(&settings), 2);
    EXPECT_STREQ(settings[1].name, "Cli retries in test mode");
    rt_build_info_t info;
    plugin()->get_build_info(&info);
    EXPECT_EQ(std::strlen(info.date), 10u);
    EXPECT_EQ(std::strlen(info.time), 5u);
    plugin()->get_build_info(nullptr);
    EXPECT_TRUE(fakehost::logContains("No build_info pointer"));
}

TEST_F(PluginEntryTest, InitRequiresTheTablesOfTheFlavour)
{
    fakehost::setMissing({RT_IFACE_ENV});
    EXPECT_TRUE(reinit());
    fakehost::setMissing({RT_IFACE_SYNC});
    EXPECT_TRUE(reinit()); // the GNSS flavour does not need locks to bind
    // The lock table is still missing here, so the flavour alone turns the accepted init into a
    // refused one.
    testcfg::useModemFlavour();
    EXPECT_FALSE(reinit());
    fakehost::setMissing({});
    EXPECT_TRUE(reinit());
    EXPECT_TRUE(fakehost::logContains("  arg[ 0 ]: zantor"));
    EXPECT_FALSE(plugin()->init(nullptr, initContext()) == RT_TRUE);
    // A refused init, here for a null core, does not keep a later one from succeeding.
    EXPECT_TRUE(reinit());
}

TEST_F(PluginEntryTest, InitStoresAnEmptyStateForItsContext)
{
    unsigned size = 0;
    ASSERT_EQ(fakehost::core()->get_api(RT_IFACE_CTX) != nullptr, true);
    auto* ctx = static_cast<const rt_ctx_api_t*>(fakehost::core()->get_api(RT_IFACE_CTX));
    ASSERT_EQ(ctx->get_data_size(initContext(), 0, &size), RT_TRUE);
    EXPECT_EQ(size, 216u);
}

TEST_F(PluginEntryTest, TransferRoadFromFtpEnv)
{
    struct Case {
        bool modem;
        const char* text; // null: no file
        int mode;
        int slave;
    };
    // The rows with two words show which one wins: ZMODEM over NV_FTP gives mode 0, and ADB over
    // NV_FTP__AS_MASTER gives mode 1.
    const Case cases[] = {
        {false, nullptr, 0, -1},
        {false, "ZMODEM NV_FTP", 0, -1},
        {false, "NV_FTP__AS_MASTER", 2, 0},
        {false, "NV_FTP", 2, 1},
        {true, nullptr, 2, 1},
        {true, "NV_FTP__AS_MASTER", 2, 0},
        {true, "NV_FTP__AS_MASTER ADB", 1, -1},
        {true, "NV_FTP", 2, 1},
    };
    for (const Case& c : cases) {
        if (c.modem)
            testcfg::useModemFlavour();
        else
            testcfg::useGnssFlavour();
        // Otherwise a row without a file would read the one left by the row before.
        QFile::remove(m_appDir.filePath("plugins/ftp_env.txt"));
        if (c.text)
            writeEnv(c.text);
        // No row expects to find -1, so a role left over from the previous row cannot pass for a
        // fresh one.
        nv_ftp_as_slave = -1;
        fakehost::state().log.clear();
        EXPECT_TRUE(reinit());
        EXPECT_EQ(transfer_mode, c.mode) << (c.text ? c.text : "<none>");
        // A slave value of -1 in a row means the role is not checked.
        if (c.slave >= 0) {
            EXPECT_EQ(nv_ftp_as_slave, c.slave) << (c.text ? c.text : "<none>");
        }
        if (!c.text) {
            // A missing file does not fail the init; it shows as four error entries, counted from
            // the log cleared above.
            EXPECT_EQ(fakehost::logCount("Error: "), 4);
        }
    }
}

} // namespace
