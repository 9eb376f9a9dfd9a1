// The result report: the INI file every reporting pass leaves and, for a
// good pass, one line of the CSV file.
#include "process/process.h"

#include "devicelib/number_rules.h"
#include "runtime/log_prefix.h"
#include "runtime/regular_file.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <QThread>

namespace {

// A CSV field that holds the separator, a quote or a line break is quoted
// (inner quotes doubled), so no value can shift or add columns.
QString csvField(const QString& value)
{
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too. The value A;"B" ends up as "A;""B""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// Returns the path of the report, or an empty string when none could be started, which callers
// must tell apart. m_outFilePath has to be final by now, so moveReportByVin must run earlier in
// the pass. A CSV file that cannot be opened is only logged and does not change the result.
QString cProcess::makeReport() const
{
    qDebug() << "[process] Writing report to" << m_outFilePath;
    if (m_outFilePath.isEmpty()) {
        qCritical() << RT_LOG_PREFIX << "Report file is not writable (3)";
        return QString();
    }
    const QFileInfo target(m_outFilePath);
    // For a new report, a file is created and removed again to see whether the place takes one.
    // This only adds a log line; the decision to give up falls further down.
    if (!target.exists()) {
        QFile probe(m_outFilePath);
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
        } else {
            qCritical() << RT_LOG_PREFIX << "Report file is not writable (2)";
        }
    } else if (!target.isWritable()) {
        qCritical() << RT_LOG_PREFIX << "Report file is not writable (1)";
    }
    // An old report is removed, never read: the settings store would parse
    // it (and rebuild whatever typed values it holds) only to clear it.
    if (target.exists() && (!target.isWritable() || !QFile::remove(m_outFilePath))) {
        // Nothing has been written yet, so an old report that is read-only or cannot be removed
        // ends the call with an empty path.
        qCritical() << RT_LOG_PREFIX << "Report file is not writable (3)";
        return QString();
    }
    QSettings ini(m_outFilePath, QSettings::IniFormat);
    if (!ini.isWritable()) {
        qCritical() << RT_LOG_PREFIX << "Report file is not writable (3)";
        return QString();
    }
    // Must come before the values are set and synced: without a codec QSettings writes non-Latin
    // text as \x escapes instead of readable Windows-1251 characters.
    ini.setIniCodec("Windows-1251");
    ini.clear();

    const bool readRun = m_runType == QLatin1String("READ_PARAMS");
    ini.beginGroup(QStringLiteral("RESULTS"));
    ini.setValue(QStringLiteral("RunType"), m_runType);
    ini.setValue(QStringLiteral("TestNum"), int(m_testNum));
    ini.setValue(QStringLiteral("ResultCode"), m_resultCode);
    ini.setValue(QStringLiteral("ResultDescription"), m_resultDescription);
    // An empty VIN becomes a translated text, so a reader of the file cannot rely on an empty
    // value or on one fixed wording.
    ini.setValue(QStringLiteral("VINSaved"), m_vinSaved.isEmpty() ? tr("Not set") : m_vinSaved);
    if (!m_color.isEmpty())
        ini.setValue(QStringLiteral("Color"), m_color);
    if (readRun) {
        // In a read run these members hold the text the unit gave, which is stored as a number:
        // "07" becomes 7, and a text that is no number becomes 0. Other runs store the members
        // unconverted.
        ini.setValue(QStringLiteral("VehicleType"), m_vehicleType.toInt(nullptr, 10));
        ini.setValue(QStringLiteral("VehicleFuelType"), m_vehicleFuelType.toInt(nullptr, 10));
    } else {
        ini.setValue(QStringLiteral("VehicleType"), m_vehicleType);
        ini.setValue(QStringLiteral("VehicleFuelType"), m_vehicleFuelType);
    }
    ini.setValue(QStringLiteral("AudioProfile"), m_audioProfile);
    ini.setValue(QStringLiteral("SerialNumber"), m_factoryNumber);
    // After readCmdParam, -2 stands for undetermined and -1 for two empty protocol types, so
    // negative values are regular content here.
    ini.setValue(QStringLiteral("cmd_param"), int(m_cmdParam));
    ini.setValue(QStringLiteral("PassengersCount"), m_passengersCountText);
    ini.setValue(QStringLiteral("DateTime"), QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")));
    ini.setValue(QStringLiteral("DTCErrors"), m_dtcErrors);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("ICCID"));
    ini.setValue(QStringLiteral("ICCID"), m_iccid);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("ROLLOVER"));
    ini.setValue(QStringLiteral("Angle"), m_overthrowAngle);
    ini.setValue(QStringLiteral("AngleStr"), m_angleStr);
    ini.setValue(QStringLiteral("AngleCurrent"), m_angleCurrent);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("TELEMATICS"));
    ini.setValue(QStringLiteral("MQTTID"), m_factoryNumber);
    ini.setValue(QStringLiteral("Enterprise"), QStringLiteral("KALMERO-SERVIS"));
    ini.setValue(QStringLiteral("IMEI"), m_imei);
    // MTSICCID and TICCID carry the same value, so a change to the source of one must be repeated
    // for the other.
    ini.setValue(QStringLiteral("MTSICCID"), m_iccidTlm);
    ini.setValue(QStringLiteral("TICCID"), m_iccidTlm);
    ini.setValue(QStringLiteral("TID"), devicelib::utils::makeNewUserNumber(m_factoryNumber));
    ini.endGroup();

    ini.beginGroup(QStringLiteral("VEHICLE"));
    const QPair<const char*, const QString*> vehicle[] = {{"vehicle_manufacturer", &m_vehicleManufacturer},
                                                          {"vehicle_model", &m_vehicleModel},
                                                          {"vehicle_parameters_name", &m_vehicleParametersName},
                                                          {"vehicle_part_number", &m_vehiclePartNumber}};
    // An empty value leaves its key out altogether. Units with old parameters are never asked for
    // these four, so a missing key is normal.
    for (const auto& entry : vehicle) {
        if (!entry.second->isEmpty())
            ini.setValue(QLatin1String(entry.first), *entry.second);
    }
    ini.endGroup();

    ini.beginGroup(QStringLiteral("OTHER"));
    ini.setValue(QStringLiteral("Make3DPos"), m_make3DPos.load() ? 1 : 0);
    // Unlike the custom data below, these keys are written even when empty, so the three of them
    // are present in each report.
    for (int i = 0; i < 3; ++i)
        ini.setValue(QStringLiteral("quaternion_1_%1").arg(i), m_quaternion[i]);
    for (int i = 0; i < 3; ++i) {
        if (!m_userCustomData[i].isEmpty())
            ini.setValue(QStringLiteral("user_custom_data_%1").arg(i + 1), m_userCustomData[i]);
    }
    ini.setValue(QStringLiteral("flag_gprs_era"), m_flagGprsEra ? 1 : 0);
    ini.setValue(QStringLiteral("flag_voice_call_era"), m_flagVoiceCallEra ? 1 : 0);
    ini.endGroup();
    // Writes the file now rather than when `ini` is destroyed, so the report is handed to the disk
    // before the CSV line and the pause.
    ini.sync();
    qDebug() << "OUT:" << ini.fileName();

    // Only a pass with result code 0 adds a line; a failed one shows in the INI report alone.
    if (!m_csvFilePath.isEmpty() && m_resultCode == 0) {
        // A named pipe without a reader would hold the run in the opening.
        QFile csv;
        if (regularfile::openForAppending(csv, m_csvFilePath, QIODevice::Text)) {
            QTextStream out(&csv);
            // The third column stays empty on purpose of the format: ICCID, VIN, nothing, profile,
            // color. All four values go into one arg() call, so a "%1" inside a value is not taken
            // for a placeholder.
            QString line = QStringLiteral("%1;%2;;%3;%4")
                               .arg(csvField(m_iccid), csvField(m_vinSaved), csvField(m_profileName), csvField(m_color));
            // An optional sixth column; its fixed format holds no semicolon or quote, so it needs
            // no csvField.
            if (m_csvAddDateTime)
                line += QLatin1Char(';') + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
            out << line << "\n";
        } else {
            qCritical() << RT_LOG_PREFIX << "Failed to open CSV file" << m_csvFilePath;
        }
    }
    qDebug() << "Done!";
    // The null thread makes this pause deaf to a stop request; it lasts its full scaled length.
    m_clock.sleep(500, nullptr);
    return m_outFilePath;
}
