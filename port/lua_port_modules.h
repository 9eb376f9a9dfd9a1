#pragma once
// The Lua modules "rt.serial", "rt.gpio" and "rt.i2c": the flat port API for
// a host that has a Lua 5.1 state. A handle reaches Lua as a light userdata
// holding the rt_handle_t.
struct lua_State;

namespace port {

// Registers the three modules in this order; their tables stay on the stack
// and the result is 3.
int register_lua_modules(lua_State* L);

} // namespace port
