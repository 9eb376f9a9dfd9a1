#include "plugins/framework/cli_engine.h"

#include "plugins/framework/host_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kMaskMarker[] = "MQTT_TOKEN=";
const char kMask[] = "********";

// Scans once from the left for "EXIT" in any letter case.
bool request__is_exit(const char* request)
{
    static const char word[] = "EXIT";
    size_t matched = 0;
    for (const char* p = request; *p; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c == word[matched]) {
            if (++matched == 4)
                return true;
        } else {
            matched = 0;
        }
    }
    return false;
}

// A request may end in one CR; any other control character (a line feed
// above all) would let the unit see a second command.
bool request__is_clean(const char* request, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(request[i]);
        if (c == '\r' && i + 1 == len)
            continue;
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

struct cli_lock_t {
    rt_handle_t h;
    rt_ctx_t ctx;
    ~cli_lock_t()
    {
        if (!host_tables.sync || !host_tables.sync->unlock || host_tables.sync->unlock(h, ctx) != RT_TRUE)
            fw_log(RT_LOG_CRITICAL, "Can't unlock semaphore!");
    }
};

bool flow__terminated(rt_ctx_t ctx)
{
    return host_tables.flow && host_tables.flow->is_terminated && host_tables.flow->is_terminated(ctx) != 0;
}

// Advances a matcher over `pattern`; a byte that breaks the match may begin
// a new one.
bool matcher__step(const char* pattern, size_t len, size_t* pos, char c)
{
    if (c == pattern[*pos])
        ++*pos;
    else
        *pos = (c == pattern[0]) ? 1 : 0;
    if (*pos == len) {
        *pos = 0;
        return true;
    }
    return false;
}

} // namespace

char* cli__log_text(const char* text)
{
    if (!text)
        return nullptr;
    // Every token is masked up to the end of its line: a token may hold
    // blanks, and an answer may repeat it.
    const size_t marker_len = sizeof kMaskMarker - 1;
    const size_t mask_len = sizeof kMask - 1;
    size_t size = 1;
    for (const char* p = text; *p;) {
        const char* marker = std::strstr(p, kMaskMarker);
        if (!marker) {
            size += std::strlen(p);
            break;
        }
        const char* rest = marker + marker_len;
        while (*rest && *rest != '\r' && *rest != '\n')
            ++rest;
        size += size_t(marker - p) + marker_len + mask_len;
        p = rest;
    }
    void* mem = nullptr;
    if (!fw_malloc(unsigned(size), &mem))
        return nullptr;
    char* out = static_cast<char*>(mem);
    char* w = out;
    for (const char* p = text; *p;) {
        const char* marker = std::strstr(p, kMaskMarker);
        if (!marker) {
            const size_t n = std::strlen(p);
            std::memcpy(w, p, n);
            w += n;
            break;
        }
        const size_t head = size_t(marker - p) + marker_len;
        std::memcpy(w, p, head);
        w += head;
        std::memcpy(w, kMask, mask_len);
        w += mask_len;
        p = marker + marker_len;
        while (*p && *p != '\r' && *p != '\n')
            ++p;
    }
    *w = '\0';
    return out;
}

rt_bool_t cli__command__execute(rt_io_device_t dev, const char* request, char** response, int mode, int retries,
                                rt_ctx_t ctx, int timeout_ms)
{
    if (!request) {
        fw_log(RT_LOG_CRITICAL, "CLI command. p_request is null.");
        return RT_FALSE;
    }
    if (!response) {
        fw_log(RT_LOG_CRITICAL, "CLI command. pp_response is null.");
        return RT_FALSE;
    }
    *response = nullptr;
    const size_t req_len = std::strlen(request);
    {
        char* shown = cli__log_text(request);
        fw_log(RT_LOG_DEBUG, "CLI command. Mode: %s. Tm: %u. Request(%d):\n\n%s\n", cli_mode__name(mode),
               unsigned(timeout_ms), int(req_len), shown ? shown : "");
        fw_free(shown);
    }
    if (!request__is_clean(request, req_len)) {
        fw_log(RT_LOG_CRITICAL, "CLI command. Request holds a control character. Refused.");
        return RT_FALSE;
    }
    if (!host_tables.port || !host_tables.sync || !host_tables.sync->lock) {
        fw_log(RT_LOG_CRITICAL, "CLI command. Host tables are not bound.");
        return RT_FALSE;
    }

    const bool is_exit = request__is_exit(request);
    if (is_exit)
        fw_log(RT_LOG_DEBUG, "EXIT command detected!");

    const rt_handle_t h = dev.h_cli;
    if (host_tables.sync->lock(h, ctx, timeout_ms) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't lock semaphore!");
        return RT_FALSE;
    }
    fw_log(RT_LOG_DEBUG, "semaphore locked...");
    cli_lock_t lock {h, ctx};

    int tries = retries;
    if (retries < 0) {
        int32_t setting = 0;
        int got = 0;
        // Settings are keyed by the context the plug-in was initialised with.
        if (!host_tables.env || !host_tables.env->get_setting
            || host_tables.env->get_setting(CLI_RETRIES_SETTING, &setting, 4, &got, RT_SETTING_INT,
                                            host_tables.init_ctx) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "Can't get retry param");
            return RT_FALSE;
        }
        tries = setting;
    }
    if (tries < 1)
        tries = 1;
    fw_log(RT_LOG_DEBUG, "rtry_cnt: %d", tries);

    plugin_state_t state;
    if (!plugin__state__get(ctx, &state)) {
        fw_log(RT_LOG_CRITICAL, "Can't get context data");
        std::memset(&state, 0, sizeof state);
        if (!plugin__state__put(ctx, &state)) {
            fw_log(RT_LOG_CRITICAL, "Initialization failed!");
            return RT_FALSE;
        }
        fw_log(RT_LOG_DEBUG, "Contex data initialized!");
    }

    if (mode == CLI_MODE__RD) {
        if (std::strcmp(state.last_command, request) != 0) {
            char* shown_last = cli__log_text(state.last_command);
            char* shown = cli__log_text(request);
            fw_log(RT_LOG_CRITICAL, "Work mode:CLI_CMD_MODE__READ, last command (%s) not equal current command (%s)",
                   shown_last ? shown_last : "", shown ? shown : "");
            fw_free(shown_last);
            fw_free(shown);
            return RT_FALSE;
        }
        tries = 1;
    } else if (mode == CLI_MODE__WR) {
        // The RD partner must repeat the request exactly; a request that
        // does not fit the record could not be matched, so it is refused.
        if (req_len >= sizeof state.last_command) {
            fw_log(RT_LOG_CRITICAL, "CLI command. WR request longer than %u characters. Refused.",
                   unsigned(sizeof state.last_command - 1));
            return RT_FALSE;
        }
        std::memcpy(state.last_command, request, req_len + 1);
        plugin__state__put(ctx, &state);
    } else {
        state.last_command[0] = '\0';
        plugin__state__put(ctx, &state);
    }

    static const size_t prompt_len = sizeof CLI_PROMPT - 1;
    static const size_t unknown_len = sizeof CLI_UNKNOWN_COMMAND - 1;
    char answer[CLI_ANSWER_MAX + 1];

    for (int attempt = 1; attempt <= tries; ++attempt) {
        fw_log(RT_LOG_DEBUG, "Try: %d ...", attempt);
        if (flow__terminated(ctx)) {
            fw_log(RT_LOG_WARNING, "Process terminated...");
            return RT_FALSE;
        }
        if (mode != CLI_MODE__RD) {
            if (host_tables.port->flush(h) != RT_TRUE) {
                fw_log(RT_LOG_CRITICAL, "Can't flush uart");
                return RT_FALSE;
            }
            fw_log(RT_LOG_DEBUG, "Command writen to pipe..");
            int written = 0;
            if (req_len > 0
                && (host_tables.port->write(h, request, int(req_len), &written) != RT_TRUE || written != int(req_len))) {
                fw_log(RT_LOG_CRITICAL, "Can't write device");
                return RT_FALSE;
            }
            if (req_len == 0 || request[req_len - 1] != '\r') {
                written = 0;
                if (host_tables.port->write(h, "\r", 1, &written) != RT_TRUE || written != 1) {
                    fw_log(RT_LOG_CRITICAL, "Can't write device");
                    return RT_FALSE;
                }
            }
            if (is_exit) {
                fw_log(RT_LOG_DEBUG, "EXIT command -  dont need wait answer");
                return RT_TRUE;
            }
        }

        const uint64_t deadline = fw_clock_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : CLI_DEFAULT_TIMEOUT_MS);
        bool unknown = false;
        size_t unknown_pos = 0;
        size_t echo_pos = 0;
        size_t prompt_pos = 0;
        bool answering = (mode == CLI_MODE__RD);
        size_t answer_len = 0;
        bool prompt_found = false;
        bool overflow = false;

        while (!prompt_found && !overflow && fw_clock_ms() <= deadline) {
            if (flow__terminated(ctx)) {
                fw_log(RT_LOG_WARNING, "Process terminated...");
                return RT_FALSE;
            }
            char c = 0;
            int got = 0;
            if (host_tables.port->read(h, &c, 1, &got, CLI_BYTE_WAIT_MS) != RT_TRUE) {
                fw_log(RT_LOG_CRITICAL, "Can't read device");
                return RT_FALSE;
            }
            if (got <= 0)
                continue;
            if (matcher__step(CLI_UNKNOWN_COMMAND, unknown_len, &unknown_pos, c)) {
                fw_log(RT_LOG_DEBUG, "received answer: unknown command...");
                unknown = true;
            }
            if (!answering) {
                if (c == request[echo_pos]) {
                    echo_pos += (echo_pos + 1 < req_len && request[echo_pos + 1] == '\r') ? 2 : 1;
                } else {
                    echo_pos = (c == request[0]) ? ((req_len > 1 && request[1] == '\r') ? 2 : 1) : 0;
                }
                if (echo_pos >= req_len) {
                    fw_log(RT_LOG_DEBUG, "Received echo..");
                    if (mode == CLI_MODE__WR)
                        return RT_TRUE;
                    answering = true;
                    answer_len = 0;
                    prompt_pos = 0;
                }
                continue;
            }
            if (answer_len + 1 > CLI_ANSWER_MAX) {
                overflow = true;
                break;
            }
            answer[answer_len++] = c;
            if (c == CLI_PROMPT[prompt_pos]) {
                if (++prompt_pos == prompt_len)
                    prompt_found = true;
            } else {
                prompt_pos = (c == CLI_PROMPT[0]) ? 1 : 0;
            }
        }

        const bool tries_left = attempt < tries;
        if (prompt_found) {
            if (unknown && tries_left) {
                fw_log(RT_LOG_DEBUG, "Unknown command!");
                fw_sleep(CLI_RETRY_PAUSE_MS);
                fw_log(RT_LOG_DEBUG, " retry_cnt:%d  max_retry:%d rx_pos:%d", attempt, tries, 65535);
                continue;
            }
            answer_len -= prompt_len;
            answer[answer_len] = '\0';
            fw_log(RT_LOG_DEBUG, " retry_cnt:%d  max_retry:%d rx_pos:%d", attempt, tries, int(answer_len));
            size_t skip = 0;
            while (skip < answer_len && (answer[skip] == '\r' || answer[skip] == '\n'))
                ++skip;
            void* p = nullptr;
            if (!fw_malloc(unsigned(answer_len + 1), &p)) {
                fw_log(RT_LOG_CRITICAL, "Mem allocation fault!");
                return RT_FALSE;
            }
            char* text = static_cast<char*>(p);
            std::memcpy(text, answer + skip, answer_len - skip + 1);
            const size_t text_len = answer_len - skip;
            if (text_len == 0) {
                fw_log(RT_LOG_DEBUG, "CLI command. Response(0): Empty.");
            } else {
                char* shown = cli__log_text(text);
                const char last = text[text_len - 1];
                fw_log(RT_LOG_DEBUG, "CLI command. Response(%d):\n\n%s%s", int(text_len), shown ? shown : "",
                       (last == '\r' || last == '\n') ? "" : "\n");
                fw_free(shown);
            }
            *response = text;
            return RT_TRUE;
        }
        if (overflow) {
            if (unknown && tries_left) {
                fw_log(RT_LOG_DEBUG, "Unknown command!");
                fw_sleep(CLI_RETRY_PAUSE_MS);
                fw_log(RT_LOG_DEBUG, " retry_cnt:%d  max_retry:%d rx_pos:%d", attempt, tries, 65535);
                continue;
            }
            fw_log(RT_LOG_DEBUG, " retry_cnt:%d  max_retry:%d rx_pos:%d", attempt, tries, int(answer_len));
            fw_log(RT_LOG_CRITICAL, "Not received cli ack");
            return RT_FALSE;
        }
        fw_log(RT_LOG_WARNING, "Timeout ...");
        if (unknown && tries_left)
            fw_log(RT_LOG_DEBUG, "Unknown command!");
        fw_sleep(CLI_RETRY_PAUSE_MS);
        fw_log(RT_LOG_DEBUG, " retry_cnt:%d  max_retry:%d rx_pos:%d", attempt, tries, 65535);
        if (!tries_left) {
            fw_log(RT_LOG_CRITICAL, "Null answer");
            return RT_FALSE;
        }
    }
    return RT_FALSE;
}

rt_bool_t cli__command__check(rt_io_device_t dev, const char* request, char** response, const char* expect,
                              char** tail, int mode, int retries, rt_ctx_t ctx, int timeout_ms)
{
    if (!request) {
        fw_log(RT_LOG_CRITICAL, "CLI command and check. p_request is null.");
        return RT_FALSE;
    }
    if (response)
        *response = nullptr;
    if (tail)
        *tail = nullptr;
    char* answer = nullptr;
    char* shown = cli__log_text(request);
    const unsigned req_len = unsigned(std::strlen(request));
    if (cli__command__execute(dev, request, &answer, mode, retries, ctx, timeout_ms) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "CLI command and check. Request(%u): %s. No response.", req_len, shown ? shown : "");
        fw_free(shown);
        fw_free(answer);
        return RT_FALSE;
    }
    bool ok = true;
    if (expect) {
        char* at = answer ? std::strstr(answer, expect) : nullptr;
        if (!at) {
            char* shown_answer = cli__log_text(answer);
            fw_log(RT_LOG_CRITICAL, "CLI command and check. Request(%u): %s. Wrong response(%u): %s", req_len,
                   shown ? shown : "", unsigned(answer ? std::strlen(answer) : 0), shown_answer ? shown_answer : "");
            fw_free(shown_answer);
            ok = false;
        } else {
            if (tail) {
                *tail = fw_strdup(at);
                if (!*tail) {
                    fw_log(RT_LOG_CRITICAL, "CLI command and check. Request(%u): %s. Malloc failed.", req_len,
                           shown ? shown : "");
                    ok = false;
                }
            }
            *at = '\0';
        }
    }
    fw_free(shown);
    if (response)
        *response = answer;
    else
        fw_free(answer);
    return ok ? RT_TRUE : RT_FALSE;
}

rt_bool_t cli_get__version(rt_io_device_t dev, rt_ctx_t ctx)
{
    char* answer = nullptr;
    const bool ok = cli__command__execute(dev, "HELP", &answer, CLI_MODE__WR_RD, -1, ctx, 15000) == RT_TRUE;
    bool stored = false;
    if (ok) {
        unsigned version = 1;
        if (const char* at = answer ? std::strstr(answer, "CLI_VERSION: ") : nullptr) {
            at += sizeof "CLI_VERSION: " - 1;
            const char* dot = std::strchr(at, '.');
            char* end = nullptr;
            const unsigned long v = std::strtoul(at, &end, 10);
            if (dot && end == dot && end != at)
                version = unsigned(v);
        }
        fw_log(RT_LOG_DEBUG, "cli_get__version. Cli_version: %u.", version);
        plugin_state_t state;
        plugin__state__get(ctx, &state);
        state.cli_version = version;
        state.cli_version_valid = 1;
        stored = plugin__state__put(ctx, &state);
        if (!stored)
            fw_log(RT_LOG_CRITICAL, "cli_get__version. Context initialization failed!");
        else
            fw_log(RT_LOG_DEBUG, "cli_get__version. Done.");
    }
    fw_free(answer);
    return ok && stored ? RT_TRUE : RT_FALSE;
}
