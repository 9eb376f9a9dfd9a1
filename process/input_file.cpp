// Reading and judging the input file: briefly in every connection attempt,
// fully at the start of every pass.
#include "process/process.h"

#include "process/process_fail.h"
#include "process/run_helpers.h"
#include "runtime/ini_reader.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QFileInfo>

#include <limits>

namespace {

// Texts that reach the unit's command line must stay on one line and carry
// no terminal controls.
bool hasControlCharacter(const QString& text)
{
    for (const QChar ch : text) {
        if (ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A value with a comma, written unquoted, reads back as a list (of
// variants when an item begins with "@", which would otherwise read as an
// empty text): it stands for the text as written, items joined by ",".
QVariant inputValue(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    if (value.type() == QVariant::List) {
        QStringList items;
        for (const QVariant& item : value.toList())
            items << item.toString();
        return items.join(QLatin1Char(','));
    }
    return value;
}

// Judged on the text the pass takes from the value.
bool variantHasControlCharacter(const QVariant& value)
{
    return hasControlCharacter(inputValue(value).toString());
}

// What a number of the input file reads as. Qt's own conversions take
// any 64-bit number and cut it to the member's type, so 2147483648 would
// reach the unit as -2147483648.
enum class eInputNumber { Read, NotANumber, OutOfRange };

// Digits with an optional sign: a number, if perhaps too large for any type.
bool looksLikeInteger(const QString& text)
{
    int at = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at) {
        if (text.at(at) < QLatin1Char('0') || text.at(at) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A decimal integer from minimum to maximum; `out` is set only when read.
eInputNumber inputInteger(const QVariant& value, qint64 minimum, qint64 maximum, qint64* out)
{
    const QString text = inputValue(value).toString().trimmed();
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok)
        return looksLikeInteger(text) ? eInputNumber::OutOfRange : eInputNumber::NotANumber;
    if (number < minimum || number > maximum)
        return eInputNumber::OutOfRange;
    *out = number;
    return eInputNumber::Read;
}

QString inputText(const inireader::cIniReader& ini, const QString& key, const QVariant& fallback = QVariant())
{
    return inputValue(ini.value(key, fallback)).toString();
}

} // namespace

bool cProcess::readInputForAttempt(bool* stop)
{
    const QString path = m_passInputFile;
    // The attempt ends before it begins: reported, and no further tries.
    const auto refuse = [this, stop](const QString& text) {
        qCritical() << RT_LOG_PREFIX << text;
        return refuseAttempt(text, stop);
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("Config file not set"));
    if (!QFileInfo::exists(path))
        return refuse(QStringLiteral("Config file %1 not exists").arg(path));
    // A folder, a pipe, a file the run may not open or one far too large to
    // be an input file would read as a file without keys; the reader reads
    // none of them.
    inireader::cIniReader ini(path, "Windows-1251");
    if (ini.status() == inireader::cIniReader::eStatus::AccessError)
        return refuse(QStringLiteral("Incorrect config file '%1'").arg(path));
    qDebug() << "[init] Input file:" << path;
    m_runType = inputText(ini, QStringLiteral("INPUT/RunType"), QStringLiteral("TEST_AND_CFG")).toUpper();
    if (m_runType == QLatin1String("TEST_ONLY")) {
        m_autoStartSoundTest = true;
        qDebug() << "m_autoStartSoundTest is set to true in TEST_ONLY mode";
    }
    m_runAutoStartSoundTest = m_autoStartSoundTest;
    m_outFilePath = inputText(ini, QStringLiteral("OUTPUT/OutFilePath"), QStringLiteral("result.ini"));
    qDebug() << "[init] Output file:" << m_outFilePath;
    return true;
}

bool cProcess::readInputForPass(sPass& pass)
{
    const QString path = m_passInputFile;
    const QFileInfo info(path);
    qDebug() << "[process] Input file:" << path;
    qDebug() << info.fileName() << "false" << (info.exists() ? "true" : "false");
    if (path.isEmpty() || !info.exists())
        return RUN_FAIL(pass, 1, 1, QStringLiteral("Incorrect config file '%1'").arg(path));
    inireader::cIniReader ini(path, "Windows-1251");
    if (ini.status() == inireader::cIniReader::eStatus::AccessError)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("Incorrect config file '%1'").arg(path));

    ini.beginGroup(QStringLiteral("OUTPUT"));
    m_outFilePath = inputText(ini, QStringLiteral("OutFilePath"), documentsFilePath(QStringLiteral("result.ini")));
    m_csvFilePath = inputText(ini, QStringLiteral("CSVFilePath"));
    m_csvAddDateTime = ini.value(QStringLiteral("CSVAddDateTime"), false).toBool();
    ini.endGroup();
    qDebug() << "Output file:" << m_outFilePath;
    if (!m_csvFilePath.isEmpty())
        qDebug() << "CSV file:" << m_csvFilePath;

    ini.beginGroup(QStringLiteral("INPUT"));
    // A missing key counts as read, with its default.
    const auto number = [&ini](const char* key, qint64 fallback, qint64 minimum, qint64 maximum, qint64* out) {
        *out = fallback;
        const QString name = QLatin1String(key);
        return ini.contains(name) ? inputInteger(ini.value(name), minimum, maximum, out) : eInputNumber::Read;
    };
    constexpr qint64 kIntMin = std::numeric_limits<int>::min();
    constexpr qint64 kIntMax = std::numeric_limits<int>::max();
    m_runType = inputText(ini, QStringLiteral("RunType"), QStringLiteral("UNKNOWN")).toUpper();
    m_color = inputText(ini, QStringLiteral("Color"));
    m_profileName = inputText(ini, QStringLiteral("ProfileName"));
    pass.vin = inputText(ini, QStringLiteral("VIN"), QStringLiteral("-1"));
    pass.vehicleType = inputText(ini, QStringLiteral("VehicleType")).toUpper();
    pass.fuelType = inputText(ini, QStringLiteral("VehicleFuelType")).toUpper();
    qint64 value = 0;
    // Only the two low bytes reach the unit (gain and volume): a larger
    // value would be written as another one than the report names.
    const bool audioOk = number("AudioProfile", 255, 0, 0xFFFF, &value) == eInputNumber::Read;
    m_audioProfile = quint32(value);
    bool angleOk = number("OverthrowAngle", -1, kIntMin, kIntMax, &value) == eInputNumber::Read;
    m_overthrowAngle = int(value);
    // The CAN road writes the angle as one byte: 300 would go out as 44.
    if (!isUsb() && m_overthrowAngle != -1 && (m_overthrowAngle < 0 || m_overthrowAngle > 255))
        angleOk = false;
    const bool passengersOk = number("PassengersCount", -1, kIntMin, kIntMax, &value) == eInputNumber::Read;
    m_passengersCount = int(value);
    // Neither is judged: a value that is no integer of its type counts as 0.
    number("ProfileVersion", 0, kIntMin, kIntMax, &value);
    pass.profileVersion = int(value);
    number("Make3DPositioning", 0, kIntMin, kIntMax, &value);
    pass.make3DPositioning = int(value);
    // Judged before narrowing: 256 must not pass as 0.
    const eInputNumber cmdParam = number("cmd_param", -2, -2, 2, &value);
    m_cmdParam = qint8(value);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("EXT_PARAMS"));
    for (const QString& key : ini.allKeys()) {
        const QVariant value = ini.value(key);
        // A name or value with a line break or control character would
        // become a second command on the unit's command line.
        if (!value.isValid() || value.isNull() || hasControlCharacter(key) || variantHasControlCharacter(value))
            return RUN_FAIL(pass, 1, 1, QStringLiteral("Incorrect value for parameter '%1'").arg(key));
        pass.extParams.append({key, inputValue(value)});
    }
    ini.endGroup();

    ini.beginGroup(QStringLiteral("EXT_PARAMS_BOARD"));
    for (const QString& key : ini.allKeys()) {
        const QVariant value = ini.value(key);
        const QString text = inputValue(value).toString();
        if (!value.isValid() || value.isNull() || text.isEmpty())
            continue;
        pass.boardParams.insert(key, text);
    }
    ini.endGroup();

    ini.beginGroup(QStringLiteral("FILES"));
    QVector<devicelib::utils::sPathItem> entries;
    for (const QString& key : ini.allKeys()) {
        const QVariant value = ini.value(key);
        if (!value.isValid() || value.isNull() || variantHasControlCharacter(value))
            return RUN_FAIL(pass, 1, 1, QStringLiteral("Incorrect file entry (invalid): %1").arg(key));
        const QString text = inputValue(value).toString();
        const QStringList parts = text.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() != 3 && parts.size() != 4)
            return RUN_FAIL(pass, 1, 1, QStringLiteral("Incorrect file entry (size): %1").arg(key));
        devicelib::utils::sPathItem item;
        item.source = parts.at(0);
        item.dest = parts.at(1);
        item.param = parts.at(2);
        if (parts.size() == 4)
            item.board = parts.at(3);
        entries.append(item);
    }
    ini.endGroup();
    if (!devicelib::utils::convertToFilesOnly(entries, pass.files))
        return RUN_FAIL(pass, 1, 1, QStringLiteral("Incorrect file entry (convert)"));

    static const QStringList kRunTypes = {QStringLiteral("TEST_AND_CFG"), QStringLiteral("READ_PARAMS"),
                                          QStringLiteral("TEST_ONLY"), QStringLiteral("REBOOT"),
                                          QStringLiteral("RESET")};
    if (!kRunTypes.contains(m_runType))
        return RUN_FAIL(pass, 1, 1, QStringLiteral("RunType parameter is incorrect"));
    if (!audioOk)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("AudioProfile parameter is incorrect"));
    if (!angleOk)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("OverthrowAngle parameter is incorrect"));
    if (!passengersOk)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("PassengersCount parameter is incorrect"));
    if (m_audioProfile != 0 && m_audioProfile != 255) {
        pass.micGain = m_audioProfile & 0xFFu;
        pass.speakerVolume = (m_audioProfile >> 8) & 0xFFu;
    }
    if (cmdParam == eInputNumber::NotANumber)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("cmd_param parameter set with error"));
    if (cmdParam == eInputNumber::OutOfRange)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("cmd_param parameter has incorrect value"));
    return true;
}
