#include "plugins/framework/cli_engine.h"

#include "plugins/framework/host_tables.h"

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

// A free-form request may hold CRs: the unit takes each as the end of a
// line, and the echo leaves them out. Any other control character (a line
// feed above all) is refused. Texts that the command set builds from names
// and values are checked before they get here, CRs included.
bool request__is_clean(const char* request, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(request[i]);
        if (c == '\r')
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

bool flow__terminated(rt_ctx_t ctx)
{
    return host_tables.flow && host_tables.flow->is_terminated && host_tables.flow->is_terminated(ctx) != 0;
}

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

namespace {

// One request as the engine carries it through its steps.
struct cli_call_t {
    rt_handle_t h;
    const char* request;
    size_t req_len;
    int mode;
    int tries;
    rt_ctx_t ctx;
    int timeout_ms;
    bool is_exit;
};

// How one try's wait for the echo and the answer ended.
enum try_end_t {
    TRY__PROMPT,   // the answer is complete
    TRY__ECHO,     // WR: the echo is all that was awaited
    TRY__OVERFLOW, // the answer outgrew its buffer before the prompt
    TRY__TIMEOUT,  // the deadline passed
    TRY__FAILED    // terminated or the read failed (logged)
};

// What one try collected; the buffer lives on the caller's stack.
struct cli_answer_t {
    char text[CLI_ANSWER_MAX + 1];
    size_t len;
    bool unknown;
};

void retry__log(int attempt, int tries, int rx_pos)
{
    fw_log(RT_LOG_DEBUG, " retry_cnt:%d  max_retry:%d rx_pos:%d", attempt, tries, rx_pos);
}

void request__log(const cli_call_t& call)
{
    char* shown = cli__log_text(call.request);
    fw_log(RT_LOG_DEBUG, "CLI command. Mode: %s. Tm: %u. Request(%d):\n\n%s\n", cli_mode__name(call.mode),
           unsigned(call.timeout_ms), int(call.req_len), shown ? shown : "");
    fw_free(shown);
}

// The number of tries: the caller's, or the plug-in setting for a negative
// count; at least one.
bool call__tries__get(int retries, int* tries)
{
    *tries = retries;
    if (retries < 0) {
        int32_t setting = 0;
        int got = 0;
        // Settings are keyed by the context the plug-in was initialised with.
        if (!host_tables.env || !host_tables.env->get_setting
            || host_tables.env->get_setting(CLI_RETRIES_SETTING, &setting, 4, &got, RT_SETTING_INT,
                                            host_tables.init_ctx) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "Can't get retry param");
            return false;
        }
        *tries = setting;
    }
    if (*tries < 1)
        *tries = 1;
    fw_log(RT_LOG_DEBUG, "rtry_cnt: %d", *tries);
    return true;
}

// Reads the context's record and remembers (WR) or checks (RD) the request
// that ties a write to its later read.
bool call__state__prepare(cli_call_t* call)
{
    plugin_state_t state;
    if (!plugin__state__get(call->ctx, &state)) {
        fw_log(RT_LOG_CRITICAL, "Can't get context data");
        std::memset(&state, 0, sizeof state);
        if (!plugin__state__put(call->ctx, &state)) {
            fw_log(RT_LOG_CRITICAL, "Initialization failed!");
            return false;
        }
        fw_log(RT_LOG_DEBUG, "Contex data initialized!");
    }
    if (call->mode == CLI_MODE__RD) {
        if (std::strcmp(state.last_command, call->request) != 0) {
            char* shown_last = cli__log_text(state.last_command);
            char* shown = cli__log_text(call->request);
            fw_log(RT_LOG_CRITICAL, "Work mode:CLI_CMD_MODE__READ, last command (%s) not equal current command (%s)",
                   shown_last ? shown_last : "", shown ? shown : "");
            fw_free(shown_last);
            fw_free(shown);
            return false;
        }
        call->tries = 1;
    } else if (call->mode == CLI_MODE__WR) {
        // The RD partner must repeat the request exactly; a request that
        // does not fit the record could not be matched, so it is refused.
        if (call->req_len >= sizeof state.last_command) {
            fw_log(RT_LOG_CRITICAL, "CLI command. WR request longer than %u characters. Refused.",
                   unsigned(sizeof state.last_command - 1));
            return false;
        }
        std::memcpy(state.last_command, call->request, call->req_len + 1);
        plugin__state__put(call->ctx, &state);
    } else {
        state.last_command[0] = '\0';
        plugin__state__put(call->ctx, &state);
    }
    return true;
}

bool port__write_all(rt_handle_t h, const char* data, int len)
{
    int written = 0;
    return host_tables.port->write(h, data, len, &written) == RT_TRUE && written == len;
}

// Flushes the pipe and writes the request, ended by one CR.
bool request__write(const cli_call_t& call)
{
    if (host_tables.port->flush(call.h) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't flush uart");
        return false;
    }
    fw_log(RT_LOG_DEBUG, "Command writen to pipe..");
    const bool ends_in_cr = call.req_len > 0 && call.request[call.req_len - 1] == '\r';
    if ((call.req_len > 0 && !port__write_all(call.h, call.request, int(call.req_len)))
        || (!ends_in_cr && !port__write_all(call.h, "\r", 1))) {
        fw_log(RT_LOG_CRITICAL, "Can't write device");
        return false;
    }
    return true;
}

// The echo matcher's next position after a byte that matches; a CR of the
// request is not expected back.
size_t echo__next(const cli_call_t& call, size_t pos)
{
    return (pos + 1 < call.req_len && call.request[pos + 1] == '\r') ? pos + 2 : pos + 1;
}

// Advances the echo matcher by one byte; a byte that breaks the match may
// begin a new one.
void echo__step(const cli_call_t& call, size_t* pos, char c)
{
    if (c == call.request[*pos])
        *pos = echo__next(call, *pos);
    else
        *pos = (c == call.request[0]) ? echo__next(call, 0) : 0;
}

// The fewest bytes after which the echo could be complete. The matcher only
// ever stands on the positions that matching bytes walk through from the
// start, and a byte moves it at most one of them ahead, so no fewer bytes can
// complete it than the matching ones still missing.
size_t echo__bytes_to_end(const cli_call_t& call, size_t pos)
{
    size_t bytes = 0;
    for (; pos < call.req_len; pos = echo__next(call, pos))
        ++bytes;
    return bytes;
}

// Where one try's wait stands between bytes.
struct collect_state_t {
    size_t unknown_pos;
    size_t echo_pos;
    size_t prompt_pos;
    bool answering;
};

constexpr size_t kPromptLen = sizeof CLI_PROMPT - 1;
constexpr size_t kUnknownLen = sizeof CLI_UNKNOWN_COMMAND - 1;
// The most one read asks for; only the echo of a long request would want more.
constexpr size_t kChunkMax = 256;

// How many bytes the next read may take: no more than the fewest after which
// the echo could end a WR, the prompt could end the answer or the answer
// could outgrow its buffer. What follows the end stays in the port for its
// next reader: an RD of the same request, a transfer on the same pipe.
int collect__wanted(const cli_call_t& call, const collect_state_t& at, const cli_answer_t& answer)
{
    size_t wanted = 0;
    if (!at.answering) {
        wanted = echo__bytes_to_end(call, at.echo_pos);
        // Past the echo, the answer begins with the prompt matcher at its start.
        if (call.mode != CLI_MODE__WR)
            wanted += kPromptLen;
    } else {
        wanted = kPromptLen - at.prompt_pos;
        const size_t to_overflow = CLI_ANSWER_MAX - answer.len + 1;
        if (to_overflow < wanted)
            wanted = to_overflow;
    }
    if (wanted > kChunkMax)
        wanted = kChunkMax;
    return wanted > 0 ? int(wanted) : 1;
}

// One read of at most `wanted` bytes that returns as soon as any are there
// (a host without read_any: once all are there), waiting no longer than
// CLI_BYTE_WAIT_MS nor past the deadline.
bool collect__read(const cli_call_t& call, uint64_t deadline, char* dst, int wanted, int* got)
{
    const uint64_t now = fw_clock_ms();
    const uint64_t left = deadline > now ? deadline - now : 0;
    const int wait_ms = int(left < CLI_BYTE_WAIT_MS ? (left > 0 ? left : 1) : CLI_BYTE_WAIT_MS);
    *got = 0;
    const rt_bool_t ok = host_tables.port->read_any
        ? host_tables.port->read_any(call.h, dst, wanted, got, wait_ms)
        : host_tables.port->read(call.h, dst, wanted, got, wait_ms);
    if (*got > wanted)
        *got = wanted;
    return ok == RT_TRUE;
}

// Reads what is there, never more than collect__wanted allows, and feeds it
// byte by byte to the matchers until the prompt ends the answer, the echo
// ends a WR, the buffer is full or the deadline passes.
try_end_t answer__collect(const cli_call_t& call, cli_answer_t* answer)
{
    const uint64_t deadline =
        fw_clock_ms() + uint64_t(call.timeout_ms > 0 ? call.timeout_ms : CLI_DEFAULT_TIMEOUT_MS);
    answer->len = 0;
    answer->unknown = false;
    collect_state_t at {0, 0, 0, call.mode == CLI_MODE__RD};
    // An empty request has no echo: its answer begins with the first byte.
    if (!at.answering && call.req_len == 0) {
        if (call.mode == CLI_MODE__WR)
            return TRY__ECHO;
        at.answering = true;
    }
    char chunk[kChunkMax];

    while (fw_clock_ms() <= deadline) {
        if (flow__terminated(call.ctx)) {
            fw_log(RT_LOG_WARNING, "Process terminated...");
            return TRY__FAILED;
        }
        int got = 0;
        if (!collect__read(call, deadline, chunk, collect__wanted(call, at, *answer), &got)) {
            fw_log(RT_LOG_CRITICAL, "Can't read device");
            return TRY__FAILED;
        }
        for (int i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (matcher__step(CLI_UNKNOWN_COMMAND, kUnknownLen, &at.unknown_pos, c)) {
                fw_log(RT_LOG_DEBUG, "received answer: unknown command...");
                answer->unknown = true;
            }
            if (!at.answering) {
                echo__step(call, &at.echo_pos, c);
                if (at.echo_pos >= call.req_len) {
                    fw_log(RT_LOG_DEBUG, "Received echo..");
                    if (call.mode == CLI_MODE__WR)
                        return TRY__ECHO;
                    at.answering = true;
                    answer->len = 0;
                    at.prompt_pos = 0;
                }
                continue;
            }
            if (answer->len + 1 > CLI_ANSWER_MAX)
                return TRY__OVERFLOW;
            answer->text[answer->len++] = c;
            if (matcher__step(CLI_PROMPT, kPromptLen, &at.prompt_pos, c)) {
                answer->len -= kPromptLen;
                answer->text[answer->len] = '\0';
                return TRY__PROMPT;
            }
        }
    }
    return TRY__TIMEOUT;
}

// How many line ends the text begins with: CR LF is one, as is a lone CR
// or LF. `len` receives their bytes.
unsigned line_ends__leading(const char* text, size_t size, size_t* len)
{
    unsigned count = 0;
    size_t at = 0;
    while (at < size && (text[at] == '\r' || text[at] == '\n')) {
        at += (text[at] == '\r' && at + 1 < size && text[at + 1] == '\n') ? 2 : 1;
        ++count;
    }
    *len = at;
    return count;
}

// Hands the answer over without its leading line ends, as a host text;
// `leading_ends`, when given, receives how many there were.
bool answer__hand_over(const cli_answer_t& answer, char** response, unsigned* leading_ends)
{
    size_t skip = 0;
    const unsigned ends = line_ends__leading(answer.text, answer.len, &skip);
    if (leading_ends)
        *leading_ends = ends;
    void* p = nullptr;
    if (!fw_malloc(unsigned(answer.len + 1), &p)) {
        fw_log(RT_LOG_CRITICAL, "Mem allocation fault!");
        return false;
    }
    char* text = static_cast<char*>(p);
    const size_t text_len = answer.len - skip;
    std::memcpy(text, answer.text + skip, text_len + 1);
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
    return true;
}

// The tries of one locked call: write (not for RD), collect, and decide
// between handing the answer over, trying again and giving up.
bool call__run(const cli_call_t& call, char** response, unsigned* leading_ends)
{
    cli_answer_t answer;
    for (int attempt = 1; attempt <= call.tries; ++attempt) {
        fw_log(RT_LOG_DEBUG, "Try: %d ...", attempt);
        if (flow__terminated(call.ctx)) {
            fw_log(RT_LOG_WARNING, "Process terminated...");
            return false;
        }
        if (call.mode != CLI_MODE__RD) {
            if (!request__write(call))
                return false;
            if (call.is_exit) {
                fw_log(RT_LOG_DEBUG, "EXIT command -  dont need wait answer");
                return true;
            }
        }
        const try_end_t end = answer__collect(call, &answer);
        const bool tries_left = attempt < call.tries;
        switch (end) {
        case TRY__FAILED:
            return false;
        case TRY__ECHO:
            return true;
        case TRY__PROMPT:
        case TRY__OVERFLOW:
            if (answer.unknown && tries_left) {
                fw_log(RT_LOG_DEBUG, "Unknown command!");
                fw_sleep(CLI_RETRY_PAUSE_MS);
                retry__log(attempt, call.tries, 65535);
                continue;
            }
            retry__log(attempt, call.tries, int(answer.len));
            if (end == TRY__PROMPT)
                return answer__hand_over(answer, response, leading_ends);
            fw_log(RT_LOG_CRITICAL, "Not received cli ack");
            return false;
        case TRY__TIMEOUT:
            fw_log(RT_LOG_WARNING, "Timeout ...");
            if (answer.unknown && tries_left)
                fw_log(RT_LOG_DEBUG, "Unknown command!");
            fw_sleep(CLI_RETRY_PAUSE_MS);
            retry__log(attempt, call.tries, 65535);
            if (!tries_left) {
                fw_log(RT_LOG_CRITICAL, "Null answer");
                return false;
            }
            break;
        }
    }
    return false;
}

} // namespace

namespace {

rt_bool_t command__execute(rt_io_device_t dev, const char* request, char** response, int mode, int retries,
                           rt_ctx_t ctx, int timeout_ms, unsigned* leading_ends)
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
    cli_call_t call {dev.h_cli, request, std::strlen(request), mode, 1, ctx, timeout_ms, false};
    request__log(call);
    if (!request__is_clean(request, call.req_len)) {
        fw_log(RT_LOG_CRITICAL, "CLI command. Request holds a control character. Refused.");
        return RT_FALSE;
    }
    if (!host_tables.port || !host_tables.sync || !host_tables.sync->lock) {
        fw_log(RT_LOG_CRITICAL, "CLI command. Host tables are not bound.");
        return RT_FALSE;
    }
    call.is_exit = request__is_exit(request);
    if (call.is_exit)
        fw_log(RT_LOG_DEBUG, "EXIT command detected!");

    // Taken for the whole call; every way out below releases it.
    if (host_tables.sync->lock(call.h, ctx, timeout_ms) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't lock semaphore!");
        return RT_FALSE;
    }
    fw_log(RT_LOG_DEBUG, "semaphore locked...");
    const cli_lock_t lock {call.h, ctx};
    if (!call__tries__get(retries, &call.tries) || !call__state__prepare(&call))
        return RT_FALSE;
    return call__run(call, response, leading_ends) ? RT_TRUE : RT_FALSE;
}

} // namespace

rt_bool_t cli__command__execute(rt_io_device_t dev, const char* request, char** response, int mode, int retries,
                                rt_ctx_t ctx, int timeout_ms)
{
    return command__execute(dev, request, response, mode, retries, ctx, timeout_ms, nullptr);
}

namespace {

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

bool is_word_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The status a line [begin, end) states when it reads exactly "NVR:",
// blanks, a status word (words joined by single blanks allowed) and ".",
// blanks around it allowed: [status, status_end). False for any other line.
bool line__status(const char* begin, const char* end, const char** status, const char** status_end)
{
    static const char tag[] = "NVR:";
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    const size_t tag_len = sizeof tag - 1;
    if (size_t(end - begin) < tag_len + 3 || std::strncmp(begin, tag, tag_len) != 0 || end[-1] != '.')
        return false;
    const char* p = begin + tag_len;
    if (*p != ' ' && *p != '\t')
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* last = end - 1;
    if (p >= last || !is_word_char(*p) || !is_word_char(last[-1]))
        return false;
    for (const char* q = p; q < last; ++q) {
        if (!is_word_char(*q) && *q != ' ')
            return false;
    }
    *status = p;
    *status_end = last;
    return true;
}

// The status line of a new-dialect answer: the first line that is exactly
// of the status form; null when there is none or when two such lines name
// different statuses. A console line that only holds the form among other
// words ("[NVR] NVR: OK.") is no status.
const char* status__line(const char* answer, const char** status, size_t* status_len)
{
    const char* found = nullptr;
    for (const char* line = answer;;) {
        const char* end = line;
        while (*end && !is_line_end(*end))
            ++end;
        const char* word = nullptr;
        const char* word_end = nullptr;
        if (line__status(line, end, &word, &word_end)) {
            const size_t len = size_t(word_end - word);
            if (!found) {
                found = line;
                *status = word;
                *status_len = len;
            } else if (len != *status_len || std::strncmp(word, *status, len) != 0) {
                return nullptr;
            }
        }
        if (!*end)
            return found;
        line = end + 1;
    }
}

// Where a status `expect` ("NVR: OK.") stands in a new-dialect answer: at
// the start of its status line, when that line names the same status.
const char* status__find(const char* answer, const char* expect)
{
    const char* status = nullptr;
    size_t status_len = 0;
    const char* line = status__line(answer, &status, &status_len);
    const char* want = nullptr;
    const char* want_end = nullptr;
    if (!line || !line__status(expect, expect + std::strlen(expect), &want, &want_end))
        return nullptr;
    return size_t(want_end - want) == status_len && std::strncmp(want, status, status_len) == 0 ? line : nullptr;
}

// Where an old-dialect expected text stands: at the start of a line of the
// answer, never inside a console line the unit printed besides. A line of
// the unit that begins "ERROR." leaves the answer unknown.
const char* expect__find(const char* answer, const char* expect)
{
    static const char refusal[] = "ERROR.";
    const char* found = nullptr;
    bool refused = false;
    const size_t expect_len = std::strlen(expect);
    for (const char* line = answer;;) {
        if (!found && std::strncmp(line, expect, expect_len) == 0)
            found = line;
        if (std::strncmp(line, refusal, sizeof refusal - 1) == 0)
            refused = true;
        const char* end = std::strpbrk(line, "\r\n");
        if (!end)
            break;
        line = end + 1;
    }
    return refused ? nullptr : found;
}

rt_bool_t command__check(rt_io_device_t dev, const char* request, char** response, const char* expect, char** tail,
                         int mode, int retries, rt_ctx_t ctx, int timeout_ms, bool expect_is_status,
                         unsigned* leading_ends)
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
    if (command__execute(dev, request, &answer, mode, retries, ctx, timeout_ms, leading_ends) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "CLI command and check. Request(%u): %s. No response.", req_len, shown ? shown : "");
        fw_free(shown);
        fw_free(answer);
        return RT_FALSE;
    }
    bool ok = true;
    if (expect) {
        const char* found = !answer ? nullptr : expect_is_status ? status__find(answer, expect) : expect__find(answer, expect);
        // The same place in the writable answer.
        char* at = found ? answer + (found - answer) : nullptr;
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

} // namespace

rt_bool_t cli__command__check(rt_io_device_t dev, const char* request, char** response, const char* expect,
                              char** tail, int mode, int retries, rt_ctx_t ctx, int timeout_ms, unsigned* leading_ends)
{
    return command__check(dev, request, response, expect, tail, mode, retries, ctx, timeout_ms, false, leading_ends);
}

rt_bool_t cli__command__check_status(rt_io_device_t dev, const char* request, char** response, const char* status,
                                     int mode, int retries, rt_ctx_t ctx, int timeout_ms, unsigned* leading_ends)
{
    return command__check(dev, request, response, status, nullptr, mode, retries, ctx, timeout_ms, true,
                          leading_ends);
}

bool cli__answer__status_is(const char* answer, const char* status)
{
    return answer && status && status__find(answer, status);
}

namespace {

// The number between "CLI_VERSION: " and the next ".", blanks trimmed; a
// unit that reports none, or no plain decimal number that fits 32 bits (a
// negative one, say), speaks the old dialect.
unsigned version__from_help(const char* answer)
{
    static const char tag[] = "CLI_VERSION: ";
    const char* at = answer ? std::strstr(answer, tag) : nullptr;
    const char* dot = at ? std::strchr(at + sizeof tag - 1, '.') : nullptr;
    uint32_t value = 0;
    if (!dot || !str_to_u32__decimal(at + sizeof tag - 1, dot, &value))
        return 1;
    return value;
}

} // namespace

rt_bool_t cli_get__version(rt_io_device_t dev, rt_ctx_t ctx)
{
    char* answer = nullptr;
    const bool ok = cli__command__execute(dev, "HELP", &answer, CLI_MODE__WR_RD, -1, ctx, 15000) == RT_TRUE;
    bool stored = false;
    if (ok) {
        const unsigned version = version__from_help(answer);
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
