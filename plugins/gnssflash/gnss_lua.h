#pragma once
// gnssflash's Lua function `start`: builds the file list from the script's
// table and runs the programming run on it.
struct lua_State;

int lua__gnss__start(lua_State* L);
