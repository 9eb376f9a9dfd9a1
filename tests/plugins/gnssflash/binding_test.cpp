// gnssflash's descriptor, settings, tables and transfer road, and binding
// and releasing a unit of the simulated kind.
#include "plugins/framework/device_ops.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "tests/plugins/gnssflash/unit_fixture.h"
#include "tests/support/process_helpers.h"

#include <cstring>
#include <string>

using zantor::test::waitUntil;

namespace {

using Lines = std::vector<std::pair<std::string, bool>>;

// Checks what the plug-in tells a host about itself and what happens when a unit is bound and
// released. The tests call through the tables get_interface returns and read the effects back from
// the simulated host: its log, the tool-line changes and the reported outcomes. bindPlugin comes
// first and settles the transfer road from the text it is given, or from no file for null;
// dev__init then binds the unit, and dev__deinit resets it where there are tool lines and releases
// it. Log counts add up within a test unless the host is reset.
class GnssBinding : public GnssUnitFixture {};

TEST_F(GnssBinding, DescriptorSettingsAndTables)
{
    bindPlugin(nullptr);
    const iPlugin* p = plugin();
    EXPECT_STREQ(p->get_name(), "gnssflash");
    EXPECT_STREQ(p->get_description(), "Flasher plugin for TESEO");
    EXPECT_EQ(p->get_version(), 0x52000000u);
    EXPECT_EQ(p->get_settings(nullptr), 0);
    const rt_setting_t* s = nullptr;
    ASSERT_EQ(p->get_settings(&s), 3);
    const struct {
        const char* name;
        const char* description;
        int type;
        int value;
    } want[] = {{"Nor erase", "NOR erase before programming", RT_SETTING_BOOL, 1},
                {"Dual reset", "Dual reset for 4.11", RT_SETTING_BOOL, 0},
                {"Cli retries in test mode", "Retry counter", RT_SETTING_INT, 5}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(s[i].name, want[i].name);
        EXPECT_STREQ(s[i].description, want[i].description);
        EXPECT_EQ(s[i].type, want[i].type);
        // The default sits behind an untyped pointer whose width depends on the type: one byte for
        // a BOOL, four for an INT. Reading a BOOL as an INT would take in neighbouring bytes.
        const int value = s[i].type == RT_SETTING_BOOL ? *static_cast<const uint8_t*>(s[i].default_value)
                                                       : *static_cast<const int32_t*>(s[i].default_value);
        EXPECT_EQ(value, want[i].value) << want[i].name;
    }
    // Comparing with served checks both directions: the four known ids must give a table, and the
    // other ids below 20 must give null.
    for (unsigned id = 0; id < 20; ++id) {
        const bool served = id == RT_IFACE_PLUGIN || id == RT_IFACE_FLASHER || id == RT_IFACE_LUA
            || id == RT_IFACE_DEVICE;
        EXPECT_EQ(get_interface(id) != nullptr, served) << id;
    }
    const iFlasher* f = static_cast<const iFlasher*>(get_interface(RT_IFACE_FLASHER));
    EXPECT_NE(f->start, nullptr);
    const iDevice* d = device();
    EXPECT_NE(d->fs__file__put, nullptr);
    EXPECT_NE(d->parameter_files__put, nullptr);
    // Both outputs start with the opposite of what is expected, so the check passes only if the
    // call writes them.
    bool failed = true;
    char* message = reinterpret_cast<char*>(1);
    EXPECT_EQ(d->hw__check(m_dev, ctx(), &failed, &message), RT_TRUE);
    EXPECT_FALSE(failed);
    EXPECT_EQ(message, nullptr);
}

TEST_F(GnssBinding, TransferRoadFromFtpEnv)
{
    // A slave value of -1 means the role isn't checked, as on the ZMODEM road. With both names in
    // the text, ZMODEM on the first line wins; plain NV_FTP means slave; unknown text gives the
    // same road as no file.
    const struct {
        const char* text;
        int mode;
        int slave;
    } cases[] = {{nullptr, TRANSFER_MODE__ZMODEM, -1},
                 {"ZMODEM\nNV_FTP\n", TRANSFER_MODE__ZMODEM, -1},
                 {"NV_FTP__AS_MASTER\n", TRANSFER_MODE__NV_FTP, 0},
                 {"NV_FTP__AS_SLAVE\n", TRANSFER_MODE__NV_FTP, 1},
                 {"NV_FTP\n", TRANSFER_MODE__NV_FTP, 1},
                 {"nothing here\n", TRANSFER_MODE__ZMODEM, -1}};
    for (const auto& c : cases) {
        bindPlugin(c.text);
        EXPECT_EQ(transfer_mode, c.mode) << (c.text ? c.text : "(no file)");
        if (c.slave >= 0) {
            EXPECT_EQ(nv_ftp_as_slave, c.slave) << c.text;
        }
    }
}

TEST_F(GnssBinding, InitNeedsThePortFlowAndLineTables)
{
    // Each of the three tables is withheld alone, so any one of them missing is enough to fail the
    // init. The deinit after each failure shows that it may follow an init that didn't succeed.
    for (unsigned missing : {unsigned(RT_IFACE_PORT), unsigned(RT_IFACE_FLOW), unsigned(RT_IFACE_GPIO)}) {
        gnsshost::setMissing({missing});
        EXPECT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_FALSE) << missing;
        plugin()->deinit();
    }
    // These three are withheld together, and the init still succeeds without them.
    gnsshost::setMissing({RT_IFACE_SYNC, RT_IFACE_CTX, RT_IFACE_ENV});
    EXPECT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
    plugin()->deinit();
    // Everything is offered again, so the null core is the one reason left for the next failure.
    gnsshost::setMissing({});
    EXPECT_EQ(plugin()->init(nullptr, initCtx()), RT_FALSE);
}

TEST_F(GnssBinding, AutoInitTypeByDeviceId)
{
    bindPlugin(nullptr);
    // AUTO becomes TEST for exactly "CP2103" and WORK for the others; "CP2103x" shows that the
    // whole id counts, not its beginning. A type given explicitly is kept and logs no
    // redefinition.
    const struct {
        const char* id;
        int given;
        int stored;
        bool redefined;
    } cases[] = {{"CP2103", RT_DEVICE_INIT_AUTO, RT_DEVICE_INIT_TEST, true},
                 {"TESEO", RT_DEVICE_INIT_AUTO, RT_DEVICE_INIT_WORK, true},
                 {"CP2103x", RT_DEVICE_INIT_AUTO, RT_DEVICE_INIT_WORK, true},
                 {"CP2103", RT_DEVICE_INIT_WORK, RT_DEVICE_INIT_WORK, false},
                 {"TESEO", RT_DEVICE_INIT_TEST, RT_DEVICE_INIT_TEST, false}};
    for (const auto& c : cases) {
        // The counts below are per case, so the host starts afresh each time, and the plug-in is
        // then bound to it again.
        gnsshost::reset(1, initCtx(), m_appDir.path().toStdString(), ctx());
        bindPlugin(nullptr);
        setDeviceId(c.id);
        ASSERT_EQ(device()->dev__init(m_dev, ctx(), c.given), RT_TRUE) << c.id << gnsshost::logText();
        int stored = -1;
        ASSERT_EQ(plugin__state__device_init_type__get(m_dev, ctx(), &stored), RT_TRUE);
        EXPECT_EQ(stored, c.stored) << c.id;
        EXPECT_EQ(gnsshost::logCount("dev__init. Device_init_type redefined from 'AUTO' to '"), c.redefined ? 1 : 0)
            << c.id;
        EXPECT_EQ(gnsshost::logCount(std::string("dev__init. Try. Called for device '") + c.id + "'."), 1);
        EXPECT_EQ(gnsshost::logCount("dev__init. Done."), 1);
    }
}

TEST_F(GnssBinding, DeinitResetsByTheToolLinesOnlyWhereThereAreSome)
{
    bindPlugin(nullptr);
    setDeviceId("CP2103");
    ASSERT_EQ(device()->dev__init(m_dev, ctx(), RT_DEVICE_INIT_WORK), RT_TRUE);
    // The init may have moved lines too, so only the changes after this point are compared.
    const size_t before = gnsshost::lines().size();
    EXPECT_EQ(device()->dev__deinit(m_dev, ctx()), RT_TRUE);
    const Lines all = gnsshost::lines();
    EXPECT_EQ(Lines(all.begin() + long(before), all.end()), Lines({{"RTS", false}, {"DTR", true}, {"DTR", false}}));
    EXPECT_EQ(gnsshost::logCount("dev__deinit. Try. Called for device 'CP2103'"), 1);
    EXPECT_EQ(gnsshost::logCount("dev__deinit. Done."), 1);
    int stored = -1;
    plugin_state_t state;
    // Either no state at all or a zero type counts as cleared. The && keeps the uninitialised
    // struct from being read when the getter fails.
    EXPECT_FALSE(plugin__state__get(ctx(), &state) && state.device_init_type != 0) << "the context was cleared";
    (void)stored;

    gnsshost::failLines(true);
    // The context was already released above, yet a further deinit still drives the lines and
    // returns their failure.
    EXPECT_EQ(device()->dev__deinit(m_dev, ctx()), RT_FALSE) << "the reset's result is the result";
    gnsshost::failLines(false);

    // With this id the deinit succeeds without touching a line, so the count stays the same.
    setDeviceId("TESEO");
    const size_t teseo = gnsshost::lines().size();
    EXPECT_EQ(device()->dev__deinit(m_dev, ctx()), RT_TRUE);
    EXPECT_EQ(gnsshost::lines().size(), teseo);
}

// NV_FTP threads run from the first binding to its release; a transfer
// outside a binding fails at once instead of waiting for a peer.
TEST_F(GnssBinding, NvFtpThreadsFollowTheBinding)
{
    serveNvFtp();
    bindPlugin("NV_FTP__AS_MASTER");
    const QByteArray data(300, 'n');
    EXPECT_EQ(device()->fs__file__put(m_dev, ctx(), "/x/early.bin", data.constData(), data.size()), RT_FALSE);
    // Even a transfer refused before the binding reports its outcome to the host, exactly once.
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(gnsshost::logCount("NV_FTP threads are not running"), 1);

    ASSERT_EQ(device()->dev__init(m_dev, ctx(), RT_DEVICE_INIT_WORK), RT_TRUE) << gnsshost::logText();
    EXPECT_TRUE(nv_ftp_threads_running);
    EXPECT_EQ(gnsshost::logCount("NV_FTP threads started."), 1);
    EXPECT_EQ(device()->fs__file__put(m_dev, ctx(), "/x/a.bin", data.constData(), data.size()), RT_TRUE)
        << gnsshost::logText();
    QByteArray got;
    // The unit files what it received once its side of the task ends,
    // which may be just after our side has its answer.
    EXPECT_TRUE(waitUntil([&] { return m_nvFtp->file("/x/a.bin", &got); }, 10000));
    EXPECT_TRUE(got == data);
    char* back = nullptr;
    int len = 0;
    EXPECT_EQ(device()->fs__file__get(m_dev, ctx(), "/x/a.bin", &back, &len), RT_TRUE);
    EXPECT_EQ(QByteArray(back, len), data);
    // The buffer from the get belongs to the caller and is released through the host's free.
    gnsshost::core()->free(back);

    EXPECT_EQ(device()->dev__deinit(m_dev, ctx()), RT_TRUE);
    EXPECT_FALSE(nv_ftp_threads_running);
    EXPECT_EQ(gnsshost::logCount("NV_FTP threads stopped."), 1);
    // A second binding starts them again.
    ASSERT_EQ(device()->dev__init(m_dev, ctx(), RT_DEVICE_INIT_WORK), RT_TRUE);
    // The log wasn't reset in between, so the second start brings the count from 1 to 2.
    EXPECT_EQ(gnsshost::logCount("NV_FTP threads started."), 2);
    EXPECT_EQ(device()->dev__deinit(m_dev, ctx()), RT_TRUE);
}

// With the old dialect a missing session folder is tolerated: the unit
// gets the bare name.
TEST_F(GnssBinding, NvFtpParameterUploadWithoutSessionFolder)
{
    serveNvFtp();
    m_cli.setCliVersion(1);
    m_cli.setUnknownFor("session path_get", 1000);
    bindPlugin("NV_FTP__AS_MASTER");
    ASSERT_EQ(device()->dev__init(m_dev, ctx(), RT_DEVICE_INIT_WORK), RT_TRUE) << gnsshost::logText();
    QByteArray data(200, 'p');
    QByteArray name("cfg.bin");
    // The struct holds bare pointers into name and data, so both must outlive the call. The two
    // nulls are the links to neighbouring files, which makes this a list of one.
    param_file_t file {name.data(), data.data(), data.size(), nullptr, nullptr};
    EXPECT_EQ(device()->parameter_files__put(m_dev, ctx(), &file), RT_TRUE) << gnsshost::logText();
    QByteArray got;
    // The unit files what it received once its side of the task ends,
    // which may be just after our side has its answer.
    EXPECT_TRUE(waitUntil([&] { return m_nvFtp->file("cfg.bin", &got); }, 10000));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(gnsshost::finished().back(), RT_FLOW_RESULT_DONE);
    // The session is still closed, although its folder could not be found out.
    EXPECT_TRUE(m_cli.requests().contains("session stop"));
    EXPECT_EQ(device()->dev__deinit(m_dev, ctx()), RT_TRUE);
}

} // namespace
