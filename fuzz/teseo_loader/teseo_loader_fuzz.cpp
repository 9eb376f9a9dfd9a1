// What the Teseo receiver answers during a programming run, as gnssflash
// reads it: the boot loader's ACK and NACK after each erase pass and boot
// stage, the firmware loader's start-up text, its ZMODEM answers and the
// start report. The whole run goes over a fake port whose reads hand out
// the fuzzer's records at once; its lines and sleeps cost nothing, and once
// the records are used up the stream ends in silence (the framework's clock
// then runs the waits out), in a failed read or in the flow's termination.
//
// Input: one byte of set-up (device type, "Nor erase", expert mode, boot
// file version, how the stream ends), then records: a length
// byte and that many bytes, one record per read (length 0: a read that
// finds nothing).
//
// Checks: the run ends and reports its end once; it succeeds only with the
// exit code 3 right after "Exit code:" as the last byte it read; on a unit
// with boot stages it moves on from an erase pass or a boot stage exactly
// when that session ended on an ACK the boot loader's rules accept, and it
// succeeds only after the whole chain and "SDRAM" in the firmware loader's
// start-up text.
//
// ZANTOR_TESEO_SEEDS=<folder>: instead of fuzzing, run the simulated
// receiver behind the same port and write what it answered as seeds.
#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/host_tables.h"
#include "plugins/gnssflash/teseo_run.h"
#include "plugins/gnssflash/xloader.h"
#include "sim/receiver/teseo_receiver.h"

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern bool plugin_expert_mode;

namespace {

enum eEnd { Silence = 0, ReadFails = 1, Terminated = 2 };
const char* const kTypes[] = {"TB01W", "CP2103", "TESEO"};
const uint32_t kVersions[] = {3, 6, 9, 4};
const int kStartAddr = 0x1000;

struct sSetup {
    int type;
    bool norErase;
    bool expert;
    uint32_t version;
    eEnd end;
    bool dualReset;
    bool stages() const { return type < 2; }
};

sSetup setupOf(uint8_t b)
{
    return {(b & 3) % 3, (b & 4) != 0, (b & 8) != 0, kVersions[(b >> 4) & 3], eEnd(((b >> 6) & 1) + ((b >> 7) & 1)),
            false};
}

// One port action, in order: a write (its bytes' head and length), a baud
// change, or the bytes a read handed out.
struct sEvent {
    enum { Write, Baud, Read } kind;
    std::string bytes;
    size_t length;
};

struct sHost {
    sSetup setup {};
    std::vector<std::string> records;
    size_t record = 0;
    size_t offset = 0;
    bool fastClock = false;
    std::vector<sEvent> events;
    std::vector<int> finished;
    bool progressInRange = true;
    sim::cTeseoReceiver* receiver = nullptr; // recording only
    std::string pending;                     // recording: what the receiver sent
    bool exhausted() const { return record >= records.size(); }
} g;

void endOfRecords()
{
    if (!g.fastClock) {
        g.fastClock = true;
        fw_time_scale__set(1u << 30);
    }
}

rt_bool_t port_ok(rt_handle_t) { return RT_TRUE; }

rt_bool_t port_baud(rt_handle_t, unsigned baud)
{
    g.events.push_back({sEvent::Baud, std::to_string(baud), 0});
    return RT_TRUE;
}

rt_bool_t port_read(rt_handle_t, char* dst, int len, int* got, int)
{
    *got = 0;
    if (g.receiver) {
        const size_t n = std::min(g.pending.size(), size_t(len > 0 ? len : 0));
        std::memcpy(dst, g.pending.data(), n);
        *got = int(n);
        g.records.push_back(g.pending.substr(0, n));
        g.pending.erase(0, n);
        return RT_TRUE;
    }
    if (g.exhausted()) {
        endOfRecords();
        return g.setup.end == ReadFails ? RT_FALSE : RT_TRUE;
    }
    const std::string& r = g.records[g.record];
    const size_t n = std::min(r.size() - g.offset, size_t(len > 0 ? len : 0));
    std::memcpy(dst, r.data() + g.offset, n);
    *got = int(n);
    g.offset += n;
    if (g.offset >= r.size()) {
        ++g.record;
        g.offset = 0;
    }
    if (n)
        g.events.push_back({sEvent::Read, std::string(dst, n), 0});
    return RT_TRUE;
}

rt_bool_t port_write(rt_handle_t, const char* data, int len, int* written)
{
    g.events.push_back({sEvent::Write, std::string(data, size_t(std::min(len, 8))), size_t(len)});
    if (g.receiver)
        g.receiver->onData(QByteArray(data, len));
    *written = len;
    return RT_TRUE;
}

rt_bool_t gpio_set(rt_handle_t, const char* line, rt_bool_t on)
{
    if (g.receiver)
        g.receiver->setLine(QString::fromLatin1(line), on == RT_TRUE);
    return RT_TRUE;
}

void flow_progress(uint8_t p, rt_ctx_t) { g.progressInRange = g.progressInRange && p <= 100; }
void flow_finished(int result, rt_ctx_t) { g.finished.push_back(result); }
int flow_terminated(rt_ctx_t) { return !g.receiver && g.setup.end == Terminated && g.exhausted() ? 1 : 0; }

rt_bool_t env_setting(const char* name, void* dst, int size, int* out_len, int type, rt_ctx_t)
{
    if (type != RT_SETTING_BOOL || size < 1)
        return RT_FALSE;
    bool value = false;
    if (!std::strcmp(name, "Nor erase"))
        value = g.setup.norErase;
    else if (!std::strcmp(name, "Dual reset"))
        value = g.setup.dualReset;
    else
        return RT_FALSE;
    *static_cast<uint8_t*>(dst) = value ? 1 : 0;
    if (out_len)
        *out_len = 1;
    return RT_TRUE;
}

rt_bool_t core_malloc(unsigned size, void** pp)
{
    *pp = std::malloc(size ? size : 1);
    return *pp ? RT_TRUE : RT_FALSE;
}

rt_bool_t core_mallocz(unsigned size, void** pp)
{
    *pp = std::calloc(1, size ? size : 1);
    return *pp ? RT_TRUE : RT_FALSE;
}

void core_free(const void* p) { std::free(const_cast<void*>(p)); }
void core_sleep(int) {}

rt_core_api_t g_core = {};
rt_port_api_t g_port = {port_ok, port_ok, port_ok, port_baud, port_ok, port_read, port_read, port_write};
rt_gpio_api_t g_gpio = {};
rt_flow_api_t g_flow = {flow_progress, flow_finished, flow_terminated};
rt_env_api_t g_env = {};

// The run's files: boot file (its version at byte 516), the old pair of
// application and map, the new pair.
struct sFiles {
    std::vector<std::string> data;
    std::vector<flash_file_t> nodes;
    std::string name = "f";
    explicit sFiles(uint32_t version)
    {
        data.emplace_back(version > 4 ? 0x20000 + 256 : 1024, '\0');
        for (size_t i = 0; i < data[0].size(); ++i)
            data[0][i] = char(i * 7 + 3);
        for (int i = 0; i < 4; ++i)
            data[0][516 + i] = char(version >> (8 * i));
        data.emplace_back(600, 'a');
        data.emplace_back(300, 'm');
        data.emplace_back(700, 'A');
        data.emplace_back(400, 'M');
        nodes.assign(data.size(), flash_file_t {});
        for (size_t i = 0; i < data.size(); ++i) {
            nodes[i].name = &name[0];
            nodes[i].data = &data[i][0];
            nodes[i].data_len = int(data[i].size());
            nodes[i].offset = (i == 1 || i == 3) ? kStartAddr : 0;
            nodes[i].next = i + 1 < data.size() ? &nodes[i + 1] : nullptr;
            nodes[i].prev = i ? &nodes[i - 1] : nullptr;
        }
    }
};

rt_bool_t run()
{
    g.events.clear();
    g.finished.clear();
    g.progressInRange = true;
    g.fastClock = false;
    fw_time_scale__set(1);
    plugin_expert_mode = g.setup.expert;
    sFiles files(g.setup.version);
    return teseo__start(nullptr, kTypes[g.setup.type], &files.nodes[0], nullptr);
}

// The boot loader's rule: a byte equal to the next expected one advances,
// any other starts the match over without being taken as a first byte; the
// answer is the first match completed.
bool acknowledged(const std::string& answer)
{
    int ack = 0;
    int nack = 0;
    for (size_t i = 0; i < answer.size(); ++i) {
        const uint8_t b = uint8_t(answer[i]);
        ack = b == (ack ? 0xAA : 0x55) ? ack + 1 : 0;
        nack = b == (nack ? 0x55 : 0xAA) ? nack + 1 : 0;
        if (ack == 2 || nack == 2)
            return ack == 2 && i + 1 == answer.size();
    }
    return false;
}

bool isFrame(const sEvent& e)
{
    static const char kMagic[] = "\xF4\x01\xD5\xBC\x73\x40\x98\x83";
    return e.kind == sEvent::Write && e.bytes.size() == 8 && std::memcmp(e.bytes.data(), kMagic, 8) == 0;
}

// What was read after event `at` up to the next write or baud change.
std::string answerAfter(size_t at)
{
    std::string answer;
    for (size_t i = at + 1; i < g.events.size() && g.events[i].kind == sEvent::Read; ++i)
        answer += g.events[i].bytes;
    return answer;
}

// The steps of the boot-loader part of a run, in their order: erase passes,
// boot stage 1, boot stage 2, the switch to the firmware loader's speed.
enum eStep { Erase, Stage1, Stage2, Fast, Other };

eStep stepOf(const sEvent& e, size_t bootLength)
{
    if (e.kind == sEvent::Baud)
        return e.bytes == "921600" ? Fast : Other;
    if (!isFrame(e))
        return Other;
    const size_t stage = 19072 + 13 + 28;
    if (e.length == size_t(g.setup.expert ? 18760 : 19044) + 28)
        return Erase;
    if (e.length == stage + (g.setup.version > 4 ? 1024 : bootLength))
        return Stage1;
    if (g.setup.version > 4 && e.length == stage + bootLength - 0x20000)
        return Stage2;
    return Other;
}

// A session the run moved on from (erase to boot, stage 1 to stage 2, the
// last stage to the firmware loader) ended on an ACK; one it repeated or
// went back from did not. On success the whole chain was walked and the
// firmware loader's start-up text carried "SDRAM".
void checkStages(bool done)
{
    const size_t bootLength = g.setup.version > 4 ? 0x20000 + 256 : 1024;
    size_t session = g.events.size();
    eStep step = Other;
    bool fastSeen = false;
    size_t fast = 0;
    for (size_t i = 0; i < g.events.size() && !fastSeen; ++i) {
        const eStep next = stepOf(g.events[i], bootLength);
        if (next == Other)
            continue;
        FUZZ_CHECK(next != Stage2 || step == Stage1 || step == Stage2);
        if (session < g.events.size())
            FUZZ_CHECK(acknowledged(answerAfter(session)) == (next > step));
        if (next == Fast) {
            fastSeen = true;
            fast = i;
            FUZZ_CHECK(step == (g.setup.version > 4 ? Stage2 : Stage1));
        }
        step = next;
        session = i;
    }
    if (!done)
        return;
    FUZZ_CHECK(fastSeen);
    size_t matched = 0;
    for (char c : answerAfter(fast))
        if (matched < 5 && c == "SDRAM"[matched])
            ++matched;
    FUZZ_CHECK(matched == 5);
}

void record(const char* folder, const char* name, uint8_t setup, void (*arrange)(sim::cTeseoReceiver&))
{
    sim::cTeseoReceiver receiver;
    receiver.setSink([](const QByteArray& bytes) { g.pending.append(bytes.constData(), size_t(bytes.size())); });
    arrange(receiver);
    g = sHost();
    g.setup = setupOf(setup);
    g.receiver = &receiver;
    if (!g.setup.stages()) {
        receiver.setLine(QStringLiteral("DTR"), true);
        receiver.setLine(QStringLiteral("DTR"), false);
    }
    g.pending.clear();
    run();
    QByteArray seed(1, char(setup));
    for (const std::string& r : g.records) {
        for (size_t at = 0; at < r.size() || at == 0; at += 255) {
            const std::string piece = r.substr(at, 255);
            seed += char(piece.size());
            seed += QByteArray(piece.data(), int(piece.size()));
        }
    }
    QFile f(QString::fromLocal8Bit(folder) + "/" + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(seed);
    g = sHost();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    g_core.malloc = core_malloc;
    g_core.mallocz = core_mallocz;
    g_core.free = core_free;
    g_core.sleep = core_sleep;
    g_gpio.set = gpio_set;
    g_env.get_setting = env_setting;
    host_tables.core = &g_core;
    host_tables.port = &g_port;
    host_tables.gpio = &g_gpio;
    host_tables.flow = &g_flow;
    host_tables.env = &g_env;
    if (const char* folder = std::getenv("ZANTOR_TESEO_SEEDS")) {
        record(folder, "cp2103_erase_v4", 0x04 | 0x30, [](sim::cTeseoReceiver&) {});
        record(folder, "tb01w_erase_v6", 0x04 | 0x10, [](sim::cTeseoReceiver& r) { r.setAnswer("BOOT_VER", 6); });
        record(folder, "tb01w_v9_expert", 0x04 | 0x08 | 0x20, [](sim::cTeseoReceiver& r) { r.setAnswer("BOOT_VER", 9); });
        record(folder, "cp2103_nack_then_ack", 0x05 | 0x30, [](sim::cTeseoReceiver& r) { r.setNakOnFrame(1); });
        record(folder, "teseo_no_stages", 0x02, [](sim::cTeseoReceiver&) {});
        record(folder, "teseo_exit_code_1", 0x02, [](sim::cTeseoReceiver& r) { r.setExitCode(1); });
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A run reads a few kilobytes of answers; more only repeats the waits.
    if (size < 1 || size > 8192)
        return 0;
    g = sHost();
    g.setup = setupOf(data[0]);
    for (size_t at = 1; at < size;) {
        const size_t n = std::min(size_t(data[at]), size - at - 1);
        g.records.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    const rt_bool_t result = run();

    FUZZ_CHECK(g.finished.size() == 1);
    FUZZ_CHECK(g.progressInRange);
    const bool done = g.finished.size() == 1 && g.finished[0] == RT_FLOW_RESULT_DONE;
    if (g.setup.stages())
        checkStages(done);
    if (!done)
        return 0;
    FUZZ_CHECK(result == RT_TRUE);
    std::string read;
    for (const sEvent& e : g.events)
        if (e.kind == sEvent::Read)
            read += e.bytes;
    FUZZ_CHECK(read.size() >= 11 && read.compare(read.size() - 11, 11, std::string("Exit code:\x03", 11)) == 0);
    return 0;
}
