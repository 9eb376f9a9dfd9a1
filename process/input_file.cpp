// Reading and judging the input file: briefly in every connection attempt,
// fully at the start of every pass.
#include "process/process.h"

#include "process/process_fail.h"
#include "process/run_helpers.h"
#include "runtime/ini_reader.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QFileInfo>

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
        m_resultCode = 1;
        m_resultDescription = text;
        makeReport();
        if (stop)
            *stop = true;
        return false;
    };
    if (path.isEmpty()) {
        qCritical() << RT_LOG_PREFIX << "Config file not set";
        m_resultCode = 1;
        m_resultDescription = QStringLiteral("Config file not set");
        makeReport();
        if (stop)
            *stop = true;
        return false;
    }
    if (!QFileInfo::exists(path))
        return refuse(QStringLiteral("Config file %1 not exists").arg(path));
    qDebug() << "[init] Input file:" << path;
    inireader::cIniReader ini(path, "Windows-1251");
    m_runType = inputText(ini, QStringLiteral("INPUT/RunType"), QStringLiteral("TEST_AND_CFG")).toUpper();
    if (m_runType == QLatin1String("TEST_ONLY")) {
        m_autoStartSoundTest = true;
        qDebug() << "m_autoStartSoundTest is set to true in TEST_ONLY mode";
    }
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

    ini.beginGroup(QStringLiteral("OUTPUT"));
    m_outFilePath = inputText(ini, QStringLiteral("OutFilePath"), documentsFilePath(QStringLiteral("result.ini")));
    m_csvFilePath = inputText(ini, QStringLiteral("CSVFilePath"));
    m_csvAddDateTime = ini.value(QStringLiteral("CSVAddDateTime"), false).toBool();
    ini.endGroup();
    qDebug() << "Output file:" << m_outFilePath;
    if (!m_csvFilePath.isEmpty())
        qDebug() << "CSV file:" << m_csvFilePath;

    ini.beginGroup(QStringLiteral("INPUT"));
    const auto has = [&ini](const char* key) { return ini.contains(QLatin1String(key)); };
    m_runType = inputText(ini, QStringLiteral("RunType"), QStringLiteral("UNKNOWN")).toUpper();
    m_color = inputText(ini, QStringLiteral("Color"));
    m_profileName = inputText(ini, QStringLiteral("ProfileName"));
    pass.vin = inputText(ini, QStringLiteral("VIN"), QStringLiteral("-1"));
    pass.vehicleType = inputText(ini, QStringLiteral("VehicleType")).toUpper();
    pass.fuelType = inputText(ini, QStringLiteral("VehicleFuelType")).toUpper();
    bool audioOk = true;
    m_audioProfile = has("AudioProfile") ? ini.value(QStringLiteral("AudioProfile")).toUInt(&audioOk) : 255u;
    bool angleOk = true;
    m_overthrowAngle = has("OverthrowAngle") ? ini.value(QStringLiteral("OverthrowAngle")).toInt(&angleOk) : -1;
    bool passengersOk = true;
    m_passengersCount = has("PassengersCount") ? ini.value(QStringLiteral("PassengersCount")).toInt(&passengersOk) : -1;
    pass.profileVersion = ini.value(QStringLiteral("ProfileVersion"), 0).toInt();
    pass.make3DPositioning = ini.value(QStringLiteral("Make3DPositioning"), 0).toInt();
    bool cmdParamOk = true;
    const int cmdParam = has("cmd_param") ? ini.value(QStringLiteral("cmd_param")).toInt(&cmdParamOk) : -2;
    const bool cmdParamInRange = cmdParamOk && cmdParam >= -2 && cmdParam <= 2;
    m_cmdParam = cmdParamInRange ? qint8(cmdParam) : qint8(-2);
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
    if (!cmdParamOk)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("cmd_param parameter set with error"));
    // Judged before narrowing: 256 must not pass as 0.
    if (!cmdParamInRange)
        return RUN_FAIL(pass, 1, 1, QStringLiteral("cmd_param parameter has incorrect value"));
    return true;
}
