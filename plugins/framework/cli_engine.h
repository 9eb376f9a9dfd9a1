#pragma once
// The one place that speaks the unit's CLI exchange on h_cli: request and
// CR, echo, answer up to the prompt "CLI>", retries, time-outs, the
// "Unknown command:" answer, and the split into a write (WR) and a later
// read (RD) of the same request.
#include "plugins/framework/plugin_state.h"
#include "plugman/rt_plugin_api.h"

#define CLI_PROMPT "CLI>"
#define CLI_UNKNOWN_COMMAND "Unknown command:"
#define CLI_ANSWER_MAX 19998
#define CLI_DEFAULT_TIMEOUT_MS 3000
#define CLI_RETRY_PAUSE_MS 1000
#define CLI_BYTE_WAIT_MS 100
#define CLI_RETRIES_SETTING "Cli retries in test mode"

rt_bool_t cli__command__execute(rt_io_device_t dev, const char* request, char** response, int mode, int retries,
                                rt_ctx_t ctx, int timeout_ms);

// The expected text of the old dialect counts only at the start of a line
// of the answer, never inside a console line the unit printed besides, and
// not when a line of the answer begins "ERROR.". `leading_ends`, when given,
// receives how many line ends the answer began with before they were
// removed (CR LF counts as one): the unit ends its echo with one, so a
// second was a blank line of the answer.
rt_bool_t cli__command__check(rt_io_device_t dev, const char* request, char** response, const char* expect,
                              char** tail, int mode, int retries, rt_ctx_t ctx, int timeout_ms,
                              unsigned* leading_ends = nullptr);

// As cli__command__check for a new-dialect status such as "NVR: OK.": the
// status is the answer's line of the status form (two that disagree give
// none), and the answer is cut where that line begins.
rt_bool_t cli__command__check_status(rt_io_device_t dev, const char* request, char** response, const char* status,
                                     int mode, int retries, rt_ctx_t ctx, int timeout_ms,
                                     unsigned* leading_ends = nullptr);

// Whether a new-dialect answer states `status` ("NVR: FAIL.", say) on its
// status line, as cli__command__check_status judges it.
bool cli__answer__status_is(const char* answer, const char* status);

// Whether the starter of the context's operation asks it to stop (the
// host's flow table); no request goes to the unit once it does.
bool flow__terminated(rt_ctx_t ctx);

rt_bool_t cli_get__version(rt_io_device_t dev, rt_ctx_t ctx);

// A copy of the text for the log, with secrets masked (the MQTT token);
// host-allocated, null when the text is null or memory runs out.
char* cli__log_text(const char* text);
