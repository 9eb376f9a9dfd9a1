// The simulated unit's scenario file and dump as the program unitsim takes
// them on its command line.
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>

namespace {

// The parameters written to the scenario must come back in the dump, which shows that they passed
// through the unit's store.
TEST(UnitScenario, UnitsimLoadsItAndDumpsItsStoreAtExit)
{
    // Closing the file flushes Qt's write buffer, so the text is on disk before unitsim starts.
    zantor::test::TempHome home;
    const QString scenario = home.filePath("unit.ini");
    QFile file(scenario);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[unit]\ncli_version=1\nsave=silent\n[params]\nfactory_number=123456789000\neCall_VIN=XTA21099000000111\n");
    file.close();
    const QString dump = home.filePath("dump.ini");

    // The wait also ends when the process dies, so an early exit fails on the empty line below
    // instead of using up the 20 s. The dump is read only after terminate and a clean exit, since
    // it is written at exit.
    QProcess unit;
    unit.start(zantor::test::binDir() + "/unitsim", {"--pty", "--scenario", scenario, "--dump", dump});
    ASSERT_TRUE(unit.waitForStarted(10000));
    ASSERT_TRUE(zantor::test::waitUntil([&] { return unit.canReadLine() || unit.state() != QProcess::Running; }, 20000));
    EXPECT_TRUE(unit.readLine().startsWith("unitsim: pty "));
    unit.terminate();
    ASSERT_TRUE(unit.waitForFinished(10000));
    EXPECT_EQ(unit.exitCode(), 0);

    // The number is compared as text: 123456789000 does not fit a 32-bit int.
    QSettings ini(dump, QSettings::IniFormat);
    EXPECT_EQ(ini.value("params/factory_number").toString(), "123456789000");
    EXPECT_EQ(ini.value("params/eCall_VIN").toString(), "XTA21099000000111");
    EXPECT_EQ(ini.value("counters/saves").toInt(), 0);
}

// A bad value and an absent file both end in exit code 2; only the bad value's message is checked.
TEST(UnitScenario, UnitsimRefusesAScenarioItCannotUse)
{
    zantor::test::TempHome home;
    const QString scenario = home.filePath("unit.ini");
    QFile file(scenario);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[unit]\nsave=sometimes\n");
    file.close();
    const auto bad = zantor::test::runProcess(zantor::test::binDir() + "/unitsim", {"--pty", "--scenario", scenario});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unit/save must be ok, fail or silent")) << bad.err.constData();
    const auto missing =
        zantor::test::runProcess(zantor::test::binDir() + "/unitsim", {"--pty", "--scenario", home.filePath("none.ini")});
    EXPECT_EQ(missing.exitCode, 2);
}

} // namespace
