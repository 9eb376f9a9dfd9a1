// The unit's diagnostic trouble codes: read by CLI (or UDS), named, filtered
// and judged by the step the three run types share.
#include "process/process.h"

#include "devicelib/device_commands.h"
#include "process/dtc_answer.h"
#include "process/process_fail.h"

#include <QDebug>

namespace {

// A record as the unit writes one: eight hexadecimal digits.
bool isRecordText(const QString& item)
{
    if (item.size() != 8)
        return false;
    for (const QChar ch : item) {
        const ushort c = ch.unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

void cProcess::keepCode(int code, const QString& raw, sDTCAnswer& answer) const
{
    if (!m_dtcNames.contains(code)) {
        qDebug() << "Unknown DTC error:" << code;
        return;
    }
    const QString name = m_dtcNames.value(code);
    if (code == 106 || code == 107) {
        if (!m_gnssErrors) {
            qDebug() << "GNSS error detected, but ignored:" << name;
            return;
        }
        qDebug() << "Append GNSS error:" << name;
    }
    answer.rawCodes << raw.toUpper();
    answer.names << name;
}

cProcess::sDTCAnswer cProcess::getDTCByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx, int cliVersion,
                                           bool stored)
{
    sDTCAnswer out;
    const QString command =
        stored ? QStringLiteral("SELF_TEST DTC GET STORED") : QStringLiteral("SELF_TEST DTC GET CURRENT");
    const devicelib::sStringAnswer answer = devicelib::makeCliCommand(command, device, iface, ctx, 5000, -1);
    if (!answer.ok) {
        out.errorText = QStringLiteral("Failed to request DTC errors");
        return out;
    }
    qDebug() << "cmd answer:" << answer.text;
    const sDtcListText found = findDtcList(answer.text, cliVersion > 1);
    if (found.formFound)
        qDebug() << "list:" << found.list << "status:" << found.status;
    if (!found.hasList())
        return out;
    // A console line of the unit beside the list may be the list itself
    // ("[DTC] NO_FAILS since boot") or hide it: the read proves nothing.
    if (!found.oneLine) {
        qCritical() << RT_LOG_PREFIX << "Trouble-code list holds more than one line";
        out.errorText = QStringLiteral("Failed to get DTC errors");
        return out;
    }
    // A unit that says its own code read did not succeed has not shown
    // that it is free of faults.
    if (cliVersion > 1 && found.status != QLatin1String("OK")) {
        out.errorText = QStringLiteral("Failed to get DTC errors");
        return out;
    }
    if (found.list.contains(QLatin1String("NO_FAILS"))) {
        qDebug() << "No errors";
        out.ok = true;
        return out;
    }
    const QChar statusChar = stored ? QLatin1Char('8') : QLatin1Char('9');
    for (const QString& item : found.list.split(QStringLiteral(", "), Qt::KeepEmptyParts)) {
        qDebug() << "err:" << item;
        // An item that is no record at all (a cut answer, a console line of
        // the unit) may stand for any code: no proof of a clean unit.
        if (!isRecordText(item)) {
            if (item.size() != 8)
                qCritical() << RT_LOG_PREFIX << "Error code incorrect size";
            else
                qCritical() << RT_LOG_PREFIX << "Error code is not a record:" << item;
            sDTCAnswer unreadable;
            unreadable.errorText = QStringLiteral("Failed to get DTC errors");
            return unreadable;
        }
        const bool record = item.at(0) == QLatin1Char('9') && item.at(1) == QLatin1Char('A') && item.at(6) == QLatin1Char('0')
            && (item.at(7) == QLatin1Char('2') || item.at(7) == statusChar);
        if (!record) {
            qDebug() << "exp not ok";
            continue;
        }
        keepCode(item.mid(2, 2).toInt(nullptr, 16), item, out);
    }
    out.ok = true;
    qDebug() << QStringLiteral("DTC errors (RAW): %1").arg(found.list);
    qDebug() << QStringLiteral("DTC errors (RAW): %1").arg(out.rawCodes.join(QStringLiteral(", ")));
    qDebug() << QStringLiteral("DTC errors: %1").arg(out.names.join(QStringLiteral(", ")));
    return out;
}

bool cProcess::troubleCodes(sPass& pass, bool configuring)
{
    headline(configuring ? QStringLiteral("Requesting DTC errors (test mode)") : QStringLiteral("Requesting DTC errors"));
    // A stop asked for since the last wait of the pass ends it here: a
    // stopped run must not go on to judge, and report, a unit nobody waits
    // for any more.
    if (isInterruptionRequested())
        return RUN_FAIL(pass, 4, 3, QStringLiteral("Process stopped"));
    sDTCAnswer answer;
    if (!isUsb()) {
        answer = getDTCCAN(pass.storedCodes);
    } else if (pass.isOldParams) {
        qDebug() << "No DTC errors check because of old firmware";
        return true;
    } else {
        answer = getDTCByCLI(pass.record, pass.iface, m_ctx, pass.cliVersion, pass.storedCodes);
    }
    // A stop during the read may have cut it short: that is no fault of the
    // unit, and whatever it gave is not judged.
    if (isInterruptionRequested())
        return RUN_FAIL(pass, 4, 3, QStringLiteral("Process stopped"));
    // A read that failed, or whose answer did not say "OK", is no proof of
    // a clean unit.
    if (!answer.ok)
        return RUN_FAIL(pass, 4, 5, answer.errorText);
    const QStringList codes = m_useRawDtcErrors ? answer.rawCodes : answer.names;
    if (codes.isEmpty())
        return true;
    if (configuring && isUsb())
        qDebug() << "errList:" << codes;
    m_dtcErrors = codes.join(QStringLiteral(", "));
    return RUN_FAIL(pass, 4, 5, QStringLiteral("DTC errors: %1").arg(m_dtcErrors));
}
