// Binding a unit: the device wait, the CLI entry on the simulated unit, the
// NV_FTP threads on the unit's pipe across bindings, the work mode by marker
// and reboot, and the hardware check from the module's kernel log.
#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/binding.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitnvftp/unit_nv_ftp.h"
#include "tests/plugins/modemflash/modem_fixture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"

namespace {

using zantor::test::waitUntil;

// The tests check this module path for presence and exact content, so it has to stay the path the
// plug-in writes when it switches a unit to TEST.
const QString kMarker = QStringLiteral("/cache/taven_navi/fs_image_yaffs/mode_is_test.inf");

class MfBinding : public ModemFixture {
protected:
    // The simulated unit answers on the master ends of two pty pairs and the plug-in opens the
    // slave ends: one pair carries the CLI, the other NV_FTP. h_cli and h_raw share one port, so
    // both kinds of traffic reach the same simulated CLI.
    void SetUp() override
    {
        ModemFixture::SetUp();
        ASSERT_TRUE(m_cliPty.isValid() && m_ftpPty.isValid());
        m_cliServer = std::make_unique<sim::cFdServer>(m_cliPty.masterFd(), m_unit, &m_unit);
        m_ftpServer = std::make_unique<sim::cFdServer>(m_ftpPty.masterFd(), m_nvftp);
        m_dev.h_cli = m_dev.h_raw = fakehost::openPort(m_cliPty.slavePath(), m_cliPort);
        m_dev.h_ftp = fakehost::openPort(m_ftpPty.slavePath(), m_ftpPort);
        // /cache starts read-only, so writing the marker needs a remount, and a test can see
        // whether the mount was put back afterwards.
        m_module->setMounts({QStringLiteral("/cache ro")});
    }

    // The base teardown runs first, while servers and ports still exist. The NV_FTP simulation is
    // then stopped before the server that refers to it goes, and the plug-in's ends of the ptys
    // are closed last.
    void TearDown() override
    {
        ModemFixture::TearDown();
        m_bound = false;
        m_nvftp.stop();
        m_ftpServer.reset();
        m_cliServer.reset();
        fakehost::closePort(m_cliPort);
        fakehost::closePort(m_ftpPort);
    }

    zantor::test::PtyPair m_cliPty;
    zantor::test::PtyPair m_ftpPty;
    sim::cUnitCli m_unit;
    sim::cUnitNvFtp m_nvftp;
    // The servers hold descriptors and references to the members above. Declared after them, they
    // are also destroyed before them if TearDown has not reset them.
    std::unique_ptr<sim::cFdServer> m_cliServer;
    std::unique_ptr<sim::cFdServer> m_ftpServer;
    fakehost::sPort m_cliPort;
    fakehost::sPort m_ftpPort;
};

TEST_F(MfBinding, AutoNeverAsksTheRunModeNorReboots)
{
    bind("ADB");
    ASSERT_EQ(device()->dev__init(m_dev, context(0), RT_DEVICE_INIT_AUTO), RT_TRUE);
    EXPECT_TRUE(fakehost::logContains("Device found!"));
    EXPECT_TRUE(fakehost::logContains("set_work_mode. Mode: AUTO. Skipped due to AUTO mode."));
    EXPECT_TRUE(fakehost::logContains("dev__init. Done."));
    // The unit's own record of requests is checked, because the log line alone would not prove
    // that the run mode was left unasked.
    EXPECT_FALSE(m_unit.requests().contains(QStringLiteral("BOARD RUN_MODE GET")));
    EXPECT_TRUE(m_module->text(QStringLiteral("reboots")).isEmpty());
}

TEST_F(MfBinding, NoModuleNoBinding)
{
    bind("ADB");
    m_module->setAdbOff(true);
    // A larger scale makes the plug-in's waits run out sooner. The module is never listed here, so
    // the whole device wait has to expire before dev__init gives up.
    fw_time_scale__set(1000);
    EXPECT_EQ(device()->dev__init(m_dev, context(0), RT_DEVICE_INIT_AUTO), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Device not found"));
    // The wait for the module comes before the CLI entry: when it fails, nothing at all has been
    // sent to the unit.
    EXPECT_TRUE(m_unit.requests().isEmpty());
}

TEST_F(MfBinding, TestOnAWorkUnitWritesTheMarkerAndReboots)
{
    bind("ADB");
    // The unit reports "work" while TEST is asked for. This mismatch is what leads to the marker
    // and the reboot.
    m_unit.setRunMode(QStringLiteral("work"));
    fw_time_scale__set(20);
    bool restarted = false;
    ASSERT_TRUE(set_work_mode(m_dev, context(0), RT_DEVICE_INIT_TEST, &restarted));
    EXPECT_TRUE(restarted);
    // The comparison is exact, line end included: the marker is one line closed by CR LF.
    EXPECT_EQ(m_module->file(kMarker), QByteArray("mode_is_test=1\r\n"));
    // The mount is read-only again after the write, so the marker was written between two
    // remounts.
    EXPECT_TRUE(m_module->mounts().contains(QStringLiteral("/cache ro")));
    EXPECT_EQ(m_module->text(QStringLiteral("reboots")), QByteArray("reboot\n"));
    EXPECT_TRUE(fakehost::logContains("set_work_mode. Mode: TEST. Done. Restarted."));

    // The whole binding, with the second CLI entry after the reboot.
    m_module->remove(QStringLiteral("reboots"));
    m_module->remove(QStringLiteral("absent"));
    // The simulated unit still answers "work", although the marker already exists. The decision
    // follows the reported mode and not the marker, so this binding reboots once more.
    ASSERT_EQ(device()->dev__init(m_dev, context(1), RT_DEVICE_INIT_TEST), RT_TRUE);
    // The record was removed before the binding, so a single line here means exactly one reboot
    // and not one left over from the direct call.
    EXPECT_EQ(m_module->text(QStringLiteral("reboots")), QByteArray("reboot\n"));
    // This is a lower bound: the request list is not cleared within the test, and filter() counts
    // each request that contains "cli".
    EXPECT_GE(m_unit.requests().filter(QStringLiteral("cli")).size(), 2);

    // The unit comes up in the mode the marker names: a later binding finds
    // nothing to change.
    m_unit.setRunModeSource([this] { return m_module->runMode(); });
    // With the old record gone, an empty text below means that this binding did not reboot.
    m_module->remove(QStringLiteral("reboots"));
    // Nothing in this binding sleeps; it waits only for the module to show up
    // again after the reboot and for answers, which a fast clock would let a
    // loaded machine cut short.
    fw_time_scale__set(1);
    ASSERT_EQ(device()->dev__init(m_dev, context(2), RT_DEVICE_INIT_TEST), RT_TRUE) << qPrintable(fakehost::logText());
    EXPECT_TRUE(m_module->text(QStringLiteral("reboots")).isEmpty());
    EXPECT_TRUE(fakehost::logContains("set_work_mode. Mode: TEST. Done. Don`t need to change."));
}

TEST_F(MfBinding, WorkOnATestUnitOnlyReboots)
{
    bind("ADB");
    m_unit.setRunMode(QStringLiteral("test"));
    fw_time_scale__set(20);
    bool restarted = false;
    ASSERT_TRUE(set_work_mode(m_dev, context(0), RT_DEVICE_INIT_WORK, &restarted));
    EXPECT_TRUE(restarted);
    // Going to WORK writes nothing to the module. No marker existed before the call and none
    // exists after it; the restart is the whole change.
    EXPECT_FALSE(m_module->exists(kMarker));
    EXPECT_EQ(m_module->text(QStringLiteral("reboots")), QByteArray("reboot\n"));

    m_module->remove(QStringLiteral("reboots"));
    // The simulated unit keeps answering "test" after the reboot, so TEST is already met.
    // restarted still holds true from the call above, which shows that the function also writes
    // the flag when it changes nothing.
    ASSERT_TRUE(set_work_mode(m_dev, context(0), RT_DEVICE_INIT_TEST, &restarted));
    EXPECT_FALSE(restarted);
    EXPECT_TRUE(fakehost::logContains("set_work_mode. Mode: TEST. Done. Don`t need to change."));
    EXPECT_TRUE(m_module->text(QStringLiteral("reboots")).isEmpty());

    // A mode that is neither "work" nor "test" counts as a failed query. It is not taken for a
    // mismatch that a reboot could cure.
    m_unit.setRunMode(QStringLiteral("sleep"));
    EXPECT_FALSE(set_work_mode(m_dev, context(0), RT_DEVICE_INIT_WORK, &restarted));
    EXPECT_TRUE(fakehost::logContains("set_work_mode. Mode: WORK. cli__board__run_mode__get fault."));
}

TEST_F(MfBinding, NvFtpTransfersRunOnlyInsideABindingAndSurviveRebinding)
{
    bind(nullptr);
    // Outside a binding no threads run: the transfer fails at once.
    EXPECT_EQ(device()->fs__file__put(m_dev, context(0), "/yaffs/early.txt", "e", 1), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("NV_FTP file put. File: '/yaffs/early.txt'."));
    // The refusal reaches the host's flow as an error as well as the caller through the return
    // value.
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);

    // The second round shows that the threads start again after dev__deinit has ended the first
    // binding.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(device()->dev__init(m_dev, context(0), RT_DEVICE_INIT_AUTO), RT_TRUE) << round;
        // The round number in the name keeps a file left by round 0 from satisfying round 1. The
        // module path is mapped to the unit's own: for round 0,
        // /cache/taven_navi/fs_image_yaffs/r0.txt arrives as /yaffs/r0.txt.
        const std::string name = "/cache/taven_navi/fs_image_yaffs/r" + std::to_string(round) + ".txt";
        const QByteArray data = QByteArray("round ") + QByteArray::number(round);
        ASSERT_EQ(device()->fs__file__put(m_dev, context(0), name.c_str(), data.constData(), data.size()), RT_TRUE);
        QByteArray got;
        // The unit files what it received once its side of the task ends,
        // which may be just after our side has its answer.
        ASSERT_TRUE(waitUntil([&] { return m_nvftp.file(QStringLiteral("/yaffs/r%1.txt").arg(round), &got); }, 10000));
        EXPECT_EQ(got, data);
        char* back = nullptr;
        int len = 0;
        ASSERT_EQ(device()->fs__file__get(m_dev, context(0), name.c_str(), &back, &len), RT_TRUE);
        EXPECT_EQ(QByteArray(back, len), data);
        // The buffer comes from the plug-in and is the caller's to release, through the host's
        // free.
        fakehost::core()->free(back);
        ASSERT_EQ(device()->dev__deinit(m_dev, context(0)), RT_TRUE);
    }
    // Two bindings give two starts. The transfer before the first binding and the failed one did
    // not start threads of their own.
    EXPECT_EQ(fakehost::logCount("NV_FTP threads started."), 2);
    EXPECT_EQ(device()->fs__file__put(m_dev, context(0), "/yaffs/late.txt", "l", 1), RT_FALSE);
}

// The order of the chip table decides, not the order of the log. In the third case address 0x19
// (AK7758) fails first and 0x6c (TAS5411) second, yet TAS5411 is named. Address 0x77 belongs to no
// chip of the table, so its NACK line does not fail the check.
TEST_F(MfBinding, HardwareCheckNamesTheFirstSilentChipOfTheTable)
{
    bind("ADB");
    // The kernel writes the failing address on the NACK line itself.
    const QByteArray nack = "[ 1.0] i2c_geni 4a84000.i2c: NACK: slave not responding, ensure its powered: msgs ";
    struct sCase {
        QByteArray log;
        bool failed;
        const char* message;
    } cases[] = {
        {"[ 0.5] i2c ok\n", false, nullptr},
        {nack + "mode:FIFO slv_addr:0x19 MSTR_STS:0x1\n", true, "AK7758 not respond"},
        {nack + "mode:FIFO slv_addr:0x19 MSTR_STS:\n" + nack + "mode:FIFO slv_addr:0x6c MSTR_STS:\n", true,
         "TAS5411 not respond"},
        {nack + "mode:FIFO slv_addr:0x48 MSTR_STS:\n", true, "TLA2024 not respond"},
        {nack + "mode:FIFO slv_addr:0x77 MSTR_STS:\n", false, nullptr},
    };
    for (const auto& c : cases) {
        m_module->setText(QStringLiteral("dmesg"), c.log);
        // The flag starts as the opposite of the expected value, so a check that forgot to write
        // it would be caught in both directions.
        bool failed = !c.failed;
        char* message = nullptr;
        // RT_TRUE means that the check could be carried out, also when a chip is silent. The
        // verdict itself is in failed and message.
        ASSERT_EQ(device()->hw__check(m_dev, context(0), &failed, &message), RT_TRUE) << c.log.constData();
        EXPECT_EQ(failed, c.failed) << c.log.constData();
        if (c.message) {
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, c.message);
            EXPECT_TRUE(fakehost::logContains(std::string(c.message) + " ..."));
        } else {
            EXPECT_EQ(message, nullptr);
        }
        // In the passing cases message is still null here, so the host's free is called with null
        // as well.
        fakehost::core()->free(message);
    }
    EXPECT_TRUE(fakehost::logContains("HW check passed!"));
}

} // namespace
