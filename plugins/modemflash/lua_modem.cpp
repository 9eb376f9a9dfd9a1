/*
 * Checks the Lua arguments of four script functions, turns them into the plug-in's C structures
 * and hands them to the install run, the file transfers and the parameter upload. The argument
 * checks come first and raise Lua errors, while a failed operation is returned to the script as
 * false. Lists arrive as Lua tables and leave as doubly linked nodes held in a local vector, so
 * nodes and texts last only until the function returns. Texts taken from a table stay owned by Lua
 * and are kept alive by that table or by an anchor table on the stack.
 */
#include "plugins/modemflash/lua_modem.h"

#include "plugins/framework/host_tables.h"
#include "plugins/framework/lua_functions.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/install_run.h"
#include "plugins/modemflash/param_upload.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads stack slots 1 and 2, so it fits only functions whose first two arguments are the handles.
// lua_touserdata gives null for a value that is not userdata, which is why the callers test both
// slots with lua__is_handle beforehand.
rt_io_device_t unit__from_args(lua_State* L)
{
    rt_io_device_t dev {};
    dev.h_cli = static_cast<rt_handle_t>(lua_touserdata(L, 1));
    dev.h_ftp = static_cast<rt_handle_t>(lua_touserdata(L, 2));
    return dev;
}

// A string field's text, valid for the call. A number is turned into a text
// of its own that the caller's table does not hold, so it is kept in the
// anchor table (on the stack for the call) until the call returns.
const char* field_string(lua_State* L, int table, const char* key, size_t* len, int anchor)
{
    // Null is returned for a missing field and for a value that is neither string nor number, and
    // the stack is back at its old height on each path.
    lua_getfield(L, table, key);
    if (!lua_isstring(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    // The type must be read before lua_tolstring, which changes a number on the stack into a
    // string in place and would hide that a conversion took place.
    const bool converted = lua_type(L, -1) != LUA_TSTRING;
    const char* s = lua_tolstring(L, -1, len);
    if (converted)
        lua_rawseti(L, anchor, int(lua_objlen(L, anchor)) + 1);
    else
        lua_pop(L, 1); // the table keeps the string alive
    return s;
}

// An empty table above the arguments that keeps converted texts alive.
int anchor__push(lua_State* L)
{
    lua_newtable(L);
    return lua_gettop(L);
}

// A missing or non-numeric field gives 0, so the caller cannot tell it from a stored 0.
// lua_isnumber also accepts numeric text: "16" gives 16.
int field_int(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    const int v = lua_isnumber(L, -1) ? int(lua_tointeger(L, -1)) : 0;
    lua_pop(L, 1);
    return v;
}

void log_types(lua_State* L, int n)
{
    if (n == 3)
        fw_log(RT_LOG_DEBUG, "[1:%s], [2:%s], [3:%s]", luaL_typename(L, 1), luaL_typename(L, 2), luaL_typename(L, 3));
    else
        fw_log(RT_LOG_DEBUG, "[1:%s], [2:%s], [3:%s], [4:%s]", luaL_typename(L, 1), luaL_typename(L, 2),
               luaL_typename(L, 3), luaL_typename(L, 4));
}

} // namespace

int lua__start(lua_State* L)
{
    // luaL_error does not return. The argument checks stand before the vector is created because a
    // Lua built as C leaves by a long jump that runs no destructors.
    if (lua_gettop(L) != 4)
        return luaL_error(L, "incorrect argument count");
    if (!lua__is_handle(L, 1))
        return luaL_error(L, "bad handle");
    if (!lua_isstring(L, 2))
        return luaL_error(L, "bad id");
    if (!lua_istable(L, 3))
        return luaL_error(L, "bad data");
    if (!lua__is_handle(L, 4))
        return luaL_error(L, "bad context");
    const int anchor = anchor__push(L);
    std::vector<flash_file_t> nodes;
    // The walk ends at the first index that holds no table, so entries 1, 2 and 4 with a gap at 3
    // give two nodes.
    for (int i = 1;; ++i) {
        lua_rawgeti(L, 3, i);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        const int t = lua_gettop(L);
        flash_file_t f {};
        size_t len = 0;
        f.name = const_cast<char*>(field_string(L, t, "filename", nullptr, anchor));
        f.data = const_cast<char*>(field_string(L, t, "data_buf", &len, anchor));
        // The length comes from Lua and not from a terminator, so data may contain zero bytes.
        // Without data the pointer stays null and the length 0, whereas a missing name or param
        // becomes an empty text below.
        f.data_len = f.data ? int(len) : 0;
        f.offset = field_int(L, t, "offset");
        f.size = field_int(L, t, "size");
        f.param = const_cast<char*>(field_string(L, t, "param", nullptr, anchor));
        if (!f.name)
            f.name = const_cast<char*>("");
        if (!f.param)
            f.param = const_cast<char*>("");
        nodes.push_back(f);
        lua_pop(L, 1);
    }
    // The links are set only once the vector has stopped growing, since push_back may move the
    // nodes and leave earlier addresses dangling. With three nodes, node 0 has no prev, node 1
    // points to both neighbours and node 2 has no next.
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].prev = i ? &nodes[i - 1] : nullptr;
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    const rt_bool_t ok = mf__start(static_cast<rt_handle_t>(lua_touserdata(L, 1)), lua_tostring(L, 2), nodes.empty() ? nullptr : &nodes[0],
                                   static_cast<rt_ctx_t>(lua_touserdata(L, 4)));
    lua_pushboolean(L, ok == RT_TRUE);
    return 1;
}

int lua__file_get(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n != 3 && n != 4)
        return luaL_error(L, "incorrect arguments count in 'file_get' function call (3 or 4 expected)");
    if (!lua__is_handle(L, 1) || !lua__is_handle(L, 2) || !lua_isstring(L, 3)) {
        log_types(L, 3);
        return luaL_error(L, "incorrect arguments type in 'file_get' function call");
    }
    // Slot 4 is the optional context and may be absent here, as three arguments are accepted too.
    const rt_ctx_t ctx = lua__context(L, 4);
    char* data = nullptr;
    int len = 0;
    if (transfer__file_get(unit__from_args(L), ctx, lua_tostring(L, 3), &data, &len, true) != RT_TRUE) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Success gives two results, true and the data. An empty file gives true and nil, which
    // differs from the single false of a failed transfer.
    lua_pushboolean(L, 1);
    if (data && len > 0)
        lua_pushlstring(L, data, size_t(len));
    else
        lua_pushnil(L);
    // lua_pushlstring has made its own copy, so the transfer's buffer can be released here.
    fw_free(data);
    return 2;
}

int lua__file_put(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n != 4 && n != 5)
        return luaL_error(L, "incorrect arguments count in 'file_put' function call (4 or 5 expected)");
    if (!lua__is_handle(L, 1) || !lua__is_handle(L, 2) || !lua_isstring(L, 3) || !lua_isstring(L, 4)) {
        log_types(L, 4);
        return luaL_error(L, "incorrect arguments type in 'file_put' function call");
    }
    const rt_ctx_t ctx = lua__context(L, 5);
    size_t len = 0;
    const char* data = lua_tolstring(L, 4, &len);
    const rt_bool_t ok = transfer__file_put(unit__from_args(L), ctx, lua_tostring(L, 3), data, int(len), true, true);
    lua_pushboolean(L, ok == RT_TRUE);
    return 1;
}

int lua__parameter_files_put(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n != 3 && n != 4)
        return luaL_error(L, "incorrect arguments count in 'parameter_files_put' function call (3 or 4 expected)");
    if (!lua__is_handle(L, 1) || !lua__is_handle(L, 2) || !lua_istable(L, 3)) {
        log_types(L, 3);
        return luaL_error(L, "incorrect arguments type in 'parameter_files_put' function call");
    }
    const rt_ctx_t ctx = lua__context(L, 4);
    const int anchor = anchor__push(L);
    std::vector<param_file_t> nodes;
    std::vector<std::string> names;
    std::vector<std::string> datas;
    lua_pushnil(L);
    // lua_next needs the key left on the stack, so each round pops just the value. Keys of any
    // kind are visited and the order is unspecified, unlike the 1, 2, 3 walk in lua__start.
    while (lua_next(L, 3) != 0) {
        if (lua_istable(L, -1)) {
            const int t = lua_gettop(L);
            size_t len = 0;
            const char* name = field_string(L, t, "file", nullptr, anchor);
            const char* data = field_string(L, t, "data", &len, anchor);
            names.emplace_back(name ? name : "");
            datas.emplace_back(data ? std::string(data, len) : std::string());
        } else {
            // An entry that is not a table is logged and skipped; the remaining entries are still
            // sent.
            fw_log(RT_LOG_CRITICAL, "Data argument is not a table");
        }
        lua_pop(L, 1);
    }
    // Nodes are filled after both text vectors are complete: a growing vector moves its strings,
    // and short ones keep their characters inside the moved object.
    nodes.resize(names.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].name = &names[i][0];
        nodes[i].data = &datas[i][0];
        nodes[i].data_len = int(datas[i].size());
        nodes[i].prev = i ? &nodes[i - 1] : nullptr;
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    // An empty table becomes a null list, which parameter_files__upload refuses with an error
    // report.
    const bool ok = parameter_files__upload(unit__from_args(L), ctx, nodes.empty() ? nullptr : &nodes[0], true, false);
    lua_pushboolean(L, ok);
    return 1;
}
