#pragma once
// What the framework remembers per call context (kept in the host's context
// store under id 0), the plug-in-wide transfer road, enumeration names, the
// timing statistics and the text helpers that cut CLI answers.
#include "plugman/rt_plugin_api.h"

#include <cstdint>

enum reset_mode_t {
    RESET_MODE__WORK = 0,
    RESET_MODE__TEST = 1,
    RESET_MODE__BOOT = 2
};

enum cli_mode_t {
    CLI_MODE__WR_RD = 0,
    CLI_MODE__WR = 1,
    CLI_MODE__RD = 2
};

#define PLUGIN_STATE__ID 0u
#define PLUGIN_STATE__LAST_COMMAND_SIZE 200

struct plugin_state_t {
    uint32_t cli_version;
    uint32_t cli_version_valid;
    int32_t device_init_type; // rt_device_init_type_t
    char last_command[PLUGIN_STATE__LAST_COMMAND_SIZE];
    uint32_t reserved;
};
static_assert(sizeof(plugin_state_t) == 216, "the state record is 216 bytes");

const char* device_init_type__name(int type);
const char* reset_mode__name(int mode);
const char* cli_mode__name(int mode);

// State record of a context (all zeros when none is stored).
bool plugin__state__get(rt_ctx_t ctx, plugin_state_t* out);
bool plugin__state__get(rt_io_device_t dev, rt_ctx_t ctx, plugin_state_t* out);
bool plugin__state__put(rt_ctx_t ctx, const plugin_state_t* state);
rt_bool_t plugin__state__cli_version__get(rt_io_device_t dev, rt_ctx_t ctx, plugin_state_t* out);
rt_bool_t plugin__state__device_init_type__set(rt_io_device_t dev, rt_ctx_t ctx, rt_device_init_type_t type);
rt_bool_t plugin__state__device_init_type__get(rt_io_device_t dev, rt_ctx_t ctx, int* type);

// Transfer road, fixed by iPlugin::init.
extern int transfer_mode;
extern int nv_ftp_as_slave;
void transfer_mode__read(void);

// Timing statistics: ten named timers.
#define STAT_TIMERS_COUNT 10
extern bool stat_timers_running;
void stat_timers__reset(void);
void stat_timers__free(void);
int stat_timer__create(const char* name);
void stat_timer__start(int index);
void stat_timer__stop(int index);
void stat_timer__accumulate(int index);
void stat_timer__clear(int index);
uint32_t stat_timer__total_get(int index);
void stat_timers__print(void);

// Text helpers working in place on a host-allocated answer.
bool str_trim__by_new_line(char* text);
bool str_trim__by_substr(char* text, const char* pattern);
bool str_trim__between_substr(char* text, const char* begin, const char* end, char** out, bool copy);
bool str_trim__between_substr__ref(char* text, const char* begin, const char* end, char** out);
bool str_trim__between_substr__copy(char* text, const char* begin, const char* end, char** out);
// The plain decimal number (blanks around it allowed) that the text from
// `begin` to `end` holds, when it fits 32 bits; false for anything else
// (a sign, another character, no digit at all).
bool str_to_u32__decimal(const char* begin, const char* end, uint32_t* out);
