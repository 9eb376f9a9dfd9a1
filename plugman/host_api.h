#pragma once
// The host API tables that plug-ins call back through, and the flat entries
// behind them. The tables are constant and live for the whole process; the
// entries that need the plug-in manager give their no-manager results while
// there is none.
#include "plugman/rt_plugin_api.h"

// The table for an interface id 1..14 (null for plug-in ids and unknown ids).
const void* rt_get_api(unsigned int id);
const rt_core_api_t* rt_core_api();

void rt_log(const char* text, int level, rt_ctx_t ctx);
void rt_logf(int level, rt_ctx_t ctx, const char* format, ...) RT_PRINTF_FORMAT(3, 4);
void rt_logv(int level, rt_ctx_t ctx, const char* format, va_list args) RT_PRINTF_FORMAT(3, 0);
void rt_sleep(int ms);
rt_bool_t rt_is_expert_mode();
rt_bool_t rt_malloc(unsigned int size, void** pp);
rt_bool_t rt_mallocz(unsigned int size, void** pp);
void rt_free(const void* p);

int rt_setting_size(const char* name, int type, rt_ctx_t ctx);
rt_bool_t rt_get_setting(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx);
rt_bool_t rt_set_setting(const char* name, const void* src, int size, int type, rt_ctx_t ctx);
const char* rt_get_path(int kind);
int rt_arg_count();
const char* di_get_arg(int index);

void rt_flow_progress(uint8_t percent, rt_ctx_t ctx);
void rt_flow_finished(int result, rt_ctx_t ctx);
int rt_flow_is_terminated(rt_ctx_t ctx);

rt_bool_t rt_sync_lock(rt_handle_t h, rt_ctx_t ctx, int timeout_ms);
rt_bool_t rt_sync_unlock(rt_handle_t h, rt_ctx_t ctx);

// Not in any table: forwards a data callback to the port layer.
void rt_set_on_data_cb(rt_handle_t h, tfn_rt_serial_on_data cb);
