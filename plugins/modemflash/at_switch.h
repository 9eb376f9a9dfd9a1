#pragma once
// One AT command on the module's AT port and the wait for its final answer
// (deadlines read the framework's clock), and the wait for the start banner.
#include "plugman/rt_plugin_api.h"

enum pipe_answer_t {
    PIPE_ANSWER__OK = 1,
    PIPE_ANSWER__ABORTED = 2,
    PIPE_ANSWER__ERROR = 3,
    PIPE_ANSWER__TIMEOUT = 4
};

bool pipe__command__send(rt_handle_t port, rt_ctx_t ctx, const char* command);
int pipe__answer__wait(rt_handle_t port, rt_ctx_t ctx);
bool pipe__start__wait(rt_handle_t port, rt_ctx_t ctx);
