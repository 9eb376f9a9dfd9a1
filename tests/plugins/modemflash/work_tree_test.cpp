// The work tree, the device wait on the framework's clock, the log copy of
// text files, the two forms of a device path and the guarded clearing.
#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/work_tree.h"
#include "tests/plugins/modemflash/modem_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The two directions are not mirror images. Towards the unit /sdcard becomes /sdmmc, while the way
// back leaves /sdmmc as it is. A path with no known folder, such as /data/x, passes unchanged and
// still counts as success.
TEST(MfDevicePaths, BothWays)
{
    struct sCase {
        const char* module;
        const char* unit;
    } toUnit[] = {
        {"/cache/taven_navi/fs_image_yaffs/serial_param/current/a.lua", "/yaffs/serial_param/current/a.lua"},
        {"/run/taven_navi/fs_image_statfs/s", "/statfs/s"},
        {"/sdcard/x", "/sdmmc/x"},
        {"/data/x", "/data/x"},
        {"x/cache/taven_navi/fs_image_yaffs/b", "/yaffs/b"},
    };
    // In the last case the module folder is found in the middle of the path, and what stands
    // before it is dropped: the leading "x" does not reach the result.
    for (const auto& c : toUnit) {
        std::string out;
        EXPECT_TRUE(path__module_to_unit(c.module, out));
        EXPECT_EQ(out, c.unit) << c.module;
    }
    EXPECT_EQ(path__unit_to_module("/statfs/y"), "/run/taven_navi/fs_image_statfs/y");
    EXPECT_EQ(path__unit_to_module("/yaffs/a.txt"), "/cache/taven_navi/fs_image_yaffs/a.txt");
    // The folder is matched as plain leading text, with no need for a slash after it: "/yaffs" is
    // replaced and the "X" is carried over.
    EXPECT_EQ(path__unit_to_module("/yaffsX"), "/cache/taven_navi/fs_image_yaffsX");
    EXPECT_EQ(path__unit_to_module("/sdmmc/x"), "/sdmmc/x");
}

// Two dots are refused only as a whole path component, so "a..b" passes while "a/.." does not. The
// empty name, a leading slash and a drive letter are refused as well.
TEST(MfWorkTreeNames, TraversalAndAbsoluteNamesAreRefused)
{
    EXPECT_TRUE(work__name_is_safe("install.sh"));
    EXPECT_TRUE(work__name_is_safe("sub/dir/file"));
    EXPECT_TRUE(work__name_is_safe("a..b"));
    EXPECT_FALSE(work__name_is_safe(""));
    EXPECT_FALSE(work__name_is_safe("/etc/passwd"));
    EXPECT_FALSE(work__name_is_safe("../x"));
    EXPECT_FALSE(work__name_is_safe("a/../../x"));
    EXPECT_FALSE(work__name_is_safe("a/.."));
    EXPECT_FALSE(work__name_is_safe("C:\\x"));
}

class MfWorkTree : public ModemFixture {};

// A second create must accept the tree it finds: the file put into firmware between the two calls
// has to survive it.
TEST_F(MfWorkTree, CreatedOnceAcceptedAgainAndMadeCurrent)
{
    bind("ADB");
    ASSERT_TRUE(adb__work_dir__create());
    for (const char* f : {"firmware", "tools/linux/data/etc/init.d", "tools/linux/data/usr/sbin", "linux"})
        EXPECT_TRUE(QFileInfo(tmp() + "/" + f).isDir()) << f;
    QFile keep(tmp() + QStringLiteral("/firmware/keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(adb__work_dir__create());
    EXPECT_TRUE(keep.exists());
    // The current folder is reported with symbolic links resolved, so the temporary path is
    // brought to the same form before the two are compared.
    EXPECT_EQ(QDir::currentPath(), QFileInfo(tmp()).canonicalFilePath());
}

TEST_F(MfWorkTree, MissingTemporaryFolderFailsTheWaitAndDeletesNothing)
{
    bind("ADB");
    QTemporaryDir elsewhere;
    QFile bystander(elsewhere.path() + QStringLiteral("/bystander.txt"));
    ASSERT_TRUE(bystander.open(QIODevice::WriteOnly));
    bystander.close();
    flash_file_t node {};
    node.name = const_cast<char*>("install.sh");
    node.data = const_cast<char*>("x");
    node.data_len = 1;
    node.param = const_cast<char*>("APP");
    // A folder on a missing path stops the tree; one whose name the system
    // refuses lets every folder of the tree "exist" and only the change into
    // it fails.
    for (const QString& gone : {QStringLiteral("/gone/deeper"), "/" + QString(300, 'x')}) {
        // Each round starts from a fresh host, so the log line checked below can't come from the
        // round before. The flow and the init context are therefore set up again after the reset.
        fakehost::reset();
        plughost::registerFlow(context(0));
        fakehost::state().initCtx = initContext();
        // The bystander's folder is made the current one on purpose: a delete that went by a
        // relative path after the failed change of folder would hit the bystander.
        ASSERT_EQ(::chdir(elsewhere.path().toLocal8Bit().constData()), 0);
        mfhost::tmpPath() = (elsewhere.path() + gone).toStdString();
        EXPECT_FALSE(adb__work_dir__create());
        EXPECT_FALSE(adb__device__wait(0));
        EXPECT_TRUE(fakehost::logContains("ADB temporary directory not exist"));
        // The start of a flash must fail for the same reason, before the script in the node is of
        // any use.
        EXPECT_EQ(flasher()->start(nullptr, "SIM7600", &node, context(0)), RT_FALSE);
        EXPECT_TRUE(bystander.exists());
        EXPECT_EQ(QDir::currentPath(), QFileInfo(elsewhere.path()).canonicalFilePath());
    }
    // The temporary folder now names a path below "elsewhere", so "elsewhere" itself lies above it
    // and must not be cleared.
    EXPECT_FALSE(work__folder_clear(elsewhere.path().toStdString(), true));
    EXPECT_TRUE(bystander.exists());
}

TEST_F(MfWorkTree, ClearingStaysUnderTheTemporaryFolder)
{
    bind("ADB");
    ASSERT_TRUE(adb__work_dir__create());
    const QString tools = tmp() + QStringLiteral("/tools");
    for (const QString& f : {tools + "/a", tools + "/linux/b", tmp() + "/outside"}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Without recursion only the files directly in tools go, and linux/b stays. With recursion the
    // files of the subfolders go too, but the subfolders themselves are kept, so the tree can be
    // used again without being rebuilt.
    EXPECT_TRUE(work__folder_clear(tools.toStdString(), false));
    EXPECT_FALSE(QFile::exists(tools + "/a"));
    EXPECT_TRUE(QFile::exists(tools + "/linux/b"));
    EXPECT_TRUE(work__folder_clear(tools.toStdString(), true));
    EXPECT_FALSE(QFile::exists(tools + "/linux/b"));
    EXPECT_TRUE(QFileInfo(tools + "/linux").isDir());
    EXPECT_TRUE(QFile::exists(tmp() + "/outside"));
    // Folders that are the temporary folder itself or climb above it, each
    // ending inside the test's scratch folder.
    const QString refused[] = {tools + "/../..", tools + "/..", tmp(), tmp() + "/../temp/tools", aboveTmp(),
                               QStringLiteral("tools")};
    // The path that climbs out and comes down again is refused like the others. So is the relative
    // "tools", although the temporary folder is the current one at this point and the name would
    // lead to the real tools folder.
    for (const QString& folder : refused) {
        EXPECT_FALSE(work__folder_clear(folder.toStdString(), true)) << folder.toStdString();
        EXPECT_TRUE(fakehost::logContains("Refused to clear " + folder.toStdString())) << folder.toStdString();
    }
    EXPECT_TRUE(sentinelKept());
    EXPECT_TRUE(QFile::exists(tmp() + "/outside"));
}

TEST_F(MfWorkTree, DeviceWaitFindsTheModuleOrRunsOutOnTheClock)
{
    bind("ADB");
    EXPECT_TRUE(adb__device__wait(5));
    EXPECT_TRUE(fakehost::logContains("Device found!"));
    m_module->setAdbOff(true);
    // The clock is scaled so that the time-out of 5 runs out without the test waiting that long.
    fw_time_scale__set(1000);
    EXPECT_FALSE(adb__device__wait(5));
    EXPECT_TRUE(fakehost::logContains("Device not found"));
    // The records were not cleared after the first wait, so its call counts here together with
    // those of the failed wait.
    EXPECT_GE(m_module->calls().size(), 2);
    // A timeout of 0 still asks once.
    m_module->clearRecords();
    EXPECT_FALSE(adb__device__wait(0));
    EXPECT_GE(m_module->calls().size(), 1);
}

// The device wait with the bridge tool replaced by a real file of the test's.
class MfDeviceWaitTool : public MfWorkTree {
protected:
    void SetUp() override
    {
        MfWorkTree::SetUp();
        bind("ADB");
        m_tool = QString::fromStdString(adb__tool());
        ASSERT_TRUE(QFile::remove(m_tool));
        m_asked = m_stateDir.path() + QStringLiteral("/asked");
    }

    // A tool that notes each call and lists the module from its `listsAt`-th
    // call on (0: never).
    void script(int listsAt)
    {
        QFile f(m_tool);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends a line to the "asked" file before it counts the lines, so the current
        // call is included: with listsAt 3 the third call finds 3 lines and prints the module.
        // With 0 the first condition is never true. The closing exit 0 is needed because a failed
        // condition would otherwise become the script's exit status.
        f.write(QStringLiteral("#!/bin/sh\necho asked >> '%1'\necho 'List of devices attached'\n"
                               "[ %2 -gt 0 ] && [ \"$(wc -l < '%1')\" -ge %2 ] && printf '0123456789ABCDEF\\tdevice\\n'\n"
                               "exit 0\n")
                    .arg(m_asked)
                    .arg(listsAt)
                    .toUtf8());
        // Closing writes out the buffered text and ends the write access. Linux refuses to run a
        // file that is still open for writing.
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                     | QFile::ExeOther));
    }

    // Counts the tool's calls by the lines it left. No file means no call so far, hence 0.
    int asked() const
    {
        QFile f(m_asked);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }

    QString m_tool;
    QString m_asked;
};

// A tool that can't be started won't start on the next try either, so the wait must end at once
// instead of asking again until its deadline.
TEST_F(MfDeviceWaitTool, ToolThatCannotStartEndsTheWaitWithOneLine)
{
    struct sCase {
        const char* what;
        QByteArray content; // null: no file at all
    } cases[] = {
        {"missing", QByteArray()},
        {"not executable", QByteArray("#!/bin/sh\necho 0123456789ABCDEF\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakehost::state().log.clear();
        QFile::remove(m_tool);
        // A null array stands for no file at all, which differs from an empty one.
        if (!c.content.isNull()) {
            QFile f(m_tool);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
            f.close();
            // Read and write permission but no execute bit: the file is there and its content is a
            // valid script, yet the start fails.
            ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        // The deadline is far: only the failed start may end the wait.
        EXPECT_FALSE(adb__device__wait(30));
        EXPECT_EQ(fakehost::logCount("Can't start " + m_tool.toStdString()), 1);
        EXPECT_EQ(fakehost::logCount("Device not found"), 1);
        int critical = 0;
        for (const auto& line : fakehost::state().log)
            critical += line.level == RT_LOG_CRITICAL;
        // The two critical lines are the failed start and "Device not found", one of each. More
        // would mean that the start was tried again.
        EXPECT_EQ(critical, 2) << fakehost::logText().toStdString();
    }
}

TEST_F(MfDeviceWaitTool, ToolThatRunsKeepsAskingUntilTheModuleIsListed)
{
    // Listed at the third call: two empty lists were asked again at once.
    script(3);
    EXPECT_TRUE(adb__device__wait(30));
    // Exactly three calls: the wait also stops asking once the module is listed.
    EXPECT_EQ(asked(), 3);
    EXPECT_TRUE(fakehost::logContains("Device found!"));
    EXPECT_FALSE(fakehost::logContains("Can't start"));

    // Never listed: the deadline ends the wait, after at least one call.
    QFile::remove(m_asked);
    // The file of calls was removed above, so the count starts again at zero for the new script.
    script(0);
    EXPECT_FALSE(adb__device__wait(0));
    EXPECT_GE(asked(), 1);
    // The log still holds the first wait, so a count of one also shows that the successful wait
    // did not report a missing device.
    EXPECT_EQ(fakehost::logCount("Device not found"), 1);
    EXPECT_FALSE(fakehost::logContains("Can't start"));
}

TEST_F(MfWorkTree, TextFileLoggedInLinesOf199AndTheUnterminatedTail)
{
    bind("ADB");
    const QString path = tmp() + QStringLiteral("/log.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first line is 450 characters plus its line end. It is logged as 199 + 199 = 398
    // characters, then the remaining 52 with the line end. The last line has no line end and must
    // be logged all the same.
    f.write(QByteArray(450, 'x') + "\nlast words");
    f.close();
    log__text_file(path.toStdString());
    EXPECT_EQ(fakehost::logCount(std::string(199, 'x')), 2);
    EXPECT_TRUE(fakehost::logContains(std::string(52, 'x') + "\n"));
    EXPECT_TRUE(fakehost::logContains("last words"));
}

} // namespace
