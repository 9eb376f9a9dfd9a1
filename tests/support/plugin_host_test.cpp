// The tests' plug-in host answers as zantor's own host does where a plug-in
// can tell, and its options change only what they name.
#include "tests/support/plugin_host.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fetches a table by its id, the way a plug-in does. The cast is unchecked, so T must be the type
// that belongs to the id.
template <typename T>
const T* table(unsigned id)
{
    return static_cast<const T*>(plughost::core()->get_api(id));
}

// Only the addresses of these two matter: they give two distinct, non-null context keys, and the
// host does not look behind them.
int g_ctxA = 0;
int g_ctxB = 0;
rt_ctx_t ctxA() { return reinterpret_cast<rt_ctx_t>(&g_ctxA); }
rt_ctx_t ctxB() { return reinterpret_cast<rt_ctx_t>(&g_ctxB); }

// The host's state is shared by the whole process, so it is put back both before and after each
// test. A test then neither inherits settings from an earlier one nor leaves callbacks behind that
// refer to its own locals.
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }

    static void restore()
    {
        // reset() keeps the options and the init context on purpose, so they are set back one by
        // one below. An option added to the state needs a line here too if a test changes it.
        plughost::reset();
        plughost::sState& s = plughost::state();
        s.virtualClock = false;
        s.scale = 1;
        s.portTable = nullptr;
        s.recordLog = true;
        s.logSink = nullptr;
        s.intSetting = nullptr;
        s.initCtx = nullptr;
        s.args = {"zantor"};
    }
};

TEST_F(PluginHostTest, GetApiAnswersTheHostTablesOnly)
{
    // Ids the host has no table for, among them 0 and one beyond the highest that it serves.
    for (unsigned id : {0u, 5u, 6u, 7u, 8u, 11u, 12u, 13u, 15u, 16u})
        EXPECT_EQ(plughost::core()->get_api(id), nullptr) << id;
    for (unsigned id : {1u, 2u, 3u, 4u, 9u, 10u, 14u}) {
        EXPECT_NE(plughost::core()->get_api(id), nullptr) << id;
        // Asking twice must give the same address, so a plug-in may keep the pointer.
        EXPECT_EQ(plughost::core()->get_api(id), plughost::core()->get_api(id)) << id;
    }
    EXPECT_EQ(plughost::core()->get_api(RT_IFACE_CORE), plughost::core());
    EXPECT_EQ(plughost::core()->is_expert_mode(), RT_TRUE);

    // Hiding one table must leave the others reachable, which the sync table stands for here.
    plughost::setMissing({RT_IFACE_CTX});
    EXPECT_EQ(plughost::core()->get_api(RT_IFACE_CTX), nullptr);
    EXPECT_NE(plughost::core()->get_api(RT_IFACE_SYNC), nullptr);
    plughost::reset();
    EXPECT_NE(plughost::core()->get_api(RT_IFACE_CTX), nullptr) << "reset brings missing tables back";

    // Only its address is compared and no slot is called, so an empty table will do. It dies with
    // the test, and TearDown then removes the pointer to it.
    const rt_port_api_t own = {};
    plughost::state().portTable = &own;
    EXPECT_EQ(plughost::core()->get_api(RT_IFACE_PORT), &own);
}

TEST_F(PluginHostTest, LogLinesAreExpandedInFullAndANullTextWritesNothing)
{
    // Far longer than the host's 512-byte buffer, so this line takes the second formatting pass.
    const std::string longText(9000, 'x');
    rt_core_api_t* core = plughost::core();
    core->logf(3, ctxA(), "%s=%d", "short", 7);
    core->logf(2, ctxB(), "%s|", longText.c_str());
    core->log("plain", 4, ctxA());
    // Neither a null text nor a null format may add a line, which is why three are expected from
    // five calls.
    core->log(nullptr, 4, ctxA());
    core->logf(4, ctxA(), nullptr);

    const auto lines = plughost::logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "short=7");
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].ctx, ctxA());
    EXPECT_EQ(lines[1].text, longText + "|");
    EXPECT_EQ(lines[1].ctx, ctxB());
    EXPECT_EQ(lines[2].text, "plain");
    EXPECT_EQ(plughost::logLevelOf("plain"), 4);
    EXPECT_EQ(plughost::logLevelOf("absent"), -1);
    // The line reads "short=7": it holds "short" but is not equal to it, so the exact count is 0
    // and the other is 1.
    EXPECT_EQ(plughost::logCountExact("short"), 0);
    EXPECT_EQ(plughost::logCount("short"), 1);
}

TEST_F(PluginHostTest, ALogSinkSeesLinesThatAreNotKept)
{
    std::vector<std::string> seen;
    // Keeping lines and passing them on are independent: with recording off the log stays empty,
    // yet the sink still gets the expanded text.
    plughost::state().recordLog = false;
    plughost::state().logSink = [&seen](int, rt_ctx_t, const std::string& text) { seen.push_back(text); };
    plughost::core()->logf(2, ctxA(), "n=%d", 5);
    EXPECT_TRUE(plughost::logLines().empty());
    EXPECT_EQ(seen, std::vector<std::string>({"n=5"}));
}

TEST_F(PluginHostTest, ContextRecordsBehaveAsTheHostsContexts)
{
    const auto* ctx = table<rt_ctx_api_t>(RT_IFACE_CTX);
    // Longer than the buffer read into below, so that read must succeed with the first 100 of 216
    // bytes.
    char big[216];
    for (size_t i = 0; i < sizeof big; ++i)
        big[i] = char(i);
    ASSERT_EQ(ctx->set_data(ctxA(), 1, big, sizeof big), RT_TRUE);
    char part[100] = {};
    EXPECT_EQ(ctx->get_data(ctxA(), 1, part, sizeof part), RT_TRUE);
    EXPECT_EQ(std::memcmp(part, big, sizeof part), 0);
    unsigned size = 0;
    EXPECT_EQ(ctx->get_data_size(ctxB(), 1, &size), RT_FALSE) << "records are per context";
    // Writing 10 bytes over 216 must leave a record of 10, not a long one with a new beginning.
    ASSERT_EQ(ctx->set_data(ctxA(), 1, big, 10), RT_TRUE);
    EXPECT_EQ(ctx->get_data_size(ctxA(), 1, &size), RT_TRUE);
    EXPECT_EQ(size, 10u);

    // No source or no bytes store an entry without data: present, nothing
    // to read.
    for (const void* src : {static_cast<const void*>(nullptr), static_cast<const void*>(big)}) {
        EXPECT_EQ(ctx->set_data(ctxA(), 7, src, 0), RT_TRUE);
        // Preset to a value that the host must overwrite; otherwise a size that was never written
        // could pass for 0.
        size = 99;
        EXPECT_EQ(ctx->get_data_size(ctxA(), 7, &size), RT_TRUE);
        EXPECT_EQ(size, 0u);
        char dst[16] = {'k'};
        // The record is there, so its size is answered, but reading it fails and must leave the
        // buffer as it was.
        EXPECT_EQ(ctx->get_data(ctxA(), 7, dst, sizeof dst), RT_FALSE);
        EXPECT_EQ(dst[0], 'k');
    }

    EXPECT_EQ(ctx->clear(ctxA()), RT_TRUE);
    // Clearing succeeds even when nothing is stored; only a null context makes it fail.
    EXPECT_EQ(ctx->clear(ctxA()), RT_TRUE) << "an empty store clears too";
    EXPECT_EQ(ctx->get_data_size(ctxA(), 1, &size), RT_FALSE);

    // A null handle is refused by every entry.
    EXPECT_EQ(ctx->set_data(nullptr, 1, big, 4), RT_FALSE);
    EXPECT_EQ(ctx->get_data_size(nullptr, 1, &size), RT_FALSE);
    EXPECT_EQ(ctx->get_data(nullptr, 1, part, sizeof part), RT_FALSE);
    EXPECT_EQ(ctx->clear(nullptr), RT_FALSE);
}

TEST_F(PluginHostTest, AllocationsAreCheckedCountedAndRefusedOnDemand)
{
    rt_core_api_t* core = plughost::core();
    // The count survives reset(), so the test compares with this starting value and not with 0.
    const int before = plughost::state().liveBlocks;
    void* p = nullptr;
    EXPECT_EQ(core->malloc(0, &p), RT_FALSE);
    EXPECT_EQ(core->malloc(8, nullptr), RT_FALSE);
    ASSERT_EQ(core->mallocz(64, &p), RT_TRUE);
    // Built with an explicit length, so all 64 bytes are compared and not just those up to the
    // first null.
    EXPECT_EQ(std::string(static_cast<char*>(p), 64), std::string(64, '\0'));
    void* const held = p;
    // p still holds the first block. Had the host overwritten it, that block could no longer be
    // freed.
    EXPECT_EQ(core->malloc(8, &p), RT_FALSE);
    EXPECT_EQ(p, held) << "a set pointer is kept";
    EXPECT_EQ(plughost::state().liveBlocks, before + 1);

    // Refuses just one size, so 33 passing right after 32 shows that the filter is asked for each
    // request.
    plughost::setAllocationFilter([](unsigned size) { return size != 32; });
    void* q = nullptr;
    EXPECT_EQ(core->malloc(32, &q), RT_FALSE);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(core->malloc(33, &q), RT_TRUE);
    core->free(q);
    // free() gets the pointer by value and cannot clear it. Without this line the malloc after the
    // reset would be refused because q is still set.
    q = nullptr;
    core->free(p);
    core->free(nullptr);
    EXPECT_EQ(plughost::state().liveBlocks, before);
    plughost::reset();
    EXPECT_EQ(core->malloc(32, &q), RT_TRUE) << "reset drops the filter";
    core->free(q);
}

TEST_F(PluginHostTest, SettingsAreFoundByTheInitContext)
{
    const auto* env = table<rt_env_api_t>(RT_IFACE_ENV);
    plughost::sState& s = plughost::state();
    s.initCtx = ctxA();
    s.intSettings["Cli retries in test mode"] = 3;
    s.boolSettings["Nor erase"] = true;
    int32_t value = 0;
    int len = 0;
    EXPECT_EQ(env->get_setting("Cli retries in test mode", &value, 4, &len, RT_SETTING_INT, ctxA()), RT_TRUE);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(len, 4);
    uint8_t flag = 0;
    EXPECT_EQ(env->get_setting("Nor erase", &flag, 1, &len, RT_SETTING_BOOL, ctxA()), RT_TRUE);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(len, 1);
    // The same name asked through another context is not found.
    EXPECT_EQ(env->get_setting("Cli retries in test mode", &value, 4, &len, RT_SETTING_INT, ctxB()), RT_FALSE);
    // "Nor erase" exists as a bool only, so asking for it as an int fails although the buffer is
    // large enough.
    EXPECT_EQ(env->get_setting("Nor erase", &value, 4, &len, RT_SETTING_INT, ctxA()), RT_FALSE);
    EXPECT_EQ(env->get_setting("Cli retries in test mode", nullptr, 4, &len, RT_SETTING_INT, ctxA()), RT_FALSE);
    // One entry for each of the five reads in call order, the three refused ones included.
    EXPECT_EQ(s.settingContexts, std::vector<void*>({ctxA(), ctxA(), ctxB(), ctxA(), ctxA()}));

    // Writes 9 whatever the name but accepts only one. The refused name below shows that the
    // answer decides, not the value left in v.
    s.intSetting = [](const std::string& name, int& v) {
        v = 9;
        return name == "Cli retries in test mode";
    };
    EXPECT_EQ(env->get_setting("Cli retries in test mode", &value, 4, &len, RT_SETTING_INT, ctxA()), RT_TRUE);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(env->get_setting("Other", &value, 4, &len, RT_SETTING_INT, ctxA()), RT_FALSE);

    s.appPath = "/app";
    EXPECT_STREQ(env->get_path(RT_PATH_APP), "/app");
    // Kinds of path other than APP have no value in this host.
    EXPECT_EQ(env->get_path(RT_PATH_TMP), nullptr);
    EXPECT_EQ(env->arg_count(), 1);
    EXPECT_STREQ(env->get_arg(0), "zantor");
    // With one argument, index 1 is just past the end; -1 must be refused as well and not wrap
    // round.
    EXPECT_EQ(env->get_arg(1), nullptr);
    EXPECT_EQ(env->get_arg(-1), nullptr);
}

// On the host's own clock the waits decide nothing by load: a lock held by
// another context is tried at once and after every 100 ms sleep, and refused
// after the first sleep that ends at or past its time-out.
TEST_F(PluginHostTest, HandleLocksHaveOneHolderAndNoCount)
{
    plughost::state().virtualClock = true;
    const auto* sync = table<rt_sync_api_t>(RT_IFACE_SYNC);
    int port = 0;
    const auto h = reinterpret_cast<rt_handle_t>(&port);
    // A free handle is taken at the first try, so even a time-out of 0 succeeds and no time
    // passes.
    EXPECT_EQ(sync->lock(h, ctxA(), 0), RT_TRUE);
    EXPECT_EQ(sync->lock(h, ctxA(), 0), RT_TRUE) << "the holder locks again";

    const uint64_t start = plughost::nowMs();
    // The sleeps end at 100, 200, 300 and 400 ms. 300 is still below 350 and 400 is past it, hence
    // the 400 expected next.
    EXPECT_EQ(sync->lock(h, ctxB(), 350), RT_FALSE);
    EXPECT_EQ(plughost::nowMs() - start, 400u) << "tries every 100 ms until the time-out";
    EXPECT_EQ(sync->unlock(h, ctxB()), RT_FALSE) << "only the holder unlocks";

    // The handle was locked twice by this context, yet a single unlock must empty the lock table.
    EXPECT_EQ(sync->unlock(h, ctxA()), RT_TRUE) << "one unlock frees it";
    EXPECT_TRUE(plughost::state().locks.empty());
    EXPECT_EQ(sync->unlock(h, ctxA()), RT_FALSE);
    EXPECT_EQ(sync->lock(h, ctxB(), 0), RT_TRUE);
    // Lock calls are noted whether they succeed or not, so the refused one of the second context
    // is in the list. Unlocks are not.
    EXPECT_EQ(plughost::state().lockContexts, std::vector<void*>({ctxA(), ctxA(), ctxB(), ctxB()}));
}

// How long a refused lock waits: one sleep at least, however short its
// time-out, and never a sleep more than the one that reaches it.
TEST_F(PluginHostTest, ALockWaitStopsAtItsTimeOut)
{
    // A time-out to ask for and the time on the host's clock that a refused lock must then take.
    struct Case {
        int timeoutMs;
        uint64_t waitedMs;
    };
    // 100 ends with the first sleep because reaching the time-out is enough, while 101 needs a
    // second one. 0 and -20 still cost one sleep.
    const Case cases[] = {{0, 100}, {-20, 100}, {1, 100}, {100, 100}, {101, 200}, {350, 400}};
    plughost::state().virtualClock = true;
    const auto* sync = table<rt_sync_api_t>(RT_IFACE_SYNC);
    int port = 0;
    const auto h = reinterpret_cast<rt_handle_t>(&port);
    for (const Case& c : cases) {
        // Drops the lock held in the case before. The virtual clock stays switched on and is not
        // set back, so each case measures from its own start.
        plughost::reset();
        ASSERT_EQ(sync->lock(h, ctxA(), 0), RT_TRUE);
        const uint64_t start = plughost::nowMs();
        EXPECT_EQ(sync->lock(h, ctxB(), c.timeoutMs), RT_FALSE) << c.timeoutMs;
        EXPECT_EQ(plughost::nowMs() - start, c.waitedMs) << c.timeoutMs;
    }
}

TEST_F(PluginHostTest, SleepsAreRecordedAndMoveTheHostsOwnClock)
{
    plughost::state().virtualClock = true;
    const uint64_t start = plughost::nowMs();
    // Sleeps of 0 or less neither move the clock nor appear in the record, so only the 90000
    // remains.
    plughost::core()->sleep(0);
    plughost::core()->sleep(-5);
    // A minute and a half on the host's clock, which passes at once because no thread really
    // waits.
    plughost::core()->sleep(90000);
    EXPECT_EQ(plughost::nowMs() - start, 90000u);
    EXPECT_EQ(plughost::state().sleeps, std::vector<int>({90000}));
}

// A port of the host's own over a pseudo-terminal slave; the test speaks
// for the unit on the master.
class PluginHostPortTest : public PluginHostTest {
protected:
    void SetUp() override
    {
        // The base class goes first, so the port is opened on a host that has been put back to its
        // defaults.
        PluginHostTest::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
        // working terminal.
        ASSERT_TRUE(pty.isValid());
        h = plughost::openPort(pty.slavePath().toLocal8Bit().constData(), rec);
        ASSERT_GE(rec.fd, 0);
    }
    void TearDown() override
    {
        // Closes the descriptor even when the test has already done so; closePort ignores a record
        // that is marked closed.
        plughost::closePort(rec);
        PluginHostTest::TearDown();
    }

    zantor::test::PtyPair pty;
    // The handle is this record's address, so the record is a member and lives as long as the
    // handle does.
    plughost::sPort rec;
    rt_handle_t h = nullptr;
    // Fetched while the fixture is constructed, before SetUp runs. It gets the pseudo-terminal
    // table because the TearDown of the test before has cleared any table set by a caller.
    const rt_port_api_t* port = table<rt_port_api_t>(RT_IFACE_PORT);
};

TEST_F(PluginHostPortTest, PortReadsWaitTheScaledTimeOutAndFailOnDemand)
{
    plughost::sState& s = plughost::state();
    s.virtualClock = true;
    s.scale = 10;

    char buf[8];
    int got = -1;
    const uint64_t start = plughost::nowMs();
    // Nothing was sent, so the read runs into its time-out: 1000 ms at a scale of 10 are 100 on
    // the host's clock. A time-out is a success with no bytes, not an error.
    EXPECT_EQ(port->read(h, buf, sizeof buf, &got, 1000), RT_TRUE);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(plughost::nowMs() - start, 100u);

    // Bytes that come end the wait (on the real clock: they are what the
    // read waits for).
    s.virtualClock = false;
    ASSERT_TRUE(pty.write("abc"));
    // The time-out is only an upper bound: the read returns as soon as its three bytes are there.
    EXPECT_EQ(port->read(h, buf, 3, &got, 60000), RT_TRUE);
    EXPECT_EQ(std::string(buf, size_t(got)), "abc");
    int written = 0;
    EXPECT_EQ(port->write(h, "hello", 5, &written), RT_TRUE);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(pty.read(5), QByteArray("hello"));
    s.virtualClock = true;

    // A length below zero reads nothing and leaves the buffer alone.
    std::memset(buf, 'k', sizeof buf);
    EXPECT_EQ(port->read(h, buf, -1, &got, 0), RT_TRUE);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(buf[0], 'k');

    s.failReadsText = "link lost";
    // Setting the text alone changes nothing; reads fail only once a line that holds it has been
    // logged.
    EXPECT_EQ(port->read(h, buf, 1, &got, 0), RT_TRUE);
    // The text sits in the middle of the line, so a match on part of a line must be enough.
    plughost::core()->log("the link lost its peer", 3, ctxA());
    EXPECT_EQ(port->read(h, buf, 1, &got, 0), RT_FALSE);
    // Clears both the text and the log. `s` stays valid, as reset() empties the same object and
    // does not replace it.
    plughost::reset();
    EXPECT_EQ(port->read(h, buf, 1, &got, 0), RT_TRUE);

    // The reset has set the write count back to 0, so "a" is call 1 and goes through while "b" is
    // call 2 and fails.
    s.failWriteFrom = 2;
    EXPECT_EQ(port->write(h, "a", 1, &written), RT_TRUE);
    EXPECT_EQ(port->write(h, "b", 1, &written), RT_FALSE);
    EXPECT_EQ(written, 0);
    s.failFlush = true;
    EXPECT_EQ(port->flush(h), RT_FALSE);
    s.failRead = true;
    EXPECT_EQ(port->read_any(h, buf, 1, &got, 0), RT_FALSE);
    plughost::reset();
    EXPECT_EQ(port->flush(h), RT_TRUE);
    EXPECT_EQ(port->write(h, "c", 1, &written), RT_TRUE);
    EXPECT_EQ(port->set_baud_rate(h, 115200), RT_TRUE);
    // The rate is looked up in the record, as the host only notes it.
    EXPECT_EQ(s.baudRates, (std::vector<std::pair<void*, unsigned>>({{h, 115200u}})));
    // The handle itself stays non-null after closing; it is the record's descriptor that makes the
    // write fail.
    plughost::closePort(rec);
    EXPECT_EQ(port->write(h, "d", 1, &written), RT_FALSE) << "a closed port";
}

TEST_F(PluginHostTest, FlowRecordsReportsAndTerminatesOnAFlagOrALogText)
{
    const auto* flow = table<rt_flow_api_t>(RT_IFACE_FLOW);
    plughost::registerFlow(ctxA());
    flow->progress(40, ctxA());
    flow->finished(RT_FLOW_RESULT_ERROR, ctxA());
    EXPECT_EQ(plughost::state().progress, std::vector<int>({40}));
    EXPECT_EQ(plughost::state().finished, std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(flow->is_terminated(ctxA()), 0);
    // The trigger text is set before any line holds it, so the next question must still be
    // answered with 0.
    plughost::state().terminateText = "Waiting";
    EXPECT_EQ(flow->is_terminated(ctxA()), 0);
    // The text comes in through an argument, so a match shows that the expanded line is searched
    // and not the format.
    plughost::core()->logf(2, ctxA(), "%s for the unit", "Waiting");
    EXPECT_EQ(flow->is_terminated(ctxA()), 1);
    plughost::reset();
    // reset() also forgets the registered flows. Without this call the answer would be 0 for want
    // of a flow, and the flag below would have no effect.
    plughost::registerFlow(ctxA());
    EXPECT_EQ(flow->is_terminated(ctxA()), 0);
    plughost::state().terminated = true;
    EXPECT_EQ(flow->is_terminated(ctxA()), 1);
}

// As in the host, a context nobody registered a flow for is heard by nobody:
// its reports are dropped and it is never asked to stop.
TEST_F(PluginHostTest, FlowCallsOnAContextWithoutAFlowAreDropped)
{
    const auto* flow = table<rt_flow_api_t>(RT_IFACE_FLOW);
    // Set for the whole test, so each 0 below can only come from the missing flow.
    plughost::state().terminated = true;
    // Runs before anything is registered, so the null context is dropped like the other one.
    for (rt_ctx_t ctx : {ctxB(), static_cast<rt_ctx_t>(nullptr)}) {
        flow->progress(10, ctx);
        flow->finished(RT_FLOW_RESULT_DONE, ctx);
        EXPECT_EQ(flow->is_terminated(ctx), 0);
    }
    plughost::registerFlow(ctxA());
    flow->progress(20, ctxB());
    flow->finished(RT_FLOW_RESULT_ERROR, ctxB());
    EXPECT_EQ(flow->is_terminated(ctxB()), 0) << "another context's flow does not count";
    EXPECT_TRUE(plughost::state().progress.empty());
    EXPECT_TRUE(plughost::state().finished.empty());
    EXPECT_EQ(flow->is_terminated(ctxA()), 1);

    // A null context is a key like any other.
    plughost::registerFlow(nullptr);
    flow->finished(RT_FLOW_RESULT_DONE, nullptr);
    EXPECT_EQ(plughost::state().finished, std::vector<int>({RT_FLOW_RESULT_DONE}));
    // Ends the flow of this context only; what it reports from here on is dropped again.
    plughost::unregisterFlow(ctxA());
    flow->progress(30, ctxA());
    EXPECT_EQ(flow->is_terminated(ctxA()), 0);
    EXPECT_TRUE(plughost::state().progress.empty());
}

// A read keeps what the buffer held past the bytes that came, as the host's
// port table does; only a time-out without a byte zeroes the buffer.
TEST_F(PluginHostPortTest, APartialReadLeavesTheTailAndAnEmptyTimeOutZeroes)
{
    plughost::state().virtualClock = true;
    using ReadFn = rt_bool_t (*)(rt_handle_t, char*, int, int*, int);
    // Both read slots must treat the rest of the buffer alike, so each goes through the same
    // steps.
    for (ReadFn read : {port->read, port->read_any}) {
        char buf[8];
        std::memset(buf, 'k', sizeof buf);
        ASSERT_TRUE(pty.write("ab"));
        // The bytes are on their way through the terminal: wait on the
        // real clock for them to arrive.
        plughost::state().virtualClock = false;
        int got = 0;
        EXPECT_EQ(read(h, buf, 2, &got, 60000), RT_TRUE);
        ASSERT_EQ(got, 2);
        ASSERT_TRUE(pty.write("cd"));
        char more[8];
        std::memset(more, 'k', sizeof more);
        // Takes the "c" and leaves the "d" waiting in the terminal. Done on the real clock, so
        // that the bytes have arrived before time starts to jump.
        EXPECT_EQ(port->read_any(h, more, 1, &got, 60000), RT_TRUE);
        plughost::state().virtualClock = true;
        // One byte is left; a read of more takes it and leaves the rest.
        std::memset(buf, 'k', sizeof buf);
        // Asks for 8 bytes with one there. read() takes it and runs to its time-out, read_any()
        // returns at once; both must report 1 and leave seven bytes of 'k'.
        EXPECT_EQ(read(h, buf, sizeof buf, &got, 100), RT_TRUE);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(std::string(buf, sizeof buf), "dkkkkkkk");
        // Nothing is left to read, so the time-out passes without a byte and all 8 are zeroed.
        EXPECT_EQ(read(h, buf, sizeof buf, &got, 100), RT_TRUE);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    }
}

// A short write sends its first half and fails with that count, from the
// chosen call on and from the chosen size up; a single byte still goes out
// whole.
TEST_F(PluginHostPortTest, WritesComeBackShortOnDemand)
{
    // From the second write on, so "whole" still goes out in full.
    plughost::state().shortWriteFrom = 2;
    int written = -1;
    EXPECT_EQ(port->write(h, "whole", 5, &written), RT_TRUE);
    EXPECT_EQ(written, 5);
    // Half of 6 is 3: "hal" goes out, and the call fails but still reports those 3 bytes.
    EXPECT_EQ(port->write(h, "halves", 6, &written), RT_FALSE);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(port->write(h, "z", 1, &written), RT_TRUE);
    EXPECT_EQ(written, 1);
    // What the other end gets is "whole", "hal" and "z": 5 + 3 + 1 = 9 bytes, with nothing of the
    // part that was cut.
    EXPECT_EQ(pty.read(9), QByteArray("wholehalz"));
    // Raises the smallest size that is cut, so 5 bytes now pass whole and 6 are halved.
    plughost::state().shortWriteMin = 6;
    EXPECT_EQ(port->write(h, "short", 5, &written), RT_TRUE) << "below the size that comes back short";
    EXPECT_EQ(written, 5);
    EXPECT_EQ(port->write(h, "longer", 6, &written), RT_FALSE);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(pty.read(8), QByteArray("shortlon"));
    plughost::reset();
    EXPECT_EQ(port->write(h, "again", 5, &written), RT_TRUE) << "reset ends short writes";
    EXPECT_EQ(written, 5);
}

TEST_F(PluginHostTest, LineChangesReachTheListenerUnlessTheyFail)
{
    const auto* gpio = table<rt_gpio_api_t>(RT_IFACE_GPIO);
    std::vector<std::pair<std::string, bool>> heard;
    // Refers to a local of this test; the reset in TearDown removes the listener from the host.
    plughost::state().lineListener = [&heard](const std::string& line, bool on) { heard.push_back({line, on}); };
    EXPECT_EQ(gpio->set(nullptr, "DTR", RT_TRUE), RT_TRUE);
    // A state of 2 is accepted, but it is not the value that switches a line on, so it is heard as
    // off.
    EXPECT_EQ(gpio->set(nullptr, "RTS", 2), RT_TRUE);
    EXPECT_EQ(gpio->set(nullptr, nullptr, RT_TRUE), RT_FALSE);
    plughost::state().failGpio = true;
    EXPECT_EQ(gpio->set(nullptr, "DTR", RT_FALSE), RT_FALSE);
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>({{"DTR", true}, {"RTS", false}})));
    // The null line and the change refused on demand are neither heard nor recorded, which leaves
    // two of four.
    ASSERT_EQ(plughost::state().gpio.size(), 2u);
    // Not strictly less, as both calls can fall within the same millisecond.
    EXPECT_LE(plughost::state().gpio[0].ms, plughost::state().gpio[1].ms);
}

} // namespace
