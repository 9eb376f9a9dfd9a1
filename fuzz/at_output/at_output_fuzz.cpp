// What the LTE module's AT port answers, as the debug-bridge switch judges
// it: the final answer of one command ("\r\nOK\r\n" or "ERROR", each in one
// piece) and the start banner. A fake port hands out the fuzzer's bytes at
// once; the first byte chooses the entry, how the stream ends (silence until
// the time-out, a failed read, the flow's termination) and whether the byte
// 0x7F stands for a pause. The outcome must be the first complete answer of
// the stream read up to exactly that answer; nothing else is success.
#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/host_tables.h"
#include "plugins/modemflash/at_switch.h"

#include <string>
#include <vector>

namespace {

enum eEnd { Silence = 0, ReadFails = 1, Terminated = 2 };
const char kPause = '\x7f';
const char kCommand[] = "AT+CUSBADB=1 \r\n";

struct sPort {
    std::string stream;
    bool pauses = false;
    eEnd end = Silence;
    size_t next = 0;
    bool fastClock = false;
    std::string written;
    std::vector<int> finished;
    bool exhausted() const { return next >= stream.size(); }
} g_port;

rt_bool_t port_ok(rt_handle_t) { return RT_TRUE; }

rt_bool_t port_read(rt_handle_t, char* dst, int, int* got, int)
{
    *got = 0;
    if (g_port.exhausted()) {
        // From here on the framework's clock runs out any wait at once.
        if (!g_port.fastClock) {
            g_port.fastClock = true;
            fw_time_scale__set(1u << 30);
        }
        return g_port.end == ReadFails ? RT_FALSE : RT_TRUE;
    }
    const char c = g_port.stream[g_port.next++];
    if (g_port.pauses && c == kPause)
        return RT_TRUE;
    *dst = c;
    *got = 1;
    return RT_TRUE;
}

rt_bool_t port_write(rt_handle_t, const char* data, int len, int* written)
{
    g_port.written.append(data, size_t(len));
    *written = len;
    return RT_TRUE;
}

void flow_progress(uint8_t, rt_ctx_t) {}
void flow_finished(int result, rt_ctx_t) { g_port.finished.push_back(result); }
int flow_terminated(rt_ctx_t) { return g_port.end == Terminated && g_port.exhausted() ? 1 : 0; }

rt_port_api_t g_portTable = {port_ok, port_ok, port_ok, nullptr, port_ok, port_read, nullptr, port_write};
rt_flow_api_t g_flowTable = {flow_progress, flow_finished, flow_terminated};

// Where the first of the patterns is complete in the stream (its last
// byte's index, or npos), a pause cutting every match.
struct sFirst {
    size_t at = std::string::npos;
    size_t which = 0;
};

sFirst firstComplete(const std::string& stream, bool pauses, const std::vector<std::string>& patterns)
{
    sFirst first;
    size_t start = 0;
    while (start <= stream.size()) {
        size_t stop = pauses ? stream.find(kPause, start) : std::string::npos;
        if (stop == std::string::npos)
            stop = stream.size();
        const std::string piece = stream.substr(start, stop - start);
        for (size_t i = 0; i < patterns.size(); ++i) {
            const size_t at = piece.find(patterns[i]);
            if (at != std::string::npos && start + at + patterns[i].size() - 1 < first.at) {
                first.at = start + at + patterns[i].size() - 1;
                first.which = i;
            }
        }
        if (first.at != std::string::npos)
            return first;
        start = stop + 1;
    }
    return first;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    host_tables.port = &g_portTable;
    host_tables.flow = &g_flowTable;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An answer is a few lines; a long stream only slows the byte-wise wait
    // down without reaching new code.
    if (size < 1 || size > 4096)
        return 0;
    fw_time_scale__set(1);
    const uint8_t mode = data[0];
    g_port = sPort();
    g_port.stream.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    g_port.end = eEnd((mode & 3) % 3);
    g_port.pauses = (mode & 4) != 0;
    const int entry = (mode >> 3) % 3;

    if (entry == 2) {
        const bool started = pipe__start__wait(nullptr, nullptr);
        const sFirst banner = firstComplete(g_port.stream, g_port.pauses, {"\r\nSTART\r\n"});
        FUZZ_CHECK(started == (banner.at != std::string::npos));
        if (started)
            FUZZ_CHECK(g_port.next == banner.at + 1);
        if (!started && g_port.end == Terminated)
            FUZZ_CHECK(g_port.finished == std::vector<int> {RT_FLOW_RESULT_ERROR});
        else
            FUZZ_CHECK(g_port.finished.empty());
        return 0;
    }

    const sFirst answer = firstComplete(g_port.stream, g_port.pauses, {"\r\nOK\r\n", "ERROR"});
    int expected = PIPE_ANSWER__TIMEOUT;
    if (answer.at != std::string::npos)
        expected = answer.which == 0 ? PIPE_ANSWER__OK : PIPE_ANSWER__ERROR;
    else if (g_port.end != Silence)
        expected = PIPE_ANSWER__ABORTED;

    if (entry == 0) {
        const int result = pipe__answer__wait(nullptr, nullptr);
        FUZZ_CHECK(result == expected);
    } else {
        const bool ok = pipe__command__send(nullptr, nullptr, kCommand);
        FUZZ_CHECK(ok == (expected == PIPE_ANSWER__OK));
        // Termination before the command goes out: nothing is written.
        if (!(g_port.end == Terminated && g_port.stream.empty()))
            FUZZ_CHECK(g_port.written == kCommand);
    }
    // The wait reads the answer up to its last byte and no further.
    if (answer.at != std::string::npos)
        FUZZ_CHECK(g_port.next == answer.at + 1);
    const bool aborted = expected == PIPE_ANSWER__ABORTED;
    FUZZ_CHECK(g_port.finished == (aborted ? std::vector<int> {RT_FLOW_RESULT_ERROR} : std::vector<int> {}));
    return 0;
}
