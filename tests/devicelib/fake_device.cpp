/*
 * Fills an iDevice table with plain functions that write each call down as one line of text and
 * answer from a script, so a test can see what the library sent and choose what comes back. The
 * functions get no object pointer and reach the fake through a global set by its constructor,
 * which allows one live fake at a time. Where a slot has output arguments, their incoming values
 * are recorded first and then overwritten, even when the scripted result is a refusal.
 */
#include "tests/devicelib/fake_device.h"

#include <cstdlib>
#include <cstring>

namespace zantor::test {

namespace {

cFakeDevice* g_fake = nullptr;

// Hands out a malloc copy that the receiver must release. No text gives a null pointer, while an
// empty text gives a one-byte buffer.
char* buffer(const std::optional<QByteArray>& text)
{
    if (!text)
        return nullptr;
    char* p = static_cast<char*>(std::malloc(size_t(text->size()) + 1));
    // The extra byte is the terminator that QByteArray keeps behind its data.
    std::memcpy(p, text->constData(), size_t(text->size()) + 1);
    return p;
}

void record(const QString& call, rt_io_device_t dev, rt_ctx_t ctx)
{
    g_fake->calls << call;
    g_fake->lastDevice = dev;
    g_fake->lastCtx = ctx;
}

rt_bool_t cliCommand(rt_io_device_t dev, rt_ctx_t ctx, const char* request, char** response, int mode, int retries,
                     int timeout)
{
    // Must run before the answer is written, or the line would show the fake's own pointer instead
    // of the caller's.
    record(QStringLiteral("cli__command %1|%2|%3|%4|%5")
               .arg(QString::fromLocal8Bit(request))
               .arg(*response == nullptr ? "null" : "set")
               .arg(mode)
               .arg(retries)
               .arg(timeout),
        dev, ctx);
    std::optional<QByteArray> text = g_fake->script.texts[0];
    // A queued answer wins over texts[0], and a queued result over the script's. The two queues
    // drain separately, so one may run out first.
    if (!g_fake->cliAnswers.isEmpty())
        text = g_fake->cliAnswers.takeFirst();
    rt_bool_t result = g_fake->script.result;
    if (!g_fake->cliResults.isEmpty())
        result = g_fake->cliResults.takeFirst();
    *response = buffer(text);
    return result;
}

rt_bool_t cliVersion(rt_io_device_t dev, rt_ctx_t ctx, int* version, bool* isNew)
{
    unsigned char flagIn = 0;
    // Copied as a raw byte, since reading a bool that holds something other than 0 or 1 is
    // undefined. Writing back the same way lets a script deliver a flag such as 2.
    std::memcpy(&flagIn, isNew, 1);
    record(QStringLiteral("cli_version__get %1|%2").arg(*version).arg(flagIn), dev, ctx);
    *version = g_fake->script.version;
    std::memcpy(isNew, &g_fake->script.flags[0], 1);
    return g_fake->script.result;
}

rt_bool_t gsmInfo(rt_io_device_t dev, rt_ctx_t ctx, char** a, char** b, char** c, bool* f1, bool* f2)
{
    unsigned char in1 = 0, in2 = 0;
    std::memcpy(&in1, f1, 1);
    std::memcpy(&in2, f2, 1);
    // The three pointer words have no separator, hence "nullnullnull" when all start null.
    record(QStringLiteral("gsm__info__get %1%2%3|%4|%5")
               .arg(*a ? "set" : "null", *b ? "set" : "null", *c ? "set" : "null")
               .arg(in1)
               .arg(in2),
        dev, ctx);
    *a = buffer(g_fake->script.texts[0]);
    *b = buffer(g_fake->script.texts[1]);
    *c = buffer(g_fake->script.texts[2]);
    std::memcpy(f1, &g_fake->script.flags[0], 1);
    std::memcpy(f2, &g_fake->script.flags[1], 1);
    return g_fake->script.result;
}

rt_bool_t waitStart(rt_io_device_t dev, rt_ctx_t ctx, int timeout)
{
    record(QStringLiteral("board__wait_start %1").arg(timeout), dev, ctx);
    return g_fake->script.result;
}

rt_bool_t reset(rt_io_device_t dev, rt_ctx_t ctx, bool withBoot, int delay)
{
    record(QStringLiteral("board__reset %1|%2").arg(withBoot).arg(delay), dev, ctx);
    return g_fake->script.result;
}

rt_bool_t calc3d(rt_io_device_t dev, rt_ctx_t ctx)
{
    record(QStringLiteral("accel__3d_position__calculate"), dev, ctx);
    return g_fake->script.result;
}

// Shares texts[0] with the CLI command but leaves its queues alone.
rt_bool_t paramGet(rt_io_device_t dev, rt_ctx_t ctx, const char* name, char** value)
{
    record(QStringLiteral("parameter__get %1|%2").arg(QString::fromLocal8Bit(name), *value ? "set" : "null"), dev, ctx);
    *value = buffer(g_fake->script.texts[0]);
    return g_fake->script.result;
}

rt_bool_t paramSet(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value)
{
    record(QStringLiteral("parameter__set %1|%2").arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(value)),
        dev, ctx);
    return g_fake->script.result;
}

rt_bool_t paramCheck(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value)
{
    record(QStringLiteral("parameter__check %1|%2").arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(value)),
        dev, ctx);
    return g_fake->script.result;
}

} // namespace

cFakeDevice::cFakeDevice()
{
    g_fake = this;
    m_table.cli__command = cliCommand;
    m_table.cli_version__get = cliVersion;
    m_table.gsm__info__get = gsmInfo;
    m_table.board__wait_start = waitStart;
    m_table.board__reset = reset;
    m_table.accel__3d_position__calculate = calc3d;
    m_table.parameter__get = paramGet;
    m_table.parameter__set = paramSet;
    m_table.parameter__check = paramCheck;
}

cFakeDevice::~cFakeDevice()
{
    // The table must not be called after this, as its functions use the pointer unchecked.
    g_fake = nullptr;
}

} // namespace zantor::test
