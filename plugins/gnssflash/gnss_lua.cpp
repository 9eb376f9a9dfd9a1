#include "plugins/gnssflash/gnss_lua.h"

#include "plugins/framework/host_tables.h"
#include "plugins/framework/lua_functions.h"
#include "plugins/gnssflash/teseo_run.h"

#include <lua.hpp>

namespace {

int raise(lua_State* L, const char* text)
{
    lua_pushstring(L, text);
    return lua_error(L);
}

void list__free(flash_file_t* head)
{
    while (head) {
        flash_file_t* next = head->next;
        fw_free(head);
        head = next;
    }
}

// The text of field `key` of the table on top of the stack; it stays in
// the caller's table, which outlives the call.
char* field__text(lua_State* L, const char* key, int* len)
{
    lua_getfield(L, -1, key);
    size_t n = 0;
    const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
    lua_pop(L, 1);
    if (len)
        *len = int(n);
    return const_cast<char*>(s);
}

int field__int(lua_State* L, const char* key)
{
    lua_getfield(L, -1, key);
    const int v = lua_isnumber(L, -1) ? int(lua_tointeger(L, -1)) : 0;
    lua_pop(L, 1);
    return v;
}

// The list of the table at `index`; false (list freed) when a node cannot
// be made.
bool list__build(lua_State* L, int index, flash_file_t** head)
{
    *head = nullptr;
    flash_file_t* tail = nullptr;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, index, i);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            return true;
        }
        void* p = nullptr;
        if (!fw_mallocz(unsigned(sizeof(flash_file_t)), &p)) {
            lua_pop(L, 1);
            fw_log(RT_LOG_CRITICAL, "start. Can't allocate a file node.");
            list__free(*head);
            *head = nullptr;
            return false;
        }
        flash_file_t* node = static_cast<flash_file_t*>(p);
        node->name = field__text(L, "filename", nullptr);
        node->data = field__text(L, "data_buf", &node->data_len);
        node->offset = field__int(L, "offset");
        node->size = field__int(L, "size");
        node->param = field__text(L, "param", nullptr);
        lua_pop(L, 1);
        node->prev = tail;
        if (tail)
            tail->next = node;
        else
            *head = node;
        tail = node;
    }
}

} // namespace

int lua__gnss__start(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n == 3) {
        if (!lua__is_handle(L, 1))
            return raise(L, "bad handle");
        if (!lua_istable(L, 3))
            return raise(L, "bad data");
        return raise(L, "bad context");
    }
    if (n != 4 || !lua__is_handle(L, 1) || lua_type(L, 2) != LUA_TSTRING || !lua_istable(L, 3)
        || !lua__is_handle(L, 4))
        return raise(L, "incorrect argument count");
    rt_handle_t port = static_cast<rt_handle_t>(lua_touserdata(L, 1));
    const char* type = lua_tostring(L, 2);
    rt_ctx_t ctx = static_cast<rt_ctx_t>(lua_touserdata(L, 4));
    flash_file_t* list = nullptr;
    if (!list__build(L, 3, &list)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const rt_bool_t ok = teseo__start(port, type, list, ctx);
    list__free(list);
    lua_pushboolean(L, ok == RT_TRUE);
    return 1;
}
