// The CLI engine against the simulated unit on a pseudo-terminal.
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "tests/plugins/framework/unit_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

class CliEngineTest : public UnitFixture {
protected:
    // Runs one request; the answer (or "<null>") lands in `answer`.
    bool run(const char* request, int mode = CLI_MODE__WR_RD, int retries = 0, int ctx = 0, int timeoutMs = 3000)
    {
        char* response = nullptr;
        const bool ok = cli__command__execute(m_dev, request, &response, mode, retries, context(ctx), timeoutMs) == RT_TRUE;
        answer = response ? QString::fromLatin1(response) : QStringLiteral("<null>");
        std::free(response);
        return ok;
    }
    QString answer;
};

TEST_F(CliEngineTest, AnswerIsCutBeforePromptWithLeadingLineEndsDropped)
{
    m_unit.setParameter("VIN", "XTA21099043456789");
    ASSERT_TRUE(run("PARAMETER GET VIN"));
    EXPECT_EQ(answer, "XTA21099043456789\r\nNVR: OK.\r\n");
    EXPECT_EQ(m_unit.received(), QByteArray("PARAMETER GET VIN\r"));
}

TEST_F(CliEngineTest, RequestEndingInCarriageReturnIsWrittenUnchanged)
{
    ASSERT_TRUE(run("BOARD RUN_MODE GET\r"));
    EXPECT_EQ(m_unit.received(), QByteArray("BOARD RUN_MODE GET\r"));
    EXPECT_EQ(answer, "work\r\nNVR: OK.\r\n");
}

TEST_F(CliEngineTest, ControlCharactersAreRefusedBeforeAnythingIsWritten)
{
    for (const char* request : {"PARAMETER SET A 1\nPARAMETER SAVE", "PARAMETER GET\rVIN", "HELP\t", "\x7f"}) {
        EXPECT_FALSE(run(request)) << request;
        EXPECT_EQ(answer, "<null>");
    }
    // Give a wrongly written byte the time to arrive before looking.
    ASSERT_TRUE(run("HELP"));
    EXPECT_EQ(m_unit.requests(), QStringList {"HELP"});
}

TEST_F(CliEngineTest, RetryCounts)
{
    struct Case {
        int retries;
        int setting;
        int expectedTries;
    };
    for (const Case& c : {Case {0, 7, 1}, Case {1, 7, 1}, Case {-1, 2, 2}}) {
        m_unit.clearRequests();
        m_unit.setSilent(100);
        fakehost::state().intSettings["Cli retries in test mode"] = c.setting;
        EXPECT_FALSE(run("HELP", CLI_MODE__WR_RD, c.retries, 0, 300));
        EXPECT_EQ(m_unit.requests().size(), c.expectedTries) << "retries " << c.retries;
        EXPECT_TRUE(fakehost::logContains("Null answer"));
    }
    m_unit.setSilent(0);
}

TEST_F(CliEngineTest, RetrySettingIsReadWithTheInitContext)
{
    fakehost::state().intSettings["Cli retries in test mode"] = 3;
    ASSERT_TRUE(run("HELP", CLI_MODE__WR_RD, -1, 4));
    ASSERT_FALSE(fakehost::state().settingContexts.empty());
    for (void* ctx : fakehost::state().settingContexts)
        EXPECT_EQ(ctx, initContext());
    EXPECT_TRUE(fakehost::logContains("rtry_cnt: 3"));
}

TEST_F(CliEngineTest, UnknownCommandIsRetriedAndReturnedOnTheLastTry)
{
    m_unit.setUnknownFor("BOARD RUN_MODE GET", 1);
    ASSERT_TRUE(run("BOARD RUN_MODE GET", CLI_MODE__WR_RD, 3));
    EXPECT_EQ(answer, "work\r\nNVR: OK.\r\n");
    EXPECT_EQ(m_unit.requests().size(), 2);

    m_unit.clearRequests();
    m_unit.setUnknownFor("BOARD RUN_MODE GET", 5);
    ASSERT_TRUE(run("BOARD RUN_MODE GET", CLI_MODE__WR_RD, 2));
    EXPECT_TRUE(answer.startsWith("Unknown command:")) << qPrintable(answer);
    EXPECT_EQ(m_unit.requests().size(), 2);
}

TEST_F(CliEngineTest, OverlongAnswerFailsTheTry)
{
    m_unit.setRawAnswer("DUMP", QByteArray(CLI_ANSWER_MAX, 'x'));
    EXPECT_FALSE(run("DUMP", CLI_MODE__WR_RD, 1, 0, 20000));
    EXPECT_TRUE(fakehost::logContains("Not received cli ack"));
    // An answer that fills the buffer exactly, prompt included, still fits.
    m_unit.setRawAnswer("DUMP", QByteArray(CLI_ANSWER_MAX - 4 - 4, 'y'));
    EXPECT_TRUE(run("DUMP", CLI_MODE__WR_RD, 1, 0, 20000));
    EXPECT_EQ(answer.size(), CLI_ANSWER_MAX - 8 + 2);
}

TEST_F(CliEngineTest, WriteThenReadCollectsTheAnswerOfTheSameRequest)
{
    m_unit.setAnswerDelay(300);
    ASSERT_TRUE(run("BOARD TYPE_AND_VERSION GET", CLI_MODE__WR));
    EXPECT_EQ(answer, "<null>");
    // A different request may not collect it.
    EXPECT_FALSE(run("BOARD RUN_MODE GET", CLI_MODE__RD));
    EXPECT_TRUE(fakehost::logContains("not equal current command"));
    ASSERT_TRUE(run("BOARD TYPE_AND_VERSION GET", CLI_MODE__RD));
    EXPECT_EQ(answer, "ERA-GLONASS UNIT v2.1\r\nNVR: OK.\r\n");
    EXPECT_EQ(m_unit.requests(), QStringList {"BOARD TYPE_AND_VERSION GET"});
}

TEST_F(CliEngineTest, WriteRequestTooLongToRememberIsRefused)
{
    const std::string request = "PARAMETER SET NAME " + std::string(190, 'v');
    EXPECT_FALSE(run(request.c_str(), CLI_MODE__WR));
    EXPECT_TRUE(m_unit.received().isEmpty());
}

TEST_F(CliEngineTest, ExitInAnyCaseIsWrittenWithoutWaiting)
{
    for (const char* request : {"exit", "Exit", "please EXIT now"}) {
        m_unit.clearRequests();
        m_unit.setSilent(1);
        ASSERT_TRUE(run(request));
        EXPECT_EQ(answer, "<null>");
        ASSERT_TRUE(waitRequests(1));
        EXPECT_EQ(m_unit.requests().first(), QString::fromLatin1(request));
    }
    EXPECT_EQ(fakehost::state().locks.size(), 0u);
    // A request without the whole word waits for its answer as usual.
    m_unit.setUnknownFor("EXT", 1);
    EXPECT_TRUE(run("EXT"));
    EXPECT_TRUE(answer.startsWith("Unknown command:"));
}

TEST_F(CliEngineTest, HelpVersionIsAskedOncePerContext)
{
    m_unit.setCliVersion(3);
    plugin_state_t state;
    ASSERT_EQ(plugin__state__cli_version__get(m_dev, context(1), &state), RT_TRUE);
    EXPECT_EQ(state.cli_version, 3u);
    ASSERT_EQ(plugin__state__cli_version__get(m_dev, context(1), &state), RT_TRUE);
    EXPECT_EQ(m_unit.requests(), QStringList {"HELP"});
    ASSERT_EQ(plugin__state__cli_version__get(m_dev, context(2), &state), RT_TRUE);
    EXPECT_EQ(m_unit.requests(), (QStringList {"HELP", "HELP"}));

    // A unit that reports no version speaks the old dialect.
    m_unit.setReportsVersion(false);
    ASSERT_EQ(plugin__state__cli_version__get(m_dev, context(3), &state), RT_TRUE);
    EXPECT_EQ(state.cli_version, 1u);
    int version = -1;
    bool isNew = true;
    ASSERT_EQ(device()->cli_version__get(m_dev, context(3), &version, &isNew), RT_TRUE);
    EXPECT_EQ(version, 1);
    EXPECT_FALSE(isNew);
}

TEST_F(CliEngineTest, CheckCutsAtExpectedTextAndHandsTheTail)
{
    m_unit.setParameter("VIN", "ABC");
    char* response = nullptr;
    char* tail = nullptr;
    ASSERT_EQ(cli__command__check(m_dev, "PARAMETER GET VIN", &response, "NVR: OK.", &tail, CLI_MODE__WR_RD, 0,
                                  context(0), 3000),
              RT_TRUE);
    EXPECT_STREQ(response, "ABC\r\n");
    EXPECT_STREQ(tail, "NVR: OK.\r\n");
    std::free(response);
    std::free(tail);
    EXPECT_EQ(cli__command__check(m_dev, "PARAMETER GET VIN", nullptr, "Wrong", nullptr, CLI_MODE__WR_RD, 0,
                                  context(0), 3000),
              RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Wrong response"));
}

TEST_F(CliEngineTest, TerminationStopsTheCallAndReleasesTheLock)
{
    fakehost::state().terminated = true;
    EXPECT_FALSE(run("HELP"));
    EXPECT_TRUE(fakehost::logContains("Process terminated..."));
    EXPECT_TRUE(fakehost::state().locks.empty());
}

} // namespace
