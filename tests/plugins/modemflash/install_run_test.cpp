// The install run over the stand-in debug bridge with ".sh" test packages:
// the roads through the package, the judged script logs, the work tree's
// guards and the debug bridge switched on by AT command.
#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/install_run.h"
#include "sim/lte/at_port.h"
#include "sim/unitcli/fd_server.h"
#include "tests/plugins/modemflash/modem_fixture.h"
#include "tests/plugins/modemflash/test_package.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/pty_pair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <functional>
#include <list>

namespace {

// Parameter sets, the manifests and the test mode marker are all checked below this module folder.
const QString kYaffs = QStringLiteral("/cache/taven_navi/fs_image_yaffs");

// Owns the text and bytes of one package entry. The plug-in's flash_file_t has only pointers, so
// an sFile must outlive the node made from it. The tag becomes the node's param and decides where
// the entry goes; the archive flow is given empty tags.
struct sFile {
    std::string name;
    QByteArray data;
    std::string tag;
};

class MfInstallRun : public ModemFixture {
protected:
    // Waits are sped up a thousandfold and the three file systems start read-only, so a test that
    // needs a writable /cache has to say so itself. The process list names the two processes that
    // the run is expected to kill.
    void SetUp() override
    {
        ModemFixture::SetUp();
        bind("ADB");
        fw_time_scale__set(1000);
        m_module->setMounts({QStringLiteral("/cache ro"), QStringLiteral("/store_a ro"), QStringLiteral("/store_b ro")});
        m_module->setText(QStringLiteral("ps"), " 1234 root  {taven_monitor_r} /bin/sh taven_monitor_run\n"
                                                " 2345 root  nvhost -c bdm__premain.xml\n");
        QDir().mkpath(m_module->hostPath(kYaffs));
    }

    std::vector<sFile> appPackage() const
    {
        // The install script comes before the uninstall script on purpose of no order: the run
        // settles the order itself. JudgedLogsEndTheRun replaces the scripts by index, 0 for
        // install and 1 for uninstall, so these two must keep their places.
        return {{"install.sh", packageScript("install", "taven_navi installed successfully"), "APP"},
                {"uninstall.sh", packageScript("uninstall", "uninstalled"), "APP"},
                {"taven_navi.tar.gz", "archive", "FW"},
                {"/sdcard/sound/a.wav", "RIFF", "ADB"}};
    }

    // Turns the entries into the doubly linked list the plug-in takes and runs either the tagged
    // install run or the archive flow on it. The arguments are copied into members first, because
    // the nodes point into the copies.
    bool run(const std::vector<sFile>& files, rt_handle_t port = nullptr, bool archive = false)
    {
        m_store.assign(files.begin(), files.end());
        // All nodes are made at once. Growing the vector while linking would move them and leave
        // prev and next pointing at freed memory.
        m_nodes.assign(m_store.size(), flash_file_t {});
        size_t i = 0;
        for (auto& f : m_store) {
            flash_file_t& n = m_nodes[i];
            n.name = &f.name[0];
            n.data = f.data.data();
            n.data_len = f.data.size();
            // For an empty tag this is the address of the closing NUL, so the plug-in sees an
            // empty string and not a null pointer.
            n.param = &f.tag[0];
            // The ends of the list are null: with three entries node 0 has no prev, node 1 links
            // to both neighbours and node 2 has no next.
            n.prev = i ? &m_nodes[i - 1] : nullptr;
            n.next = i + 1 < m_nodes.size() ? &m_nodes[i + 1] : nullptr;
            ++i;
        }
        // An empty package becomes a null head, which is the form in which the plug-in gets to see
        // it.
        flash_file_t* head = m_nodes.empty() ? nullptr : &m_nodes[0];
        if (archive)
            return archive__install(port, "SIM7600", head, context(0)) == RT_TRUE;
        return flasher()->start(port, "SIM7600", head, context(0)) == RT_TRUE;
    }

    QStringList scripts() const
    {
        // The test scripts add one line each to the log when they run. Skipping empty parts drops
        // the piece after the last line end, and a missing log gives an empty list.
        return QString::fromUtf8(m_module->text(QStringLiteral("scripts.log"))).split('\n', Qt::SkipEmptyParts);
    }

    // The strings in here are what the nodes point to, so the container must not change until the
    // run is over.
    std::list<sFile> m_store;
    std::vector<flash_file_t> m_nodes;
};

TEST_F(MfInstallRun, ApplicationRoadWithoutParameters)
{
    ASSERT_TRUE(run(appPackage()));
    EXPECT_EQ(scripts(), (QStringList {QStringLiteral("uninstall"), QStringLiteral("install")}));
    // The numbers come from the start of the two lines in the process list, in the order of the
    // list.
    EXPECT_EQ(m_module->text(QStringLiteral("killed")), QByteArray("1234\n2345\n"));
    EXPECT_EQ(m_module->file(QStringLiteral("/sdcard/sound/a.wav")), QByteArray("RIFF"));
    // The package has no parameters, so the unit is not put into test mode.
    EXPECT_FALSE(m_module->exists(kYaffs + "/mode_is_test.inf"));
    EXPECT_EQ(mfhost::flow().progress.back(), 100);
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_DONE);
    EXPECT_TRUE(fakehost::logContains("taven_navi installed successfully"));
    EXPECT_TRUE(fakehost::logContains("Statistic:"));
    // An entry tagged FW is kept in the firmware folder of the work tree, which lies in the
    // temporary folder.
    QFile archive(tmp() + QStringLiteral("/firmware/taven_navi.tar.gz"));
    EXPECT_TRUE(archive.exists());
    // Each script got the tool's folder and the serial as its own arguments.
    bool sync = false;
    // The call is compared word by word, so "shell" and "sync" have to arrive as two arguments
    // after the serial.
    for (const auto& call : m_module->calls())
        sync = sync || call == QStringList {"-s", "0123456789ABCDEF", "shell", "sync"};
    EXPECT_TRUE(sync);
}

TEST_F(MfInstallRun, ParameterPairIsStagedAndMarksTestMode)
{
    auto files = appPackage();
    files.push_back({"param/values.lua", "v=1", "PARAM"});
    files.push_back({"param/shared.lua", "s=1", "PARAM"});
    // This is the manifest of the set in use. The run takes it as the base of the new one and
    // counts its last number up, from 7 to 8.
    m_module->putFile(kYaffs + "/serial_param/current/manifest.dat", "Manifest\nend\n3\n7\n");
    // The manifest goes to a unit path, which no module mount matches: the
    // set needs a writable /cache.
    m_module->setMounts({QStringLiteral("/cache rw")});
    ASSERT_TRUE(run(files));
    // The new set is laid down under ftp and not under current, next to the manifest that belongs
    // to it.
    EXPECT_EQ(m_module->file(kYaffs + "/serial_param/ftp/param/values.lua"), QByteArray("v=1"));
    EXPECT_TRUE(m_module->file(kYaffs + "/serial_param/ftp/manifest.dat").endsWith("end\n3\n8\n"));
    EXPECT_EQ(m_module->file(kYaffs + "/mode_is_test.inf"), QByteArray("mode_is_test=1\r\n"));
    EXPECT_LT(scripts().indexOf(QStringLiteral("uninstall")), scripts().indexOf(QStringLiteral("install")));
}

TEST_F(MfInstallRun, ValuesWithoutSharedSkipsTheSet)
{
    auto files = appPackage();
    files.push_back({"param/values.lua", "v=1", "PARAM"});
    // Half a pair is no failure: the application is installed all the same, only the parameters
    // and the test mode marker are left out.
    ASSERT_TRUE(run(files));
    EXPECT_TRUE(fakehost::logContains("Params store skipped!"));
    EXPECT_FALSE(m_module->exists(kYaffs + "/mode_is_test.inf"));
}

// The same package is run four times with other settings. With the Linux update off the image is
// skipped; with it on the image is programmed and the application installed without an uninstall;
// with "Linux only update" added just the image is programmed.
TEST_F(MfInstallRun, LinuxImageRoads)
{
    auto files = appPackage();
    files.push_back({"flash_all.sh", packageScript("flash_all", "Open Linux firmware uploaded"), "LINUX"});
    ASSERT_TRUE(run(files));
    EXPECT_TRUE(fakehost::logContains("SKIP linux update !!!"));
    EXPECT_EQ(scripts(), (QStringList {QStringLiteral("uninstall"), QStringLiteral("install")}));

    // The scripts append to the log, so it is removed before each further run to show that run
    // alone.
    m_module->remove(QStringLiteral("scripts.log"));
    mfhost::setBool("Linux update enable", true);
    ASSERT_TRUE(run(files));
    EXPECT_TRUE(fakehost::logContains("SKIP app erase !!!"));
    // Programming the image replaces the uninstall step, so flash_all is followed by install
    // directly.
    EXPECT_EQ(scripts(), (QStringList {QStringLiteral("flash_all"), QStringLiteral("install")}));

    m_module->remove(QStringLiteral("scripts.log"));
    mfhost::setBool("Linux only update", true);
    // The earlier runs did push files. Their calls have to go before the check that this run
    // pushed nothing.
    m_module->clearRecords();
    ASSERT_TRUE(run(files));
    EXPECT_EQ(scripts(), QStringList {QStringLiteral("flash_all")});
    EXPECT_TRUE(fakehost::logContains("Device started!"));
    // The third word is the command, after -s and the serial. For a shorter call such as the
    // listing of devices value(2) is an empty string and passes.
    for (const auto& call : m_module->calls())
        EXPECT_NE(call.value(2), QStringLiteral("push"));

    // "Linux only update" without a Linux image programmed: the application
    // road as usual, only the board.inf files stay out of the work tree.
    m_module->remove(QStringLiteral("scripts.log"));
    // "Linux only update" stays set from the run before, so what changes here is that no image
    // gets programmed.
    mfhost::setBool("Linux update enable", false);
    files.push_back({"board.inf", "02.50.17.00", "FW"});
    ASSERT_TRUE(run(files));
    EXPECT_EQ(scripts(), (QStringList {QStringLiteral("uninstall"), QStringLiteral("install")}));
    EXPECT_FALSE(QFile::exists(tmp() + QStringLiteral("/firmware/board.inf")));
    EXPECT_EQ(m_module->file(QStringLiteral("/sdcard/sound/a.wav")), QByteArray("RIFF"));
}

TEST_F(MfInstallRun, LinuxOnlyTailSendsAdditionsAndLightsTheRedLed)
{
    mfhost::setBool("Linux update enable", true);
    mfhost::setBool("Linux only update", true);
    // The package has one entry for each branch of the tail: the image, the LED script, the
    // parameter pair, a board.inf for the device, one addition with a folder and one without, and
    // a backup file.
    std::vector<sFile> files {
        {"flash_all.sh", packageScript("flash_all", "Open Linux firmware uploaded"), "LINUX"},
        {"set_red_led.sh", packageScript("set_red_led", "red"), "APP"},
        {"param/values.lua", "v=1", "PARAM"},
        {"param/shared.lua", "s=1", "PARAM"},
        {"/cache/taven_navi/fs_image_yaffs/board.inf", "02.50.17.00", "DEVICE"},
        {"/etc/init.d/S99x", "init", "DEVICE"},
        {"x.cfg", "cfg", "DEVICE"},
        {"/store_a/backup", "a", "BACKUP_A"},
    };
    // /cache is writable for the parameter set, while /store_a stays read-only so that the backup
    // has to open and close it.
    m_module->setMounts({QStringLiteral("/cache rw"), QStringLiteral("/store_a ro"), QStringLiteral("/store_b ro")});
    ASSERT_TRUE(run(files));
    // The LED script runs after the image has been programmed. Neither install nor uninstall takes
    // part.
    EXPECT_EQ(scripts(), (QStringList {QStringLiteral("flash_all"), QStringLiteral("set_red_led")}));
    // On this road the parameters go straight into the current set, where the application road
    // stages them under ftp.
    EXPECT_EQ(m_module->file(kYaffs + "/serial_param/current/param/values.lua"), QByteArray("v=1"));
    EXPECT_EQ(m_module->file(QStringLiteral("/store_a/backup")), QByteArray("a"));
    EXPECT_EQ(m_module->file(kYaffs + "/board.inf"), QByteArray("02.50.17.00"));
    // The backup was written above, so the mount was opened for it and put back to read-only.
    EXPECT_TRUE(m_module->mounts().contains(QStringLiteral("/store_a ro")));
    QFile additions(tmp() + QStringLiteral("/firmware/additions.lst"));
    ASSERT_TRUE(additions.open(QIODevice::ReadOnly));
    // A line holds the file name, a space and its folder. "/etc/init.d/S99x" is split into "S99x
    // /etc/init.d", and "x.cfg" has no folder and gets "/". The board.inf was sent to the module
    // directly and appears neither in this list nor in the firmware folder.
    EXPECT_EQ(additions.readAll(), QByteArray("S99x /etc/init.d\r\nx.cfg /\r\n"));
    EXPECT_FALSE(QFile::exists(tmp() + QStringLiteral("/firmware/board.inf")));
}

TEST_F(MfInstallRun, JudgedLogsEndTheRun)
{
    // The scripts are judged by what they print. The first case prints an error text and the
    // success text together, and the error wins. The second prints neither and ends as an unknown
    // error, so silence never passes for success.
    struct sCase {
        std::vector<sFile> extra;
        bool linux;
        const char* error;
    } cases[] = {
        {{{"flash_all.sh", packageScript("flash_all", "Firmware image file x; Open Linux firmware uploaded"), "LINUX"}},
         true, "Firmware image file does not exist !"},
        {{{"flash_all.sh", packageScript("flash_all", "nothing useful"), "LINUX"}}, true,
         "Unknown Error during Open Linux firmware uploading !"},
    };
    for (const auto& c : cases) {
        mfhost::setBool("Linux update enable", c.linux);
        auto files = appPackage();
        files.insert(files.end(), c.extra.begin(), c.extra.end());
        EXPECT_FALSE(run(files));
        EXPECT_TRUE(fakehost::logContains(c.error)) << c.error;
        // A bad verdict also closes the flow with an error, so the host learns of it without
        // reading the log.
        EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);
    }
    // The image has to be off again: with it on, the uninstall step that the next package relies
    // on would be left out.
    mfhost::setBool("Linux update enable", false);
    auto broken = appPackage();
    broken[1].data = packageScript("uninstall", "Fatal Error while taven_navi uninstalling !");
    EXPECT_FALSE(run(broken));
    EXPECT_TRUE(fakehost::logContains("Fatal Error while taven_navi uninstalling !"));
    auto silent = appPackage();
    // The install script ends normally here but without the success text, and that is enough for
    // the run to fail.
    silent[0].data = packageScript("install", "done?");
    EXPECT_FALSE(run(silent));
    EXPECT_TRUE(fakehost::logContains("Error ! Unknown installation result!"));
}

TEST_F(MfInstallRun, PackageNamesCannotLeaveTheWorkTree)
{
    // Each name aims at the sentinel above the temporary folder: a store that
    // got out would overwrite it and nothing outside the test's scratch.
    const std::string above = "../../" + QFileInfo(sentinel()).fileName().toStdString();
    // The three forms are a relative path upwards, the same behind a detour through a folder, and
    // an absolute path. APP entries are stored in tools below the temporary folder, so "../../"
    // climbs first out of tools and then out of the temporary folder.
    for (const std::string& name : {above, "a/../" + above, sentinel().toStdString()}) {
        auto files = appPackage();
        files.push_back({name, "x", "APP"});
        EXPECT_FALSE(run(files)) << name;
        // The message quotes the name as it came in the package, behind the tools folder, also
        // when the name is absolute.
        EXPECT_TRUE(fakehost::logContains("Can't open temp file: ./tools/" + name + "!")) << name;
        EXPECT_TRUE(sentinelKept()) << name;
    }
    // Subfolders stay allowed.
    auto files = appPackage();
    files.push_back({"sub/dir/tool.bin", "x", "FW"});
    QDir().mkpath(tmp() + "/firmware/sub/dir");
    EXPECT_TRUE(run(files));
    // The file keeps its relative folder inside the work tree and is not flattened to its bare
    // name.
    EXPECT_TRUE(QFile::exists(tmp() + "/firmware/sub/dir/tool.bin"));
}

TEST_F(MfInstallRun, StoreThatFailsOnWriteEndsTheStep)
{
    // Far above the limit: the disk takes the first part and refuses the rest.
    const QByteArray big(300000, 'z');
    // The additions list holds paths and not contents, so a long folder name is what makes it
    // large: one line of over 100000 characters passes the limit while the file itself has four
    // bytes.
    const std::string farFolder = "/" + std::string(100000, 'd');
    // These entries have no tags, because the archive flow takes the first three by position:
    // archive, install script, uninstall script.
    std::vector<sFile> archive {{"taven_navi.tar.gz", "archive", ""},
                                {"install", packageScript("install", "taven_navi installed successfully"), ""},
                                {"uninstall", packageScript("uninstall", "removed"), ""}};
    std::vector<sFile> linuxArchive = archive;
    // Only system.img gets the large content. strcmp gives 0 for equal names, so the nonzero
    // branch is the one for the small files. The files before it therefore store well and the
    // failure falls in the middle of the image.
    for (const char* name : {"flash_all.sh", "boot.img", "modem.img", "recovery.img", "recoveryfs.img", "system.img",
                             "appsboot.mbn", "tz.mbn", "rpm.mbn", "sbl1.mbn"})
        linuxArchive.push_back({name, std::strcmp(name, "system.img") ? QByteArray("img") : big, ""});
    // Here the archive itself, the first entry, is the one too large to store.
    std::vector<sFile> bigArchive = archive;
    bigArchive[0].data = big;

    // The install run of the application package with one file more.
    auto appWith = [&](const sFile& extra) {
        // The entry is captured by value, because the function is called long after appWith has
        // returned and its argument is gone.
        return [this, extra] {
            auto files = appPackage();
            files.push_back(extra);
            return run(files);
        };
    };
    // A case is a way to store something too large, the message that has to name it, and whether
    // the Linux image takes part in the run.
    struct sCase {
        const char* what;
        std::function<bool()> act;
        const char* error;
        bool linux;
    } cases[] = {
        {"stored package file", appWith({"big.bin", big, "FW"}), "Can't open temp file: ./firmware/big.bin!", false},
        {"Linux image of the install run", appWith({"system.img", big, "LINUX"}),
         "Can't open temp file: ./linux/system.img!", true},
        {"additions list", appWith({farFolder + "/S99x", "init", "DEVICE"}),
         "Can't open temp file: ./firmware/additions.lst!", false},
        {"archive", [&] { return run(bigArchive, nullptr, true); }, "Can't open temp file!", false},
        {"Linux image of the archive flow", [&] { return run(linuxArchive, nullptr, true); },
         "Can't write file system.img", true},
        {"debug-bridge push",
         [&] {
             // This one goes past the install run: a single put first writes its data to a
             // temporary file, and that write has to fail before anything is pushed.
             return device()->fs__file__put(m_dev, context(0), "/sdcard/big.bin", big.constData(), big.size())
                    == RT_TRUE;
         },
         "Can't open temp file!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Log, flow, script log and calls are emptied for each case, so that a message or an
        // outcome from an earlier case cannot satisfy a later one.
        fakehost::state().log.clear();
        mfhost::flow() = mfhost::sFlow();
        m_module->remove(QStringLiteral("scripts.log"));
        m_module->clearRecords();
        mfhost::setBool("Linux update enable", c.linux);
        // It starts as true, so the check below passes only if the action really returned false.
        bool ok = true;
        {
            // The limit holds within this block alone. It is lifted before the checks, so whatever
            // they write is not cut as well.
            zantor::test::FileSizeLimit full(65536);
            ASSERT_TRUE(full.ok());
            ok = c.act();
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(fakehost::logContains(c.error)) << fakehost::logText().toStdString();
        // The log also carries the system's reason for the refused write, here the text for a file
        // that is too large.
        EXPECT_TRUE(fakehost::logContains(std::strerror(EFBIG)));
        ASSERT_FALSE(mfhost::flow().finished.empty());
        EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);
        // Nothing cut reaches the module: no script ran and nothing was pushed.
        EXPECT_TRUE(scripts().isEmpty());
        for (const auto& call : m_module->calls())
            EXPECT_NE(call.value(2).toStdString(), "push") << call.join(QLatin1Char(' ')).toStdString();
    }
    // With room on the disk the same package is stored whole and installed.
    mfhost::setBool("Linux update enable", false);
    // The first case is used again without the limit, which shows that the size was the only thing
    // wrong with the package.
    EXPECT_TRUE(cases[0].act());
    // The size of the stored file is compared, so a file cut by the failed run and left in place
    // would be noticed.
    EXPECT_EQ(QFileInfo(tmp() + QStringLiteral("/firmware/big.bin")).size(), big.size());
}

TEST_F(MfInstallRun, EmptyListAndMissingSettingAreRefused)
{
    // The empty vector becomes a null head, and the run refuses it before any step.
    EXPECT_FALSE(run({}));
    EXPECT_TRUE(fakehost::logContains("Internal error: incorrect arg data null"));
    // A setting the host does not know ends the run. It is not taken as switched off.
    mfhost::settings().erase("Nor erase");
    EXPECT_FALSE(run(appPackage()));
    EXPECT_TRUE(fakehost::logContains("Can't get NOR_ERASE_FLAG"));
}

TEST_F(MfInstallRun, ModuleWithoutDebugBridgeIsSwitchedOnByAtCommand)
{
    zantor::test::PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    sim::cLteAtPort at(m_stateDir.path());
    sim::cFdServer server(pty.masterFd(), at);
    fakehost::sPort rec;
    const rt_handle_t port = fakehost::openPort(pty.slavePath(), rec);
    // The bridge is off at the start, so the first search for the module has to fail before the AT
    // port is used at all.
    m_module->setAdbOff(true);
    at.setResetDelayMs(20);
    // The module must stay unlisted for the whole first wait, and every
    // listing after the reset starts a process: under a loaded test run
    // the second wait needs room.
    fw_time_scale__set(5);
    const bool ok = run(appPackage(), port);
    EXPECT_TRUE(ok);
    // The order matters: the flag is stored first, and the reset then brings the module up with
    // the bridge on.
    EXPECT_EQ(at.commands(), (QStringList {QStringLiteral("AT+CUSBADB=1"), QStringLiteral("AT+CRESET")}));
    EXPECT_TRUE(fakehost::logContains("CUSBADB flag set .. Reset device.."));

    // The first run has switched the bridge on, so it is turned off again to send the second run
    // down the same road.
    m_module->setAdbOff(true);
    // The port repeats the command and then answers with an error. The echo alone must not be
    // taken for consent.
    at.setAnswer(sim::cLteAtPort::eAnswer::EchoThenError);
    EXPECT_FALSE(run(appPackage(), port));
    EXPECT_TRUE(fakehost::logContains("Can't switch ADB flags, device not respond..."));
    fakehost::closePort(rec);
}

TEST_F(MfInstallRun, ArchiveByPositionWithParametersAndAudio)
{
    m_module->setMounts({QStringLiteral("/cache rw")});
    // The first three entries are found by their place, which is why the scripts need no ".sh" in
    // their names. The entries after them are told apart by name.
    std::vector<sFile> files {
        {"taven_navi.tar.gz", "archive", ""},
        {"install", packageScript("install", "taven_navi installed successfully"), ""},
        {"uninstall", packageScript("uninstall", "removed"), ""},
        {"board.inf", "board", ""},
        {"param/values.lua", "v=1", ""},
        {"param/shared.lua", "s=1", ""},
        {"/sdcard/a.wav", "RIFF", ""},
    };
    ASSERT_TRUE(run(files, nullptr, true));
    EXPECT_EQ(scripts(), (QStringList {QStringLiteral("uninstall"), QStringLiteral("install")}));
    // The archive flow writes the parameters into the current set, unlike the tagged application
    // road with its ftp folder.
    EXPECT_EQ(m_module->file(kYaffs + "/serial_param/current/param/shared.lua"), QByteArray("s=1"));
    EXPECT_EQ(m_module->file(QStringLiteral("/sdcard/a.wav")), QByteArray("RIFF"));
    EXPECT_EQ(m_module->file(kYaffs + "/mode_is_test.inf"), QByteArray("mode_is_test=1\r\n"));
    // Here board.inf is stored in the firmware folder, next to the archive it came with.
    EXPECT_TRUE(QFile::exists(tmp() + QStringLiteral("/firmware/board.inf")));
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_DONE);
}

TEST_F(MfInstallRun, ArchiveRefusesShortListsAndIncompleteLinuxImages)
{
    // The list grows by one entry per step, and the message names the first place that is still
    // empty: with one entry the install script, with two the uninstall script.
    std::vector<sFile> files {{"taven_navi.tar.gz", "archive", ""}};
    EXPECT_FALSE(run(files, nullptr, true));
    EXPECT_TRUE(fakehost::logContains("Can't get install script!"));
    files.push_back({"install", "x", ""});
    EXPECT_FALSE(run(files, nullptr, true));
    EXPECT_TRUE(fakehost::logContains("Can't get uninstall script!"));
    files.push_back({"uninstall", "x", ""});
    // Nine of the ten image files are added and sbl1.mbn is left out, so the message has to name
    // exactly this one.
    for (const char* name : {"flash_all.sh", "boot.img", "modem.img", "recovery.img", "recoveryfs.img", "system.img",
                             "appsboot.mbn", "tz.mbn", "rpm.mbn"})
        files.push_back({name, "img", ""});
    // The image is asked for only with this setting on; the application archive of
    // ArchiveByPositionWithParametersAndAudio is accepted without one.
    mfhost::setBool("Linux update enable", true);
    EXPECT_FALSE(run(files, nullptr, true));
    EXPECT_TRUE(fakehost::logContains("File sbl1.mbn not found in linux image!"));
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);
}

} // namespace
