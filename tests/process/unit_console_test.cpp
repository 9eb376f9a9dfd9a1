// The simulated unit's console lines inside its answers, as the tool reads
// them on the CLI pipe: where each place puts the line in each kind of
// answer, which answers carry it, and the scenario file's keys for it.
#include "sim/unitcli/unit_cli.h"
#include "sim/unitcli/unit_scenario.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using At = sim::cUnitCli::eConsoleAt;

const QByteArray kLine = QByteArrayLiteral("[GNSS] fix lost");

// A unit whose answers land in `out`.
struct sUnit {
    sUnit(int cliVersion)
    {
        cli.setCliVersion(cliVersion);
        cli.setParameter(QStringLiteral("X"), QStringLiteral("v"));
        cli.setSink([this](const QByteArray& bytes) { out += bytes; });
    }
    ~sUnit() { cli.releaseThreadObjects(); }
    // What the unit sends back for one request: its echo, then the answer.
    QByteArray ask(const QByteArray& request)
    {
        out.clear();
        cli.onData(request + '\r');
        return out;
    }
    sim::cUnitCli cli;
    QByteArray out;
};

struct sPlaceCase {
    int cliVersion;
    const char* request;
    At at;
    // The bytes after the echo.
    const char* answer;
};

TEST(UnitConsole, EachPlacePutsTheLineWholeIntoTheAnswer)
{
    const sPlaceCase cases[] = {
        {2, "PARAMETER GET X", At::AfterEcho, "\r\n[GNSS] fix lost\r\nv\r\nNVR: OK.\r\nCLI>"},
        {2, "PARAMETER GET X", At::AfterFirstLine, "\r\nv\r\n[GNSS] fix lost\r\nNVR: OK.\r\nCLI>"},
        {2, "PARAMETER GET X", At::BeforePrompt, "\r\nv\r\nNVR: OK.\r\n[GNSS] fix lost\r\nCLI>"},
        {1, "PARAMETER GET X", At::AfterEcho, "\r\n[GNSS] fix lost\r\nOK. Parameter getted: 'X' = 'v'.\r\nCLI>"},
        // A one-line answer: after its line is before the prompt.
        {1, "PARAMETER GET X", At::AfterFirstLine, "\r\nOK. Parameter getted: 'X' = 'v'.\r\n[GNSS] fix lost\r\nCLI>"},
        // An answer the prompt follows at once gets a line end before the line.
        {1, "session path_get", At::AfterEcho, "\r\n[GNSS] fix lost\r\nPath:/data/paramsCLI>"},
        {1, "session path_get", At::BeforePrompt, "\r\nPath:/data/params\r\n[GNSS] fix lost\r\nCLI>"},
        {2, "FOO", At::AfterEcho, "\r\n[GNSS] fix lost\r\nUnknown command: FOO\r\nCLI>"},
    };
    for (const sPlaceCase& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " version " + std::to_string(c.cliVersion));
        sUnit unit(c.cliVersion);
        unit.cli.setConsoleLine(QString::fromLatin1(kLine), c.at);
        EXPECT_EQ(unit.ask(c.request), QByteArray(c.request) + c.answer);
        EXPECT_EQ(unit.cli.consoleLinesPrinted(), 1);
    }
}

TEST(UnitConsole, OnlyAnswersOfThePrefixCarryItAsOftenAsAsked)
{
    sUnit unit(2);
    unit.cli.setConsoleLine(QString::fromLatin1(kLine), At::AfterEcho, QStringLiteral("PARAMETER GET"), 2);
    EXPECT_FALSE(unit.ask("HELP").contains(kLine));
    EXPECT_TRUE(unit.ask("PARAMETER GET X").contains(kLine));
    // An echo without an answer carries no line and counts for none.
    EXPECT_EQ(unit.ask("FS FILE GET /a"), QByteArray("FS FILE GET /a"));
    EXPECT_TRUE(unit.ask("PARAMETER GET X").contains(kLine));
    EXPECT_FALSE(unit.ask("PARAMETER GET X").contains(kLine));
    EXPECT_EQ(unit.cli.consoleLinesPrinted(), 2);

    // Without a count every answer carries it, until an empty line stops it.
    unit.cli.setConsoleLine(QString::fromLatin1(kLine));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(unit.ask("HELP").contains(kLine));
    unit.cli.setConsoleLine(QString());
    EXPECT_FALSE(unit.ask("HELP").contains(kLine));
    EXPECT_EQ(unit.cli.consoleLinesPrinted(), 5);
}

struct sScenarioCase {
    const char* keys;
    bool ok;
    const char* error;
    // The answer to "PARAMETER GET X" after the echo, twice.
    const char* first;
    const char* second;
};

TEST(UnitConsole, ScenarioKeysSetTheLineOrAreRefused)
{
    const sScenarioCase cases[] = {
        {"console_line=[GNSS] fix lost\n", true, "", "\r\n[GNSS] fix lost\r\nv\r\nNVR: OK.\r\nCLI>",
         "\r\n[GNSS] fix lost\r\nv\r\nNVR: OK.\r\nCLI>"},
        {"console_line=[GNSS] fix lost\nconsole_at=first_line\nconsole_for=PARAMETER GET\nconsole_count=1\n", true, "",
         "\r\nv\r\n[GNSS] fix lost\r\nNVR: OK.\r\nCLI>", "\r\nv\r\nNVR: OK.\r\nCLI>"},
        {"console_line=[GNSS] fix lost\nconsole_at=prompt\nconsole_for=HELP\n", true, "", "\r\nv\r\nNVR: OK.\r\nCLI>",
         "\r\nv\r\nNVR: OK.\r\nCLI>"},
        {"console_at=first_line\n", true, "", "\r\nv\r\nNVR: OK.\r\nCLI>", "\r\nv\r\nNVR: OK.\r\nCLI>"},
        {"console_at=middle\n", false, "unit/console_at must be echo, first_line or prompt", "", ""},
        {"console_line=x\nconsole_count=-1\n", false, "unit/console_count: not a count: -1", "", ""},
    };
    for (const sScenarioCase& c : cases) {
        SCOPED_TRACE(c.keys);
        zantor::test::TempHome home;
        const QString path = home.filePath("unit.ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[unit]\n") + c.keys + "[params]\nX=v\n");
        file.close();
        sUnit unit(2);
        QString error;
        ASSERT_EQ(sim::applyUnitScenario(path, unit.cli, &error), c.ok);
        EXPECT_EQ(error, QString::fromLatin1(c.error));
        if (!c.ok)
            continue;
        EXPECT_EQ(unit.ask("PARAMETER GET X"), QByteArray("PARAMETER GET X") + c.first);
        EXPECT_EQ(unit.ask("PARAMETER GET X"), QByteArray("PARAMETER GET X") + c.second);
    }
}

} // namespace
