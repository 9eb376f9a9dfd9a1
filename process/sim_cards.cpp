// The SIM cards' ICCIDs and the module's IMEI, and the end-of-pass check
// that the emergency-call SIM was found.
#include "process/process.h"

#include "devicelib/device_commands.h"
#include "devicelib/number_rules.h"
#include "process/process_fail.h"

#include <QDebug>

namespace {

// The CLI text carries no check of its own, so an IMEI that fails its
// check digit was damaged on the way and counts as not read, as does the
// all-zero answer of a module whose IMEI was never written: the report
// shows none rather than a wrong one.
QString usableImei(const QString& imei)
{
    if (imei.isEmpty() || devicelib::utils::isValidImei(imei))
        return imei;
    qWarning() << RT_LOG_PREFIX << "Incorrect IMEI, not taken:" << imei;
    return QString();
}

} // namespace

bool cProcess::readGsm(sPass& pass)
{
    headline(QStringLiteral("Requestring ICCID and IMEI"));
    if (isUsb()) {
        for (int attempt = 1; attempt <= 60; ++attempt) {
            qDebug() << "Request ICCID attempt" << attempt;
            devicelib::sGSMInfo info;
            if (!devicelib::getGSMInfo(info, pass.record, pass.iface, m_ctx))
                return RUN_FAIL(pass, 5, 6, QStringLiteral("Failed to request ICCID"));
            m_iccid = info.iccidEra;
            m_iccidTlm = info.iccidTelematic;
            m_imei = usableImei(info.imei);
            m_flagGprsEra = info.gprsEra;
            m_flagVoiceCallEra = info.voiceCallEra;
            qDebug() << "ICCID:" << m_iccid << "ICCID_TLM:" << m_iccidTlm << "IMEI:" << m_imei
                     << "flag_gprs_era:" << m_flagGprsEra << "flag_voice_call_era:" << m_flagVoiceCallEra;
            if (!m_iccid.isEmpty())
                break;
            if (!pause(1000, pass, 5))
                return false;
        }
        return true;
    }
    QString error;
    if (!getICCIDCAN(ICCID_ERA, m_settings.iccidFormat, error))
        return RUN_FAIL(pass, 5, 6, error);
    if (pass.isOldParams)
        return true;
    if (!getICCIDCAN(ICCID_TLM, m_settings.iccidFormat, error))
        return RUN_FAIL(pass, 5, 6, error);
    if (!getIMEICAN(error)) {
        qDebug() << "Error reading IMEI:" << error;
        m_imei.clear();
    }
    return true;
}

bool cProcess::checkIccid(sPass& pass)
{
    if (m_iccid.isEmpty()) {
        if (!m_arguments.contains(QStringLiteral("/nocheckiccid")))
            return RUN_FAIL(pass, 5, 6, QStringLiteral("Failed to request ICCID, empty result"));
        qWarning() << RT_LOG_PREFIX << "Failed to request ICCID, empty result";
    }
    if (m_iccidTlm.isEmpty())
        qWarning() << RT_LOG_PREFIX << "Failed to request ICCID_TLM, empty result";
    return true;
}
