// The CLI engine against the simulated unit on a pseudo-terminal, a unit
// played by the test where the simulated one has no such answer or where
// its reply has to come in pieces, and the fake host's port calls, failing
// or counted.
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "tests/plugins/framework/unit_fixture.h"

#include "tests/support/process_helpers.h"

#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The port table the engine reads through, with every read counted and its
// wait kept; read_any may be withheld, as by a host that lacks it. The fake
// host's own table answers behind it.
class PortSpy {
public:
    explicit PortSpy(bool withReadAny = true)
    {
        s_host = host_tables.port;
        s_calls = 0;
        s_waits.clear();
        m_table = *s_host;
        m_table.read = read;
        m_table.read_any = withReadAny ? readAny : nullptr;
        host_tables.port = &m_table;
    }
    ~PortSpy() { host_tables.port = s_host; }
    PortSpy(const PortSpy&) = delete;
    PortSpy& operator=(const PortSpy&) = delete;

    static int calls() { return s_calls; }
    static const std::vector<int>& waits() { return s_waits; }

private:
    static rt_bool_t read(rt_handle_t h, char* dst, int len, int* got, int timeoutMs)
    {
        note(timeoutMs);
        return s_host->read(h, dst, len, got, timeoutMs);
    }
    static rt_bool_t readAny(rt_handle_t h, char* dst, int len, int* got, int timeoutMs)
    {
        note(timeoutMs);
        return s_host->read_any(h, dst, len, got, timeoutMs);
    }
    static void note(int timeoutMs)
    {
        ++s_calls;
        s_waits.push_back(timeoutMs);
    }

    rt_port_api_t m_table {};
    static const rt_port_api_t* s_host;
    static int s_calls;
    static std::vector<int> s_waits;
};

const rt_port_api_t* PortSpy::s_host = nullptr;
int PortSpy::s_calls = 0;
std::vector<int> PortSpy::s_waits;

// A unit played by the test on a pseudo-terminal of its own: once the
// tool's request is in, it writes its reply in the given pieces with a
// pause after each, so that the engine's reads meet every cut between them.
class PiecewiseUnit {
public:
    PiecewiseUnit() : m_handle(fakehost::openPort(m_pty.slavePath(), m_port)) {}
    ~PiecewiseUnit()
    {
        join();
        fakehost::closePort(m_port);
    }
    PiecewiseUnit(const PiecewiseUnit&) = delete;
    PiecewiseUnit& operator=(const PiecewiseUnit&) = delete;

    rt_handle_t handle() const { return m_handle; }

    void reply(int requestBytes, std::vector<QByteArray> pieces, int pauseMs = 3)
    {
        join();
        m_thread.reset(QThread::create([this, requestBytes, pauseMs, pieces = std::move(pieces)] {
            m_pty.read(requestBytes, 5000);
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    QThread::msleep(pauseMs);
                m_pty.write(pieces[i]);
            }
        }));
        m_thread->start();
    }

    // What the next reader of the port finds once the whole reply is
    // written: `size` bytes, and whatever more there is after them.
    QByteArray rest(int size)
    {
        join();
        const auto* port = static_cast<const rt_port_api_t*>(fakehost::core()->get_api(RT_IFACE_PORT));
        QByteArray out(size + 256, '\0');
        int got = 0;
        int more = 0;
        if (size > 0)
            port->read(m_handle, out.data(), size, &got, 1000);
        port->read_any(m_handle, out.data() + got, 256, &more, 10);
        out.truncate(got + more);
        return out;
    }

private:
    void join()
    {
        if (m_thread)
            m_thread->wait(30000);
        m_thread.reset();
    }

    zantor::test::PtyPair m_pty;
    fakehost::sPort m_port;
    rt_handle_t m_handle;
    std::unique_ptr<QThread> m_thread;
};

// The reply in one piece, cut once at every position, and byte by byte.
std::vector<std::vector<QByteArray>> cutsOf(const QByteArray& reply)
{
    std::vector<std::vector<QByteArray>> cuts {{reply}};
    for (int at = 1; at < reply.size(); ++at)
        cuts.push_back({reply.left(at), reply.mid(at)});
    std::vector<QByteArray> bytes;
    for (char c : reply)
        bytes.push_back(QByteArray(1, c));
    cuts.push_back(bytes);
    return cuts;
}

QString describe(const std::vector<QByteArray>& pieces)
{
    QStringList parts;
    for (const QByteArray& piece : pieces)
        parts << QString::fromLatin1(piece.toPercentEncoding());
    return parts.join(QLatin1Char('|'));
}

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

// A status is a line of the status form, an old-dialect expected text the
// start of a line: console lines that hold their words ("[NVR] NVR: OK.",
// "[GSM] registration OK.") never stand in for them. The answer is cut where
// the found line begins, and the line ends in front of the answer are
// counted: the echo's own and, for an empty value line, one more.
TEST_F(CliEngineTest, StatusAndExpectedTextAreFoundOnlyAsWholeLines)
{
    struct sCase {
        const char* body; // between the unit's line ends after the echo and before the prompt
        const char* expect;
        bool status;
        bool ok;
        const char* response;
        unsigned leadingEnds;
    };
    const sCase cases[] = {
        {"ABC\r\nNVR: OK.", "NVR: OK.", true, true, "ABC\r\n", 1},
        {"NVR: OK.", "NVR: OK.", true, true, "", 1},
        {"\r\nABC\r\nNVR: OK.", "NVR: OK.", true, true, "ABC\r\n", 2},
        {"ABC\r\n\tNVR:  OK. ", "NVR: OK.", true, true, "ABC\r\n", 1},
        {"LIST\r\nNVR: OK.\r\nCRC: 12.", "NVR: OK.", true, true, "LIST\r\n", 1},
        {"ABC\r\nNVR: OK.\r\nNVR: OK.", "NVR: OK.", true, true, "ABC\r\n", 1},
        {"ABC\r\n[NVR] NVR: OK.", "NVR: OK.", true, false, nullptr, 1},
        {"ABC NVR: OK.", "NVR: OK.", true, false, nullptr, 1},
        {"NVR: OK. NVR: OK.", "NVR: OK.", true, false, nullptr, 1},
        {"Differs\r\nNVR: FAIL.\r\n[NVR] NVR: OK.", "NVR: OK.", true, false, nullptr, 1},
        {"[NVR] NVR: OK.\r\nSave failed\r\nNVR: FAIL.", "NVR: OK.", true, false, nullptr, 1},
        {"NVR: OK.\r\nNVR: FAIL.", "NVR: OK.", true, false, nullptr, 1},
        {"NVR: FAIL.\r\nNVR: OK.", "NVR: OK.", true, false, nullptr, 1},
        {"OK.", "OK.", false, true, "", 1},
        {"[GSM] ERROR. no network\r\nOK. Parameter setted.", "OK.", false, true, "[GSM] ERROR. no network\r\n", 1},
        {"[GSM] registration OK.\r\nERROR. Parameter value differs.", "OK.", false, false, nullptr, 1},
        {"ERROR. Parameter value differs.\r\n[GSM] registration OK.", "OK.", false, false, nullptr, 1},
        {"OK.\r\nERROR. Parameter value differs.", "OK.", false, false, nullptr, 1},
        {"Session open", "Session open\r\n", false, true, "", 1},
        {"[FS] Session open", "Session open\r\n", false, false, nullptr, 1},
        {"Session opening", "Session open\r\n", false, false, nullptr, 1},
    };
    const char request[] = "PARAMETER CHECK A 1";
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.body);
        m_unit.setRawAnswer(request, QByteArray(c.body));
        char* response = nullptr;
        unsigned leading = 0;
        const rt_bool_t ok = c.status
            ? cli__command__check_status(m_dev, request, &response, c.expect, CLI_MODE__WR_RD, 0, context(0), 3000,
                                         &leading)
            : cli__command__check(m_dev, request, &response, c.expect, nullptr, CLI_MODE__WR_RD, 0, context(0), 3000,
                                  &leading);
        EXPECT_EQ(ok == RT_TRUE, c.ok);
        EXPECT_EQ(leading, c.leadingEnds);
        if (c.ok) {
            EXPECT_STREQ(response, c.response);
        } else {
            EXPECT_TRUE(fakehost::logContains("Wrong response"));
        }
        std::free(response);
        if (c.status) {
            const std::string answer = std::string(c.body);
            EXPECT_EQ(cli__answer__status_is(answer.c_str(), "NVR: OK."), c.ok);
        }
    }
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

// An answer that comes in pieces, each read taking only part of what was
// asked for, is put together whole: echo, answer and prompt split anywhere.
TEST_F(CliEngineTest, AnAnswerInPiecesIsCollectedWhole)
{
    const QByteArray reply("PARAMETER GET A\r\n42\r\nNVR: OK.\r\nCLI>");
    for (int piece : {1, 2, 3, 7, 16}) {
        SCOPED_TRACE(piece);
        ScriptedUnit unit(1, reply, piece);
        m_dev.h_cli = unit.handle();
        char* response = nullptr;
        ASSERT_EQ(device()->cli__command(m_dev, context(0), "PARAMETER GET A", &response, CLI_MODE__WR_RD, 1, 20000),
                  RT_TRUE)
            << qPrintable(fakehost::logText());
        EXPECT_STREQ(response, "42\r\nNVR: OK.\r\n");
        std::free(response);
        EXPECT_EQ(unit.received(), QByteArray("PARAMETER GET A\r"));
        EXPECT_TRUE(fakehost::state().locks.empty());
    }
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
        {"write of the request timed out part-way", [&] { host.shortWriteFrom = 1; }, "HELP", CLI_MODE__WR_RD, 1,
         "Can't write device"},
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
        plughost::registerFlow(context(0));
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

// However the reply is cut, the echo, prompt and "Unknown command:" matchers
// come to the same end, and the engine takes nothing past the end of the
// echo (WR) or past the prompt: that stays for the port's next reader.
TEST_F(CliEngineTest, CutRepliesGiveTheSameAnswerAndLeaveWhatFollows)
{
    // CLI_MODE__RD here: a WR of the request, then its RD.
    struct Case {
        const char* name;
        const char* request;
        int mode;
        QByteArray reply;
        const char* answer;
        QByteArray rest;
        int unknownLines;
    };
    const QByteArray restarts = "ABAABAC\r\nval\r\nCLI>tail";
    const QByteArray crSkipped = "XXXXY\r\nxCCLCLI>CLI>";
    const Case cases[] = {
        {"echo restarts, WR", "ABAC", CLI_MODE__WR, restarts, "<null>", "\r\nval\r\nCLI>tail", 0},
        {"echo restarts, WR then RD", "ABAC", CLI_MODE__RD, restarts, "val\r\n", "tail", 0},
        {"echo restarts, WR_RD", "ABAC", CLI_MODE__WR_RD, restarts, "val\r\n", "tail", 0},
        {"CR left out of the echo, WR", "A\rBC", CLI_MODE__WR, "ABC\r\nokCLI>", "<null>", "\r\nokCLI>", 0},
        {"CR left out of the restarted echo, WR", "X\rXY", CLI_MODE__WR, crSkipped, "<null>", "\r\nxCCLCLI>CLI>", 0},
        {"CR left out of the echo, prompt restarts, WR_RD", "X\rXY", CLI_MODE__WR_RD, crSkipped, "xCCL", "CLI>", 0},
        {"prompt right after the echo", "HI", CLI_MODE__WR_RD, "HICLI>CLI>", "", "CLI>", 0},
        {"unknown command, another after the prompt", "HELLO", CLI_MODE__WR_RD,
         "HELLO\r\nUnknown command: HELLO\r\nCLI>Unknown command:", "Unknown command: HELLO\r\n", "Unknown command:",
         1},
        {"unknown command inside the echo", "SAY Unknown command:", CLI_MODE__WR_RD, "SAY Unknown command:\r\nokCLI>",
         "ok", "", 1},
    };
    const std::string unknownLine = "received answer: unknown command...";
    for (bool withReadAny : {true, false}) {
        PortSpy spy(withReadAny);
        for (const Case& c : cases) {
            const int requestBytes = int(std::strlen(c.request)) + 1;
            for (const auto& pieces : cutsOf(c.reply)) {
                const QString where = QStringLiteral("%1 (%2), cut %3")
                                          .arg(QString::fromLatin1(c.name),
                                               withReadAny ? QStringLiteral("read_any") : QStringLiteral("read"),
                                               describe(pieces));
                PiecewiseUnit unit;
                m_dev.h_cli = unit.handle();
                const int unknownBefore = fakehost::logCount(unknownLine);
                unit.reply(requestBytes, pieces);
                bool ok = run(c.request, c.mode == CLI_MODE__RD ? CLI_MODE__WR : c.mode, 1);
                if (ok && c.mode == CLI_MODE__RD)
                    ok = run(c.request, CLI_MODE__RD, 1);
                EXPECT_TRUE(ok) << qPrintable(where) << "\n" << qPrintable(fakehost::logText());
                EXPECT_EQ(answer, c.answer) << qPrintable(where);
                EXPECT_EQ(unit.rest(c.rest.size()), c.rest) << qPrintable(where);
                EXPECT_EQ(fakehost::logCount(unknownLine) - unknownBefore, c.unknownLines) << qPrintable(where);
            }
        }
    }
}

// A long answer takes far fewer reads than it has bytes; one that outgrows
// the buffer takes the byte that does not fit, as ever, and no more.
TEST_F(CliEngineTest, LongAnswerIsReadInFewCallsAndNothingPastItsEnd)
{
    struct Case {
        std::vector<QByteArray> pieces; // the reply after the echo
        bool ok;
        int answerSize;
    };
    const Case cases[] = {
        {{QByteArray(10000, 'y') + "\r\nCLI>tail"}, true, 10002},
        // "\r\n" and the x's fill the buffer but for one byte; once they are
        // read, the last "x" fills it and the "z" overflows it.
        {{"\r\n" + QByteArray(CLI_ANSWER_MAX - 3, 'x'), "xztail"}, false, 0},
    };
    for (const Case& c : cases) {
        PortSpy spy;
        PiecewiseUnit unit;
        m_dev.h_cli = unit.handle();
        std::vector<QByteArray> pieces = c.pieces;
        pieces.front().prepend("DUMP");
        unit.reply(5, pieces, 500);
        EXPECT_EQ(run("DUMP", CLI_MODE__WR_RD, 1, 0, 20000), c.ok);
        if (c.ok)
            EXPECT_EQ(answer.size(), c.answerSize);
        else
            EXPECT_TRUE(fakehost::logContains("Not received cli ack"));
        const int bytes = std::accumulate(pieces.begin(), pieces.end(), 0,
                                          [](int sum, const QByteArray& piece) { return sum + piece.size(); });
        EXPECT_LT(PortSpy::calls(), bytes / 3);
        EXPECT_EQ(unit.rest(4), QByteArray("tail"));
    }
}

// Each wait for bytes ends by the try's deadline, so a silent unit's try
// waits no longer than its time-out in all.
TEST_F(CliEngineTest, ReadWaitsEndAtTheTrysDeadline)
{
    PortSpy spy;
    m_unit.setSilent(100);
    EXPECT_FALSE(run("HELP", CLI_MODE__WR_RD, 1, 0, 250));
    m_unit.setSilent(0);
    ASSERT_FALSE(PortSpy::waits().empty());
    const int waited = std::accumulate(PortSpy::waits().begin(), PortSpy::waits().end(), 0);
    EXPECT_LE(waited, 250 + 5);
    for (int wait : PortSpy::waits())
        EXPECT_GE(wait, 1);
}

// Termination is seen between reads while the unit stays silent, long
// before the try's time-out.
TEST_F(CliEngineTest, TerminationDuringTheWaitEndsTheCall)
{
    m_unit.setSilent(100);
    std::unique_ptr<QThread> stopper(QThread::create([] {
        QThread::msleep(200);
        fakehost::state().terminated = true;
    }));
    stopper->start();
    EXPECT_FALSE(run("HELP", CLI_MODE__WR_RD, 1, 0, 60000));
    ASSERT_TRUE(stopper->wait(10000));
    m_unit.setSilent(0);
    // Ended by the termination, not by the try's time-out behind it.
    EXPECT_TRUE(fakehost::logContains("Process terminated..."));
    EXPECT_FALSE(fakehost::logContains("Timeout ..."));
}

} // namespace
