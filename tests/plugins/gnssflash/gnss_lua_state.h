#pragma once
// A Lua 5.1 state as a script host sets one up for gnssflash: the standard
// libraries and the plug-in's function list as the table "gnss".
#include "plugman/rt_plugin_api.h"

#include <lua.hpp>

extern "C" const void* get_interface(unsigned int id);

namespace gnsstest {

// `list` receives the registered list; null when the plug-in hands out no
// iLua table (nothing is registered then).
inline lua_State* openGnssLua(const luaL_Reg** list)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const iLua* lua = static_cast<const iLua*>(get_interface(RT_IFACE_LUA));
    *list = lua ? lua->get_functions() : nullptr;
    if (*list) {
        luaL_register(L, "gnss", *list);
        lua_pop(L, 1);
    }
    return L;
}

// A handle or context as the script sees it: a light userdata global.
inline void setLuaPointer(lua_State* L, const char* name, void* p)
{
    lua_pushlightuserdata(L, p);
    lua_setglobal(L, name);
}

} // namespace gnsstest
