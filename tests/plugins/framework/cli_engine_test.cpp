// The CLI engine against the simulated unit on a pseudo-terminal, a unit
// played by the test where the simulated one has no such answer, and the
// fake host's failing port calls.
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "tests/plugins/framework/unit_fixture.h"

#include "tests/support/process_helpers.h"

#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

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
    for (const char* request : {"PARAMETER SET A 1\nPARAMETER SAVE", "HELP\t", "\x7f", "A\rB\x01"}) {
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

TEST_F(CliEngineTest, FreeFormRequestWithInnerCarriageReturnIsSentAndItsEchoAwaited)
{
    // The unit echoes such a request without its CRs, then answers.
    ScriptedUnit unit(2, "PARAMETER SET A 1PARAMETER SAVE\r\nNVR: OK.\r\nCLI>");
    m_dev.h_cli = unit.handle();
    char* response = nullptr;
    ASSERT_EQ(device()->cli__command(m_dev, context(0), "PARAMETER SET A 1\rPARAMETER SAVE", &response,
                                     CLI_MODE__WR_RD, 1, 5000),
              RT_TRUE)
        << qPrintable(fakehost::logText());
    EXPECT_STREQ(response, "NVR: OK.\r\n");
    std::free(response);
    EXPECT_EQ(unit.received(), QByteArray("PARAMETER SET A 1\rPARAMETER SAVE\r"));
    EXPECT_TRUE(fakehost::state().locks.empty());
}

TEST_F(CliEngineTest, StrayPromptLetterBeforeThePromptStaysInTheAnswer)
{
    m_unit.setRawAnswer("STATE", "valueCCLI>");
    ASSERT_TRUE(run("STATE"));
    EXPECT_EQ(answer, "valueC");
}

TEST_F(CliEngineTest, VersionIsTheTrimmedNumberBeforeTheNextDot)
{
    struct Case {
        const char* help;
        unsigned version;
    };
    const Case cases[] = {
        {"CLI_VERSION: 3.\r\nNVR: OK.", 3},
        {"CLI_VERSION:  3 .\r\nNVR: OK.", 3},
        {"CLI_VERSION: 12.5\r\nNVR: OK.", 12},
        {"CLI_VERSION: 0.", 0},
        {"CLI_VERSION: -1.", 1},
        {"CLI_VERSION: x2.", 1},
        {"CLI_VERSION: 2x.", 1},
        {"CLI_VERSION: .", 1},
        {"CLI_VERSION: 4294967296.", 1},
        {"CLI_VERSION: 4294967295.", 4294967295u},
        {"CLI_VERSION: 2\r\nNVR: OK", 1},
        {"no version here.", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        m_unit.setRawAnswer("HELP", c.help);
        plugin_state_t state;
        const rt_ctx_t ctx = context(n++ % 8);
        fakehost::state().store.clear();
        ASSERT_EQ(plugin__state__cli_version__get(m_dev, ctx, &state), RT_TRUE) << c.help;
        EXPECT_EQ(state.cli_version, c.version) << c.help;
        EXPECT_TRUE(fakehost::logContains("cli_get__version. Cli_version: " + std::to_string(c.version) + "."));
    }
}

TEST_F(CliEngineTest, TwoContextsOnOnePipeTakeTurns)
{
    m_unit.setParameter("A", "first");
    m_unit.setParameter("B", "second");
    m_unit.setAnswerDelay(300);
    QString answers[2];
    bool ok[2] = {false, false};
    std::unique_ptr<QThread> threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t].reset(QThread::create([&, t] {
            char* response = nullptr;
            ok[t] = cli__command__execute(m_dev, t == 0 ? "PARAMETER GET A" : "PARAMETER GET B", &response,
                                          CLI_MODE__WR_RD, 1, context(t), 5000)
                == RT_TRUE;
            answers[t] = response ? QString::fromLatin1(response) : QString();
            std::free(response);
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(30000));
    EXPECT_TRUE(ok[0] && ok[1]) << qPrintable(fakehost::logText());
    EXPECT_EQ(answers[0], "first\r\nNVR: OK.\r\n");
    EXPECT_EQ(answers[1], "second\r\nNVR: OK.\r\n");
    // One whole exchange after the other, never interleaved.
    const QByteArray received = m_unit.received();
    EXPECT_TRUE(received == "PARAMETER GET A\rPARAMETER GET B\r" || received == "PARAMETER GET B\rPARAMETER GET A\r")
        << received.constData();
    EXPECT_EQ(fakehost::state().lockContexts.size(), 2u);
    EXPECT_TRUE(fakehost::state().locks.empty());
}

TEST_F(CliEngineTest, EveryFailureLogsItsLineAndReleasesThePipe)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* request;
        int mode;
        int retries;
        const char* line;
    };
    auto& host = fakehost::state();
    const Case cases[] = {
        {"no retry setting", [&] { host.intSettings.clear(); }, "HELP", CLI_MODE__WR_RD, -1, "Can't get retry param"},
        {"no context store", [] {}, "HELP", CLI_MODE__WR_RD, 1, "Initialization failed!"},
        {"read of another request", [] {}, "HELP", CLI_MODE__RD, 1, "not equal current command"},
        {"overlong write", [] {}, nullptr, CLI_MODE__WR, 1, "WR request longer than 199 characters"},
        {"flush", [&] { host.failFlush = true; }, "HELP", CLI_MODE__WR_RD, 1, "Can't flush uart"},
        {"write of the request", [&] { host.failWriteFrom = 1; }, "HELP", CLI_MODE__WR_RD, 1, "Can't write device"},
        {"write of the CR", [&] { host.failWriteFrom = 2; }, "HELP", CLI_MODE__WR_RD, 1, "Can't write device"},
        {"read", [&] { host.failRead = true; }, "HELP", CLI_MODE__WR_RD, 1, "Can't read device"},
        {"termination", [&] { host.terminated = true; }, "HELP", CLI_MODE__WR_RD, 1, "Process terminated..."},
        // The unit echoes a file request but answers on the transfer pipe only.
        {"no answer", [] {}, "FS FILE GET /x", CLI_MODE__WR_RD, 1, "Null answer"},
        {"answer overflow", [&] { m_unit.setRawAnswer("DUMP", QByteArray(CLI_ANSWER_MAX, 'x')); }, "DUMP",
         CLI_MODE__WR_RD, 1, "Not received cli ack"},
    };
    const std::string overlong = "PARAMETER SET NAME " + std::string(190, 'v');
    for (const Case& c : cases) {
        fakehost::reset();
        host.initCtx = initContext();
        host.intSettings["Cli retries in test mode"] = 1;
        m_unit.onReset(); // a request left without its CR
        c.arrange();
        char* response = nullptr;
        const rt_ctx_t ctx = std::string(c.name) == "no context store" ? nullptr : context(0);
        EXPECT_EQ(cli__command__execute(m_dev, c.request ? c.request : overlong.c_str(), &response, c.mode, c.retries,
                                        ctx, 1500),
                  RT_FALSE)
            << c.name;
        EXPECT_EQ(response, nullptr) << c.name;
        std::free(response);
        EXPECT_TRUE(fakehost::logContains(c.line)) << c.name << "\n" << qPrintable(fakehost::logText());
        EXPECT_FALSE(fakehost::logContains("Can't unlock semaphore!")) << c.name;
        EXPECT_EQ(host.lockContexts.size(), 1u) << c.name;
        EXPECT_TRUE(host.locks.empty()) << c.name << ": the pipe stays locked";
    }
}

} // namespace
