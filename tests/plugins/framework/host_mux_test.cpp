// The test plug-in loaded by zantor's own host, talking to the simulated
// unit over a multiplexed link on a pseudo-terminal: the unit is opened and
// described to the plug-in the way the tool does it (one container, one
// pipe device per channel), the unit's CLI sits on its CLI pipe. Both
// dialects, chosen by the unit's CLI version.
#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/plug_man.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/support/mux_unit_description.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 30000;

struct sDialect {
    int cliVersion;
    bool isNew;
    const char* boardRequest; // how the plug-in must ask in this dialect
    const char* boardText;    // the old dialect hands back the whole answer
};

void PrintTo(const sDialect& d, std::ostream* os) { *os << "CLI version " << d.cliVersion; }

// Unloads the plug-ins however the test ends, so the next case loads afresh.
struct HostGuard {
    HostGuard() { cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_FW_HOST_APP_DIR), std::nullopt); }
    ~HostGuard()
    {
        destroyPlugMan();
        cPlugMan::clearTestEnvironment();
    }
};

// A text the host allocated for an answer; the caller frees it.
struct PluginText {
    char* p = nullptr;
    ~PluginText() { std::free(p); }
    std::string text() const { return p ? std::string(p) : std::string(); }
};

class HostMuxTest : public ::testing::TestWithParam<sDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        const QString com = comDir.add(pty);
        ASSERT_FALSE(com.isEmpty());

        cli = new sim::cUnitCli; // the unit takes it over
        cli->setCliVersion(GetParam().cliVersion);
        cli->setBoardTypeAndVersion(QStringLiteral("ERA-GLONASS UNIT v3.7 rev B"));
        cli->setParameter(QStringLiteral("VIN"), QStringLiteral("XTA21099043456789"));
        cli->setParameter(QStringLiteral("APN"), QStringLiteral("internet.example"));
        unit.setEndpoint(sim::kPipeCli, cli);
        ASSERT_TRUE(unit.attachFd(pty.masterFd()));

        // The unit as discovery describes a multiplexed unit on one COM port.
        described = zantor::test::describedMuxUnit(com);
        ASSERT_TRUE(port::open_port(described, QStringLiteral("UNIT")));
        opened = true;
        mux = qobject_cast<cBufIODeviceContainer*>(described.controllers.value(QStringLiteral("RTMUX"))->toQObject());
        ASSERT_NE(mux, nullptr);
        // The unit answers only once both sides know each other's pipes.
        ASSERT_TRUE(waitUntil([this] { return mux->isConnected() && unit.toolListens(CLI); }, kWait));
        ASSERT_TRUE(port::fill_io_device(&described, record));
    }

    void TearDown() override
    {
        if (!opened)
            return;
        port::close_port(described, 0);
        // The devices go with deleteLater; this thread runs no event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    zantor::test::TempHome home;
    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    sim::cUnitSim unit;
    sim::cUnitCli* cli = nullptr;
    port::sIODevice described;
    bool opened = false;
    cBufIODeviceContainer* mux = nullptr;
    rt_io_device_t record {};
};

TEST_P(HostMuxTest, BindsTheUnitAndReadsBoardAndParameter)
{
    const sDialect& dialect = GetParam();
    // The plug-in sees the multiplexed unit as such, its CLI as the CLI pipe.
    ASSERT_STREQ(record.device_id, "RTMUX");
    auto* cliPipe = dynamic_cast<cBufIODevice*>(record.h_cli);
    ASSERT_NE(cliPipe, nullptr);
    EXPECT_EQ(cliPipe->pipe(), quint32(CLI));
    auto* rawPipe = dynamic_cast<cBufIODevice*>(record.h_raw);
    ASSERT_NE(rawPipe, nullptr);
    EXPECT_EQ(rawPipe->pipe(), quint32(ROOT));

    HostGuard host;
    iPlugMan* man = getPlugMan();
    ASSERT_NE(man, nullptr);
    iDevice* dev = man->getDeviceInterface(QStringLiteral("zantortest"));
    ASSERT_NE(dev, nullptr);

    cContext ctx(QStringLiteral("host_mux_test"));
    ASSERT_EQ(dev->dev__init(record, &ctx, RT_DEVICE_INIT_TEST), RT_TRUE);

    int version = 0;
    bool isNew = !dialect.isNew;
    ASSERT_EQ(dev->cli_version__get(record, &ctx, &version, &isNew), RT_TRUE);
    EXPECT_EQ(version, dialect.cliVersion);
    EXPECT_EQ(isNew, dialect.isNew);

    {
        PluginText board;
        ASSERT_EQ(dev->board__type_and_version__get(record, &ctx, &board.p), RT_TRUE);
        EXPECT_EQ(board.text(), dialect.boardText);
    }
    {
        PluginText vin;
        ASSERT_EQ(dev->parameter__get(record, &ctx, "VIN", &vin.p), RT_TRUE);
        EXPECT_EQ(vin.text(), "XTA21099043456789");
    }
    {
        PluginText apn;
        ASSERT_EQ(dev->parameter__get(record, &ctx, "APN", &apn.p), RT_TRUE);
        EXPECT_EQ(apn.text(), "internet.example");
    }
    {
        // A parameter the unit lacks is a failure, not an empty value.
        PluginText missing;
        EXPECT_NE(dev->parameter__get(record, &ctx, "NO_SUCH_PARAM", &missing.p), RT_TRUE);
    }
    EXPECT_EQ(dev->dev__deinit(record, &ctx), RT_TRUE);

    // Every request went over the CLI pipe of the link, in this dialect's words.
    const QStringList requests = cli->requests();
    EXPECT_EQ(requests.count(QStringLiteral("cli")), 1) << requests.join('|').toStdString();
    EXPECT_EQ(requests.count(QStringLiteral("HELP")), 1) << requests.join('|').toStdString();
    EXPECT_EQ(requests.count(QString::fromLatin1(dialect.boardRequest)), 1) << requests.join('|').toStdString();
    EXPECT_EQ(requests.count(QStringLiteral("PARAMETER GET VIN")), 1) << requests.join('|').toStdString();
    EXPECT_GE(unit.receivedCount(sim::kPipeCli, sim::kCmdData), requests.size());
    EXPECT_EQ(unit.badPackets(), 0);
    EXPECT_EQ(mux->sessionStat().crcFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, HostMuxTest,
    ::testing::Values(sDialect {1, false, "BOARD_TYPE_AND_VERSION", "ERA-GLONASS UNIT v3.7 rev B\r\n"},
                      sDialect {2, true, "BOARD TYPE_AND_VERSION GET", "ERA-GLONASS UNIT v3.7 rev B"}),
    [](const ::testing::TestParamInfo<sDialect>& info) {
        return std::string(info.param.isNew ? "New" : "Old") + "DialectCliVersion"
            + std::to_string(info.param.cliVersion);
    });

} // namespace
