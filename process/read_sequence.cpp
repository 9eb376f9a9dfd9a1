// The read-parameters and test-only passes: the unit's settings read back
// into the report, then (test only) the sound test and the trouble codes.
#include "process/process.h"

#include "devicelib/answer_lines.h"
#include "devicelib/device_commands.h"
#include "process/process_fail.h"
#include "process/run_helpers.h"

#include <QDebug>
#include <QDir>
#include <QRegExp>
#include <QSettings>

namespace {

// A VIN read from a unit names a report file only when it is made of
// letters and digits.
bool isSafeFileStem(const QString& text)
{
    // The loop below would let an empty text through, since it has no character to object to;
    // refusing it here makes the caller fall back to "result".
    if (text.isEmpty())
        return false;
    for (const QChar ch : text) {
        // isLetterOrNumber() accepts letters and digits of every script, so the bound of 127
        // narrows it to ASCII. "AB/1" fails at the slash, which keeps a path separator out of the
        // file name.
        if (ch.unicode() > 127 || !ch.isLetterOrNumber())
            return false;
    }
    return true;
}

} // namespace

// On USB `value` is assigned only after a good answer, so a failed read leaves the caller's text
// as it was. The error text of the other road is dropped here; callers that fail the pass word
// their own message.
bool cProcess::readParam(sPass& pass, const QString& name, QString& value)
{
    if (isUsb()) {
        const devicelib::sStringAnswer answer = devicelib::getParamByCLI(pass.record, pass.iface, name, m_ctx);
        if (answer.ok)
            value = answer.text;
        return answer.ok;
    }
    QString error;
    return getParam(name, value, error);
}

// Needs m_vinSaved, so readSequence calls it straight after the VIN is read. It only changes
// m_outFilePath, the path makeReport later writes to; with the setting off, the path stays as it
// was.
void cProcess::moveReportByVin()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    settings.beginGroup(QStringLiteral("InputData"));
    if (!settings.value(QStringLiteral("VINOutputEnabled"), false).toBool())
        return;
    const QString folder = settings.value(QStringLiteral("Output"), documentsFilePath(QStringLiteral("result.ini"))).toString();
    // Any run type other than READ_PARAMS gets ".test". VIN ABC123 thus gives ABC123.read.ini or
    // ABC123.test.ini, and neither kind of run overwrites the other's report.
    const QString suffix = m_runType == QLatin1String("READ_PARAMS") ? QStringLiteral(".read") : QStringLiteral(".test");
    QString newPath;
    // The folder is not created when it is absent. The report then gets a bare name such as
    // result.read.ini, which resolves against the program's working directory.
    if (QDir(folder).exists()) {
        const QString stem = isSafeFileStem(m_vinSaved) ? m_vinSaved : QStringLiteral("result");
        newPath = QDir(folder).filePath(stem + suffix + QStringLiteral(".ini"));
    } else {
        newPath = QStringLiteral("result%1.ini").arg(suffix);
        qWarning() << RT_LOG_PREFIX << "Output direcrory not exists!";
        qDebug() << folder;
    }
    qDebug() << "Changing output path...";
    qDebug() << "------" << "Old path:" << m_outFilePath;
    qDebug() << "------" << "New path:" << newPath;
    m_outFilePath = newPath;
}

// Reduces the settings of two protocol slots to one number in m_cmdParam: -1 when both protocol
// types are empty, 0 to 2 from the enable and by-time values of the slots in use.
bool cProcess::readCmdParam(sPass& pass)
{
    headline(QStringLiteral("Reading cmd_param"));
    // Set before any exit, so a value from an earlier pass cannot survive. It stays -2 for old
    // parameters, after a failed read, and when no branch below matches, for instance both slots
    // in use with both enable values 0.
    m_cmdParam = -2;
    if (pass.isOldParams) {
        qDebug() << "Old firmware, skipping cmd_param";
        return true;
    }
    const QString failText = QStringLiteral("Failed to calculate cmd_param");
    QString prot1;
    QString prot2;
    // The second slot is asked for only when the first read worked, so one failed request is
    // enough to end the step.
    bool res = readParam(pass, QStringLiteral("ndtp_1.protocol_type"), prot1);
    if (res)
        res = readParam(pass, QStringLiteral("ndtp_2.protocol_type"), prot2);
    qDebug() << "res:" << res << "prot1:" << prot1 << "prot2:" << prot2;
    if (!res)
        return RUN_FAIL(pass, 8, 6, failText + QStringLiteral(" st.1"));
    // A successful read with empty text means a slot without a protocol; a failed read has already
    // returned above, so the two cannot be confused here.
    if (prot1.isEmpty() && prot2.isEmpty()) {
        qDebug() << "cmd_param: only ERA";
        m_cmdParam = -1;
        return true;
    }
    int e[2] = {0, 0};
    int c[2] = {0, 0};
    const bool present[2] = {!prot1.isEmpty(), !prot2.isEmpty()};
    // Index t counts from 0 and the parameter names from 1: t = 0 reads ndtp_1.tracker.*. A slot
    // without a protocol is skipped and keeps its zeros in e and c.
    for (int t = 0; t < 2; ++t) {
        if (!present[t])
            continue;
        const QString prefix = QStringLiteral("ndtp_%1.tracker.").arg(t + 1);
        QString enable;
        QString byTime;
        bool ok = readParam(pass, prefix + QStringLiteral("nd_send.enable"), enable);
        if (ok)
            ok = readParam(pass, prefix + QStringLiteral("connect.by_tm_h"), byTime);
        if (!ok) {
            // The stage number tells both the slot and the road: the first slot gives st.2 on USB
            // and st.3 on CAN, the second st.4 and st.5.
            const char* suffix = t == 0 ? (isUsb() ? " st.2" : " st.3") : (isUsb() ? " st.4" : " st.5");
            return RUN_FAIL(pass, 8, 6, failText + QLatin1String(suffix));
        }
        e[t] = enable.toInt(nullptr, 10);
        c[t] = byTime.toInt(nullptr, 10);
    }
    // Exactly one slot is in use, and only its values count. Second slot alone with enable 1 and
    // by-time 24: t = 1 and the result is 1; with by-time 0 it is 2. Enable 0 with by-time 0
    // matches nothing and leaves -2.
    if (present[0] != present[1]) {
        const int t = present[0] ? 0 : 1;
        if (e[t] == 0 && c[t] != 0)
            m_cmdParam = 0;
        else if (e[t] != 0 && c[t] != 0)
            m_cmdParam = 1;
        else if (e[t] != 0 && c[t] == 0)
            m_cmdParam = 2;
    } else if (e[0] == 0 && e[1] == 2 && c[0] != 0 && c[1] != 0) {
        // Both slots are in use from here on, as the case of two empty ones returned earlier. e =
        // {0, 2} with c = {12, 24} gives 0.
        m_cmdParam = 0;
    } else if (e[0] != 0 && e[1] != 2 && c[0] != 0 && c[1] != 0) {
        // e = {1, 1} gives 1 with c = {5, 5} and 2 with c = {0, 0}; a mixed c = {5, 0} fits
        // neither branch and leaves -2.
        m_cmdParam = 1;
    } else if (e[0] != 0 && e[1] != 2 && c[0] == 0 && c[1] == 0) {
        m_cmdParam = 2;
    }
    return true;
}

// Fills the members that makeReport writes out. A required value that cannot be read ends the pass
// through RUN_FAIL, while the additional parameters, the custom data and the current angle are
// optional and at most logged.
bool cProcess::readSequence(sPass& pass)
{
    const bool old = pass.isOldParams;
    const bool testOnly = m_runType == QLatin1String("TEST_ONLY");

    headline(QStringLiteral("Reading VIN"));
    if (isUsb()) {
        // Units with old parameters keep the same settings under other names, so each shared read
        // picks its name by `old`. A new shared parameter needs both names.
        if (!readParam(pass, old ? QStringLiteral("eCall_VIN") : QStringLiteral("vehicle.id"), m_vinSaved))
            return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read VIN"));
    } else {
        QString error;
        if (!readVinCan(m_vinSaved, false, error))
            return RUN_FAIL(pass, 8, 6, error);
    }
    moveReportByVin();
    emit progress(30);

    headline(QStringLiteral("Reading angle"));
    QString value;
    if (!readParam(pass, old ? QStringLiteral("is_overthrow_sens_on") : QStringLiteral("accelerometer.overthrow.enable"), value))
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read Angle (1)"));
    if (value == QLatin1String("1"))
        m_angleStr = tr("ON");
    else if (value == QLatin1String("0"))
        m_angleStr = tr("OFF");
    if (!readParam(pass, old ? QStringLiteral("overthrow_angle_val") : QStringLiteral("accelerometer.overthrow.angle"), value))
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read Angle (2)"));
    // With "1" read for the switch and "45" for the angle, the untranslated text becomes "ON, 45
    // deg.".
    m_angleStr += QStringLiteral(", %1 %2").arg(value, tr("deg."));
    emit progress(38);

    headline(QStringLiteral("Reading passengers count"));
    if (!readParam(pass, old ? QStringLiteral("eCall_num_passenger") : QStringLiteral("vehicle.number_of_passengers"),
                   m_passengersCountText))
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read passengers count"));
    emit progress(44);

    headline(QStringLiteral("Reading 3DPos param"));
    if (!readParam(pass, old ? QStringLiteral("qrtrn_en") : QStringLiteral("accelerometer.position_3d.is_ready"), value))
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read 3DPos readiness"));
    // Without this flag a text that is no number would pass as 0 and be reported as a unit that is
    // not ready; here it fails the pass instead.
    bool converted = false;
    const int ready = value.toInt(&converted, 10);
    if (!converted)
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Can't convert 3DPos value"));
    m_make3DPos.exchange(ready > 0);
    emit progress(48);
    if (m_readQaternion) {
        headline(QStringLiteral("Reading quaternions"));
        if (old) {
            qDebug() << "Old parameters, skip reading";
        } else {
            // A failed component does not stop the loop, so the other components still reach
            // m_quaternion before the pass is failed.
            bool all = true;
            for (int i = 0; i < 3; ++i) {
                QString component;
                if (readParam(pass, QStringLiteral("accelerometer.position_3d.quaternion_1_%1").arg(i), component))
                    m_quaternion[i] = component;
                else
                    all = false;
            }
            if (!all)
                return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read quaternions"));
        }
    }
    emit progress(52);
    emit progress(70);

    headline(QStringLiteral("Reading veh type"));
    if (!readParam(pass, old ? QStringLiteral("eCall_vehicletype") : QStringLiteral("vehicle.type"), m_vehicleType))
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read vehicle type"));
    emit progress(72);
    headline(QStringLiteral("Reading veh fuel type"));
    if (!readParam(pass, old ? QStringLiteral("eCall_storage") : QStringLiteral("vehicle.fuel_type"), m_vehicleFuelType))
        return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read vehicle fuel type"));
    emit progress(74);

    if (!old) {
        headline(QStringLiteral("Reading additional params"));
        const QStringList vehicleNames = {QStringLiteral("vehicle.manufacturer"), QStringLiteral("vehicle.model"),
                                          QStringLiteral("vehicle.parameters_name"), QStringLiteral("vehicle.part_number")};
        // Paired with vehicleNames by index: both lists must keep the same order and length,
        // because the loop runs to the length of the names and would otherwise index past this
        // array.
        QString* vehicleTargets[] = {&m_vehicleManufacturer, &m_vehicleModel, &m_vehicleParametersName,
                                     &m_vehiclePartNumber};
        for (int i = 0; i < vehicleNames.size(); ++i) {
            if (!readParam(pass, vehicleNames.at(i), *vehicleTargets[i]))
                qDebug() << QStringLiteral("Failed to read param: %1").arg(vehicleNames.at(i));
            else if (isUsb())
                qDebug() << vehicleNames.at(i) + QLatin1Char(':') << *vehicleTargets[i];
        }
        emit progress(78);
        headline(QStringLiteral("Reading custom user data"));
        for (int i = 0; i < 3; ++i) {
            // The unit numbers these from 1, so m_userCustomData[0] holds user_custom_data_1;
            // makeReport applies the same shift.
            const QString name = QStringLiteral("device.user_custom_data_%1").arg(i + 1);
            if (!readParam(pass, name, m_userCustomData[i]))
                qDebug() << QStringLiteral("Failed to read param: %1").arg(name);
            else if (isUsb())
                qDebug() << QStringLiteral("%1: %2").arg(name, m_userCustomData[i]);
        }
    }
    emit progress(82);
    // readGsm has already recorded its failure. On USB it returns true even when the ICCID is
    // still empty after its last attempt; checkIccid judges that further down.
    if (!readGsm(pass))
        return false;
    emit progress(90);
    emit progress(91);
    if (isUsb()) {
        headline(QStringLiteral("Requesting Current Angle"));
        const devicelib::sStringAnswer answer = devicelib::makeCliCommand(
            QStringLiteral("ACCELEROMETER OVERTHROW_ANGLE GET"), pass.record, pass.iface, m_ctx, 5000, -1);
        const QString text = answer.text.trimmed();
        // The angle stands alone on its line before the status line; a
        // console line of the unit beside it may hold digits of its own.
        const devicelib::sStatusLine status = devicelib::findStatusLine(text);
        // QString::left() returns the whole text for a negative count, so qMax turns a negative
        // start into an empty part instead.
        const QString part = text.left(qMax(0, status.start));
        if (answer.ok && status.found() && !devicelib::isValueLine(part)) {
            qWarning() << RT_LOG_PREFIX << "Current angle answer holds more than one line";
        } else if (answer.ok && status.found() && status.status == QLatin1String("OK")) {
            // The trailing \s* takes up the line break in front of the status line: a part of
            // "37\r\n" yields "37".
            QRegExp pattern(QStringLiteral("(\\d+)\\s*$"), Qt::CaseSensitive, QRegExp::RegExp2);
            if (pattern.indexIn(part) >= 0) {
                m_angleCurrent = pattern.cap(1);
                qDebug() << "Current angle:" << m_angleCurrent;
            }
        }
        emit progress(91);
    }
    // Each run type reads the trouble codes once: here for a read run, and after the sound test
    // for a test-only run.
    if (!testOnly && !troubleCodes(pass, false))
        return false;
    if (!readCmdParam(pass))
        return false;
    // Judged after the parameter reads, so a unit without an ICCID still has its other values in
    // the members when the pass fails. In a test-only run it also stops the pass before the
    // operator is asked for the sound test.
    if (!checkIccid(pass))
        return false;
    if (!testOnly)
        return true;
    // The && keeps the order: after a failed sound test the trouble codes are not requested.
    return soundTest(pass, true) && troubleCodes(pass, false);
}
