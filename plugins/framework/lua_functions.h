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

// A pipe handle or a context as Lua carries them: a light userdata. A full
// userdata is a script's own object (an open file, say), never a handle.
bool lua__is_handle(lua_State* L, int index);
// A full userdata, which no handle or context argument may be.
bool lua__is_foreign_object(lua_State* L, int index);

// The context of a call: argument `index` when it is a non-null light
// userdata, else the global "call_ctx" when that is one, else null.
rt_ctx_t lua__context(lua_State* L, int index);
