#pragma once
// The host the plug-in is bound to: the core table and the context handed
// to iPlugin::init, and the tables fetched from it. Written only by
// iPlugin::init and iPlugin::deinit, read by every other entry.
#include "plugman/rt_plugin_api.h"

struct host_tables_t {
    rt_core_api_t* core;
    rt_ctx_t init_ctx;
    const rt_port_api_t* port;
    const rt_flow_api_t* flow;
    const rt_gpio_api_t* gpio;
    const rt_env_api_t* env;
    const rt_ctx_api_t* ctx;
    const rt_sync_api_t* sync;
};

extern host_tables_t host_tables;

// Every framework log line goes through the host with the init context,
// whichever context the current call carries.
void fw_log(int level, const char* format, ...) RT_PRINTF_FORMAT(2, 3);

// Host allocations; false (logged by the host) on failure.
bool fw_malloc(unsigned size, void** pp);
bool fw_mallocz(unsigned size, void** pp);
void fw_free(const void* p);
// A host-allocated copy of `len` bytes of text plus a NUL; null on failure.
char* fw_strndup(const char* text, size_t len);
char* fw_strdup(const char* text);

// Milliseconds of a monotonic clock.
uint64_t fw_clock_ms(void);
void fw_sleep(int ms);
// Test seam: the clock runs `factor` times faster and sleeps last 1/factor
// as long (at least 1 ms); 1 is real time.
void fw_time_scale__set(unsigned factor);
// Test seam: the clock fw_clock_ms reads instead of the monotonic one (null:
// the monotonic one again), for a host whose waits pass without passing real
// time; its port moves the clock on as a wait for bytes would.
void fw_clock__set(uint64_t (*clock)(void));
