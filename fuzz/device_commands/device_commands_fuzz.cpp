// Every operation of the device command library against a scripted iDevice
// table that hands back the fuzzer's slot results, flags, version and texts
// at once. Whatever a plug-in answers, an operation succeeds only when its
// slot returned exactly 1, gives back exactly the trimmed text up to the
// first NUL (or the value of a well-formed new-dialect answer), leaves its
// outputs alone on failure, and releases every buffer (the leak check).
//
// Input: op, result of the first and of the second slot call, the two flag
// bytes, a mask of texts handed back as null, the version (4 bytes, little
// endian), then up to three texts separated by 0x1E.
#include "devicelib/answer_lines.h"
#include "devicelib/device_commands.h"
#include "fuzz/cli_answer/ok_answer.h"
#include "fuzz/support/fuzz_support.h"
#include "tests/devicelib/fake_device.h"

#include <QRegularExpression>
#include <QTextCodec>

#include <cstring>

namespace {

using zantor::test::cFakeDevice;

const char kSeparator = '\x1e';
// The plug-in's CLI engine hands back at most this many bytes per answer.
const int kAnswerMax = 19998;
const QString kUntouched = QStringLiteral("\x01untouched");

enum eOp {
    opCommand,
    opVersion,
    opBoard,
    opStart,
    opGsm,
    opRestart,
    opParamGet,
    opFirmwareDate,
    opParamSet,
    opCalibrate,
    opCount
};

struct sInput {
    int op = 0;
    rt_bool_t results[2] = {0, 0};
    unsigned char flags[2] = {0, 0};
    unsigned char nullMask = 0;
    int version = 0;
    std::optional<QByteArray> texts[3];
};

bool readInput(const uint8_t* data, size_t size, sInput& in)
{
    if (size < 10)
        return false;
    in.op = data[0] % opCount;
    in.results[0] = data[1];
    in.results[1] = data[2];
    in.flags[0] = data[3];
    in.flags[1] = data[4];
    in.nullMask = data[5];
    std::memcpy(&in.version, data + 6, 4);
    const QList<QByteArray> parts = fuzz::bytes(data + 10, size - 10).split(kSeparator);
    for (int i = 0; i < 3; ++i) {
        if (in.nullMask & (1u << i))
            continue;
        in.texts[i] = i < parts.size() ? parts[i] : QByteArray();
        if (in.texts[i]->size() > kAnswerMax)
            return false;
    }
    return true;
}

// What the library must make of a plug-in text: up to its first NUL, from
// the local 8-bit form, trimmed; null reads as empty.
QString expectedText(const std::optional<QByteArray>& text)
{
    if (!text)
        return QString();
    return QString::fromLocal8Bit(text->constData(), int(std::strlen(text->constData()))).trimmed();
}

void checkCommand(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev)
{
    fake.cliAnswers = {in.texts[0]};
    fake.cliResults = {in.results[0]};
    const QString command = expectedText(in.texts[1]);
    const devicelib::sStringAnswer answer = devicelib::makeCliCommand(command, dev, fake.table(), nullptr, 100, 1);
    FUZZ_CHECK(fake.calls.size() == 1);
    FUZZ_CHECK(answer.ok == (in.results[0] == RT_TRUE));
    FUZZ_CHECK(answer.text == (answer.ok ? expectedText(in.texts[0]) : QString()));
}

void checkVersion(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev)
{
    const devicelib::sCliVersionAnswer answer = devicelib::getCliVersion(dev, fake.table(), nullptr);
    // The slot finds -1 and a zero flag in its outputs.
    FUZZ_CHECK(fake.calls == QStringList {QStringLiteral("cli_version__get -1|0")});
    FUZZ_CHECK(answer.ok == (in.results[0] == RT_TRUE));
    if (answer.ok) {
        FUZZ_CHECK(answer.version == in.version);
        FUZZ_CHECK(answer.isNewFirmware == (in.flags[0] == 1));
    } else {
        FUZZ_CHECK(answer.version == -1 && !answer.isNewFirmware);
    }
}

void checkBoard(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev)
{
    // The version byte's sign picks "ask the unit" (negative) or a known one.
    const int given = in.version < 0 ? -1 : in.version % 4;
    fake.cliAnswers = {in.texts[0], in.texts[1]};
    fake.cliResults = {in.results[0], in.results[1]};
    fake.script.result = in.results[0];
    // What the unit says when asked: -3 to 3.
    fake.script.version = int(static_cast<signed char>(in.version >> 8)) % 4;
    QString board = kUntouched;
    bool hasCommand = false;
    const bool ok = devicelib::getBoardTypeAndVersion(board, hasCommand, dev, fake.table(), nullptr, given);

    int version = given;
    QStringList sent = fake.calls;
    if (given < 0) {
        FUZZ_CHECK(!sent.isEmpty() && sent.takeFirst().startsWith(QLatin1String("cli_version__get ")));
        version = in.results[0] == RT_TRUE ? fake.script.version : -1;
    }
    if (version < 0) {
        FUZZ_CHECK(!ok && sent.isEmpty() && board == kUntouched && !hasCommand);
        return;
    }
    const bool oldDialect = version <= 1;
    FUZZ_CHECK(!sent.isEmpty());
    FUZZ_CHECK(sent[0].startsWith(oldDialect ? QLatin1String("cli__command BOARD_TYPE_AND_VERSION|")
                                             : QLatin1String("cli__command BOARD TYPE_AND_VERSION GET|")));
    if (in.results[0] != RT_TRUE) {
        FUZZ_CHECK(!ok && board == kUntouched && !hasCommand && sent.size() == 1);
        return;
    }
    const QString first = expectedText(in.texts[0]);
    // The text reaches the report only when it is one line: a second line
    // may be a console message of the unit's.
    if (oldDialect) {
        FUZZ_CHECK(hasCommand == !(sent.size() == 2 && in.results[1] == RT_TRUE));
        if (!first.contains(QLatin1String("Unknown command"))) {
            FUZZ_CHECK(ok == devicelib::isOneLine(first) && sent.size() == 1);
            FUZZ_CHECK(board == (ok ? first : kUntouched));
            return;
        }
        FUZZ_CHECK(sent.size() == 2 && sent[1].startsWith(QLatin1String("cli__command GETDEVICE|")));
        const QString second = expectedText(in.texts[1]);
        FUZZ_CHECK(ok == (in.results[1] == RT_TRUE && devicelib::isOneLine(second)));
        FUZZ_CHECK(board == (ok ? second : kUntouched));
        return;
    }
    FUZZ_CHECK(sent.size() == 1);
    if (!ok) {
        FUZZ_CHECK(board == kUntouched && !hasCommand);
        return;
    }
    // A new-dialect success is a well-formed "value NVR: OK." answer whose
    // value is what came before the marker.
    FUZZ_CHECK(hasCommand);
    FUZZ_CHECK(fuzz::isOkAnswerWithValue(first, board) && devicelib::isOneLine(board));
}

void checkGsm(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev)
{
    for (int i = 0; i < 3; ++i)
        fake.script.texts[i] = in.texts[i];
    std::memcpy(fake.script.flags, in.flags, 2);
    devicelib::sGSMInfo info;
    info.iccidEra = info.iccidTelematic = info.imei = kUntouched;
    info.gprsEra = info.voiceCallEra = true;
    const bool ok = devicelib::getGSMInfo(info, dev, fake.table(), nullptr);
    FUZZ_CHECK(fake.calls == QStringList {QStringLiteral("gsm__info__get nullnullnull|0|0")});
    FUZZ_CHECK(ok == (in.results[0] == RT_TRUE));
    if (!ok) {
        FUZZ_CHECK(info.iccidEra == kUntouched && info.iccidTelematic == kUntouched && info.imei == kUntouched);
        FUZZ_CHECK(info.gprsEra && info.voiceCallEra);
        return;
    }
    FUZZ_CHECK(info.iccidEra == expectedText(in.texts[0]));
    FUZZ_CHECK(info.iccidTelematic == expectedText(in.texts[1]));
    FUZZ_CHECK(info.imei == expectedText(in.texts[2]));
    FUZZ_CHECK(info.gprsEra == (in.flags[0] == 1) && info.voiceCallEra == (in.flags[1] == 1));
}

void checkParamGet(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev, bool firmwareDate)
{
    fake.script.texts[0] = in.texts[0];
    const devicelib::sStringAnswer answer = firmwareDate
        ? devicelib::getFirmwareDateByCLI(dev, fake.table(), nullptr, in.flags[1] & 1)
        : devicelib::getParamByCLI(dev, fake.table(), expectedText(in.texts[1]), nullptr);
    FUZZ_CHECK(fake.calls.size() == 1);
    FUZZ_CHECK(answer.ok == (in.results[0] == RT_TRUE));
    FUZZ_CHECK(answer.text == (answer.ok ? expectedText(in.texts[0]) : QString()));
}

void checkParamSet(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev)
{
    // Names and values come from the unit or a file: any text, controls too.
    const QString name = in.texts[0] ? QString::fromLocal8Bit(*in.texts[0]) : QString();
    const QString value = in.texts[1] ? QString::fromLocal8Bit(*in.texts[1]) : QString();
    const bool ok = devicelib::setParamByCLI(dev, fake.table(), name, value, nullptr);
    const bool sendable = !name.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f-\\x9f\\x{2028}\\x{2029}]")))
        && !value.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f-\\x9f\\x{2028}\\x{2029}]")));
    if (!sendable) {
        FUZZ_CHECK(!ok && fake.calls.isEmpty());
        return;
    }
    FUZZ_CHECK(fake.calls.size() == 1);
    FUZZ_CHECK(fake.calls[0] == QStringLiteral("parameter__set %1|%2").arg(name, value));
    FUZZ_CHECK(ok == (in.results[0] == RT_TRUE));
}

void checkPlainSlot(cFakeDevice& fake, const sInput& in, const rt_io_device_t& dev)
{
    bool ok = false;
    QString expected;
    switch (in.op) {
    case opStart:
        ok = devicelib::checkDeviceStartByCLI(dev, fake.table(), nullptr);
        expected = QStringLiteral("board__wait_start 180000");
        break;
    case opRestart:
        ok = devicelib::restartDeviceByCLI(dev, fake.table(), in.flags[0] & 1, in.version, nullptr);
        expected = QStringLiteral("board__reset %1|%2").arg(in.flags[0] & 1).arg(in.version);
        break;
    default:
        ok = devicelib::make3DPosCalsByCLI(dev, fake.table(), nullptr);
        expected = QStringLiteral("accel__3d_position__calculate");
        break;
    }
    FUZZ_CHECK(fake.calls == QStringList {expected});
    FUZZ_CHECK(ok == (in.results[0] == RT_TRUE));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    // The platform's local 8-bit form, whatever the fuzzing shell's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sInput in;
    if (!readInput(data, size, in))
        return 0;
    cFakeDevice fake;
    fake.script.result = in.results[0];
    fake.script.version = in.version;
    std::memcpy(fake.script.flags, in.flags, 2);
    const rt_io_device_t dev {};
    switch (in.op) {
    case opCommand:
        checkCommand(fake, in, dev);
        break;
    case opVersion:
        checkVersion(fake, in, dev);
        break;
    case opBoard:
        checkBoard(fake, in, dev);
        break;
    case opGsm:
        checkGsm(fake, in, dev);
        break;
    case opParamGet:
    case opFirmwareDate:
        checkParamGet(fake, in, dev, in.op == opFirmwareDate);
        break;
    case opParamSet:
        checkParamSet(fake, in, dev);
        break;
    default:
        checkPlainSlot(fake, in, dev);
        break;
    }
    return 0;
}
