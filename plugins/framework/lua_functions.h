#pragma once
// The framework's Lua 5.1 functions, for a plug-in's luaL_Reg list: pipe
// handles and the call context travel as light userdata (any other userdata
// is an argument error); without a context argument the global "call_ctx"
// is used. Argument errors raise Lua errors.
#include "plugman/rt_plugin_api.h"

struct lua_State;

int lua__version(lua_State* L);
int lua__cli(lua_State* L);
int lua__log__get_next_chunk(lua_State* L);
int lua__error_traceback(lua_State* L);

// What every plug-in's `cli` reads alike once its first three arguments
// passed the checks: the unit record with the handle in every pipe but the
// AT and auto-test ones, the request, the time-out and the mode that
// argument 4 selects ("WR", "RD", else write and read).
struct lua_cli_call_t {
    rt_io_device_t dev;
    const char* request;
    int timeout_ms;
    int mode;
};
// False (logged) when the request holds a NUL, which would cut it short.
bool lua__cli__read(lua_State* L, lua_cli_call_t* call);
// Pushes a `cli` outcome, true with the response text (nil without one) or
// false alone, and frees the response; the number of results.
int lua__cli__push_result(lua_State* L, rt_bool_t ok, char* response);

// The number at `index` cut toward zero to an int, as the scripts' time-outs
// and counts are read; false (nothing written) for one that is not finite or
// whose cut leaves the range of int, which no cast may be handed.
bool lua__int__get(lua_State* L, int index, int* out);

// A pipe handle or a context as Lua carries them: a light userdata. A full
// userdata is a script's own object (an open file, say), never a handle.
bool lua__is_handle(lua_State* L, int index);
// A full userdata, which no handle or context argument may be.
bool lua__is_foreign_object(lua_State* L, int index);

// The context of a call: argument `index` when it is a non-null light
// userdata, else the global "call_ctx" when that is one, else null.
rt_ctx_t lua__context(lua_State* L, int index);
