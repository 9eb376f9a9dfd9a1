// The configuring pass: parameter writes, the parameter sets of
// "cmd_param.xml", the file upload, then the sound test, trouble codes,
// SIM cards, vehicle data and the save, in the order the pass needs them,
// and last the check that the unit holds every value the pass wrote.
#include "process/process.h"

#include "devicelib/bounded_xml.h"
#include "devicelib/cmd_param_sets.h"
#include "devicelib/device_commands.h"
#include "process/process_fail.h"
#include "runtime/log_prefix.h"
#include "runtime/regular_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// One parameter under the two names that units know it by; the old name comes first in each
// initializer, and pass.isOldParams selects between them.
struct sParamNames {
    const char* oldName;
    const char* newName;
    QString pick(bool isOld) const { return QString::fromLatin1(isOld ? oldName : newName); }
};

const sParamNames kMicGain {"DigMicGain", "audio.gsm.mic.gain"};
const sParamNames kSpeakerVolume {"telit_clvl", "audio.gsm.speaker.volume"};
// This pair and the angle's are used over USB only; otherwise setAngle writes the angle by its
// identifier.
const sParamNames kOverthrowOn {"is_overthrow_sens_on", "accelerometer.overthrow.enable"};
const sParamNames kOverthrowAngle {"overthrow_angle_val", "accelerometer.overthrow.angle"};
const sParamNames kPassengers {"eCall_num_passenger", "vehicle.number_of_passengers"};

} // namespace

// Writes one parameter over USB and notes it in pass.written, the list that checkWrittenValues
// later compares with the unit. `step` and `label` are kept for the report of a mismatch found
// then. The callers below end the pass when this returns false.
bool cProcess::writeParam(sPass& pass, quint8 step, const QString& name, const QString& value, const QString& label)
{
    const bool ok = devicelib::setParamByCLI(pass.record, pass.iface, name, value, m_ctx);
    // Assigned, not accumulated: the last write decides. That works because no caller goes on
    // after a failed write.
    pass.needSaveParameters = ok;
    if (ok) {
        // A later write of the same name is what the unit must hold.
        auto& written = pass.written;
        // Keeps each name in the list once. If an external parameter sets the microphone gain
        // again after setAudio, only the later value is checked; the earlier one would be reported
        // as a mismatch.
        written.erase(std::remove_if(written.begin(), written.end(),
                                     [&name](const sPass::sWritten& item) { return item.name == name; }),
                      written.end());
        written.append({name, value, label.isEmpty() ? name : label, step});
    }
    return ok;
}

// A unit that restarts by itself during the pass loses what it had not
// saved, while every write before and after the restart is answered: only
// asking the unit for each value, after the save, proves that the report's
// values are the ones it holds.
bool cProcess::checkWrittenValues(sPass& pass)
{
    // Only the USB branches call writeParam, so over another connection there is nothing to
    // compare. Nothing to check counts as success.
    if (!isUsb() || pass.written.isEmpty())
        return true;
    headline(QStringLiteral("Checking written parameters"));
    for (const sPass::sWritten& item : qAsConst(pass.written)) {
        // The first mismatch ends the pass and is reported under the step that wrote the value,
        // not under the step that runs now.
        if (!devicelib::checkParamByCLI(pass.record, pass.iface, item.name, item.value, m_ctx)) {
            qDebug() << "Parameter check failed:" << item.name << "=" << item.value;
            return RUN_FAIL(pass, item.step, 6,
                            QStringLiteral("%1 written to device and %1 read from device are different").arg(item.label));
        }
    }
    qDebug() << "Written parameters checked:" << pass.written.size();
    return true;
}

// Runs the steps in a fixed order and stops at the first one that returns false; that step has by
// then recorded its own failure. Only the session switch and the security access, which just fill
// `error`, are turned into a failure here.
bool cProcess::configure(sPass& pass)
{
    // Starting value for the save: true over USB with an audio profile chosen. Each writeParam
    // call then overwrites it.
    pass.needSaveParameters = isUsb() && m_audioProfile != 0 && m_audioProfile != 255;
    if (!setAudio(pass) || !setAngle(pass) || !setPassengers(pass) || !setExtParams(pass) || !setCmdParams(pass)
        || !uploadFiles(pass))
        return false;
    if (!soundTest(pass, false))
        return false;
    if (!troubleCodes(pass, true))
        return false;
    emit progress(61);
    QString error;
    if (!switchSession(error))
        return RUN_FAIL(pass, 5, 3, error);
    emit progress(62);
    if (!readGsm(pass))
        return false;
    emit progress(66);
    // Comes after the GSM data and before the vehicle data, so that the writes below begin with
    // access granted.
    if (!securityAccessCAN(error))
        return RUN_FAIL(pass, 6, 3, error);
    emit progress(68);
    // The && chain runs from left to right. The check has to stay behind saveParameters, since it
    // is to see what the unit holds after the save.
    return writeVehicleType(pass) && writeFuelType(pass) && writeVin(pass) && make3DPos(pass) && saveParameters(pass)
        && checkWrittenValues(pass);
}

// Profiles 0 and 255 leave the unit's audio settings alone. Progress still moves to 26, so the
// display advances the same way whether the step works or skips.
bool cProcess::setAudio(sPass& pass)
{
    if (m_audioProfile == 0 || m_audioProfile == 255) {
        qDebug() << "Audio parameters not set";
        emit progress(26);
        return true;
    }
    headline(QStringLiteral("Trying to set audio parameters"));
    QString error;
    if (!securityAccessCAN(error))
        return RUN_FAIL(pass, 2, 3, error);
    const QString gain = QString::number(pass.micGain);
    const QString volume = QString::number(pass.speakerVolume);
    // The pattern of the parameter steps: over USB the value goes through writeParam and is
    // checked at the end of the pass; otherwise setParam sends it, and it does not enter
    // pass.written.
    if (isUsb()) {
        if (!writeParam(pass, 2, kMicGain.pick(pass.isOldParams), gain)
            || !writeParam(pass, 2, kSpeakerVolume.pick(pass.isOldParams), volume))
            return RUN_FAIL(pass, 2, 6, QStringLiteral("Mic gain not set"));
    } else if (!setParam(kMicGain.pick(pass.isOldParams), gain, error)
               || !setParam(kSpeakerVolume.pick(pass.isOldParams), volume, error)) {
        return RUN_FAIL(pass, 2, 6, error);
    }
    emit progress(26);
    return true;
}

// An angle of -1 means that the unit's setting stays as it is. m_angleStr is set on both
// successful ways out, but not on a failure.
bool cProcess::setAngle(sPass& pass)
{
    if (m_overthrowAngle == -1) {
        qDebug() << "Overthrow angle parameter not set";
        m_angleStr = tr("Not set");
        emit progress(32);
        return true;
    }
    headline(QStringLiteral("Trying to set overthrow angle"));
    QString error;
    if (!securityAccessCAN(error))
        return RUN_FAIL(pass, 2, 3, error);
    if (isUsb()) {
        // The sensor is switched on before its angle is written; if this fails, the angle is not
        // sent.
        if (!writeParam(pass, 2, kOverthrowOn.pick(pass.isOldParams), QStringLiteral("1")))
            return RUN_FAIL(pass, 2, 6, QStringLiteral("Overthrow parameter was not set"));
        if (!writeParam(pass, 2, kOverthrowAngle.pick(pass.isOldParams), QString::number(m_overthrowAngle)))
            return RUN_FAIL(pass, 2, 6, QStringLiteral("Overthrow angle was not set"));
    } else {
        // One byte is sent, so angles from 0 to 255 arrive unchanged: 45 goes out as 0x2D. This
        // branch reports its failure under step 6, the USB branch under step 2.
        if (!writeByteByIdCan(m_settings.overthrowAngleId, quint8(m_overthrowAngle & 0xFF), QStringLiteral("overthrow angle"), 6,
                              error))
            return RUN_FAIL(pass, 6, 6, error);
        qDebug() << "Overthrow angle succesfuly written";
    }
    // Set only after the writes succeeded; 45 reads "ON, 45 deg." when untranslated.
    m_angleStr = tr("ON, %1 %2").arg(m_overthrowAngle).arg(tr("deg."));
    emit progress(32);
    return true;
}

// A count of -1 skips the write. The text for the count is replaced by the number only after the
// unit accepted it, so a failed write does not show as set.
bool cProcess::setPassengers(sPass& pass)
{
    if (m_passengersCount == -1) {
        qDebug() << "number_of_passengers angle parameter not set";
        m_passengersCountText = tr("Not set!");
        emit progress(38);
        return true;
    }
    headline(QStringLiteral("Trying to set passengers count"));
    QString error;
    if (!securityAccessCAN(error))
        return RUN_FAIL(pass, 2, 3, error);
    const QString value = QString::number(m_passengersCount);
    if (isUsb()) {
        if (!writeParam(pass, 2, kPassengers.pick(pass.isOldParams), value))
            return RUN_FAIL(pass, 2, 6, QStringLiteral("number_of_passengers parameter was not set"));
    } else if (!setParam(kPassengers.pick(pass.isOldParams), value, error)) {
        return RUN_FAIL(pass, 2, 6, error);
    }
    m_passengersCountText = value;
    emit progress(38);
    return true;
}

bool cProcess::setExtParams(sPass& pass)
{
    // Without external parameters no security access is made; the progress signal below is sent
    // either way.
    if (!pass.extParams.isEmpty()) {
        headline(QStringLiteral("Trying to set ext params"));
        QString error;
        if (!securityAccessCAN(error))
            return RUN_FAIL(pass, 2, 3, error);
        for (const auto& entry : qAsConst(pass.extParams)) {
            // value() gives an empty text for a name without an entry, so such a parameter goes to
            // every board. One with an entry is written only when the board matches, and is
            // otherwise passed over without failing.
            const QString boardText = pass.boardParams.value(entry.first);
            if (!boardText.isEmpty() && boardText != pass.board)
                continue;
            if (isUsb()) {
                // Over USB a string value is put in quotes, so abc is sent as "abc", while a
                // number such as 5 goes out bare. The quoted form is also what pass.written keeps
                // and the final check compares. The other branch sends the text without quotes.
                const QString value = entry.second.type() == QVariant::String
                    ? QStringLiteral("\"%1\"").arg(entry.second.toString())
                    : entry.second.toString();
                if (!writeParam(pass, 2, entry.first, value))
                    return RUN_FAIL(pass, 2, 6, QStringLiteral("External parameter was not set"));
            } else if (!setParam(entry.first, entry.second.toString(), error)) {
                return RUN_FAIL(pass, 2, 6, error);
            }
        }
    }
    emit progress(41);
    return true;
}

// Writes the set of "cmd_param.xml" that belongs to m_cmdParam. Units with the old parameter names
// and the value -2 skip the step before the file is touched, so the file may then be absent.
bool cProcess::setCmdParams(sPass& pass)
{
    if (pass.isOldParams || m_cmdParam == -2) {
        qDebug() << "Skipped cmd_param config";
        emit progress(44);
        return true;
    }
    headline(QStringLiteral("Trying to set cmd_param parameters"));
    QString error;
    if (!securityAccessCAN(error))
        return RUN_FAIL(pass, 2, 3, error);
    QDir folder(m_programFolder);
    // When there is no "etc" folder, cd() returns false and leaves `folder` unchanged, so the path
    // then points into the program folder itself.
    folder.cd(QStringLiteral("etc"));
    const QString path = folder.filePath(QStringLiteral("cmd_param.xml"));
    // Read only as a regular file and within the bounds of every XML file
    // from outside: a pipe under the name would hold the pass for ever.
    QByteArray data;
    switch (regularfile::readAll(path, devicelib::utils::kMaxXmlBytes, &data)) {
    case regularfile::eRead::Ok:
        break;
    case regularfile::eRead::TooLarge:
        // The log gets the limit and the path; the report gets only the short text.
        qCritical() << RT_LOG_PREFIX << "Template larger than" << devicelib::utils::kMaxXmlBytes << "bytes:" << path;
        return RUN_FAIL(pass, 2, 6, QStringLiteral("Template is incorrect"));
    default:
        return RUN_FAIL(pass, 2, 6, QStringLiteral("Template not exists or cannot be opened"));
    }
    devicelib::utils::sCmdParamSet set;
    // An empty text means success. A text describes what was wrong with the file and goes into the
    // report as it is.
    const QString failure = devicelib::utils::readCmdParamSet(data, int(m_cmdParam), &set);
    if (!failure.isEmpty())
        return RUN_FAIL(pass, 2, 6, failure);
    // A file without a set for this id is no failure: nothing is written and the pass goes on.
    if (set.found) {
        qDebug() << "Setting parameters for id:" << int(m_cmdParam);
        for (const auto& param : qAsConst(set.params)) {
            if (isUsb()) {
                // Values go out just as the file gives them, without the quotes that setExtParams
                // adds.
                if (!writeParam(pass, 2, param.first, param.second))
                    return RUN_FAIL(pass, 2, 6, QStringLiteral("cmd_param parameter was not set"));
            } else if (!setParam(param.first, param.second, error)) {
                return RUN_FAIL(pass, 2, 6, error);
            }
        }
    }
    emit progress(44);
    return true;
}

// Copies the pass's files to the unit one after another, over USB only. Files meant for another
// board are skipped; the first file that cannot be opened, is empty or is not accepted ends the
// pass, and files sent before it stay on the unit.
bool cProcess::uploadFiles(sPass& pass)
{
    headline(QStringLiteral("File uploading"));
    if (!isUsb()) {
        qDebug() << "Skipped files transfer (non-usb connection)";
    } else if (pass.files.isEmpty()) {
        qDebug() << "Skipped files transfer (no files)";
    } else {
        for (const devicelib::utils::sPathItem& item : qAsConst(pass.files)) {
            qDebug() << "Processing file:" << item.source;
            if (!item.board.isEmpty() && item.board != pass.board) {
                qDebug() << "Skip!";
                continue;
            }
            QFile file(item.source);
            if (!file.open(QIODevice::ReadOnly))
                return RUN_FAIL(pass, 2, 6, QStringLiteral("Failed to open file"));
            const QByteArray data = file.readAll();
            // readAll() also returns an empty array when reading fails, so that case stops here as
            // well.
            if (data.isEmpty())
                return RUN_FAIL(pass, 2, 6, QStringLiteral("File is empty"));
            QString destination = item.dest;
            // Adds the slash only where it is missing: "/data" and "/data/" with source "in/a.bin"
            // both give "/data/a.bin". The source's own folders are dropped.
            if (!destination.endsWith(QLatin1Char('/')))
                destination += QLatin1Char('/');
            destination += QFileInfo(item.source).fileName();
            qDebug() << "Sending to:" << destination;
            // Kept in a variable because the call below takes a bare pointer into these bytes.
            const QByteArray path = destination.toUtf8();
            // The entry can be null in the interface table; it is tested first, and its absence is
            // reported like a failed copy.
            const bool sent = pass.iface->fs__file__put
                && pass.iface->fs__file__put(pass.record, m_ctx, path.constData(), data.constData(), int(data.size()))
                    == RT_TRUE;
            if (!sent) {
                qCritical() << RT_LOG_PREFIX << QStringLiteral("Failed to copy %1 to %2").arg(item.source, destination);
                return RUN_FAIL(pass, 2, 6, QStringLiteral("Failed to copy file"));
            }
            qDebug() << "Success";
        }
    }
    emit progress(46);
    return true;
}
