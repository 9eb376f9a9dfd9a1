// The framework's Lua functions in an embedded Lua 5.1 state (the shared
// liblua5.1 a script host would use), against the simulated unit.
#include "plugins/framework/lua_functions.h"
#include "tests/plugins/framework/unit_fixture.h"
#include "tests/support/lua_chunk.h"

#include "plugins/framework/host_tables.h"

#include <lua.hpp>

#include <climits>
#include <cstring>
#include <vector>

namespace {

class LuaFunctionsTest : public UnitFixture {
protected:
    void SetUp() override
    {
        UnitFixture::SetUp();
        L = luaL_newstate();
        luaL_openlibs(L);
        const iLua* lua = static_cast<const iLua*>(plugin()->get_interface(RT_IFACE_LUA));
        ASSERT_NE(lua, nullptr);
        luaL_register(L, "plugin", lua->get_functions());
        lua_pop(L, 1);
        lua_pushlightuserdata(L, m_dev.h_cli);
        lua_setglobal(L, "h");
        lua_pushlightuserdata(L, context(5));
        lua_setglobal(L, "other_ctx");
        lua_pushlightuserdata(L, context(4));
        lua_setglobal(L, "call_ctx");
    }
    void TearDown() override
    {
        lua_close(L);
        UnitFixture::TearDown();
    }
    // Runs a chunk; the error text (empty on success) and the results as text.
    QString run(const char* chunk) { return zantor::test::runLuaChunk(L, chunk); }
    lua_State* L = nullptr;
};

TEST_F(LuaFunctionsTest, VersionTable)
{
    EXPECT_EQ(run("local v = plugin.version() return v.major, v.minor, v.patch, v.build"), "0|0|0|82");
    testcfg::useModemFlavour();
    EXPECT_EQ(run("local v = plugin.version() return v.major, v.minor, v.patch, v.build"), "1|0|1|77");
    EXPECT_EQ(run("return plugin.version(1)"),
              "error: incorrect arguments count in 'version' function call (no arguments expected)");
}

TEST_F(LuaFunctionsTest, CliRunsTheEngineWithModesRetriesAndContext)
{
    m_unit.setRunMode("test");
    EXPECT_EQ(run("return plugin.cli(h, 'BOARD RUN_MODE GET', 3000)"), "true|test\r\nNVR: OK.\r\n");
    EXPECT_EQ(run("return plugin.cli(h, 'BOARD RUN_MODE GET', 3000, 'WR')"), "true|nil");
    EXPECT_EQ(run("return plugin.cli(h, 'BOARD RUN_MODE GET', 3000, 'RD')"), "true|test\r\nNVR: OK.\r\n");

    // An empty mode and 3 tries as the fifth argument.
    m_unit.clearRequests();
    m_unit.setSilent(10);
    EXPECT_EQ(run("return plugin.cli(h, 'HELP', 200, '', 3)"), "false");
    EXPECT_EQ(m_unit.requests().size(), 3);
    m_unit.setSilent(0);

    // The number 5 as fourth argument is read as text: WR_RD, setting's tries.
    m_unit.clearRequests();
    EXPECT_EQ(run("return plugin.cli(h, 'BOARD RUN_MODE GET', 3000, 5)"), "true|test\r\nNVR: OK.\r\n");

    // Context from the arguments, else from call_ctx, else none.
    fakehost::state().locks.clear();
    EXPECT_EQ(run("return plugin.cli(h, 'BOARD RUN_MODE GET', 3000, 'WR_RD', 1, other_ctx)"),
              "true|test\r\nNVR: OK.\r\n");
    EXPECT_EQ(run("call_ctx = other_ctx return plugin.cli(h, 'exit', 3000)"), "true|nil");
    // Without any context the engine still runs; the fake host keeps no
    // state for a null context, so the call fails cleanly.
    EXPECT_EQ(run("call_ctx = nil return plugin.cli(h, 'HELP', 300)"), "false");
    EXPECT_TRUE(fakehost::logContains("Initialization failed!"));
}

TEST_F(LuaFunctionsTest, ArgumentErrorsNeverReachTheUnit)
{
    const char* count = "error: incorrect arguments count in 'cli' function call (3 expected)";
    EXPECT_EQ(run("return plugin.cli(h, 'HELP')"), count);
    EXPECT_EQ(run("return plugin.cli(h, 'HELP', 1, 2, 3, 4, 5)"), count);
    EXPECT_EQ(run("return plugin.cli(h, 'HELP', 'soon')"), count);
    EXPECT_EQ(run("return plugin.cli('h', 'HELP', 100)"), count);
    EXPECT_EQ(run("return plugin.log__get_next_chunk(h)"),
              "error: incorrect arguments count in 'log__get_next_chunk' function call (2 or 3 expected)");
    EXPECT_EQ(run("return plugin.log__get_next_chunk(h, {})"),
              "error: incorrect arguments type in 'log__get_next_chunk' function call");
    EXPECT_TRUE(fakehost::logContains("[1:userdata], [2:table]"));
    // A request the engine refuses fails without an error and unsent.
    EXPECT_EQ(run("return plugin.cli(h, 'PARAMETER GET A\\0\\nPARAMETER SAVE', 300)"), "false");
    EXPECT_EQ(run("return plugin.cli(h, 'PARAMETER GET A\\nPARAMETER SAVE', 300)"), "false");
    EXPECT_TRUE(m_unit.received().isEmpty());
}

TEST_F(LuaFunctionsTest, LogChunkReadsWhatWaitsOnTheLogPipe)
{
    // The log pipe here is the same pseudo-terminal: the unit's echo of a
    // written request is what waits on it.
    EXPECT_EQ(run("return plugin.cli(h, 'PARAMETER SAVE', 3000, 'WR')"), "true|nil");
    ASSERT_TRUE(waitRequests(1));
    EXPECT_EQ(run("local ok, t = plugin.log__get_next_chunk(h, '300') return ok, #t > 0"), "true|true");
    EXPECT_EQ(run("return plugin.log__get_next_chunk(h, 100, other_ctx)"), "true|");
}

TEST_F(LuaFunctionsTest, FailedLogReadReleasesTheLogPipe)
{
    fakehost::state().failRead = true;
    EXPECT_EQ(run("return plugin.log__get_next_chunk(h, 100)"), "false");
    EXPECT_TRUE(fakehost::logContains("Can't read h_log!"));
    EXPECT_TRUE(fakehost::state().locks.empty());
    fakehost::state().failRead = false;
    EXPECT_EQ(run("return plugin.log__get_next_chunk(h, 100)"), "true|");
}

TEST_F(LuaFunctionsTest, OnlyLightUserdataIsAHandleOrAContext)
{
    // A script's own object (an open file) is no pipe and no context.
    const char* count = "error: incorrect arguments count in 'cli' function call (3 expected)";
    EXPECT_EQ(run("return plugin.cli(io.stdout, 'HELP', 100)"), count);
    EXPECT_EQ(run("return plugin.cli(h, 'HELP', 100, 'WR_RD', io.stdout)"), count);
    EXPECT_EQ(run("return plugin.cli(h, 'HELP', 100, 'WR_RD', 1, io.stdout)"), count);
    const char* type = "error: incorrect arguments type in 'log__get_next_chunk' function call";
    EXPECT_EQ(run("return plugin.log__get_next_chunk(io.stdout, 100)"), type);
    EXPECT_EQ(run("return plugin.log__get_next_chunk(h, 100, io.stdout)"), type);
    EXPECT_TRUE(fakehost::logContains("[1:userdata], [2:number]"));
    EXPECT_TRUE(m_unit.received().isEmpty());
    EXPECT_TRUE(fakehost::state().lockContexts.empty());
    // A full userdata in "call_ctx" counts as no context at all (for which
    // the fake host keeps no state, so the call fails cleanly).
    EXPECT_EQ(run("call_ctx = io.stdout return plugin.cli(h, 'exit', 300)"), "false");
    ASSERT_EQ(fakehost::state().lockContexts.size(), 1u);
    EXPECT_EQ(fakehost::state().lockContexts.back(), nullptr);
}

TEST_F(LuaFunctionsTest, ContextComesFromTheArgumentsElseFromCallCtx)
{
    struct Case {
        const char* chunk;
        rt_ctx_t expected;
    };
    const Case cases[] = {
        {"return plugin.cli(h, 'exit', 300)", context(4)},
        {"return plugin.cli(h, 'exit', 300, 'WR_RD', other_ctx)", context(5)},
        {"return plugin.cli(h, 'exit', 300, 'WR_RD', 2)", context(4)},
        {"return plugin.cli(h, 'exit', 300, 'WR_RD', 2, other_ctx)", context(5)},
        {"return plugin.cli(h, 'exit', 300, 'WR_RD', 2, 'other')", context(4)},
        {"return plugin.log__get_next_chunk(h, 10)", context(4)},
        {"return plugin.log__get_next_chunk(h, 10, other_ctx)", context(5)},
        {"call_ctx = nil return plugin.cli(h, 'exit', 300)", nullptr},
        {"call_ctx = 'ctx' return plugin.log__get_next_chunk(h, 10)", nullptr},
    };
    for (const Case& c : cases) {
        fakehost::state().lockContexts.clear();
        // Without a context the fake host keeps no state and the cli call fails.
        EXPECT_EQ(run(c.chunk).startsWith("true"), c.expected != nullptr || std::strstr(c.chunk, "log__")) << c.chunk;
        ASSERT_EQ(fakehost::state().lockContexts.size(), 1u) << c.chunk;
        EXPECT_EQ(fakehost::state().lockContexts.front(), c.expected) << c.chunk;
    }
}

TEST_F(LuaFunctionsTest, CliSendsARequestWithAnInnerCarriageReturn)
{
    ScriptedUnit unit(2, "PARAMETER SET A 2PARAMETER GET A\r\n2\r\nNVR: OK.\r\nCLI>");
    lua_pushlightuserdata(L, unit.handle());
    lua_setglobal(L, "scripted");
    EXPECT_EQ(run("return plugin.cli(scripted, 'PARAMETER SET A 2\\rPARAMETER GET A', 5000)"),
              "true|2\r\nNVR: OK.\r\n");
    EXPECT_EQ(unit.received(), QByteArray("PARAMETER SET A 2\rPARAMETER GET A\r"));
}

// The lock each call asks for, refused, so the time-out it was given shows
// and nothing waits.
std::vector<int>& askedLockTimeouts()
{
    static std::vector<int> asked;
    return asked;
}

rt_bool_t refuseLock(rt_handle_t, rt_ctx_t, int timeout_ms)
{
    askedLockTimeouts().push_back(timeout_ms);
    return RT_FALSE;
}

rt_bool_t refuseUnlock(rt_handle_t, rt_ctx_t) { return RT_FALSE; }

// A script's number becomes an int time-out or retry count only where it
// has one: cut toward zero within the range of int, and every other number
// (out of range, not finite) is an argument error that reaches no unit.
TEST_F(LuaFunctionsTest, NumbersOutsideTheRangeOfIntAreArgumentErrors)
{
    const rt_sync_api_t refusing = {refuseLock, refuseUnlock};
    const rt_sync_api_t* const saved = host_tables.sync;
    host_tables.sync = &refusing;
    const struct {
        const char* number;
        bool fits;
        int cut;
    } cases[] = {
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483647.9", true, INT_MAX},
        {"-2147483648.9", true, INT_MIN},
        {"1.5", true, 1},
        {"-1.5", true, -1},
        {"'250'", true, 250},
        {"0", true, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"1e20", false, 0},
        {"-1e20", false, 0},
        {"'1e20'", false, 0},
        {"0/0", false, 0},
        {"1/0", false, 0},
        {"-1/0", false, 0},
    };
    const QString cliError = QStringLiteral("error: incorrect arguments count in 'cli' function call (3 expected)");
    const QString logError =
        QStringLiteral("error: incorrect arguments type in 'log__get_next_chunk' function call");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const QByteArray n(c.number);
        const QByteArray calls[] = {
            "return plugin.cli(h, 'HELP', " + n + ")",
            "return plugin.log__get_next_chunk(h, " + n + ")",
            "return plugin.log__get_next_chunk(h, " + n + ", other_ctx)",
        };
        for (const QByteArray& call : calls) {
            askedLockTimeouts().clear();
            const QString result = run(call.constData());
            if (c.fits) {
                EXPECT_EQ(result, QStringLiteral("false")) << call.constData();
                EXPECT_EQ(askedLockTimeouts(), std::vector<int>({c.cut})) << call.constData();
            } else {
                EXPECT_EQ(result, call.contains("cli") ? cliError : logError) << call.constData();
                EXPECT_TRUE(askedLockTimeouts().empty()) << call.constData();
            }
        }
        // The same number as a retry count, before a context or alone (a
        // text there is no count).
        if (n.startsWith('\''))
            continue;
        for (const QByteArray& call : {"return plugin.cli(h, 'HELP', 100, 'WR_RD', " + n + ")",
                                       "return plugin.cli(h, 'HELP', 100, 'WR_RD', " + n + ", other_ctx)"}) {
            askedLockTimeouts().clear();
            EXPECT_EQ(run(call.constData()), c.fits ? QStringLiteral("false") : cliError) << call.constData();
            EXPECT_EQ(askedLockTimeouts().size(), c.fits ? 1u : 0u) << call.constData();
        }
    }
    host_tables.sync = saved;
    EXPECT_TRUE(m_unit.received().isEmpty());
}

} // namespace
