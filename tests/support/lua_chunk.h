#pragma once
// Running a Lua chunk in a test's embedded Lua 5.1 state and reading what it
// returned as one text: "error: <message>", or the results joined by "|"
// (nil as "nil", booleans as "true"/"false", the rest as Lua's string form).
#include <QString>
#include <QStringList>

#include <lua.hpp>

namespace zantor::test {

inline QString runLuaChunk(lua_State* L, const char* chunk)
{
    lua_settop(L, 0);
    if (luaL_dostring(L, chunk) != 0)
        return QStringLiteral("error: ") + QString::fromLatin1(lua_tostring(L, -1));
    QStringList out;
    for (int i = 1; i <= lua_gettop(L); ++i) {
        if (lua_isnil(L, i))
            out << QStringLiteral("nil");
        else if (lua_isboolean(L, i))
            out << (lua_toboolean(L, i) ? QStringLiteral("true") : QStringLiteral("false"));
        else
            out << QString::fromLatin1(lua_tostring(L, i));
    }
    return out.join(QLatin1Char('|'));
}

} // namespace zantor::test
