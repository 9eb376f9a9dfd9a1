/*
 * Lets Lua scripts reach the CLI engine, the log reader and the plug-in's version. Each function
 * checks its arguments on the Lua stack, builds a device from the script's port handle, calls the
 * framework and pushes the results. Wrong arguments raise a Lua error, while a failed operation
 * returns false. Where the script passes no usable context, the global call_ctx supplies it.
 */
#include "plugins/framework/lua_functions.h"

#include "plugins/framework/cli_engine.h"
#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_config.h"

#include <lua.hpp>

#include <climits>
#include <cstring>

namespace {

// lua_error does not return; the int only lets callers write `return lua__raise(...)`. Callers
// raise before they hold host memory, since the jump would skip freeing it.
int lua__raise(lua_State* L, const char* message)
{
    lua_pushstring(L, message);
    return lua_error(L);
}

rt_ctx_t lua__global_context(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "call_ctx");
    rt_ctx_t ctx = lua__is_handle(L, -1) ? static_cast<rt_ctx_t>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return ctx;
}

} // namespace

bool lua__is_handle(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TLIGHTUSERDATA;
}

// Full userdata, as opposed to the light userdata that carries handles.
bool lua__is_foreign_object(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TUSERDATA;
}

// Fractions are cut towards zero: 2147483647.5 gives 2147483647, while 2147483648 is refused. A
// value that is not a number reads as 0, so callers check the type first.
bool lua__int__get(lua_State* L, int index, int* out)
{
    const double value = double(lua_tonumber(L, index));
    // Both bounds are exact doubles; NaN fails either comparison.
    if (!(value > double(INT_MIN) - 1.0 && value < double(INT_MAX) + 1.0))
        return false;
    *out = int(value);
    return true;
}

// Index 0 stands for no argument. A null handle falls back to the global context as well.
rt_ctx_t lua__context(lua_State* L, int index)
{
    if (index > 0 && index <= lua_gettop(L) && lua__is_handle(L, index)) {
        if (void* p = lua_touserdata(L, index))
            return static_cast<rt_ctx_t>(p);
    }
    return lua__global_context(L);
}

int lua__version(lua_State* L)
{
    if (lua_gettop(L) != 0)
        return lua__raise(L, "incorrect arguments count in 'version' function call (no arguments expected)");
    // The build is the top byte, above the major: 0x04010203 gives major 1, minor 2, patch 3,
    // build 4.
    const uint32_t v = plugin__config()->version;
    lua_newtable(L);
    lua_pushinteger(L, lua_Integer((v >> 16) & 0xFF));
    lua_setfield(L, -2, "major");
    lua_pushinteger(L, lua_Integer((v >> 8) & 0xFF));
    lua_setfield(L, -2, "minor");
    lua_pushinteger(L, lua_Integer(v & 0xFF));
    lua_setfield(L, -2, "patch");
    lua_pushinteger(L, lua_Integer((v >> 24) & 0xFF));
    lua_setfield(L, -2, "build");
    return 1;
}

// Needs arguments 1 to 3 already checked by the caller.
bool lua__cli__read(lua_State* L, lua_cli_call_t* call)
{
    std::memset(&call->dev, 0, sizeof call->dev);
    const rt_handle_t h = static_cast<rt_handle_t>(lua_touserdata(L, 1));
    call->dev.h_cli = call->dev.h_ftp = call->dev.h_log = call->dev.h_nmea = call->dev.h_audio = call->dev.h_raw = h;
    size_t request_len = 0;
    // The text belongs to Lua and stays valid only while the argument is on the stack, so the call
    // must end before that is popped.
    call->request = lua_tolstring(L, 2, &request_len);
    // The callers refused a time-out that does not fit.
    call->timeout_ms = 0;
    lua__int__get(L, 3, &call->timeout_ms);
    // A NUL inside the Lua string would silently cut the request; like any
    // other control character it is refused.
    if (std::strlen(call->request) != request_len) {
        fw_log(RT_LOG_CRITICAL, "CLI command. Request holds a control character. Refused.");
        return false;
    }
    // A fourth argument other than "WR" or "RD" leaves the combined mode.
    call->mode = CLI_MODE__WR_RD;
    if (lua_gettop(L) >= 4 && lua_isstring(L, 4)) {
        const char* m = lua_tostring(L, 4);
        if (std::strcmp(m, "WR") == 0)
            call->mode = CLI_MODE__WR;
        else if (std::strcmp(m, "RD") == 0)
            call->mode = CLI_MODE__RD;
    }
    return true;
}

// Takes over the response and frees it on every path. The script gets false alone, or true with
// the text, or true with nil when there is none.
int lua__cli__push_result(lua_State* L, rt_bool_t ok, char* response)
{
    lua_pushboolean(L, ok == RT_TRUE);
    if (ok != RT_TRUE) {
        fw_free(response);
        return 1;
    }
    if (response) {
        lua_pushstring(L, response);
        // Lua has made its own copy by now.
        fw_free(response);
    } else {
        lua_pushnil(L);
    }
    return 2;
}

int lua__cli(lua_State* L)
{
    const int n = lua_gettop(L);
    int timeout_ms = 0;
    int retries = -1;
    // With five arguments the fifth is either the retries or the context; with six, the retries
    // come fifth and the context sixth. The type must be a real number: the string "3" is not
    // taken, and retries stay -1.
    const bool retries_given = (n == 5 || n == 6) && lua_type(L, 5) == LUA_TNUMBER;
    if (n < 3 || n > 6 || !lua__is_handle(L, 1) || !lua_isstring(L, 2) || !lua_isnumber(L, 3)
        || !lua__int__get(L, 3, &timeout_ms) || (retries_given && !lua__int__get(L, 5, &retries))
        || (n >= 5 && lua__is_foreign_object(L, 5)) || (n == 6 && lua__is_foreign_object(L, 6)))
        return lua__raise(L, "incorrect arguments count in 'cli' function call (3 expected)");

    lua_cli_call_t call;
    // A refused request is a failed command, not a script error: the script gets false.
    if (!lua__cli__read(L, &call))
        return lua__cli__push_result(L, RT_FALSE, nullptr);
    // Scripts of the other plug-ins get the handle in the AT pipe as well.
    call.dev.h_at = call.dev.h_cli;

    rt_ctx_t ctx = nullptr;
    if (n == 5) {
        if (lua__is_handle(L, 5))
            ctx = static_cast<rt_ctx_t>(lua_touserdata(L, 5));
    } else if (n == 6) {
        if (lua__is_handle(L, 6))
            ctx = static_cast<rt_ctx_t>(lua_touserdata(L, 6));
    }
    if (!ctx)
        ctx = lua__global_context(L);

    char* response = nullptr;
    const rt_bool_t ok =
        cli__command__execute(call.dev, call.request, &response, call.mode, retries, ctx, call.timeout_ms);
    return lua__cli__push_result(L, ok, response);
}

int lua__log__get_next_chunk(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 2 || n > 3)
        return lua__raise(L, "incorrect arguments count in 'log__get_next_chunk' function call (2 or 3 expected)");
    int timeout_ms = 0;
    if (!lua__is_handle(L, 1) || !lua_isnumber(L, 2) || !lua__int__get(L, 2, &timeout_ms)
        || (n == 3 && lua__is_foreign_object(L, 3))) {
        fw_log(RT_LOG_DEBUG, "[1:%s], [2:%s]", lua_typename(L, lua_type(L, 1)), lua_typename(L, lua_type(L, 2)));
        return lua__raise(L, "incorrect arguments type in 'log__get_next_chunk' function call");
    }
    rt_io_device_t dev;
    // Only the log pipe is set; the other handles stay zero.
    std::memset(&dev, 0, sizeof dev);
    dev.h_log = static_cast<rt_handle_t>(lua_touserdata(L, 1));
    const rt_ctx_t ctx = lua__context(L, n == 3 ? 3 : 0);

    char* chunk = nullptr;
    const rt_bool_t ok = device__log__get_next_chunk(dev, ctx, &chunk, timeout_ms);
    lua_pushboolean(L, ok == RT_TRUE);
    if (ok != RT_TRUE) {
        fw_free(chunk);
        return 1;
    }
    // Copies up to the first NUL, so the chunk can be freed right after.
    lua_pushstring(L, chunk ? chunk : "");
    fw_free(chunk);
    return 2;
}

// Message handler for protected calls: the error message is at index 1. Without a usable
// debug.traceback the stack is popped back to that message, which is returned unchanged.
int lua__error_traceback(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    // Level 2 starts the trace above this handler and traceback itself.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    // An error value that is no string may come back from traceback as it was; it is logged as
    // empty text.
    fw_log(RT_LOG_CRITICAL, "LUA RUNTIME: %s", lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    return 1;
}
