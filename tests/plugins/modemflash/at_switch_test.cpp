// The AT exchange against the simulated module's AT port: whole answers,
// refusals, pauses and silence on the framework's scaled clock, termination,
// and the reset bringing the debug bridge up.
#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/at_switch.h"
#include "plugins/modemflash/work_tree.h"
#include "sim/lte/at_port.h"
#include "sim/unitcli/fd_server.h"
#include "tests/plugins/modemflash/modem_fixture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"


namespace {

class MfAtSwitch : public ModemFixture {
protected:
    void SetUp() override
    {
        ModemFixture::SetUp();
        bind("ADB");
        m_at = std::make_unique<sim::cLteAtPort>(m_stateDir.path());
        ASSERT_TRUE(m_pty.isValid());
        m_server = std::make_unique<sim::cFdServer>(m_pty.masterFd(), *m_at);
        m_port = fakehost::openPort(m_pty.slavePath(), m_portRec);
    }

    void TearDown() override
    {
        m_server.reset();
        fakehost::closePort(m_portRec);
        ModemFixture::TearDown();
    }

    zantor::test::PtyPair m_pty;
    std::unique_ptr<sim::cLteAtPort> m_at;
    std::unique_ptr<sim::cFdServer> m_server;
    fakehost::sPort m_portRec;
    rt_handle_t m_port = nullptr;
};

TEST_F(MfAtSwitch, AnswersAsTable)
{
    // An answer is awaited on the real clock, so that a loaded machine
    // cannot turn it into a time-out; a wait that no answer ends runs fast.
    struct sCase {
        sim::cLteAtPort::eAnswer answer;
        bool ok;
        const char* log; // the only line of the answer wait's own limit
        unsigned scale;
    } cases[] = {
        {sim::cLteAtPort::eAnswer::Ok, true, nullptr, 1},
        {sim::cLteAtPort::eAnswer::Error, false, nullptr, 1},
        {sim::cLteAtPort::eAnswer::EchoThenError, false, nullptr, 1},
        // "OK" right after the echo's CR, or after a line of its own.
        {sim::cLteAtPort::eAnswer::EchoThenOk, true, nullptr, 1},
        {sim::cLteAtPort::eAnswer::LineThenOk, true, nullptr, 1},
        {sim::cLteAtPort::eAnswer::PausedOk, false, "Timeout", 10},
        {sim::cLteAtPort::eAnswer::Silent, false, "Timeout", 10},
    };
    for (const auto& c : cases) {
        fakehost::reset();
        plughost::registerFlow(context(0));
        fakehost::state().initCtx = initContext();
        fw_time_scale__set(c.scale);
        m_at->setAnswer(c.answer);
        EXPECT_EQ(pipe__command__send(m_port, context(0), "AT+CUSBADB=1 \r\n"), c.ok) << int(c.answer);
        // Ended by the answer, or by the answer wait's limit and no other.
        EXPECT_EQ(plughost::logCountExact("Timeout"), c.log ? 1 : 0) << int(c.answer) << qPrintable(fakehost::logText());
        EXPECT_EQ(fakehost::logCount("Timeout"), c.log ? 1 : 0) << int(c.answer);
    }
    fw_time_scale__set(1);
    EXPECT_TRUE(mfhost::flow().finished.empty());
    EXPECT_EQ(m_at->commands().first(), QStringLiteral("AT+CUSBADB=1"));
}

TEST_F(MfAtSwitch, TerminationEndsTheWaitWithFinishedError)
{
    m_at->setAnswer(sim::cLteAtPort::eAnswer::Silent);
    mfhost::flow().terminated = true;
    EXPECT_FALSE(pipe__command__send(m_port, context(0), "AT+CRESET \r\n"));
    EXPECT_TRUE(fakehost::logContains("Terminated"));
    EXPECT_EQ(mfhost::flow().finished, std::vector<int> {RT_FLOW_RESULT_ERROR});
    mfhost::flow().finished.clear();
    EXPECT_EQ(pipe__answer__wait(m_port, context(0)), PIPE_ANSWER__ABORTED);
    EXPECT_EQ(mfhost::flow().finished, std::vector<int> {RT_FLOW_RESULT_ERROR});
}

// A command whose write timed out part-way fails with its outcome, reported
// on the context of the call, whichever it is.
TEST_F(MfAtSwitch, AShortWriteFailsTheCommandOnTheCallersContext)
{
    for (rt_ctx_t call : {context(0), context(2)}) {
        fakehost::reset();
        plughost::registerFlow(call);
        fakehost::state().initCtx = initContext();
        mfhost::flow().finished.clear();
        fakehost::state().shortWriteFrom = 1;
        m_at->setAnswer(sim::cLteAtPort::eAnswer::Ok);
        EXPECT_FALSE(pipe__command__send(m_port, call, "AT+CUSBADB=1 \r\n"));
        EXPECT_EQ(fakehost::logCount("Write fail!"), 1) << qPrintable(fakehost::logText());
        EXPECT_EQ(mfhost::flow().finished, std::vector<int> {RT_FLOW_RESULT_ERROR});
    }
}

TEST_F(MfAtSwitch, SwitchAndResetBringTheDebugBridgeUp)
{
    m_module->setAdbOff(true);
    fw_time_scale__set(1000);
    EXPECT_FALSE(adb__device__wait(5));
    fw_time_scale__set(1);
    ASSERT_TRUE(pipe__command__send(m_port, context(0), "AT+CUSBADB=1 \r\n"));
    ASSERT_TRUE(pipe__command__send(m_port, context(0), "AT+CRESET \r\n"));
    EXPECT_TRUE(zantor::test::waitUntil([&] { return m_module->text(QStringLiteral("absent")).isEmpty(); }, 5000));
    EXPECT_TRUE(adb__device__wait(30));
    EXPECT_EQ(m_at->commands(), (QStringList {QStringLiteral("AT+CUSBADB=1"), QStringLiteral("AT+CRESET")}));
}

TEST_F(MfAtSwitch, StartBannerIsAwaitedOnTheClock)
{
    fw_time_scale__set(1000);
    EXPECT_FALSE(pipe__start__wait(m_port, context(0)));
    EXPECT_TRUE(fakehost::logContains("Timeout!"));
}

} // namespace
