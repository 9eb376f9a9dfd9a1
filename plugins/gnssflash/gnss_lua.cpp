#include "plugins/gnssflash/gnss_lua.h"

#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/lua_functions.h"
#include "plugins/gnssflash/teseo_run.h"

#include <lua.hpp>

namespace {

gnss_cli_run_t cli_run = cli__command__execute;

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

void gnss__lua__cli_run__set(gnss_cli_run_t run)
{
    cli_run = run ? run : cli__command__execute;
}

int lua__gnss__cli(lua_State* L)
{
    const int n = lua_gettop(L);
    int timeout_ms = 0;
    if (n < 3 || n > 6 || !lua__is_handle(L, 1) || !lua_isstring(L, 2) || !lua_isnumber(L, 3)
        || !lua__int__get(L, 3, &timeout_ms))
        return raise(L, "incorrect arguments count in 'cli' function call (3 expected)");

    // The handle stands in every pipe but the AT and auto-test ones, which
    // are not the CLI's.
    lua_cli_call_t call;
    if (!lua__cli__read(L, &call))
        return lua__cli__push_result(L, RT_FALSE, nullptr);
    // The retry count is always the plug-in setting's: a number in argument
    // 5 stands in the place of a context and is ignored, and so is
    // argument 5 when a sixth follows.
    const rt_ctx_t ctx = lua__context(L, n >= 5 ? n : 0);

    char* response = nullptr;
    const rt_bool_t ok = cli_run(call.dev, call.request, &response, call.mode, -1, ctx, call.timeout_ms);
    return lua__cli__push_result(L, ok, response);
}
