/*
 * Wraps the plug-in's calls for talking to the unit: console commands, parameters, version, GSM
 * data and restarts. Calls that hand back text go through pluginTextCall, which frees the
 * plug-in's memory and notes whether the port refused bytes. Answers in the new dialect then pass
 * checkNewCLIAnswer, which parts the value from its status line, while the old dialect's text is
 * used as it comes. Apart from the restart that takes a port::sIODevice, which opens and closes
 * the port itself, the functions work on a device record the caller supplies.
 */
#include "devicelib/device_commands.h"

#include "devicelib/answer_lines.h"
#include "devicelib/command_text_rules.h"
#include "mux/unit_open.h"
#include "plugman/iplugman.h"
#include "port/port_api.h"
#include "runtime/log_prefix.h"

#include <QDebug>

#include <cstdlib>
#include <cstring>

namespace devicelib {

namespace {

// A text the plug-in allocated on the process heap; released however the
// caller leaves.
class cPluginText {
public:
    cPluginText() = default;
    ~cPluginText() { std::free(m_text); }
    // A copy would free the same text a second time.
    cPluginText(const cPluginText&) = delete;
    cPluginText& operator=(const cPluginText&) = delete;

    // Meant for one call per object: a second call storing its text here would overwrite the
    // pointer and leak the first text.
    char** out() { return &m_text; }
    // Local 8-bit to QString, trimmed; a null text reads as empty.
    QString trimmed() const
    {
        if (!m_text)
            return QString();
        return QString::fromLocal8Bit(m_text, int(std::strlen(m_text))).trimmed();
    }

private:
    // Stays null when the plug-in stores nothing, and free() accepts null.
    char* m_text = nullptr;
};

// One plug-in call that hands back a text. The plug-in writes to the unit
// through our port table on this thread, so a failed call also tells
// whether the port refused its bytes.
template <typename Call>
sStringAnswer pluginTextCall(Call call)
{
    cPluginText text;
    // The counter is compared, not reset, so any change during the call shows a refusal, whatever
    // was counted before.
    const unsigned refusedBefore = port::refusedSends();
    if (call(text.out()) == RT_TRUE)
        return {true, text.trimmed()};
    // Text stored by a failed call is not passed on, though the destructor still frees it.
    sStringAnswer failed;
    failed.portRefused = port::refusedSends() != refusedBefore;
    return failed;
}

} // namespace

sStringAnswer makeCliCommand(const QString& command, const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx,
                             int tm, int retry_cnt, const QString& logText)
{
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "CLI command failed: pointer to plugin object is NULL";
        return {};
    }
    // A non-empty logText replaces the command in both log lines below; the unit still receives
    // the command itself.
    const QString shown = logText.isEmpty() ? command : logText;
    qDebug().noquote() << ">> Executing CLI command:" << shown << ", tm:" << tm << ", retry_cnt:" << retry_cnt;
    const QByteArray request = command.toLocal8Bit();
    const sStringAnswer answer = pluginTextCall([&](char** text) {
        return iface->cli__command(device, ctx, request.constData(), text, 0, retry_cnt, tm);
    });
    if (!answer.ok)
        qCritical().noquote() << RT_LOG_PREFIX << "Failed to exec CLI command:" << shown;
    return answer;
}

sCliVersionAnswer getCliVersion(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx)
{
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "no plugin interface";
        return {};
    }
    int version = -1;
    bool flag = false;
    // The flag is a C bool; read its byte so that a plug-in that stores a
    // value other than 0 or 1 counts as "not new", as the contract says.
    unsigned char flagByte = 0;
    static_assert(sizeof(bool) == 1, "the flag is one byte");
    std::memcpy(&flag, &flagByte, 1);
    if (iface->cli_version__get(device, ctx, &version, &flag) == RT_TRUE) {
        // Copies the raw byte, since using a bool that holds, say, 2 is undefined. Such a byte
        // compares unequal to 1 and yields false.
        std::memcpy(&flagByte, &flag, 1);
        qDebug() << RT_LOG_PREFIX << "[getCliVersion] version:" << version << ", isNewFirmware:" << int(flagByte);
        return {true, version, flagByte == 1};
    }
    qCritical() << RT_LOG_PREFIX << "failed to get cli version";
    return {};
}

bool checkNewCLIAnswer(const QString& answer, QString& status, QString& value, bool hideValue)
{
    // The status is a line of its own: one the unit prints besides may hold
    // the same words ("[NVR] NVR: OK."), and two status lines that disagree
    // leave the answer unknown. Lines behind the status ("CRC: ..." or a
    // console line) are not the value.
    const sStatusLine line = findStatusLine(answer);
    if (!line.found()) {
        if (line.conflict)
            qCritical().noquote() << RT_LOG_PREFIX << "Incorrect answer format: statuses disagree";
        else
            qCritical() << RT_LOG_PREFIX << "Incorrect answer format";
        return false;
    }
    // The value is what stands in front of the status line. For "12.5\r\nNVR: OK.\r\nCRC: 1" the
    // status starts at 6, so the value is "12.5" and the CRC line is left out.
    value = answer.left(line.start).trimmed();
    status = line.status;
    // Any status but OK returns false with both outputs already filled, so the caller can still
    // look at the status. Without a usable status line they stay untouched.
    if (status != QLatin1String("OK")) {
        // hideValue keeps the value out of the log only; the caller still gets it.
        if (hideValue)
            qCritical().noquote() << RT_LOG_PREFIX << "FAIL:" << status << ",";
        else
            qCritical().noquote() << RT_LOG_PREFIX << "FAIL:" << status << "," << value;
        return false;
    }
    return true;
}

bool checkNewCLIValue(const QString& answer, QString& status, QString& value, bool& oneLine)
{
    if (!checkNewCLIAnswer(answer, status, value))
        return false;
    // Judges the untrimmed text, because trimming hides extra line ends: "A\r\n\r\nNVR: OK." gives
    // the value "A" but oneLine false. The start is valid here, as checkNewCLIAnswer has already
    // found the status. On failure oneLine is not written.
    oneLine = isValueLine(answer.left(findStatusLine(answer).start));
    return true;
}

bool getBoardTypeAndVersion(QString& boardTypeAndVersion, bool& hasBoardTypeCommand, const rt_io_device_t& device,
                            iDevice* iface, rt_ctx_t ctx, int cliVersion)
{
    // A negative cliVersion asks the unit first. A failed query is recognised by a version that is
    // still negative, not by the answer's ok field.
    if (cliVersion < 0)
        cliVersion = getCliVersion(device, iface, ctx).version;
    if (cliVersion < 0) {
        qCritical() << RT_LOG_PREFIX << "Incorrect firmware version";
        return false;
    }
    // Versions 0 and 1 answer with bare text; from 2 on the command is spelled differently and the
    // answer carries a status line.
    const bool oldDialect = cliVersion <= 1;
    const QString command =
        oldDialect ? QStringLiteral("BOARD_TYPE_AND_VERSION") : QStringLiteral("BOARD TYPE_AND_VERSION GET");
    const sStringAnswer answer = makeCliCommand(command, device, iface, ctx, 3000, -1);
    if (!answer.ok) {
        qWarning() << RT_LOG_PREFIX << "Failed to get board version";
        return false;
    }
    const auto logAnswer = [](const QString& sent, const QString& text) {
        qDebug().noquote() << RT_LOG_PREFIX
                           << QStringLiteral("%1 = '%2'").arg(sent, text.isEmpty() ? QStringLiteral("NULL") : text);
    };
    logAnswer(command, answer.text);
    // The text chooses the unit's parameter sets and reaches the report.
    const auto take = [&boardTypeAndVersion](const QString& text) {
        // The output is written only after this check, so refused text leaves the caller's string
        // as it was.
        if (!isOneLine(text)) {
            qCritical() << RT_LOG_PREFIX << "Board type and version answer holds more than one line";
            return false;
        }
        boardTypeAndVersion = text;
        return true;
    };
    if (oldDialect) {
        // The flag tells whether the unit knows the board type command. It starts as true here and
        // turns false once GETDEVICE has answered in its place.
        hasBoardTypeCommand = true;
        // The call itself succeeds even when the unit rejects the command, so the rejection has to
        // be read from the text.
        if (!answer.text.contains(QLatin1String("Unknown command")))
            return take(answer.text);
        const QString fallBack = QStringLiteral("GETDEVICE");
        const sStringAnswer device2 = makeCliCommand(fallBack, device, iface, ctx, 3000, -1);
        if (!device2.ok)
            return false;
        logAnswer(fallBack, device2.text);
        hasBoardTypeCommand = false;
        return take(device2.text);
    }
    QString status;
    QString value;
    // A failed read leaves both outputs as they were.
    bool oneLine = false;
    if (!checkNewCLIValue(answer.text, status, value, oneLine))
        return false;
    // take() could not catch this: the value is already trimmed, and isOneLine skips blank lines,
    // whereas isValueLine counts a blank line beside the value.
    if (!oneLine) {
        qCritical() << RT_LOG_PREFIX << "Board type and version answer holds more than one line";
        return false;
    }
    if (!take(value))
        return false;
    hasBoardTypeCommand = true;
    return true;
}

bool checkDeviceStartByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx)
{
    qDebug() << RT_LOG_PREFIX << "Checking for device start...";
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "no plugin interface";
        return false;
    }
    return iface->board__wait_start(device, ctx, 180000) == RT_TRUE;
}

bool getGSMInfo(sGSMInfo& info, const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx)
{
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "no plugin interface";
        return false;
    }
    // These free whatever texts the plug-in stored, on the failing path as well.
    cPluginText iccidEra;
    cPluginText iccidTelematic;
    cPluginText imei;
    bool gprs = false;
    bool voice = false;
    if (iface->gsm__info__get(device, ctx, iccidEra.out(), iccidTelematic.out(), imei.out(), &gprs, &voice)
        != RT_TRUE) {
        qCritical() << RT_LOG_PREFIX << "failed to get gsm info";
        return false;
    }
    // Read as raw bytes for the same reason as the flag in getCliVersion: only a stored 1 counts
    // as true.
    unsigned char gprsByte = 0;
    unsigned char voiceByte = 0;
    std::memcpy(&gprsByte, &gprs, 1);
    std::memcpy(&voiceByte, &voice, 1);
    // Filled only after the call succeeded, so a failed read leaves the caller's record unchanged.
    info.iccidEra = iccidEra.trimmed();
    info.iccidTelematic = iccidTelematic.trimmed();
    info.imei = imei.trimmed();
    info.gprsEra = gprsByte == 1;
    info.voiceCallEra = voiceByte == 1;
    return true;
}

bool restartDeviceByCLI(const rt_io_device_t& device, iDevice* iface, bool withBoot, int delay, rt_ctx_t ctx)
{
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "No CLI interface for reset";
        return false;
    }
    if (iface->board__reset(device, ctx, withBoot, delay) == RT_TRUE)
        return true;
    qCritical() << RT_LOG_PREFIX << "Failed to reset";
    return false;
}

bool restartDeviceByCLI(port::sIODevice& unit, bool withBoot, int delay, rt_ctx_t ctx)
{
    qDebug() << RT_LOG_PREFIX << "Reboot of device requested" << (withBoot ? "(with boot)" : "(without boot)");
    iPlugMan* man = getPlugMan();
    // Looked up before the port is opened, so a missing plug-in leaves the port alone.
    iDevice* iface = man ? man->getDeviceInterfaceByPortType(unit.id, unit.wrap_id) : nullptr;
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "Failed to get cli plugin";
        return false;
    }
    if (!port::open_port(unit, QString()))
        return false;
    rt_io_device_t record {};
    bool result = false;
    // From here on the port is open, and both outcomes run on to close_port below. If the record
    // cannot be filled, no reset is sent and the result stays false.
    if (port::fill_io_device(&unit, record))
        result = restartDeviceByCLI(record, iface, withBoot, delay, ctx);
    port::close_port(unit, 200);
    return result;
}

sStringAnswer getParamByCLI(const rt_io_device_t& device, iDevice* iface, const QString& name, rt_ctx_t ctx)
{
    if (!iface)
        return {};
    // Held in a local because the plug-in gets a pointer into its bytes, which must last through
    // the call.
    const QByteArray name8 = name.toLocal8Bit();
    return pluginTextCall([&](char** text) { return iface->parameter__get(device, ctx, name8.constData(), text); });
}

sStringAnswer getFirmwareDateByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx, bool dottedName)
{
    // The same date goes by two parameter names; the caller chooses the one that its unit knows.
    return getParamByCLI(device, iface,
        dottedName ? QStringLiteral("device.firmware.date") : QStringLiteral("firmware_date"), ctx);
}

namespace {

using NameValueSlot = rt_bool_t (*)(rt_io_device_t, rt_ctx_t, const char*, const char*);

// A slot that takes a parameter name and a value.
bool callNameValueSlot(const rt_io_device_t& device, iDevice* iface, NameValueSlot iDevice::*slot, const QString& name,
                       const QString& value, rt_ctx_t ctx)
{
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "no plugin interface";
        return false;
    }
    // The plug-in pastes both into one command line: a line break would
    // smuggle a second command to the unit.
    if (holdsControlCharacter(name) || holdsControlCharacter(value)) {
        qCritical() << RT_LOG_PREFIX << "Parameter name or value holds a control character, not sent:" << name;
        return false;
    }
    // The slot is a data member of iDevice that holds a plain function pointer, so setting and
    // checking share this code and differ only in the member passed in. An empty slot returns
    // false without a log line.
    const NameValueSlot call = iface->*slot;
    if (!call)
        return false;
    const QByteArray name8 = name.toLocal8Bit();
    const QByteArray value8 = value.toLocal8Bit();
    return call(device, ctx, name8.constData(), value8.constData()) == RT_TRUE;
}

} // namespace

bool setParamByCLI(const rt_io_device_t& device, iDevice* iface, const QString& name, const QString& value,
                   rt_ctx_t ctx)
{
    return callNameValueSlot(device, iface, &iDevice::parameter__set, name, value, ctx);
}

bool checkParamByCLI(const rt_io_device_t& device, iDevice* iface, const QString& name, const QString& value,
                     rt_ctx_t ctx)
{
    // Takes the same path as setParamByCLI, so false may mean a missing interface, refused text,
    // an empty slot or a failed check; the result alone does not tell them apart.
    return callNameValueSlot(device, iface, &iDevice::parameter__check, name, value, ctx);
}

bool make3DPosCalsByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx)
{
    if (!iface) {
        qCritical() << RT_LOG_PREFIX << "no plugin interface";
        return false;
    }
    // Compared with RT_TRUE, so any other return value counts as failure.
    return iface->accel__3d_position__calculate(device, ctx) == RT_TRUE;
}

} // namespace devicelib
