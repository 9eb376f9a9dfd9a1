/*
 * Sends an AT command through the host's port table and reads the reply byte by byte, feeding each
 * byte to small text matchers until one completes, a deadline passes or the run is terminated. A
 * send ends in the answer wait, so its caller gets true just when the final OK came. Calls share
 * no state: each wait builds its own matchers and deadline. Port failures during a command and
 * termination are also reported through the flow's finished call, while a timeout or an ERROR
 * answer is told by the return value alone.
 */
#include "plugins/modemflash/at_switch.h"

#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/file_ops.h"

#include <cstring>

namespace {

bool terminated(rt_ctx_t ctx)
{
    return host_tables.flow && host_tables.flow->is_terminated && host_tables.flow->is_terminated(ctx) != 0;
}

// One pattern matched byte by byte; a byte that does not fit restarts it,
// at 1 when it is the pattern's first character.
struct matcher_t {
    const char* text;
    size_t pos = 0;
    // After "\r\r\nOK\r\n" the OK pattern still matches: the second '\r' breaks the match but sets
    // pos to 1, and the rest follows on. Once this returns true, pos stands at the end of the
    // text, so set it back to 0 before feeding again.
    bool feed(char c)
    {
        if (c == text[pos]) {
            if (++pos == std::strlen(text))
                return true;
        } else {
            pos = c == text[0] ? 1 : 0;
        }
        return false;
    }
};

} // namespace

bool pipe__command__send(rt_handle_t port, rt_ctx_t ctx, const char* command)
{
    fw_log(RT_LOG_DEBUG, "Send command %s", command);
    if (host_tables.port->flush(port) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Flush fail!");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    if (terminated(ctx)) {
        fw_log(RT_LOG_WARNING, "Terminated");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    int written = 0;
    if (host_tables.port->flush(port) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Flush fail!");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    if (host_tables.port->write(port, command, int(std::strlen(command)), &written) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Write fail!");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return false;
    }
    // An ERROR answer, a timeout and an abort all become false here. The command goes out exactly
    // as given, so its text must carry its own line end.
    return pipe__answer__wait(port, ctx) == PIPE_ANSWER__OK;
}

int pipe__answer__wait(rt_handle_t port, rt_ctx_t ctx)
{
    const uint64_t deadline = fw_clock_ms() + 25000u;
    matcher_t ok {"\r\nOK\r\n"};
    matcher_t error {"ERROR"};
    for (;;) {
        if (fw_clock_ms() > deadline) {
            fw_log(RT_LOG_CRITICAL, "Timeout");
            return PIPE_ANSWER__TIMEOUT;
        }
        if (terminated(ctx)) {
            fw_log(RT_LOG_WARNING, "Terminated");
            flow__finished(RT_FLOW_RESULT_ERROR, ctx);
            return PIPE_ANSWER__ABORTED;
        }
        char c = 0;
        int got = 0;
        if (host_tables.port->read(port, &c, 1, &got, 1) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "Read fail!");
            flow__finished(RT_FLOW_RESULT_ERROR, ctx);
            return PIPE_ANSWER__ABORTED;
        }
        if (got <= 0) {
            // The answer has to arrive without a pause inside it.
            ok.pos = error.pos = 0;
            continue;
        }
        if (ok.feed(c))
            return PIPE_ANSWER__OK;
        if (error.feed(c))
            return PIPE_ANSWER__ERROR;
    }
}

bool pipe__start__wait(rt_handle_t port, rt_ctx_t ctx)
{
    const uint64_t deadline = fw_clock_ms() + 120000u;
    matcher_t banner {"\r\nSTART\r\n"};
    for (;;) {
        if (fw_clock_ms() > deadline) {
            fw_log(RT_LOG_CRITICAL, "Timeout!");
            return false;
        }
        if (terminated(ctx)) {
            fw_log(RT_LOG_WARNING, "Terminated");
            flow__finished(RT_FLOW_RESULT_ERROR, ctx);
            return false;
        }
        char c = 0;
        int got = 0;
        // A failed read does not end this wait, unlike the answer wait: the match starts over and
        // reading goes on until the 120 s deadline or termination.
        if (host_tables.port->read(port, &c, 1, &got, 50) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "Read fail!");
            banner.pos = 0;
            continue;
        }
        if (got <= 0) {
            banner.pos = 0;
            continue;
        }
        if (banner.feed(c))
            return true;
    }
}
