#pragma once
// gnssflash's own Lua functions: `start`, which builds the file list from
// the script's table and runs the programming run on it, and `cli`, which
// runs one request through the CLI engine with the plug-in's retry setting.
#include "plugman/rt_plugin_api.h"

struct lua_State;

int lua__gnss__start(lua_State* L);
int lua__gnss__cli(lua_State* L);

// What `cli` hands its call to: the CLI engine's cli__command__execute.
// Tests put a recorder in its place; null restores the engine.
typedef rt_bool_t (*gnss_cli_run_t)(rt_io_device_t dev, const char* request, char** response, int mode, int retries,
                                    rt_ctx_t ctx, int timeout_ms);
void gnss__lua__cli_run__set(gnss_cli_run_t run);
