/*
 * Gives Lua scripts the serial, GPIO and I2C calls of the port layer as the modules rt.serial,
 * rt.gpio and rt.i2c. Each binding checks its arguments, converts them from the Lua stack, makes
 * one port call and pushes a success boolean, followed by counts or data where there are any.
 * Wrong arguments raise a Lua error, while a failed port call returns false as the first result.
 * The bindings keep nothing between calls.
 */
#include "port/lua_port_modules.h"

#include "port/port_api.h"

#include <QByteArray>
#include <QString>

#include <lua.hpp>

#include <algorithm>
#include <climits>

// Lua raises errors with longjmp, which skips C++ destructors: the module
// functions keep no object with a destructor alive when they call lua_error
// or anything that may raise. Error texts are built and pushed in helpers
// that have returned before the error is raised.

namespace port {

namespace {

// Argument kinds, one letter per argument in order:
//   h handle (light userdata), g GPIO name (string), b state (boolean),
//   n number, s string (a number passes as its text).
bool checkArguments(lua_State* L, const char* function, const char* kinds);

// Lua copies the text, so the string objects can end here. A serial_flush without arguments gives
// "[serial_flush] incorrect argument: invalid argument count (expected to be 1)".
void pushArgumentError(lua_State* L, const char* function, const QString& reason)
{
    const QByteArray text =
        QStringLiteral("[%1] incorrect argument: %2").arg(QString::fromLatin1(function), reason).toLocal8Bit();
    lua_pushlstring(L, text.constData(), static_cast<size_t>(text.size()));
}

QString typeNameOf(lua_State* L, int index)
{
    return QString::fromLatin1(luaL_typename(L, index));
}

// On false the message for the first bad argument is on top of the stack, where the caller's
// lua_error picks it up.
bool checkArguments(lua_State* L, const char* function, const char* kinds)
{
    const int expected = static_cast<int>(qstrlen(kinds));
    // The count must match exactly, so surplus arguments are refused too and the loop can rely on
    // each index being there.
    if (lua_gettop(L) != expected) {
        pushArgumentError(L, function, QStringLiteral("invalid argument count (expected to be %1)").arg(expected));
        return false;
    }
    for (int i = 0; i < expected; ++i) {
        const int index = i + 1;
        switch (kinds[i]) {
        case 'h':
            // Full userdata is refused because lua_touserdata would return the address of its
            // memory block, not a handle.
            if (!lua_islightuserdata(L, index)) {
                pushArgumentError(L, function,
                    QStringLiteral("invalid handle (expected to be userdata, got %1)").arg(typeNameOf(L, index)));
                return false;
            }
            break;
        case 'g':
            if (!lua_isstring(L, index)) {
                pushArgumentError(L, function,
                    QStringLiteral("invalid GPIO name (expected to be string, got %1)").arg(typeNameOf(L, index)));
                return false;
            }
            break;
        case 'b':
            if (!lua_isboolean(L, index)) {
                pushArgumentError(L, function,
                    QStringLiteral("invalid state (expected to be boolean, got %1)").arg(typeNameOf(L, index)));
                return false;
            }
            break;
        case 'n':
            // Lua also accepts a string that reads as a number, so "115200" passes. The empty
            // reason makes the message end after the colon.
            if (!lua_isnumber(L, index)) {
                pushArgumentError(L, function, QString());
                return false;
            }
            break;
        case 's':
            if (!lua_isstring(L, index)) {
                pushArgumentError(L, function, QString());
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

rt_handle_t handleAt(lua_State* L, int index)
{
    return static_cast<rt_handle_t>(lua_touserdata(L, index));
}

int intAt(lua_State* L, int index)
{
    const lua_Integer value = lua_tointeger(L, index);
    // Where lua_Integer is wider than int, 3000000000 becomes 2147483647 here; a bare cast would
    // make it negative.
    return static_cast<int>(std::clamp<lua_Integer>(value, INT_MIN, INT_MAX));
}

// A size from a script: nothing below 0.
int sizeAt(lua_State* L, int index)
{
    return std::max(0, intAt(L, index));
}

// Scratch memory that Lua's collector releases, so that a raised error
// cannot leak it.
char* scratch(lua_State* L, int size)
{
    // A size of 0 still gets a block of one byte. The block is left on the stack, which keeps it
    // from being collected until the calling function returns.
    return static_cast<char*>(lua_newuserdata(L, static_cast<size_t>(std::max(size, 1))));
}

int serial_set_baud_rate(lua_State* L)
{
    if (!checkArguments(L, "serial_set_baud_rate", "hn"))
        return lua_error(L);
    const auto baud = static_cast<unsigned int>(lua_tointeger(L, 2));
    // Only 1 counts as success; the bare value would make any non-zero result true in Lua.
    lua_pushboolean(L, port::set_baud_rate(handleAt(L, 1), baud) == 1);
    return 1;
}

int serial_flush(lua_State* L)
{
    if (!checkArguments(L, "serial_flush", "h"))
        return lua_error(L);
    lua_pushboolean(L, port::flush(handleAt(L, 1)) == 1);
    return 1;
}

int serial_read(lua_State* L)
{
    if (!checkArguments(L, "serial_read", "hnn"))
        return lua_error(L);
    const int size = sizeAt(L, 2);
    const int timeout = intAt(L, 3);
    char* buffer = scratch(L, size);
    int count = 0;
    const rt_bool_t ok = port::read(handleAt(L, 1), buffer, size, &count, timeout);
    lua_pushboolean(L, ok == 1);
    lua_pushinteger(L, count);
    // The length comes from count, so zero bytes in the data survive, and a count still at 0 gives
    // an empty string. The scratch block lies below the three results and is not returned.
    lua_pushlstring(L, buffer, static_cast<size_t>(count));
    return 3;
}

int serial_write(lua_State* L)
{
    if (!checkArguments(L, "serial_write", "hs"))
        return lua_error(L);
    size_t length = 0;
    // The pointer belongs to Lua and stays valid because the string remains at index 2 until the
    // function returns.
    const char* data = lua_tolstring(L, 2, &length);
    int written = 0;
    const rt_bool_t ok = port::write(handleAt(L, 1), data, static_cast<int>(std::min<size_t>(length, INT_MAX)), &written);
    lua_pushboolean(L, ok == 1);
    lua_pushinteger(L, written);
    return 2;
}

int gpio_get(lua_State* L)
{
    if (!checkArguments(L, "gpio_get_state", "hg"))
        return lua_error(L);
    bool state = false;
    const rt_bool_t ok = port::gpio_get(handleAt(L, 1), lua_tostring(L, 2), &state);
    lua_pushboolean(L, ok == 1);
    lua_pushboolean(L, state);
    return 2;
}

int gpio_set(lua_State* L)
{
    if (!checkArguments(L, "gpio_set_state", "hgb"))
        return lua_error(L);
    const rt_bool_t state = lua_toboolean(L, 3) ? 1 : 0;
    lua_pushboolean(L, port::gpio_set(handleAt(L, 1), lua_tostring(L, 2), state) == 1);
    return 1;
}

int i2c_read(lua_State* L)
{
    if (!checkArguments(L, "i2c_read", "hnn"))
        return lua_error(L);
    // Only the low byte is kept: 0x150 becomes 0x50.
    const auto address = static_cast<unsigned char>(lua_tointeger(L, 2) & 0xFF);
    const int size = sizeAt(L, 3);
    char* buffer = scratch(L, size);
    int count = 0;
    const rt_bool_t ok = port::i2c_read(handleAt(L, 1), address, buffer, size, &count);
    lua_pushboolean(L, ok == 1);
    lua_pushinteger(L, count);
    // Unlike serial_read, a failed or empty read gives nil in place of an empty string.
    if (ok == 1 && count != 0)
        lua_pushlstring(L, buffer, static_cast<size_t>(count));
    else
        lua_pushnil(L);
    return 3;
}

int i2c_write(lua_State* L)
{
    if (!checkArguments(L, "i2c_write", "hns"))
        return lua_error(L);
    const auto address = static_cast<unsigned char>(lua_tointeger(L, 2) & 0xFF);
    size_t length = 0;
    const char* data = lua_tolstring(L, 3, &length);
    int written = 0;
    const rt_bool_t ok =
        port::i2c_write(handleAt(L, 1), address, data, static_cast<int>(std::min<size_t>(length, INT_MAX)), &written);
    lua_pushboolean(L, ok == 1);
    lua_pushinteger(L, written);
    return 2;
}

// The null row ends the table for luaL_register. The names keep their prefix, so a script calls
// rt.serial.serial_read, but rt.gpio.get and rt.i2c.read.
const luaL_Reg kSerialFunctions[] = {
    {"serial_set_baud_rate", serial_set_baud_rate},
    {"serial_flush", serial_flush},
    {"serial_read", serial_read},
    {"serial_write", serial_write},
    {nullptr, nullptr},
};

const luaL_Reg kGpioFunctions[] = {
    {"get", gpio_get},
    {"set", gpio_set},
    {nullptr, nullptr},
};

const luaL_Reg kI2cFunctions[] = {
    {"read", i2c_read},
    {"write", i2c_write},
    {nullptr, nullptr},
};

} // namespace

// luaL_register creates the table rt if it is not there yet and leaves each module table on the
// stack. The result 3 counts these tables, with rt.i2c on top; a caller that invokes this directly
// has them to pop.
int register_lua_modules(lua_State* L)
{
    luaL_register(L, "rt.serial", kSerialFunctions);
    luaL_register(L, "rt.gpio", kGpioFunctions);
    luaL_register(L, "rt.i2c", kI2cFunctions);
    return 3;
}

} // namespace port
