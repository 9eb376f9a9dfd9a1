// The test plug-in loaded by zantor's own host, binding a simulated unit on
// a pseudo-terminal through a real COM-port device, in both dialects.
#include "plugman/context.h"
#include "plugman/plug_man.h"
#include "port/custom_io_device.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs the same exchange once for CLI version 1 and once for version 2. A call on the device table
// goes through the handles in the unit record to the COM-port device, across the pseudo-terminal
// to the server on its master end, and the answer comes back the same way. The manager and the
// port are shared by the whole test body, so they are torn down by hand at its end, users before
// what they use.
class HostPluginTest : public ::testing::TestWithParam<int> {};

TEST_P(HostPluginTest, BindsTheUnitAndReadsBoardAndParameter)
{
    zantor::test::TempHome home;
    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    ASSERT_TRUE(pty.isValid());
    const QString com = comDir.add(pty);
    sim::cUnitCli unit;
    unit.setCliVersion(GetParam());
    unit.setParameter("VIN", "XTA21099043456789");
    sim::cFdServer server(pty.masterFd(), unit, &unit);

    cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_FW_HOST_APP_DIR), std::nullopt);
    iPlugMan* man = getPlugMan();
    ASSERT_NE(man, nullptr);
    iDevice* dev = man->getDeviceInterface(QStringLiteral("zantortest"));
    ASSERT_NE(dev, nullptr);

    auto* port = new CustomIODevice(com, QStringLiteral("CLI"));
    ASSERT_TRUE(port->open());
    rt_io_device_t unitRecord;
    // Handles not assigned below stay null instead of holding stack garbage.
    std::memset(&unitRecord, 0, sizeof unitRecord);
    std::strcpy(unitRecord.device_id, "TESEO");
    unitRecord.h_cli = port;
    unitRecord.h_raw = port;
    {
        cContext ctx(QStringLiteral("framework_test"));
        ASSERT_EQ(dev->dev__init(unitRecord, &ctx, RT_DEVICE_INIT_TEST), RT_TRUE);
        char* text = nullptr;
        // Only the start is compared: as the mux test shows, CLI version 1 hands back the answer
        // with its line end and version 2 without it.
        ASSERT_EQ(dev->board__type_and_version__get(unitRecord, &ctx, &text), RT_TRUE);
        EXPECT_TRUE(QString::fromLatin1(text).startsWith("ERA-GLONASS UNIT v2.1"));
        std::free(text);
        // The pointer is cleared after the free, so the next call does not start with a dangling
        // one.
        text = nullptr;
        ASSERT_EQ(dev->parameter__get(unitRecord, &ctx, "VIN", &text), RT_TRUE);
        EXPECT_STREQ(text, "XTA21099043456789");
        std::free(text);
        int version = 0;
        bool isNew = false;
        ASSERT_EQ(dev->cli_version__get(unitRecord, &ctx, &version, &isNew), RT_TRUE);
        EXPECT_EQ(version, GetParam());
        // One HELP for the init, both reads and the version query together: the dialect is found
        // once and kept.
        EXPECT_EQ(unit.requests().count("HELP"), 1);
    }
    // The plug-ins go before the port, whose pointer they were given in the record.
    destroyPlugMan();
    cPlugMan::clearTestEnvironment();
    port->close();
    delete port;
}

INSTANTIATE_TEST_SUITE_P(Dialects, HostPluginTest, ::testing::Values(1, 2));

} // namespace
