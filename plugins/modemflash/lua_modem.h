#pragma once
// modemflash's own Lua 5.1 functions: start (the install run), file_get,
// file_put and parameter_files_put.
struct lua_State;

int lua__start(lua_State* L);
int lua__file_get(lua_State* L);
int lua__file_put(lua_State* L);
int lua__parameter_files_put(lua_State* L);
