// The CAN road's steps of a pass: the adapter connection through the run's
// cCanLink, the start wait, the unit's command codes and factory number,
// writes and reads by identifier, the sound test's session, SIM cards,
// IMEI, trouble codes and the reset. Every request goes through the link's
// one request path with the pass's 15 s time-out.
#include "process/process.h"

#include "devicelib/number_rules.h"
#include "process/can/byte_helpers.h"
#include "process/can/can_texts.h"
#include "process/process_fail.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

// Exchanges short requests and answers with the unit: the helpers build a request and judge its
// answer, and the cProcess steps turn the outcome into a bool with an error text or into a failed
// step of the pass. The steps share m_settings; readCommandCodesCan fills its VIN, SIM, IMEI and
// vehicle identifiers from the unit's parameters, so it has to run before the steps that should
// use the unit's own codes. Successful writes collect in m_canWrites, and checkWrittenCan later
// reads those values back and charges a mismatch to the step that wrote it. SIM numbers and the
// IMEI share one polling loop that asks again while the unit reports zero.
constexpr qint64 kRequestTimeoutMs = 15000;
// Waits are given in unscaled milliseconds and pass through m_clock.scaled() where they are used:
// up to 15 minutes for the start, asking about every 2 seconds.
constexpr int kStartWaitMs = 900000;
constexpr int kStartPollMs = 2000;
constexpr int kSimReadMs = 300000;
constexpr int kSimRetryMs = 1000;
// Counts the first write too, so a VIN that keeps being refused goes out nine times at most.
constexpr int kVinWrites = 9;

using canbytes::at;
using canbytes::beginsWith;

// The identifier goes out high byte first: service 0x22 with identifier 0xF190 gives the bytes 22
// F1 90. A write appends its data after these three bytes.
QByteArray withIdentifier(uint8_t service, quint16 identifier)
{
    return canbytes::make({service, uint8_t(identifier >> 8), uint8_t(identifier & 0xFF)});
}

// `service` is the answer's service byte, which is the request's plus 0x40: 0x62 answers 0x22 and
// 0x6E answers 0x2E. The identifier must come back as well, so an answer about another value is
// not taken for this one. Exactly three bytes pass, so a caller that needs data must allow for an
// empty remainder after offset 3.
bool isPositive(const QByteArray& answer, uint8_t service, quint16 identifier)
{
    return answer.size() >= 3 && at(answer, 0) == service && at(answer, 1) == uint8_t(identifier >> 8)
        && at(answer, 2) == uint8_t(identifier & 0xFF);
}

// The bytes up to the first zero byte.
QByteArray untilZero(const QByteArray& data)
{
    const int zero = data.indexOf('\0');
    return zero >= 0 ? data.left(zero) : data;
}

// The first byte is the most significant: 01 02 gives 258. Eight bytes fill the result, and with
// more the leading ones would be shifted out, so both callers check for a size of 8 first. Empty
// data gives 0.
quint64 bigEndianNumber(const QByteArray& data)
{
    quint64 value = 0;
    // The cast to uint8_t matters where char is signed: a byte such as 0x90 would otherwise be
    // sign-extended and overwrite the higher bits already gathered.
    for (char byte : data)
        value = (value << 8) | uint8_t(byte);
    return value;
}

// The name a value written as one byte by identifier is read back by.
QString oneByteValueName(const sProcessSettings& settings, quint16 id, bool oldParams)
{
    // The names the other passes read these values by.
    if (id == settings.overthrowAngleId)
        return oldParams ? QStringLiteral("overthrow_angle_val") : QStringLiteral("accelerometer.overthrow.angle");
    if (id == settings.vehicleTypeId)
        return oldParams ? QStringLiteral("eCall_vehicletype") : QStringLiteral("vehicle.type");
    if (id == settings.fuelTypeId)
        return oldParams ? QStringLiteral("eCall_storage") : QStringLiteral("vehicle.fuel_type");
    // An empty name tells checkWrittenCan to read the value back by its identifier instead, as
    // happens for the VIN.
    return QString();
}

} // namespace

// `ok` tells whether the exchange itself worked, not whether the unit agreed. A refusal still
// arrives with ok set, so callers have to look at the answer's bytes too.
QByteArray cProcess::requestCan(const QByteArray& uds, bool* ok)
{
    return m_can.makeRequest(m_can.request(uds), ok, kRequestTimeoutMs);
}

// Starts from the stored configuration and overrides the adapter and device with this run's
// choice. The configuration and both time scales are handed over before connectDevice, so that the
// connection attempt already works with them.
bool cProcess::connectCan(bool* stop)
{
    cCanLink::sConfig config = cCanLink::readConfig();
    config.adapterStr = m_adapterStr;
    config.deviceId = m_deviceId;
    m_can.setConfig(config);
    m_can.setTimeScale(m_clock.scale());
    m_can.setRequestTimeScale(m_clock.requestScale());
    const cCanLink::eConnectResult result = m_can.connectDevice();
    // "PCANRP32" when that fall-back was taken; the next attempt reads the
    // setting again.
    m_adapterStr = m_can.adapterStr();
    if (result == cCanLink::eConnectResult::Connected)
        return true;
    // The link has logged it.
    if (result == cCanLink::eConnectResult::ApiNotResolved)
        return refuseAttempt(QStringLiteral("RP1210 Api not resolved"), stop);
    return false;
}

void cProcess::disconnectDevice()
{
    // The link logs "Not connected, no need to disconnect" when there is no
    // client, and otherwise sends disconnectSignal through the run.
    m_can.disconnectDevice();
}

// Over USB there is no session to switch on this link, so the step counts as done and `error` is
// left as it was. The caller can therefore call it without asking which road is in use.
bool cProcess::switchSession(QString& error)
{
    if (isUsb())
        return true;
    return m_can.switchSession(error);
}

// Has the same USB shortcut as switchSession. On CAN, writeVinCan also calls it in the middle of
// its write loop, to gain access again after a refusal.
bool cProcess::securityAccessCAN(QString& error)
{
    if (isUsb())
        return true;
    return m_can.securityAccessCAN(error);
}

// Polls the start state by identifier until the unit gives a final word or the limit passes. A
// missing answer, a refusal or an answer about something else is not a failure here, as the unit
// may still be starting; the loop just waits and asks again.
bool cProcess::waitForStartCan(sPass& pass)
{
    const quint16 identifier = m_settings.startStateId;
    const QByteArray uds = withIdentifier(0x22, identifier);
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = m_clock.scaled(kStartWaitMs);
    while (timer.elapsed() < limit) {
        bool ok = false;
        const QByteArray answer = requestCan(uds, &ok);
        if (ok && isPositive(answer, 0x62, identifier)) {
            // The text follows the three header bytes. Cutting at the first zero drops padding,
            // and upper-casing lets "done" match as well as "DONE".
            const QString state = QString::fromLatin1(untilZero(answer.mid(3))).toUpper();
            qDebug() << "Device state:" << state;
            if (state.startsWith(QLatin1String("DONE"))) {
                qDebug() << "Device started!";
                return true;
            }
            // These two states are final, so the pass fails at once instead of using up the
            // remaining wait.
            if (state.startsWith(QLatin1String("FAILED")) || state.startsWith(QLatin1String("UNKNOWN")))
                return RUN_FAIL(pass, 1, 3, QStringLiteral("Device failed to start"));
            qDebug() << "Device not started, waiting... Answer:" << state;
        }
        // A false result from the sleep means the run was stopped during the pause, so it ends the
        // wait with a text of its own rather than as a time-out.
        if (!m_can.sleep(m_clock.scaled(kStartPollMs), this))
            return RUN_FAIL(pass, 1, 3, QStringLiteral("Process stopped"));
    }
    return RUN_FAIL(pass, 1, 3, QStringLiteral("Device was not started"));
}

// Reads one decimal code by name. A missing parameter is no error: the result is true with
// *present false, and *target keeps its old value, so callers must look at *present before they
// store anything. Text that is not a number fails the pass. `maximum` is used as a bit mask and
// not as a limit: with 0xFF, 255 stays 255 and 256 becomes 0.
bool cProcess::readCodeCan(sPass& pass, const QString& name, uint maximum, bool* present, uint* target)
{
    QString value;
    QString error;
    *present = getParam(name, value, error);
    if (!*present) {
        qWarning() << RT_LOG_PREFIX << "No param";
        return true;
    }
    bool ok = false;
    const uint number = value.toUInt(&ok, 10);
    if (!ok)
        return RUN_FAIL(pass, 2, 6, QStringLiteral("Convert error"));
    *target = number & maximum;
    return true;
}

// Replaces the defaults in m_settings by what the unit states about itself. The security mode acts
// as the gate: without it, none of the sub-functions or identifiers is asked for and the present
// settings stay. Values are stored one by one as they are read, so a failure part of the way
// leaves the earlier ones changed.
bool cProcess::readCommandCodesCan(sPass& pass)
{
    const QString prefix = QStringLiteral("vehicle_bus_1.uds.");
    bool present = false;
    uint number = 0;
    QString value;
    QString error;
    if (!getParam(prefix + QStringLiteral("security_access.mode"), value, error)) {
        qWarning() << RT_LOG_PREFIX << "No param";
    } else {
        bool ok = false;
        const uint mode = value.toUInt(&ok, 10);
        if (!ok)
            return RUN_FAIL(pass, 2, 6, QStringLiteral("Convert error"));
        // Checked before the value is narrowed to quint8; otherwise 257 would turn into 1 and pass
        // as a known mode.
        if (mode < 1 || mode > 3)
            return RUN_FAIL(pass, 2, 6, QStringLiteral("Unknown security access alg type"));
        m_settings.mode = quint8(mode);

        // The tables pair a parameter's name with the setting it fills. They are split by width,
        // since the sub-functions are one byte and the identifiers two, and each loop masks and
        // casts to match its table.
        const std::pair<const char*, std::atomic<uint8_t>*> subFunctions[] = {
            {"security_access.seed_read.command", &m_settings.seedSubFunction},
            {"security_access.key_write.command", &m_settings.keySubFunction},
        };
        for (const auto& entry : subFunctions) {
            if (!readCodeCan(pass, prefix + QLatin1String(entry.first), 0xFFu, &present, &number))
                return false;
            if (present)
                entry.second->store(uint8_t(number));
        }
        const std::pair<const char*, std::atomic<uint16_t>*> identifiers[] = {
            {"data.vehicle.vin.id", &m_settings.vinId},
            {"data.icc_id.era.id", &m_settings.iccidEraId},
            {"data.icc_id.telematic.id", &m_settings.iccidTlmId},
            {"data.imei.id", &m_settings.imeiId},
            {"data.self_test.is_in_process.id", &m_settings.selfTestBusyId},
            {"data.overthrow_angle.id", &m_settings.overthrowAngleId},
            {"data.vehicle.type.id", &m_settings.vehicleTypeId},
            {"data.vehicle.fuel_type.id", &m_settings.fuelTypeId},
        };
        for (const auto& entry : identifiers) {
            if (!readCodeCan(pass, prefix + QLatin1String(entry.first), 0xFFFFu, &present, &number))
                return false;
            if (present)
                entry.second->store(uint16_t(number));
        }
    }
    // This is read whether or not the security mode was found. When it is missing, the format
    // already in the settings stays and the step still succeeds.
    if (!getParam(prefix + QStringLiteral("data.icc_id.format"), value, error)) {
        qWarning() << RT_LOG_PREFIX << "No param";
        return true;
    }
    bool ok = false;
    const uint format = value.toUInt(&ok, 10);
    if (!ok)
        return RUN_FAIL(pass, 2, 6, QStringLiteral("Convert error"));
    if (format > 1)
        return RUN_FAIL(pass, 2, 6, QStringLiteral("Wrong ICCID format"));
    // The number is taken directly as the enumerator's value, which is why anything above 1 has
    // been turned away before the cast.
    m_settings.iccidFormat = sProcessSettings::sGSMInfo::eICCIDFormat(format);
    return true;
}

// Tries the present name first and the old one second. Which of them answered is kept in
// pass.isOldParams, and checkWrittenCan later uses it to pick the names for reading values back.
// If both fail, the error of the second attempt is the one reported.
bool cProcess::readFactoryNumberCan(sPass& pass)
{
    QString error;
    pass.isOldParams = false;
    if (getParam(QStringLiteral("device.factory_number"), m_factoryNumber, error))
        return true;
    qDebug() << "Trying old style parameters...";
    if (!getParam(QStringLiteral("factory_number"), m_factoryNumber, error))
        return RUN_FAIL(pass, 2, 6, error);
    pass.isOldParams = true;
    return true;
}

// The write is recorded only after the link has accepted it, so a failed write is never checked
// later. The record holds the local 8-bit bytes of the value, and the name doubles as the label in
// messages.
bool cProcess::setParam(const QString& name, const QString& value, QString& error)
{
    if (!m_can.setParam(name, value, error))
        return false;
    // Every write by name belongs to the configuration's parameter step.
    m_canWrites.append({name, 0, value.toLocal8Bit(), name, 2});
    return true;
}

bool cProcess::getParam(const QString& name, QString& value, QString& error)
{
    return m_can.getParam(name, value, error);
}

// Sends service 0x2E with the identifier and a single data byte, and tells three failures apart in
// the text: no answer, a refusal and an answer that does not fit. `what` and `step` go into the
// record, so a later mismatch is reported under this label and against the step that made the
// write.
bool cProcess::writeByteByIdCan(quint16 id, quint8 value, const QString& what, quint8 step, QString& error)
{
    QByteArray uds = withIdentifier(0x2E, id);
    uds.append(char(value));
    bool ok = false;
    const QByteArray answer = requestCan(uds, &ok);
    if (!ok) {
        error = QStringLiteral("Failed to write %1").arg(what);
        return false;
    }
    // A refusal starts with 0x7F, followed by the refused service and the reason. It is tested
    // before the positive form so that the reason gets logged instead of ending as an unknown
    // answer.
    if (beginsWith(answer, {0x7F, 0x2E})) {
        qDebug() << "Error code:" << udsResultName(at(answer, 2));
        error = QStringLiteral("Failed to write %1, command failed").arg(what);
        return false;
    }
    if (isPositive(answer, 0x6E, id)) {
        // An empty name marks the write as made by identifier; checkWrittenCan chooses its way of
        // reading by that.
        m_canWrites.append({QString(), id, QByteArray(1, char(value)), what, step});
        return true;
    }
    error = QStringLiteral("Failed to write %1, unknown answer").arg(what);
    return false;
}

// Writes the VIN and, when the unit refuses it with reason 0x7F, obtains security access again and
// repeats the same request. Other refusals, a missing answer or an unfitting one end it at once.
// The loop has no condition of its own: it ends through the returns inside, with kVinWrites
// bounding the repeats.
bool cProcess::writeVinCan(const QString& vin, QString& error)
{
    const quint16 identifier = m_settings.vinId;
    const QByteArray uds = withIdentifier(0x2E, identifier) + vin.toLocal8Bit();
    for (int write = 1;; ++write) {
        bool ok = false;
        const QByteArray answer = requestCan(uds, &ok);
        if (!ok) {
            error = QStringLiteral("Failed to write VIN");
            return false;
        }
        if (beginsWith(answer, {0x7F, 0x2E})) {
            qDebug() << "Error code:" << udsResultName(at(answer, 2));
            // The third byte is the reason. 7F 2E 7F leads to renewed access and another write,
            // while 7F 2E 33 fails straight away.
            if (at(answer, 2) != 0x7F) {
                error = QStringLiteral("Failed to write VIN");
                return false;
            }
            QString accessError;
            if (!securityAccessCAN(accessError)) {
                error = QStringLiteral("Failed to write VIN (access)");
                return false;
            }
            // Tested after the refusal, so the ninth write still gets its chance to succeed and a
            // tenth is not sent.
            if (write == kVinWrites) {
                error = QStringLiteral("Write VIN failed, attempt count exceeded");
                return false;
            }
            continue;
        }
        if (!isPositive(answer, 0x6E, identifier)) {
            error = QStringLiteral("Failed write to VIN, unknown answer");
            return false;
        }
        qDebug() << "VIN written";
        // Kept as the bytes that were sent, with step 8, so a VIN that reads back differently
        // fails the step that wrote it.
        m_canWrites.append({QString(), identifier, vin.toLocal8Bit(), QStringLiteral("VIN"), 8});
        return true;
    }
}

// Reads back each recorded write and stops at the first that does not match. The way of reading
// depends on the record: by name if it was written by name, by the matching parameter name for the
// known one-byte values, and by identifier for the rest. Failures go to write.step, the step that
// made the write, rather than to the moment of checking. With nothing written it succeeds without
// a headline.
bool cProcess::checkWrittenCan(sPass& pass)
{
    if (m_canWrites.isEmpty())
        return true;
    headline(QStringLiteral("Checking written values"));
    for (const sCanWrite& write : qAsConst(m_canWrites)) {
        const QString differ = QStringLiteral("%1 written to device and %1 read from device are different").arg(write.label);
        QString error;
        const QString byteName = write.name.isEmpty() ? oneByteValueName(m_settings, write.id, pass.isOldParams) : QString();
        if (!write.name.isEmpty()) {
            // The name and value went out in the local code page and the unit
            // gives back what it keeps: the same bytes, or the text as UTF-8.
            QByteArray value;
            if (!m_can.getParamBytes(write.name, value, error))
                return RUN_FAIL(pass, write.step, 6, error);
            if (value != write.value && QString::fromUtf8(value) != QString::fromLocal8Bit(write.value))
                return RUN_FAIL(pass, write.step, 6, differ);
        } else if (!byteName.isEmpty()) {
            // Written as one byte by identifier, read as the unit shows it by
            // name: the byte's number in decimal.
            QString value;
            if (!getParam(byteName, value, error))
                return RUN_FAIL(pass, write.step, 6, QStringLiteral("Failed to read %1").arg(write.label));
            bool number = false;
            const uint read = value.trimmed().toUInt(&number, 10);
            // The unit's text must parse as a decimal number before it is compared: a written byte
            // 0x5A matches "90". The cast through quint8 keeps bytes from 0x80 up from turning
            // negative.
            if (!number || read != uint(quint8(write.value.at(0))))
                return RUN_FAIL(pass, write.step, 6, differ);
        } else {
            bool ok = false;
            const QByteArray answer = requestCan(withIdentifier(0x22, write.id), &ok);
            if (!ok || beginsWith(answer, {0x7F, 0x22})) {
                if (ok)
                    qDebug() << "Error code:" << udsResultName(at(answer, 2));
                return RUN_FAIL(pass, write.step, 6, QStringLiteral("Failed to read %1").arg(write.label));
            }
            if (!isPositive(answer, 0x62, write.id))
                return RUN_FAIL(pass, write.step, 6, QStringLiteral("Failed to read %1, unknown answer").arg(write.label));
            // Zero bytes after a text are padding (a one-byte zero is a value).
            const QByteArray data = answer.mid(3);
            // The whole data is compared first and the part before the first zero second. With a
            // written byte 00, cutting at the zero would leave nothing, so only the first
            // comparison can match; a text followed by zero bytes matches through the second.
            if (data != write.value && untilZero(data) != write.value)
                return RUN_FAIL(pass, write.step, 6, differ);
        }
        qDebug().noquote() << write.label << "holds what was written";
    }
    return true;
}

// Serves two uses. With readBack the text is decoded as Latin-1 and logged as a read of its own;
// without it the text is taken as UTF-8. Padding from the first zero byte on is dropped in both
// cases. `vin` is set only on success, so after a failure the caller still holds its earlier
// value.
bool cProcess::readVinCan(QString& vin, bool readBack, QString& error)
{
    const quint16 identifier = m_settings.vinId;
    if (readBack)
        qDebug() << "Reading VIN...";
    bool ok = false;
    const QByteArray answer = requestCan(withIdentifier(0x22, identifier), &ok);
    if (!ok) {
        error = QStringLiteral("Failed to read VIN");
        return false;
    }
    if (beginsWith(answer, {0x7F, 0x22})) {
        qDebug() << "Error code:" << udsResultName(at(answer, 2));
        error = QStringLiteral("Failed to read VIN");
        return false;
    }
    if (!isPositive(answer, 0x62, identifier)) {
        error = QStringLiteral("Failed to read VIN, unknown answer");
        return false;
    }
    const QByteArray data = untilZero(answer.mid(3));
    vin = readBack ? QString::fromLatin1(data) : QString::fromUtf8(data);
    qDebug() << (readBack ? "VIN read success:" : "VIN:") << vin;
    return true;
}

// Asks for session 0x04 and accepts nothing but the matching 50 04. A missing answer and a refusal
// both give false, with no error text to tell them apart.
bool cProcess::startSoundTestCan()
{
    bool ok = false;
    const QByteArray answer = requestCan(canbytes::make({0x10, 0x04}), &ok);
    return ok && beginsWith(answer, {0x50, 0x04});
}

// True only if the unit clearly answers zero. A failed or unfitting read counts as not idle, so a
// lost answer cannot be mistaken for the end of the test.
bool cProcess::soundTestIdleCan()
{
    const quint16 identifier = m_settings.selfTestBusyId;
    bool ok = false;
    const QByteArray answer = requestCan(withIdentifier(0x22, identifier), &ok);
    // isPositive is content with three bytes, so the size test is needed before the data byte at
    // index 3 is looked at.
    return ok && isPositive(answer, 0x62, identifier) && answer.size() > 3 && at(answer, 3) == 0x00;
}

// Reads the trouble codes and keeps the records whose status suits the question. out.ok means that
// the list was obtained, not that it holds codes: an answer without records is a success with
// empty lists.
cProcess::sDTCAnswer cProcess::getDTCCAN(bool stored)
{
    sDTCAnswer out;
    bool ok = false;
    const QByteArray answer = requestCan(canbytes::make({0x19, 0x02, 0xFF}), &ok);
    if (!ok) {
        out.errorText = QStringLiteral("Failed to request DTC errors");
        return out;
    }
    // The third byte is compared as well, so an answer that carries a value other than 0x09 there
    // is treated as a failure.
    if (!beginsWith(answer, {0x59, 0x02, 0x09})) {
        out.errorText = QStringLiteral("Failed to get DTC errors");
        return out;
    }
    out.ok = true;
    const QByteArray records = answer.mid(3);
    if (records.isEmpty()) {
        qDebug() << "No errors";
        return out;
    }
    // The status is compared as a whole byte, not bit by bit. For stored codes 0x02 and 0x08 are
    // kept, otherwise 0x02 and 0x09; a status of 0x0A is passed over in both cases.
    const uint8_t statusWanted = stored ? 0x08 : 0x09;
    // Each record takes four bytes: three of code, then the status. An incomplete record at the
    // end is ignored, so ten bytes give two records.
    for (int offset = 0; offset + 4 <= records.size(); offset += 4) {
        const QByteArray record = records.mid(offset, 4);
        const uint8_t status = at(record, 3);
        if (at(record, 0) != 0x9A || (status != 0x02 && status != statusWanted)) {
            qDebug() << "dtc detection exp is false";
            continue;
        }
        // keepCode gets the second byte and the whole record as hex text; 9A 01 11 08 is handed on
        // as 0x01 and "9A011108".
        keepCode(at(record, 1), QString::fromLatin1(record.toHex().toUpper()), out);
    }
    qDebug() << QStringLiteral("DTC errors (RAW): %1").arg(hexString(records));
    qDebug() << QStringLiteral("DTC errors (RAW): %1").arg(out.rawCodes.join(QStringLiteral(", ")));
    qDebug() << QStringLiteral("DTC errors: %1").arg(out.names.join(QStringLiteral(", ")));
    return out;
}

// Repeats one read until `take` has judged the data. `take` gets the bytes after the three header
// bytes and answers Done, Failed or Again; only Again leads to another try, while a failed
// request, a refusal or an unfitting answer ends the loop. `take` stores the value itself and
// writes the error text when it returns Failed.
bool cProcess::readSimValueCan(quint16 identifier, const QString& name,
                               const std::function<eSimRead(const QByteArray&, QString&)>& take, QString& error)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = m_clock.scaled(kSimReadMs);
    bool done = false;
    for (;;) {
        bool ok = false;
        const QByteArray answer = requestCan(withIdentifier(0x22, identifier), &ok);
        if (!ok) {
            error = QStringLiteral("Failed to request ") + name;
            break;
        }
        if (beginsWith(answer, {0x7F, 0x22})) {
            qDebug() << "Error code:" << udsResultName(at(answer, 2));
            error = QStringLiteral("Failed to read ") + name;
            break;
        }
        if (!isPositive(answer, 0x62, identifier)) {
            error = QStringLiteral("Failed to request ") + name + QStringLiteral(", unknown answer");
            break;
        }
        const eSimRead step = take(answer.mid(3), error);
        if (step != eSimRead::Again) {
            done = step == eSimRead::Done;
            break;
        }
        // Leaves without setting an error, because the check after the loop finds the limit passed
        // as well and writes the time-out text.
        if (timer.elapsed() >= limit)
            break;
        if (!m_can.sleep(m_clock.scaled(kSimRetryMs), this)) {
            error = QStringLiteral("Process stopped");
            break;
        }
    }
    if (timer.elapsed() >= limit) {
        error = QStringLiteral("Failed to request ") + name + QStringLiteral(", timeout");
        return false;
    }
    return done;
}

// Chooses the target field and identifier by the type, then lets readSimValueCan poll with a
// `take` made for the format. The target changes only when a value is accepted or the SIM is
// reported as unused, so a failed read leaves its former content.
bool cProcess::getICCIDCAN(eICCIDType type, sProcessSettings::sGSMInfo::eICCIDFormat format, QString& error)
{
    error.clear();
    const QString formatName = format == sProcessSettings::sGSMInfo::HEX
        ? QStringLiteral("HEX")
        : format == sProcessSettings::sGSMInfo::ASCII ? QStringLiteral("ASCII") : QStringLiteral("?");
    QString name;
    QString* target = nullptr;
    quint16 identifier = 0;
    if (type == ICCID_ERA) {
        qDebug() << "> Requestring ERA ICCID ...";
        name = QStringLiteral("ICCID");
        target = &m_iccid;
        identifier = m_settings.iccidEraId;
    } else if (type == ICCID_TLM) {
        qDebug() << "> Requestring TLM ICCID ...";
        name = QStringLiteral("ICCID_TLM");
        target = &m_iccidTlm;
        identifier = m_settings.iccidTlmId;
    } else {
        error = tr("Incorrect ICCID type");
        return false;
    }
    qDebug() << "Format:" << formatName;
    // HEX is a number in eight bytes, ASCII the 19 or 20 digits themselves. Another format gets an
    // empty list, so data of whatever size is refused.
    const QList<int> allowed = format == sProcessSettings::sGSMInfo::HEX ? QList<int> {8}
        : format == sProcessSettings::sGSMInfo::ASCII                    ? QList<int> {19, 20}
                                                                         : QList<int> {};
    // Capturing by reference is fine here because readSimValueCan calls it only before returning,
    // while these locals still exist.
    const auto take = [&](const QByteArray& data, QString& failure) {
        if (!allowed.contains(data.size())) {
            QStringList lengths;
            for (int length : allowed)
                lengths << QString::number(length);
            failure = QStringLiteral("Failed to request '%1', incorrect size: %2, expected: [%3]")
                          .arg(name)
                          .arg(data.size())
                          .arg(lengths.join(QLatin1Char(',')));
            return eSimRead::Failed;
        }
        if (format == sProcessSettings::sGSMInfo::ASCII) {
            *target = QString::fromLatin1(data);
            qDebug() << "[After]" << name << *target;
            return eSimRead::Done;
        }
        const quint64 value = bigEndianNumber(data);
        QString text = QString::number(value);
        qDebug() << "[Before]" << name << text;
        if (text.size() < 8)
            text = text.rightJustified(8, QLatin1Char('0'));
        // A 20-digit number starting with 89 does not fit into 64 bits, so the leading 8 may be
        // absent from the binary value and is put back: 9701011234567890123 becomes
        // 89701011234567890123. Padding to eight digits comes first, so 123 becomes 00000123 and
        // then 800000123.
        if (!text.startsWith(QLatin1Char('8')))
            text.prepend(QLatin1Char('8'));
        qDebug() << "[After]" << name << text;
        // 0: not ready yet. Nothing is stored, so a SIM that never becomes
        // ready leaves no made-up number in the report.
        if (value == 0)
            return eSimRead::Again;
        // Clearing the target and returning Done makes an unused SIM a success with an empty
        // number, distinct from a SIM that is not ready yet.
        if (value == 1) {
            // The SIM is not used.
            qDebug() << name << "not used";
            target->clear();
            return eSimRead::Done;
        }
        *target = text;
        return eSimRead::Done;
    };
    return readSimValueCan(identifier, name, take, error);
}

// Asks for the ICCID format alone. When the parameter cannot be read, the format is set to HEX
// although the result is false, so reading can still go on with a defined format. A value that is
// no number, or is neither 0 nor 1, leaves the setting as it was.
bool cProcess::getICCIDFormat(QString& error)
{
    qDebug() << "Requesting ICCID format...";
    if (isUsb()) {
        error = QStringLiteral("ICCID format requests are not supported in USB mode");
        return false;
    }
    QString value;
    if (!getParam(QStringLiteral("vehicle_bus_1.uds.data.icc_id.format"), value, error)) {
        qWarning() << RT_LOG_PREFIX << "Failed to get ICCID format, assuming HEX";
        m_settings.iccidFormat = sProcessSettings::sGSMInfo::HEX;
        return false;
    }
    bool ok = false;
    const qlonglong format = value.toLongLong(&ok, 10);
    if (!ok) {
        error = QStringLiteral("Incorrect ICCID format");
        return false;
    }
    if (format == 0) {
        qDebug() << "ICCID format: HEX";
        m_settings.iccidFormat = sProcessSettings::sGSMInfo::HEX;
        return true;
    }
    if (format == 1) {
        qDebug() << "ICCID format: ASCII";
        m_settings.iccidFormat = sProcessSettings::sGSMInfo::ASCII;
        return true;
    }
    error = QStringLiteral("Incorrect ICCID value, 0 or 1 expected, got: %1").arg(format);
    return false;
}

// Polls the IMEI through readSimValueCan. It arrives as a number in eight bytes and is stored as
// its decimal digits, only after the size, the zero test and the check digit have passed; until
// then m_imei keeps its former value.
bool cProcess::getIMEICAN(QString& error)
{
    error.clear();
    const auto take = [this](const QByteArray& data, QString& failure) {
        if (data.size() != 8) {
            failure = QStringLiteral("Failed to request IMEI, incorrect size");
            return eSimRead::Failed;
        }
        const QString text = QString::number(bigEndianNumber(data));
        qDebug() << "IMEI =" << text;
        // 0: not ready yet; stored only once read.
        if (text == QLatin1String("0"))
            return eSimRead::Again;
        // The link carries no check of its own: a number that fails the
        // IMEI's check digit was damaged on the way and is no IMEI of the
        // unit's.
        if (!devicelib::utils::isValidImei(text)) {
            failure = QStringLiteral("Failed to request IMEI, incorrect value");
            return eSimRead::Failed;
        }
        m_imei = text;
        return eSimRead::Done;
    };
    return readSimValueCan(m_settings.imeiId, QStringLiteral("IMEI"), take, error);
}

// Succeeds when the unit confirms the reset with 51 01. That shows the request was accepted, not
// that the unit has started again; waiting for the start is the job of waitForStartCan.
bool cProcess::rebootCan(QString& error)
{
    bool ok = false;
    const QByteArray answer = requestCan(canbytes::make({0x11, 0x01}), &ok);
    if (!ok) {
        error = QStringLiteral("Failed to reboot (cmd exec error)");
        return false;
    }
    if (!beginsWith(answer, {0x51, 0x01})) {
        error = QStringLiteral("Failed to reboot");
        return false;
    }
    return true;
}
