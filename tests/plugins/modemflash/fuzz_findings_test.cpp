// Outputs of the debug bridge and the module's shell that once fooled the
// flasher: texts whose start repeats before them, process lists that carry
// no process number where it is looked for, and mount points with a NUL.
#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/install_run.h"
#include "plugins/modemflash/work_tree.h"
#include "tests/plugins/modemflash/modem_fixture.h"
#include "tests/plugins/modemflash/test_package.h"

#include <QFile>

#include <string>
#include <vector>

namespace {

TEST(MfFuzzFindings, TextsAreFoundAfterARepeatOfTheirStart)
{
    const struct {
        script_log_t log;
        const char* text;
        const char* verdict; // null: success
    } cases[] = {
        {SCRIPT_LOG__UNINSTALL, "ADB ADB Error ! Can't remove /store_a/taven_navi.tar.gz !\n",
         "ADB Error ! Can't remove /store_a/taven_navi.tar.gz !"},
        {SCRIPT_LOG__LINUX, "Firmware Firmware image file boot.img\nOpen Linux firmware uploaded\n",
         "Firmware image file does not exist !"},
        {SCRIPT_LOG__INSTALL, "ttaven_navi installed successfully\n", nullptr},
    };
    for (const auto& c : cases) {
        const char* verdict = script_log__verdict(c.log, c.text);
        if (c.verdict)
            EXPECT_STREQ(verdict, c.verdict) << c.text;
        else
            EXPECT_EQ(verdict, nullptr) << c.text;
    }

    // The same search reads the output files.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.path().toStdString() + "/push.out";
    QFile out(QString::fromStdString(file));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("./push.dat: 11 file pushed, 0 skipped.\n");
    out.close();
    bool found = false;
    EXPECT_TRUE(output__find(file, "1 file pushed", &found, true));
    EXPECT_TRUE(found);
}

TEST(MfFuzzFindings, ProcessNumberIsAPositiveNumberBeforeTheOwner)
{
    const struct {
        const char* head;
        int pid;
    } cases[] = {
        {" 1234 root  {taven_monitor_r}", 1234},
        {"0012 root", 12},
        {" -1 root  {taven_monitor_r}", 0},
        {"root      1234     1 {taven_monitor_r}", 0},
        {"  abc r", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ps__pid(c.head), c.pid) << c.head;
}

TEST(MfFuzzFindings, MountPointWithANulMatchesNoPath)
{
    const std::vector<mount_point_t> list {{std::string("/\0x", 3), true}, {"/store_a", false}};
    bool ro = true;
    std::string point;
    EXPECT_FALSE(list__find_by_substr(list, "/data/a.txt", &ro, &point));
    ASSERT_TRUE(list__find_by_substr(list, "/store_a/a.txt", &ro, &point));
    EXPECT_EQ(point, "/store_a");
    EXPECT_FALSE(ro);
}

class MfFuzzFindingsRun : public ModemFixture {
protected:
    void SetUp() override
    {
        ModemFixture::SetUp();
        bind("ADB");
        fw_time_scale__set(1000);
    }
};

TEST_F(MfFuzzFindingsRun, ProcessListWithTheOwnerFirstKillsNothing)
{
    // A process list that starts with the owner has no number before the
    // owner's r: no "kill 0" (the shell's own group) may go out.
    m_module->setMounts({QStringLiteral("/cache rw")});
    m_module->setText(QStringLiteral("ps"), "root      1234     1 S {taven_monitor_r} /bin/sh taven_monitor_run\n"
                                            " 2345 root  nvhost -c bdm__premain.xml\n");
    std::string names[] = {"install.sh", "uninstall.sh"};
    QByteArray data[] = {packageScript("install", "taven_navi installed successfully"),
                         packageScript("uninstall", "uninstalled")};
    std::string tag = "APP";
    flash_file_t nodes[2] {};
    for (int i = 0; i < 2; ++i) {
        nodes[i].name = &names[i][0];
        nodes[i].data = data[i].data();
        nodes[i].data_len = data[i].size();
        nodes[i].param = &tag[0];
    }
    nodes[0].next = &nodes[1];
    nodes[1].prev = &nodes[0];
    ASSERT_EQ(flasher()->start(nullptr, "SIM7600", &nodes[0], context(0)), RT_TRUE);
    EXPECT_EQ(m_module->text(QStringLiteral("killed")), QByteArray("2345\n"));
}

} // namespace
