// The simulated unit's restarts, seen through the framework's commands in
// both dialects: what was saved survives, what was only written is lost,
// the unit hears nothing while it starts and then prints its boot banner.
#include "plugins/framework/cli_commands.h"
#include "plugins/framework/cli_engine.h"
#include "sim/unitcli/unit_scenario.h"
#include "tests/plugins/framework/unit_fixture.h"
#include "tests/support/process_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <thread>

namespace {

using zantor::test::waitUntil;

class UnitRestartTest : public UnitFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        UnitFixture::SetUp();
        m_unit.setCliVersion(GetParam());
        // An old unit that lists the save command keeps its writes unsaved
        // until then, as a new one does.
        m_unit.setHelpListsSave(true);
        m_unit.setParameter("ANGLE", "60");
    }
    bool set(const char* name, const char* value) { return device()->parameter__set(m_dev, ctx(), name, value) == RT_TRUE; }
    bool holds(const char* name, const char* value)
    {
        return device()->parameter__check(m_dev, ctx(), name, value) == RT_TRUE;
    }
    rt_ctx_t ctx() { return context(0); }
};

// A restart by itself after a given request: the request is answered, the
// unit then hears nothing until its time is over (ended here by the test),
// prints its banner, and holds the saved store only.
TEST_P(UnitRestartTest, RestartByItselfLosesWhatWasNotSaved)
{
    m_unit.setRestartDowntime(600000);
    m_unit.restartAfterRequest("PARAMETER SET PASSENGERS");
    ASSERT_TRUE(set("AUDIO", "2565"));
    ASSERT_EQ(device()->parameter__save(m_dev, ctx()), RT_TRUE);
    ASSERT_TRUE(set("ANGLE", "45"));
    ASSERT_TRUE(set("PASSENGERS", "4"));
    // The unit goes down right after its answer got out, which the test may
    // see first.
    EXPECT_TRUE(waitUntil([&] { return m_unit.isRestarting(); }, 10000));
    EXPECT_EQ(m_unit.selfRestarts(), 1);

    // A request while the unit starts gets neither echo nor answer.
    const int before = m_unit.requests().size();
    char* answer = nullptr;
    EXPECT_EQ(cli__command__execute(m_dev, "PARAMETER SET VIN X", &answer, CLI_MODE__WR_RD, 1, ctx(), 300), RT_FALSE);
    std::free(answer);
    ASSERT_EQ(m_unit.requests().size(), before + 1);
    EXPECT_TRUE(m_unit.isRestarting());

    // The banner is all a read gets when the unit comes up.
    answer = nullptr;
    rt_bool_t read = RT_FALSE;
    const int sent = m_unit.received().size();
    std::thread reader([&] { read = cli__command__execute(m_dev, "", &answer, CLI_MODE__WR_RD, 1, ctx(), 10000); });
    // Its line end is written after the pipe was flushed.
    EXPECT_TRUE(waitUntil([&] { return m_unit.received().size() > sent; }, 10000));
    m_unit.finishRestart();
    reader.join();
    ASSERT_EQ(read, RT_TRUE);
    EXPECT_EQ(QByteArray(answer) + "CLI>", m_unit.bootBanner().mid(2));
    std::free(answer);
    EXPECT_FALSE(m_unit.isRestarting());

    EXPECT_TRUE(holds("AUDIO", "2565"));
    EXPECT_TRUE(holds("ANGLE", "60"));
    EXPECT_FALSE(holds("ANGLE", "45"));
    EXPECT_FALSE(holds("PASSENGERS", "4"));
    EXPECT_FALSE(holds("VIN", "X"));
    const QMap<QString, QString> expected {{"AUDIO", "2565"}, {"ANGLE", "60"}};
    EXPECT_EQ(m_unit.parameters(), expected);
    EXPECT_EQ(m_unit.savedParameters(), expected);
    // Once only: the same request again is answered as usual.
    ASSERT_TRUE(set("PASSENGERS", "4"));
    EXPECT_TRUE(holds("PASSENGERS", "4"));
    EXPECT_EQ(m_unit.selfRestarts(), 1);
    EXPECT_TRUE(m_unit.resets().isEmpty());
}

// After a count of requests, and by the reset command: the same loss; a
// restart without downtime is reachable again at once.
TEST_P(UnitRestartTest, RestartAfterCountAndByResetCommand)
{
    m_unit.restartAfterRequests(2);
    ASSERT_TRUE(set("ANGLE", "45")); // the version question counts as the first
    EXPECT_FALSE(holds("ANGLE", "45"));
    EXPECT_TRUE(holds("ANGLE", "60"));
    EXPECT_EQ(m_unit.selfRestarts(), 1);

    ASSERT_TRUE(set("ANGLE", "30"));
    ASSERT_TRUE(set("PASSENGERS", "2"));
    ASSERT_EQ(device()->parameter__save(m_dev, ctx()), RT_TRUE);
    ASSERT_TRUE(set("ANGLE", "15"));
    EXPECT_EQ(cli__board__reset(m_dev, ctx(), false, 0), RT_TRUE);
    EXPECT_TRUE(holds("ANGLE", "30"));
    EXPECT_TRUE(holds("PASSENGERS", "2"));
    EXPECT_EQ(m_unit.resets().size(), 1);
    EXPECT_EQ(m_unit.selfRestarts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, UnitRestartTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Old") : std::string("New");
                         });

// An old unit whose HELP does not list the save command has nothing to save
// its writes with: they are kept at once and survive a restart.
TEST_F(UnitFixture, OldUnitWithoutSaveCommandKeepsItsWrites)
{
    m_unit.setCliVersion(1);
    m_unit.setParameter("ANGLE", "60");
    ASSERT_EQ(device()->parameter__set(m_dev, context(0), "ANGLE", "45"), RT_TRUE);
    EXPECT_EQ(cli__board__reset(m_dev, context(0), false, 0), RT_TRUE);
    EXPECT_EQ(device()->parameter__check(m_dev, context(0), "ANGLE", "45"), RT_TRUE);
    EXPECT_EQ(m_unit.savedParameters().value("ANGLE"), "45");
}

// The scenario keys of a restart, and the dump of both stores.
TEST(UnitScenarioRestart, KeysApplyAndTheDumpShowsBothStores)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("scenario.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[unit]\nrestart_after_request=PARAMETER SET B\nrestart_downtime_ms=8000\n[params]\nA=1\n");
    file.close();
    sim::cUnitCli unit;
    QString why;
    ASSERT_TRUE(sim::applyUnitScenario(path, unit, &why)) << why.toStdString();
    QByteArray out;
    unit.setSink([&out](const QByteArray& bytes) { out += bytes; });
    unit.onData("PARAMETER SET A 2\rPARAMETER SET B 3\r");
    EXPECT_TRUE(out.endsWith("NVR: OK.\r\nCLI>")) << out.constData();
    EXPECT_TRUE(unit.isRestarting());
    out.clear();
    unit.onData("PARAMETER GET A\r");
    // The downtime is far away; the test ends it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(out.isEmpty()) << out.constData();
    unit.finishRestart();
    EXPECT_TRUE(waitUntil([&] { return !unit.isRestarting(); }, 10000));
    EXPECT_EQ(out, unit.bootBanner());
    unit.releaseThreadObjects();

    const QString dump = dir.filePath("dump.ini");
    ASSERT_TRUE(sim::dumpUnit(unit, dump));
    QSettings ini(dump, QSettings::IniFormat);
    EXPECT_EQ(ini.value("params/A").toString(), "1");
    EXPECT_FALSE(ini.contains("params/B"));
    EXPECT_EQ(ini.value("saved/A").toString(), "1");
    EXPECT_EQ(ini.value("counters/self_restarts").toInt(), 1);
    EXPECT_EQ(ini.value("counters/resets").toInt(), 0);

    for (const char* bad : {"restart_after_requests=-1", "restart_downtime_ms=soon"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[unit]\n") + bad + "\n");
        file.close();
        sim::cUnitCli other;
        EXPECT_FALSE(sim::applyUnitScenario(path, other, &why));
        EXPECT_TRUE(why.contains(QString::fromLatin1(bad).section('=', 0, 0))) << why.toStdString();
    }
}

} // namespace
