// The unit's CLI answers as the plug-in framework reads and judges them:
// the engine that reads up to the echo and the prompt "CLI>", and every
// command that cuts a value or a status out of an answer. The unit is the
// fuzzer's bytes (fuzz_unit_host); whatever it sends, a call ends (no real
// wait), frees every host buffer and lock, never calls a failure a success
// and never hands back a value its answer did not carry.
//
// Input: [command][flags][request (engine only)] then the unit's bytes.
//   flags: bits 0-1 the CLI version (0: asked with HELP, else 1..3),
//          bit 2 no echo from the unit (the bytes carry it, or not),
//          bits 3-4 the most bytes a read hands out (no limit, 1, 3, 7),
//          bit 5 a read fails once nothing is left,
//          bit 6 two tries instead of one,
//          bit 7 (engine only) a long answer: filler before the unit's bytes,
//                so that they fall around the end of the answer buffer.
// Re-running one input with PLUGIN_CLI_DUMP set prints the framework's log
// and each request with the bytes read after it.
#include "fuzz/plugin_cli/fuzz_unit_host.h"
#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/cli_commands.h"
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_state.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

const QByteArray kPrompt("CLI>");

struct Setup {
    QByteArray stream;
    int version; // 0: asked
    bool echo;
    int chunkMax;
    bool failAtEnd;
    int retries;
};

void arm(const Setup& s)
{
    fuzzhost::reset();
    fuzzhost::Unit& u = fuzzhost::unit();
    u.stream = s.stream;
    u.echo = s.echo;
    u.chunkMax = s.chunkMax;
    u.failAtEnd = s.failAtEnd;
    u.retries = s.retries;
    if (s.version > 0) {
        plugin_state_t state;
        std::memset(&state, 0, sizeof state);
        state.cli_version = uint32_t(s.version);
        state.cli_version_valid = 1;
        plugin__state__put(fuzzhost::context(), &state);
    }
}

// After every call: nothing of the host's is still held.
void checkReleased()
{
    FUZZ_CHECK(fuzzhost::liveAllocations() == 0);
    FUZZ_CHECK(fuzzhost::locksHeld() == 0);
}

QByteArray text(const char* p) { return p ? QByteArray(p) : QByteArray(); }

bool hasLineEndAfter(const QByteArray& answer, const QByteArray& value)
{
    return answer.contains(value + '\r') || answer.contains(value + '\n');
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decimal number right after `tag` (blanks around it allowed) and
// before `end`, at one of the tag's places in the answer, is `value`.
bool carriesNumber(const QByteArray& answer, const QByteArray& tag, char end, unsigned value)
{
    for (int at = answer.indexOf(tag); at >= 0; at = answer.indexOf(tag, at + 1)) {
        int i = at + tag.size();
        while (i < answer.size() && isBlank(answer.at(i)))
            ++i;
        const int digits = i;
        unsigned long long n = 0;
        while (i < answer.size() && answer.at(i) >= '0' && answer.at(i) <= '9' && n <= 0xFFFFFFFFull)
            n = n * 10 + unsigned(answer.at(i++) - '0');
        while (i < answer.size() && isBlank(answer.at(i)))
            ++i;
        if (i > digits && i < answer.size() && answer.at(i) == end && n == value)
            return true;
    }
    return false;
}

// The last answer as the framework reads it: the bytes after the echo up to
// the first prompt, so the echo ends a line and the prompt ends the last
// one. Its texts are C strings, so a NUL byte from the unit ends it there.
QByteArray answerBody()
{
    const fuzzhost::Unit& u = fuzzhost::unit();
    if (u.exchanges.empty())
        return QByteArray();
    const fuzzhost::Exchange& e = u.exchanges.back();
    QByteArray echo = e.request;
    echo.replace('\r', QByteArray());
    const int at = e.read.indexOf(echo);
    const int begin = at < 0 ? 0 : at + echo.size();
    const int prompt = e.read.indexOf(kPrompt, begin);
    QByteArray body = e.read.mid(begin, prompt < 0 ? -1 : prompt - begin);
    const int nul = body.indexOf('\0');
    return nul < 0 ? body : body.left(nul);
}

// A new-dialect answer's status is its line of the status form ("NVR: "
// status ".", blanks around): a line that holds the form among other words
// is none, and every status line must name OK.
bool statusIsOk()
{
    static const QRegularExpression statusLine(
        QStringLiteral("^[ \\t]*NVR:[ \\t]+([A-Za-z0-9_](?:[A-Za-z0-9_ ]*[A-Za-z0-9_])?)\\.[ \\t]*$"));
    bool ok = false;
    for (const QByteArray& line : answerBody().replace('\r', '\n').split('\n')) {
        const QRegularExpressionMatch m = statusLine.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue;
        if (m.captured(1) != QLatin1String("OK"))
            return false;
        ok = true;
    }
    return ok;
}

// An old-dialect expected text counts at the start of a line of the answer
// only.
bool beginsALine(const QByteArray& expect)
{
    const QByteArray answer = answerBody();
    return answer.startsWith(expect) || answer.contains('\r' + expect) || answer.contains('\n' + expect);
}

bool oldDialect()
{
    plugin_state_t state;
    plugin__state__get(fuzzhost::context(), &state);
    return state.cli_version_valid && state.cli_version == 1;
}

uint32_t cliVersion()
{
    plugin_state_t state;
    plugin__state__get(fuzzhost::context(), &state);
    return state.cli_version;
}

// A command's success holds the text its dialect's good answer holds, and
// a new-dialect answer ends in the status OK.
void checkJudged(bool ok, const char* oldExpect, bool newNeedsStatus = true)
{
    if (!ok)
        return;
    const QByteArray& answer = fuzzhost::lastAnswer();
    FUZZ_CHECK(answer.endsWith(kPrompt));
    if (oldDialect()) {
        if (oldExpect)
            FUZZ_CHECK(beginsALine(oldExpect));
    } else if (newNeedsStatus) {
        FUZZ_CHECK(statusIsOk());
    }
}

// A value cut from an answer: there, whole, and on one line in the new dialect.
void checkValue(const char* value, bool emptyAllowed)
{
    const QByteArray& answer = fuzzhost::lastAnswer();
    FUZZ_CHECK(value != nullptr);
    FUZZ_CHECK(emptyAllowed || value[0] != '\0');
    FUZZ_CHECK(answer.contains(text(value)));
    if (!oldDialect()) {
        FUZZ_CHECK(!std::strpbrk(value, "\r\n"));
        FUZZ_CHECK(value[0] == '\0' || hasLineEndAfter(answer, text(value)));
    }
}

// When the unit was asked for its CLI version, the one stored is 1 (the
// old dialect, also for an answer without a plain number) or the number
// its answer gave.
void checkAskedVersion(const Setup& s)
{
    const fuzzhost::Unit& u = fuzzhost::unit();
    plugin_state_t state;
    plugin__state__get(fuzzhost::context(), &state);
    if (s.version != 0 || !state.cli_version_valid)
        return;
    // The last try of the question is the one answered.
    auto help = std::find_if(u.exchanges.rbegin(), u.exchanges.rend(),
                             [](const fuzzhost::Exchange& e) { return e.request == "HELP\r"; });
    FUZZ_CHECK(help != u.exchanges.rend());
    const QByteArray& answer = help->read;
    FUZZ_CHECK(answer.endsWith(kPrompt));
    if (state.cli_version != 1)
        FUZZ_CHECK(carriesNumber(answer, "CLI_VERSION: ", '.', state.cli_version));
}

// What a command handed back, to compare two runs of it.
struct Result {
    QByteArray text;
    Result& add(bool value) { return add(QByteArray(value ? "1" : "0")); }
    Result& add(int value) { return add(QByteArray::number(value)); }
    Result& add(const char* value) { return add(value ? "'" + QByteArray(value) + "'" : QByteArray("null")); }
    Result& add(const QByteArray& part)
    {
        text += part + '|';
        return *this;
    }
};

using Op = std::function<Result()>;

const rt_io_device_t kDev = fuzzhost::device();

rt_ctx_t ctx() { return fuzzhost::context(); }

Result judged(bool ok, const char* oldExpect, bool newNeedsStatus = true)
{
    checkJudged(ok, oldExpect, newNeedsStatus);
    return Result().add(ok);
}

// Hands a host text over to a result and frees it.
Result& take(Result& r, char*& text)
{
    r.add(text);
    fw_free(text);
    text = nullptr;
    return r;
}

// Every command of the set, each with what its success promises.
const Op kCommands[] = {
    [] { return judged(cli__parameter__session__start(kDev, ctx(), 3000) == RT_TRUE, "Session open\r\n"); },
    [] { return judged(cli__parameter__session__stop(kDev, ctx(), 3000) == RT_TRUE, "Session close"); },
    [] {
        char* path = nullptr;
        const bool ok = cli__parameter__session__path__get(kDev, &path, ctx(), 3000) == RT_TRUE;
        Result r = judged(ok, "Path:");
        if (ok && oldDialect())
            FUZZ_CHECK(path && fuzzhost::lastAnswer().contains("Path:" + text(path)));
        else if (ok)
            checkValue(path, false);
        return take(r, path);
    },
    [] { return judged(cli__fs__file__crc__check(kDev, "/data/a.bin", 4660, ctx(), 3000) == RT_TRUE, "VERIFY:OK"); },
    [] { return judged(cli__fs__file__put(kDev, "/data/a.bin", ctx(), 3000) == RT_TRUE, "Upload directory set"); },
    [] { return judged(cli__fs__file__delete(kDev, "/data/a.bin", ctx()) == RT_TRUE, "file is deleted"); },
    [] {
        char* listing = nullptr;
        const bool ok = cli__fs__folder__enum(kDev, "/data", &listing, ctx()) == RT_TRUE;
        Result r = judged(ok, nullptr);
        if (ok)
            FUZZ_CHECK(listing && fuzzhost::lastAnswer().contains(text(listing)));
        return take(r, listing);
    },
    [] { return judged(cli__fs__folder__delete(kDev, "/data/x", ctx()) == RT_TRUE, "directory is deleted"); },
    [] { return judged(cli__fs__folder__create(kDev, "/data/x", ctx()) == RT_TRUE, "directory created"); },
    [] {
        char* value = nullptr;
        const bool ok = cli__parameter__get(kDev, ctx(), "VIN", &value) == RT_TRUE;
        Result r = judged(ok, "OK. Parameter getted: 'VIN' = '");
        if (ok && oldDialect())
            FUZZ_CHECK(value && fuzzhost::lastAnswer().contains("OK. Parameter getted: 'VIN' = '" + text(value) + "'."));
        else if (ok)
            checkValue(value, true);
        return take(r, value);
    },
    [] { return judged(cli__parameter__set(kDev, ctx(), "VIN", "XTA 1") == RT_TRUE, "OK."); },
    [] { return judged(cli__parameter__check(kDev, ctx(), "VIN", "XTA 1") == RT_TRUE, "OK."); },
    [] { return judged(cli__parameter__save(kDev, ctx()) == RT_TRUE, "OK. Parameters are saved."); },
    [] {
        char* era = nullptr;
        char* tel = nullptr;
        char* imei = nullptr;
        bool gprs = false;
        bool voice = false;
        const bool ok = cli__gsm__info__get(kDev, ctx(), &era, &tel, &imei, &gprs, &voice) == RT_TRUE;
        Result r = judged(ok, nullptr);
        if (ok) {
            const QByteArray& answer = fuzzhost::lastAnswer();
            FUZZ_CHECK(imei && answer.contains("imei:" + text(imei)));
            FUZZ_CHECK(answer.contains("SIM_SLOT_2"));
            FUZZ_CHECK(!era || answer.contains("iccid:" + text(era)));
            FUZZ_CHECK(!tel || answer.contains("iccid:" + text(tel)));
            FUZZ_CHECK(!gprs || (era && answer.contains("Flag gprs: 1.")));
            FUZZ_CHECK(!voice || (era && answer.contains("Flag voice call: 1.")));
        }
        r.add(gprs).add(voice);
        take(r, era);
        take(r, tel);
        return take(r, imei);
    },
    [] { return judged(cli__gsm__sms__execute(kDev, ctx(), "ping") == RT_TRUE, "OK. Answer:"); },
    [] {
        char* text = nullptr;
        const bool ok = cli__board__type_and_version__get(kDev, ctx(), &text) == RT_TRUE;
        Result r = judged(ok, nullptr);
        if (ok)
            checkValue(text, oldDialect());
        return take(r, text);
    },
    [] {
        char* text = nullptr;
        const bool ok = cli__board__run_state__get(kDev, ctx(), &text) == RT_TRUE;
        Result r = judged(ok, nullptr);
        if (ok)
            checkValue(text, oldDialect());
        return take(r, text);
    },
    [] {
        int mode = -1;
        const bool ok = cli__board__run_mode__get(kDev, ctx(), &mode) == RT_TRUE;
        if (ok) {
            const QByteArray& answer = fuzzhost::lastAnswer();
            FUZZ_CHECK(answer.endsWith(kPrompt) && statusIsOk());
            FUZZ_CHECK(mode == 0 || mode == 1);
            FUZZ_CHECK(hasLineEndAfter(answer, mode == 1 ? "work" : "test"));
        }
        return Result().add(ok).add(mode);
    },
    [] {
        const bool ok = cli__board__wait_start(kDev, ctx(), 5000) == RT_TRUE;
        if (ok)
            FUZZ_CHECK(fuzzhost::lastAnswer().contains("DONE"));
        return judged(ok, nullptr);
    },
    [] { return judged(cli__board__reset(kDev, ctx(), true, 5) == RT_TRUE, nullptr, false); },
    [] { return judged(cli__board__reset(kDev, ctx(), false, 0) == RT_TRUE, nullptr, false); },
    [] { return judged(cli__accel__3d_position__calculate(kDev, ctx()) == RT_TRUE, "OK."); },
    [] { return judged(cli__accel__3d_position__clear(kDev, ctx()) == RT_TRUE, "OK."); },
    [] {
        int version = -1;
        int id = -1;
        const bool ok = device__parameter__version__get(kDev, &version, &id, ctx(), 3000) == RT_TRUE;
        if (ok && cliVersion() <= 2) {
            FUZZ_CHECK(version == 0 && id == 0);
        } else if (ok) {
            const QByteArray& answer = fuzzhost::lastAnswer();
            FUZZ_CHECK(answer.endsWith(kPrompt) && statusIsOk());
            FUZZ_CHECK(carriesNumber(answer, "Version: ", '.', unsigned(version)));
            FUZZ_CHECK(carriesNumber(answer, "Id: ", '.', unsigned(id)));
        }
        return Result().add(ok).add(version).add(id);
    },
    [] {
        int version = -1;
        bool isNew = false;
        const bool ok = device__cli_version__get(kDev, ctx(), &version, &isNew) == RT_TRUE;
        if (ok)
            FUZZ_CHECK(isNew == (version != 1) && unsigned(version) == cliVersion());
        return Result().add(ok).add(version);
    },
    [] {
        // The token goes out in an SMS, and the unit may repeat it: the log
        // shows it masked wherever it is marked as a token.
        fuzzhost::unit().keepLog = true;
        const bool ok = device__mqtt_token__set(kDev, ctx(), "s3cr3t T0k") == RT_TRUE;
        for (const QByteArray& line : fuzzhost::unit().log) {
            for (int at = line.indexOf("MQTT_TOKEN="); at >= 0; at = line.indexOf("MQTT_TOKEN=", at + 1))
                FUZZ_CHECK(line.mid(at + 11).startsWith("********"));
        }
        return judged(ok, "OK. Answer:");
    },
    [] {
        // The unit's log pipe: up to 1024 bytes, handed back as a text.
        char* chunk = nullptr;
        const bool ok = device__log__get_next_chunk(kDev, ctx(), &chunk, 100) == RT_TRUE;
        FUZZ_CHECK(ok == (chunk != nullptr));
        if (ok)
            FUZZ_CHECK(std::strlen(chunk) <= 1024 && fuzzhost::unit().stream.startsWith(text(chunk)));
        Result r = Result().add(ok);
        return take(r, chunk);
    },
};
const int kCommandCount = int(sizeof kCommands / sizeof kCommands[0]);

// --- the engine alone --------------------------------------------------------------

const char* const kRequests[] = {"PARAMETER GET VIN", "HELP", "A\rB", "cli", "GSM INFO GET\r", "x", "", "exit"};

struct Run {
    bool ok;
    QByteArray response;
    bool operator==(const Run& o) const { return ok == o.ok && response == o.response; }
};

Run execute(const char* request, int mode)
{
    char* response = nullptr;
    Run r;
    r.ok = cli__command__execute(kDev, request, &response, mode, -1, ctx(), 3000) == RT_TRUE;
    r.response = text(response);
    if (!r.ok)
        FUZZ_CHECK(response == nullptr);
    fw_free(response);
    checkReleased();
    return r;
}

// The answer is the bytes between the echo and the first prompt after it,
// its leading line ends dropped; found whenever it fits the buffer; the
// same however the bytes are cut into reads; the same when the request is
// written (WR) and its answer read (RD) in two calls.
void engine(const char* request, Setup s)
{
    arm(s);
    const Run whole = execute(request, CLI_MODE__WR_RD);
    const bool isExit = std::strcmp(request, "exit") == 0;
    if (whole.ok && !isExit)
        FUZZ_CHECK(fuzzhost::lastAnswer().endsWith(kPrompt));

    QByteArray echo(request);
    echo.replace('\r', QByteArray());
    if (s.echo && s.retries == 1 && !isExit) {
        const QByteArray sent = echo + s.stream;
        const int prompt = sent.indexOf(kPrompt, echo.size());
        if (whole.ok) {
            QByteArray body = fuzzhost::lastAnswer();
            FUZZ_CHECK(body.startsWith(echo));
            body = body.mid(echo.size());
            FUZZ_CHECK(body.indexOf(kPrompt) == body.size() - kPrompt.size());
            body.chop(kPrompt.size());
            int skip = 0;
            while (skip < body.size() && (body.at(skip) == '\r' || body.at(skip) == '\n'))
                ++skip;
            FUZZ_CHECK(whole.response == text(body.mid(skip).constData()));
        } else {
            FUZZ_CHECK(prompt < 0 || prompt + kPrompt.size() - echo.size() > CLI_ANSWER_MAX);
        }
    }

    // Byte by byte, or for a long answer in small pieces (as fast).
    Setup other = s;
    const int small = s.stream.size() > 1024 ? 13 : 1;
    other.chunkMax = s.chunkMax == small ? 0 : small;
    arm(other);
    FUZZ_CHECK(execute(request, CLI_MODE__WR_RD) == whole);

    if (s.retries == 1 && !isExit) {
        arm(s);
        const Run wr = execute(request, CLI_MODE__WR);
        const Run rd = wr.ok ? execute(request, CLI_MODE__RD) : Run {false, {}};
        FUZZ_CHECK(wr.response.isEmpty());
        FUZZ_CHECK(rd == whole);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::start();
    return 0;
}

// A unit's answer is at most about 20 KB before the framework gives up on
// it; a few more for the requests of one command (and the filler of a long
// answer is added here, not taken from the input).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const uint8_t command = data[0];
    const uint8_t flags = data[1];
    static const int kChunks[] = {0, 1, 3, 7};
    Setup s;
    s.version = flags & 3;
    s.echo = !(flags & 4);
    s.chunkMax = kChunks[(flags >> 3) & 3];
    s.failAtEnd = flags & 0x20;
    s.retries = (flags & 0x40) ? 2 : 1;
    const bool longAnswer = flags & 0x80;

    const int engineOp = kCommandCount;
    const int op = command % (kCommandCount + 1);
    size_t at = 2;
    int request = 0;
    if (op == engineOp) {
        if (size < 3)
            return 0;
        request = data[2] % int(sizeof kRequests / sizeof kRequests[0]);
        at = 3;
    }
    s.stream = QByteArray(reinterpret_cast<const char*>(data + at), int(size - at));
    if (longAnswer && op == engineOp)
        s.stream.prepend(QByteArray(CLI_ANSWER_MAX - 8, 'a'));

    if (op == engineOp) {
        engine(kRequests[request], s);
    } else {
        // The same whichever way the bytes are cut into reads.
        Setup other = s;
        other.chunkMax = s.chunkMax == 1 ? 0 : 1;
        const Setup runs[2] = {s, other};
        QByteArray results[2];
        for (int i = 0; i < 2; ++i) {
            const Setup& run = runs[i];
            arm(run);
            results[i] = kCommands[op]().text;
            if (std::getenv("PLUGIN_CLI_DUMP")) {
                for (const auto& e : fuzzhost::unit().exchanges)
                    std::fprintf(stderr, "> %s\n< %s\n", e.request.toPercentEncoding().constData(),
                                 e.read.toPercentEncoding().constData());
            }
            checkReleased();
            checkAskedVersion(run);
        }
        FUZZ_CHECK(results[0] == results[1]);
    }
    return 0;
}
