// The library's operations through a real plug-in built on the framework,
// loaded by zantor's own host, over a multiplexed link on a pseudo-terminal
// to the simulated unit, in both CLI dialects.
#include "devicelib/device_commands.h"
#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/plug_man.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/support/mux_unit_description.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 30000;

class EndToEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        const QString com = comDir.add(pty);
        cli = new sim::cUnitCli;
        cli->setCliVersion(GetParam());
        cli->setBoardTypeAndVersion(QStringLiteral("ERA-GLONASS UNIT v3.7"));
        cli->setRunStates({QStringLiteral("STARTING"), QStringLiteral("DONE")});
        sim::sUnitGsm gsm;
        gsm.imei = QStringLiteral("861234567890994");
        gsm.iccidSlot1 = QStringLiteral("89701000000000000111");
        gsm.iccidSlot2 = QStringLiteral("89701000000000000222");
        cli->setGsm(gsm);
        unit.setEndpoint(sim::kPipeCli, cli);
        ASSERT_TRUE(unit.attachFd(pty.masterFd()));

        described = zantor::test::describedMuxUnit(com);
        ASSERT_TRUE(port::open_port(described, QStringLiteral("UNIT")));
        opened = true;
        auto* mux = qobject_cast<cBufIODeviceContainer*>(described.controllers.value("RTMUX")->toQObject());
        ASSERT_NE(mux, nullptr);
        ASSERT_TRUE(waitUntil([&] { return mux->isConnected() && unit.toolListens(CLI); }, kWait));
        ASSERT_TRUE(port::fill_io_device(&described, record));

        cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_DL_HOST_APP_DIR), std::nullopt);
        iface = getPlugMan()->getDeviceInterface(QStringLiteral("zantortest"));
        ASSERT_NE(iface, nullptr);
        ctx = new cContext(QStringLiteral("devicelib_e2e"));
        ASSERT_EQ(iface->dev__init(record, ctx, RT_DEVICE_INIT_TEST), RT_TRUE);
    }

    void TearDown() override
    {
        if (iface)
            iface->dev__deinit(record, ctx);
        delete ctx;
        destroyPlugMan();
        cPlugMan::clearTestEnvironment();
        if (opened)
            port::close_port(described, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    zantor::test::TempHome home;
    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    sim::cUnitSim unit;
    sim::cUnitCli* cli = nullptr;
    port::sIODevice described;
    bool opened = false;
    rt_io_device_t record {};
    iDevice* iface = nullptr;
    cContext* ctx = nullptr;
};

TEST_P(EndToEnd, IdentifiesWaitsReadsGsmAndWritesAParameterBack)
{
    const int version = GetParam();
    const auto cliVersion = devicelib::getCliVersion(record, iface, ctx);
    ASSERT_TRUE(cliVersion.ok);
    EXPECT_EQ(cliVersion.version, version);
    EXPECT_EQ(cliVersion.isNewFirmware, version != 1);

    QString board;
    bool hasBoardCommand = false;
    ASSERT_TRUE(devicelib::getBoardTypeAndVersion(board, hasBoardCommand, record, iface, ctx, cliVersion.version));
    EXPECT_EQ(board, "ERA-GLONASS UNIT v3.7");
    EXPECT_TRUE(hasBoardCommand);

    EXPECT_TRUE(devicelib::checkDeviceStartByCLI(record, iface, ctx));

    devicelib::sGSMInfo gsm;
    ASSERT_TRUE(devicelib::getGSMInfo(gsm, record, iface, ctx));
    EXPECT_EQ(gsm.imei, "861234567890994");
    // Which SIM slot serves which service is the plug-in's reading.
    EXPECT_EQ(gsm.iccidEra, "89701000000000000222");
    EXPECT_EQ(gsm.iccidTelematic, "89701000000000000111");

    const QString apn = QString::fromUtf8("интернет example");
    ASSERT_TRUE(devicelib::setParamByCLI(record, iface, "APN", apn, ctx));
    // The simulated unit keeps the bytes it got, one character each.
    EXPECT_EQ(cli->parameter("APN").toLatin1(), apn.toUtf8());
    const auto back = devicelib::getParamByCLI(record, iface, "APN", ctx);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.text, apn);
    EXPECT_FALSE(devicelib::getParamByCLI(record, iface, "NO_SUCH_PARAM", ctx).ok);

    // A value that would end the command line never reaches the unit.
    const int before = cli->requests().size();
    EXPECT_FALSE(devicelib::setParamByCLI(record, iface, "APN", "x\rPARAMETER SET PIN 0", ctx));
    EXPECT_EQ(cli->requests().size(), before);
    EXPECT_EQ(cli->parameter("APN").toLatin1(), apn.toUtf8());

    EXPECT_TRUE(devicelib::make3DPosCalsByCLI(record, iface, ctx));
    EXPECT_EQ(cli->positionCalculations(), 1);

    const auto help = devicelib::makeCliCommand("HELP", record, iface, ctx, 3000, -1);
    EXPECT_TRUE(help.ok);
    EXPECT_FALSE(help.text.isEmpty());
    const QStringList requests = cli->requests();
    EXPECT_TRUE(requests.contains(version == 1 ? "BOARD_TYPE_AND_VERSION" : "BOARD TYPE_AND_VERSION GET"))
        << requests.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Dialects, EndToEnd, ::testing::Values(1, 2),
    [](const ::testing::TestParamInfo<int>& info) { return "CliVersion" + std::to_string(info.param); });

// The reset of a unit that is not open yet: the plug-in is looked up by the
// unit's port type, the unit opened, reset and closed again on every path.
TEST(RestartUnopenedUnit, OpensResetsAndClosesOrNeedsAPlugin)
{
    zantor::test::TempHome home;
    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    ASSERT_TRUE(pty.isValid());
    const QString com = comDir.add(pty);
    sim::cUnitSim unit;
    ASSERT_TRUE(unit.attachFd(pty.masterFd()));
    port::sIODevice described = zantor::test::describedMuxUnit(com, {"RAW", "CLI"});
    cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_DL_HOST_APP_DIR), std::nullopt);
    zantor::test::LogCapture log;
    cContext ctx(QStringLiteral("restart"));

    // No plug-in serves "RTMUX" itself: nothing is opened.
    EXPECT_FALSE(devicelib::restartDeviceByCLI(described, true, 0, &ctx));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to get cli plugin"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Reboot of device requested (with boot)"));
    EXPECT_TRUE(described.controllers.isEmpty());

    // Through the programmer's wrap kind the stand-in dongle plug-in serves
    // it; it refuses the reset, and the unit is closed again all the same.
    described.wrap_id = QStringLiteral("STPROG");
    EXPECT_FALSE(devicelib::restartDeviceByCLI(described, false, 100, &ctx));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Reboot of device requested (without boot)"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to reset"));
    EXPECT_TRUE(described.controllers.isEmpty());
    for (const port::sIODeviceChannel& channel : described.devices)
        EXPECT_EQ(channel.handle, nullptr) << channel.id.toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    destroyPlugMan();
    cPlugMan::clearTestEnvironment();
}

} // namespace
