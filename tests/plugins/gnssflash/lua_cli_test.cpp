// gnssflash's own Lua `cli` in an embedded Lua 5.1 state: how each argument
// form reaches the CLI engine (seen through a recorder in the engine's
// place), and whole requests against the simulated unit's CLI.
#include "plugins/framework/plugin_state.h"
#include "plugins/gnssflash/gnss_lua.h"
#include "tests/plugins/gnssflash/bound_fixture.h"
#include "tests/plugins/gnssflash/gnss_lua_state.h"
#include "tests/support/lua_chunk.h"

#include <lua.hpp>

#include <climits>
#include <cstring>
#include <string>

namespace {

// One call as the engine got it, and what the engine answers.
struct sEngineCall {
    int calls = 0;
    rt_io_device_t dev {};
    std::string request;
    int mode = -1;
    // Starts at 0, while the tests expect -1, so the check passes only if the call really handed
    // over -1.
    int retries = 0;
    rt_ctx_t ctx = nullptr;
    int timeout = 0;

    // This and the response are set by the test before the call; recordCall fills in the fields
    // above.
    rt_bool_t result = RT_TRUE;
    const char* response = nullptr; // handed over as a host allocation
};

// One static record serves all calls, because the recorder is installed as a plain function and
// has no object to write to. Tests assign a fresh sEngineCall to clear it.
sEngineCall& engine()
{
    static sEngineCall call;
    return call;
}

rt_bool_t recordCall(rt_io_device_t dev, const char* request, char** response, int mode, int retries, rt_ctx_t ctx,
                     int timeout_ms)
{
    sEngineCall& e = engine();
    ++e.calls;
    e.dev = dev;
    // A std::string must not be built from a null pointer, so a null request is recorded as an
    // empty one.
    e.request = request ? request : "";
    e.mode = mode;
    e.retries = retries;
    e.ctx = ctx;
    e.timeout = timeout_ms;
    // The text is copied into a block from the host's malloc, so liveAllocations counts it until
    // the caller frees it: "answer" takes 7 bytes with its end mark. With a null response the
    // caller's pointer is left untouched.
    if (e.response) {
        void* p = nullptr;
        gnsshost::core()->malloc(unsigned(std::strlen(e.response) + 1), &p);
        std::strcpy(static_cast<char*>(p), e.response);
        *response = static_cast<char*>(p);
    }
    // The result does not depend on the response, so a test can combine a failure with a text.
    return e.result;
}

class GnssLuaCli : public GnssBoundFixture {
protected:
    void SetUp() override
    {
        GnssBoundFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here. L then stays null.
        if (HasFatalFailure())
            return;
        const luaL_Reg* list = nullptr;
        L = gnsstest::openGnssLua(&list);
        // L is already set at this point, so TearDown closes the state even when this check fails.
        ASSERT_NE(list, nullptr);
        setPointer("port", m_dev.h_cli);
        setPointer("ctx", ctx());
        setPointer("other_ctx", otherCtx());
        setPointer("null_ctx", nullptr);
        // The script's call_ctx is the context cli falls back on when the arguments bring none. It
        // starts out equal to ctx.
        setPointer("call_ctx", ctx());
    }
    void TearDown() override
    {
        // Takes the recorder out again. It is not tied to the fixture object, and
        // RequestsToTheUnit installs none because it needs the real engine.
        gnss__lua__cli_run__set(nullptr);
        // L is null when SetUp stopped early. The state is closed before the base fixture takes
        // down the host.
        if (L)
            lua_close(L);
        GnssBoundFixture::TearDown();
    }
    void setPointer(const char* name, void* p) { gnsstest::setLuaPointer(L, name, p); }
    // Only the address counts: it is a context that differs from ctx() and is not null.
    rt_ctx_t otherCtx() { return reinterpret_cast<rt_ctx_t>(&m_otherCtx); }
    // The outcome comes back as one text, with the returned values joined by a bar, as in
    // "true|answer", or as "error: " and the message when the chunk raises.
    QString run(const char* chunk) { return zantor::test::runLuaChunk(L, chunk); }

    lua_State* L = nullptr;
    int m_otherCtx = 0;
};

// Names the expected context in the table: ctx(), otherCtx() or null. CTX_CALL also stands for
// ctx() when the script passes it as an argument.
enum eCtx { CTX_CALL, CTX_OTHER, CTX_NONE };

TEST_F(GnssLuaCli, ArgumentFormsReachTheEngine)
{
    gnss__lua__cli_run__set(recordCall);
    const struct {
        const char* chunk;
        // Only the exact strings 'WR' and 'RD' choose a one-way mode. Lower case, an empty string,
        // a number, a table and nil all give write and read.
        int mode;
        // With six arguments the sixth is the candidate, otherwise the fifth. It counts only as a
        // light userdata that is not null; io.stdout is a full userdata and does not. Failing
        // that, the global call_ctx is used under the same type rule, and failing that too the
        // engine gets null. So a context in the fifth place with nil in the sixth still gives
        // CTX_CALL.
        eCtx ctx;
        // Lua numbers are doubles, so a fraction can lie beyond the last int and still be
        // accepted: 2147483647.9 is cut to 2147483647. A numeric string such as '400' is converted
        // first.
        int timeout;
        // A number is accepted as a request and reaches the engine as its text, 42 as "42".
        const char* request;
    } cases[] = {
        {"return gnss.cli(port, 'HELP', 3000)", CLI_MODE__WR_RD, CTX_CALL, 3000, "HELP"},
        {"return gnss.cli(port, 'HELP', 2500.9)", CLI_MODE__WR_RD, CTX_CALL, 2500, "HELP"},
        {"return gnss.cli(port, 'HELP', '400')", CLI_MODE__WR_RD, CTX_CALL, 400, "HELP"},
        // Cut toward zero, up to the ends of int.
        {"return gnss.cli(port, 'HELP', 1.5)", CLI_MODE__WR_RD, CTX_CALL, 1, "HELP"},
        {"return gnss.cli(port, 'HELP', -1.5)", CLI_MODE__WR_RD, CTX_CALL, -1, "HELP"},
        {"return gnss.cli(port, 'HELP', 2147483647)", CLI_MODE__WR_RD, CTX_CALL, INT_MAX, "HELP"},
        {"return gnss.cli(port, 'HELP', 2147483647.9)", CLI_MODE__WR_RD, CTX_CALL, INT_MAX, "HELP"},
        {"return gnss.cli(port, 'HELP', -2147483648)", CLI_MODE__WR_RD, CTX_CALL, INT_MIN, "HELP"},
        {"return gnss.cli(port, 'HELP', -2147483648.9)", CLI_MODE__WR_RD, CTX_CALL, INT_MIN, "HELP"},
        // The ignored fifth number is never cut, whatever it holds.
        {"return gnss.cli(port, 'HELP', 100, '', 1e20)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '', 0/0, ctx)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 42, 100)", CLI_MODE__WR_RD, CTX_CALL, 100, "42"},
        {"return gnss.cli(port, 'HELP', 100, 'WR')", CLI_MODE__WR, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, 'RD')", CLI_MODE__RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, 'rd')", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '')", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, 1)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, {})", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, nil)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        // A number in the fifth place is no retry count: the setting's stands.
        {"return gnss.cli(port, 'HELP', 100, '', 5)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, 'WR', other_ctx)", CLI_MODE__WR, CTX_OTHER, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '', null_ctx)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '', 'text')", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '', io.stdout)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, 'RD', 7, other_ctx)", CLI_MODE__RD, CTX_OTHER, 100, "HELP"},
        // With six arguments the fifth is ignored, a context too.
        {"return gnss.cli(port, 'HELP', 100, '', other_ctx, nil)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '', other_ctx, ctx)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"return gnss.cli(port, 'HELP', 100, '', 1, io.stdout)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
        {"call_ctx = other_ctx return gnss.cli(port, 'HELP', 100)", CLI_MODE__WR_RD, CTX_OTHER, 100, "HELP"},
        {"call_ctx = nil return gnss.cli(port, 'HELP', 100)", CLI_MODE__WR_RD, CTX_NONE, 100, "HELP"},
        {"call_ctx = io.stdout return gnss.cli(port, 'HELP', 100, '', 3)", CLI_MODE__WR_RD, CTX_NONE, 100, "HELP"},
        {"call_ctx = nil return gnss.cli(port, 'HELP', 100, '', ctx)", CLI_MODE__WR_RD, CTX_CALL, 100, "HELP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        // Some chunks overwrite call_ctx, and all rows share one Lua state, so it is set back
        // before each row.
        setPointer("call_ctx", ctx());
        // A fresh record makes the call count below belong to this row alone.
        engine() = sEngineCall();
        engine().response = "answer";
        EXPECT_EQ(run(c.chunk), "true|answer");
        sEngineCall& e = engine();
        // Fatal, because the recorded fields say nothing about the row unless exactly one call was
        // made.
        ASSERT_EQ(e.calls, 1);
        EXPECT_EQ(e.request, c.request);
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.retries, -1) << "the retries are always the plug-in setting's";
        EXPECT_EQ(e.timeout, c.timeout);
        const rt_ctx_t want = c.ctx == CTX_CALL ? ctx() : c.ctx == CTX_OTHER ? otherCtx() : nullptr;
        EXPECT_EQ(e.ctx, want);

        // The handle stands in every pipe but the AT and auto-test ones.
        const rt_handle_t h = m_dev.h_cli;
        EXPECT_EQ(e.dev.h_cli, h);
        EXPECT_EQ(e.dev.h_ftp, h);
        EXPECT_EQ(e.dev.h_log, h);
        EXPECT_EQ(e.dev.h_nmea, h);
        EXPECT_EQ(e.dev.h_audio, h);
        EXPECT_EQ(e.dev.h_raw, h);
        EXPECT_EQ(e.dev.h_at, nullptr);
        EXPECT_EQ(e.dev.h_auto_tests, nullptr);
        // A zero-filled array of the same size; memcmp checks every byte of the id, not just those
        // up to the first NUL.
        const char noId[sizeof e.dev.device_id] = {};
        EXPECT_EQ(std::memcmp(e.dev.device_id, noId, sizeof noId), 0);
    }
    // recordCall allocated one block per row and this test frees none, so a count of zero shows
    // that cli itself released them.
    EXPECT_EQ(gnsshost::liveAllocations(), 0) << "every response is given back";
}

TEST_F(GnssLuaCli, WrongArgumentsRaiseBeforeTheEngine)
{
    gnss__lua__cli_run__set(recordCall);
    // The record is static and may still hold a call from an earlier test, which would spoil the
    // count of zero checked at the end.
    engine() = sEngineCall();
    // One text serves for a wrong count and for wrong types. Although it names three arguments, up
    // to six are accepted, as the table of the previous test shows; the row with seven is refused.
    const char* const countError = "error: incorrect arguments count in 'cli' function call (3 expected)";
    // The range rows sit just past the accepted ones: 2147483648 is refused where 2147483647.9
    // passes, and -2147483649 where -2147483648.9 passes. NaN and the infinities have no int
    // either. In the last row Lua turns the escape into a NUL byte, so a C string would end after
    // "HE"; that call returns false and raises nothing.
    const struct {
        const char* chunk;
        const char* result;
    } cases[] = {
        {"return gnss.cli()", countError},
        {"return gnss.cli(port, 'HELP')", countError},
        {"return gnss.cli(port, 'HELP', 100, '', 1, ctx, 1)", countError},
        {"return gnss.cli(1, 'HELP', 100)", countError},
        {"return gnss.cli('port', 'HELP', 100)", countError},
        {"return gnss.cli(io.stdout, 'HELP', 100)", countError},
        {"return gnss.cli(nil, 'HELP', 100)", countError},
        {"return gnss.cli(port, {}, 100)", countError},
        {"return gnss.cli(port, true, 100)", countError},
        {"return gnss.cli(port, nil, 100)", countError},
        {"return gnss.cli(port, 'HELP', 'soon')", countError},
        {"return gnss.cli(port, 'HELP', nil)", countError},
        {"return gnss.cli(port, 'HELP', {})", countError},
        // A time-out with no int to cut it to.
        {"return gnss.cli(port, 'HELP', 2147483648)", countError},
        {"return gnss.cli(port, 'HELP', -2147483649)", countError},
        {"return gnss.cli(port, 'HELP', 1e20)", countError},
        {"return gnss.cli(port, 'HELP', -1e20)", countError},
        {"return gnss.cli(port, 'HELP', '1e20')", countError},
        {"return gnss.cli(port, 'HELP', 0/0)", countError},
        {"return gnss.cli(port, 'HELP', 1/0)", countError},
        {"return gnss.cli(port, 'HELP', -1/0, 'WR')", countError},
        // A NUL would cut the request short: refused as a failure.
        {"return gnss.cli(port, 'HE\\0LP', 100)", "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.chunk), c.result) << c.chunk;
    // Covers all rows at once, since the record is not cleared between them.
    EXPECT_EQ(engine().calls, 0);
    // Exactly one line, from the row with the NUL; the rows that raise do not log this text.
    EXPECT_EQ(gnsshost::logCount("CLI command. Request holds a control character. Refused."), 1);
}

// Shows how the engine's result and response become Lua values. Success returns true and the text,
// where a null response becomes nil but an empty one stays an empty string. Failure returns a
// single false, and a text that came with it is dropped.
TEST_F(GnssLuaCli, EngineOutcomes)
{
    gnss__lua__cli_run__set(recordCall);
    const struct {
        rt_bool_t result;
        const char* response;
        const char* lua;
    } cases[] = {
        {RT_TRUE, "line 1\r\nline 2\r\n", "true|line 1\r\nline 2\r\n"},
        {RT_TRUE, nullptr, "true|nil"},
        {RT_TRUE, "", "true|"},
        {RT_FALSE, nullptr, "false"},
        {RT_FALSE, "half an answer", "false"},
    };
    for (const auto& c : cases) {
        engine() = sEngineCall();
        engine().result = c.result;
        engine().response = c.response;
        EXPECT_EQ(run("return gnss.cli(port, 'HELP', 100)"), c.lua) << c.lua;
        // Checked in each row, so that the block behind "half an answer" is seen to be freed
        // although the script never gets it.
        EXPECT_EQ(gnsshost::liveAllocations(), 0) << c.lua;
    }
}

// Whole requests against the simulated unit.
TEST_F(GnssLuaCli, RequestsToTheUnit)
{
    // No recorder is installed in this test, so the requests go through the plug-in's engine to
    // the simulated unit. The answer set here has no line end, while the script receives it with
    // one.
    m_cli.setRawAnswer(QStringLiteral("GNSS STATUS"), QByteArrayLiteral("FIX 3D"));
    EXPECT_EQ(run("return gnss.cli(port, 'GNSS STATUS', 3000)"), "true|FIX 3D\r\n");

    // A write, then the read of its answer without writing again.
    m_cli.clearRequests();
    // Writing alone reads no answer, hence nil as the second value. The answer stays waiting for
    // the 'RD' call that follows.
    EXPECT_EQ(run("return gnss.cli(port, 'GNSS STATUS', 3000, 'WR')"), "true|nil");
    EXPECT_EQ(run("return gnss.cli(port, 'GNSS STATUS', 3000, 'RD')"), "true|FIX 3D\r\n");
    // Two calls but one request, so the 'RD' call sent nothing.
    EXPECT_EQ(m_cli.requests(), QStringList({"GNSS STATUS"}));

    // A number in the fifth place leaves the tries at the setting.
    gnsshost::setIntSetting("Cli retries in test mode", 2);
    // Both forms carry a 5 in the fifth place, once as the last argument and once before a
    // context. The silent unit makes every try fail, so the number of requests shows the tries: 2
    // from the setting, where a 5 taken as a retry count would show more.
    for (const char* chunk : {"return gnss.cli(port, 'HELP', 200, '', 5)",
                              "return gnss.cli(port, 'HELP', 200, '', 5, ctx)"}) {
        m_cli.clearRequests();
        m_cli.setSilent(10);
        EXPECT_EQ(run(chunk), "false") << chunk;
        EXPECT_EQ(m_cli.requests().size(), 2) << chunk;
    }
    m_cli.setSilent(0);
    // The log is not cleared between the two chunks, so this count covers both of them.
    EXPECT_EQ(gnsshost::logCount("rtry_cnt: 2"), 2);
}

} // namespace
