// The UDS services of cCanLink: the extended session, security access with
// its three key modes, and parameters read and written by name.
#include "process/can/can_link.h"
#include "process/can/security_keys.h"
#include "process/can/byte_helpers.h"

#include "process/can/can_texts.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <cstring>

namespace {

// Every exchange in this file passes this limit to makeRequest, for each single request and not
// for a whole security access.
constexpr qint64 kUdsTimeoutMs = 15000;
// Only a refusal with code 0x7F uses up a round; any other outcome ends the access at once.
constexpr int kSecurityRounds = 10;
// The attempt count starts at 1 and the loops stop when it reaches this value, so at most nine
// requests go out, the ninth refusal still being followed by a security access.
constexpr int kByNameAttempts = 10;
// The name and the value each travel behind a length of one byte, which holds no more than 255.
constexpr int kMaxByNameText = 255;
// Compared with the request as request() built it. The longest name and value together already
// make 3 + 1 + 255 + 1 + 255 = 515 UDS bytes, so a write can be refused here although each text is
// within its own limit.
constexpr int kMaxRequestSize = 512;

using canbytes::at;
using canbytes::beginsWith;

QByteArray twoBytes(uint8_t first, uint8_t second)
{
    return canbytes::make({first, second});
}

// Used for the log line of a security access only; no decision depends on the text.
QString modeName(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("MERAK");
    case 2:
        return QStringLiteral("TOLVENA");
    case 3:
        return QStringLiteral("TOLVENA_2");
    default:
        return QStringLiteral("?");
    }
}

// Seed length in bytes. Modes outside 1 to 3 give 0, so the caller has to reject them before it
// relies on this length.
int seedSize(int mode)
{
    return mode == 1 ? 2 : mode == 2 ? 4 : mode == 3 ? 16 : 0;
}

// The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
// The size stays as it was. data() detaches a shared array first, so the zeros reach this array's
// own bytes and no other holder's.
void wipe(QByteArray& array)
{
    volatile char* p = array.data();
    for (int i = 0; i < array.size(); ++i)
        p[i] = 0;
}

// Read or write by name: 0x22/0x2E, the identifier, the name with its
// length and, for a write, the value with its length.
QByteArray byNameUds(uint8_t service, uint16_t identifier, const QByteArray& name, const QByteArray* value)
{
    // With identifier 0x1234, reading "abc" gives 22 12 34 03 61 62 63; writing "1" to it gives 2E
    // 12 34 03 61 62 63 01 31. The size casts need both texts to be at most 255 bytes, which the
    // callers check first.
    QByteArray uds;
    uds.append(char(service)).append(char(identifier >> 8)).append(char(identifier & 0xFF));
    uds.append(char(name.size())).append(name);
    // A null pointer means a read. An empty value is still a write and adds a length byte of 0.
    if (value)
        uds.append(char(value->size())).append(*value);
    return uds;
}

} // namespace

// Wraps the UDS bytes with request() and checks the size before anything is sent. On false the
// output is empty, and the callers report a request error.
bool cCanLink::buildByName(const QByteArray& uds, QByteArray* built) const
{
    *built = request(uds);
    if (built->size() > kMaxRequestSize) {
        qDebug().noquote() << RT_LOG_PREFIX << "Request of" << built->size() << "bytes refused, limit:" << kMaxRequestSize;
        built->clear();
        return false;
    }
    return true;
}

// Asks for session 0x03 and accepts only an answer that begins 50 03. `error` is written on
// failure alone, so a caller's older text survives a successful switch; the by-name loops rely on
// that through securityAccessCAN.
bool cCanLink::switchSession(QString& error)
{
    qDebug().noquote() << "Switching session...";
    bool ok = false;
    const QByteArray answer = makeRequest(request(twoBytes(0x10, 0x03)), &ok, kUdsTimeoutMs);
    if (!ok) {
        error = QStringLiteral("Failed to switch session");
    } else if (beginsWith(answer, {0x7F, 0x10})) {
        qDebug().noquote() << "Error code:" << udsResultName(at(answer, 2));
        error = QStringLiteral("Failed to switch session, command failed");
    } else if (beginsWith(answer, {0x50, 0x03})) {
        qDebug().noquote() << "Switch session OK: " << hexString(answer.mid(2));
        return true;
    } else {
        qDebug().noquote() << "Answer:" << hexString(answer);
        error = QStringLiteral("Failed to switch session, unknown answer: ") + hexString(answer);
    }
    qDebug().noquote() << error;
    return false;
}

// Each round opens the session, requests a seed, computes the key for the configured mode and
// sends it. A positive key answer or a zero seed ends it with success. Refusal code 0x7F, in UDS
// "service not supported in active session", starts a new round, because the session has to be
// opened again and a new seed belongs to it.
bool cCanLink::securityAccessCAN(QString& error)
{
    // Returns false in every case, so a failing branch can store the text, log it and leave in one
    // statement.
    const auto fail = [&error](const QString& text) {
        error = text;
        qDebug().noquote() << error;
        return false;
    };
    const int mode = m_settings.mode;
    qDebug().noquote() << "Making security access...";
    qDebug().noquote() << "Alg:"
                       << QStringLiteral("%1 (r:%2, w:%3 )")
                              .arg(modeName(mode))
                              .arg(QChar(m_settings.seedSubFunction.load()))
                              .arg(QChar(m_settings.keySubFunction.load()));
    for (int round = 1; round <= kSecurityRounds; ++round) {
        if (!switchSession(error))
            return false;
        // Loaded once per round, so the request and the check of the echoed sub-function compare
        // the same value even if the setting changes meanwhile.
        const uint8_t seedSub = m_settings.seedSubFunction;
        const uint8_t keySub = m_settings.keySubFunction;
        bool ok = false;
        const QByteArray seedAnswer = makeRequest(request(twoBytes(0x27, seedSub)), &ok, kUdsTimeoutMs);
        if (!ok)
            return fail(QStringLiteral("Failed to request seed"));
        if (beginsWith(seedAnswer, {0x7F, 0x27})) {
            qDebug().noquote() << "Error code:" << udsResultName(at(seedAnswer, 2));
            if (at(seedAnswer, 2) == 0x7F)
                continue;
            return fail(QStringLiteral("Failed to request seed, command failed"));
        }
        if (!beginsWith(seedAnswer, {0x67, seedSub}))
            return fail(QStringLiteral("Failed to request seed, unknown answer"));
        qDebug().noquote() << "Seed req ok: " << hexString(seedAnswer.mid(2));
        // Past this check seedSize() is not 0, and the final else of the key branches can only
        // mean mode 3.
        if (mode < 1 || mode > 3) {
            qCritical().noquote() << RT_LOG_PREFIX << "Unknown seed alg";
            return false;
        }
        // A seed shorter than the mode's is never read past its end.
        if (seedAnswer.size() < 2 + seedSize(mode))
            return fail(QStringLiteral("Failed to request seed, unknown answer"));

        QByteArray keyRequest = twoBytes(0x27, keySub);
        // Bytes behind the mode's seed length are ignored.
        const QByteArray seed = seedAnswer.mid(2, seedSize(mode));
        uint32_t seedValue = 0;
        // High byte first: 12 34 becomes 0x1234. Mode 3's 16 bytes run through as well, but only
        // the last four remain, so the number is meaningful for modes 1 and 2 only.
        for (char byte : seed)
            seedValue = (seedValue << 8) | uint8_t(byte);
        // In UDS a zero seed says that the unit is already unlocked, so no key is due. Mode 3 is
        // left out because its number covers only four of the 16 seed bytes.
        if (mode != 3 && seedValue == 0) {
            qDebug().noquote() << "Seed = 0, skipping calc and send key stage";
            return true;
        }
        // Read after the zero-seed exit, so an unlocked unit needs no constants, and read anew in
        // each round, so they live no longer than that round.
        sSecurityConstants constants;
        readSecurityConstants(&constants);
        if (!constants.isSet(mode)) {
            error = QStringLiteral("Security access constants for mode %1 are not set").arg(mode);
            qCritical().noquote() << RT_LOG_PREFIX << error;
            return false;
        }
        if (mode == 1) {
            const uint16_t key = seedToKeyMode1(uint16_t(seedValue), constants);
            qDebug().noquote() << RT_LOG_PREFIX << "Seed =" << seedValue;
            keyRequest.append(char(key >> 8)).append(char(key & 0xFF));
        } else if (mode == 2) {
            const uint32_t key = seedToKeyMode2(seedValue, constants);
            qDebug().noquote() << RT_LOG_PREFIX << "Seed =" << seedValue;
            // Shifts 24, 16, 8 and 0 send the high byte first: 0x12345678 goes out as 12 34 56 78.
            for (int shift = 24; shift >= 0; shift -= 8)
                keyRequest.append(char((key >> shift) & 0xFF));
        } else {
            uint8_t key[16];
            bool computed = false;
            // The seed is exactly 16 bytes here, after the length check and the cut above. The key
            // buffer has no defined content until `computed` is true.
            cmacKeyMode3(size_t(seed.size()), reinterpret_cast<const uint8_t*>(seed.constData()), key, &computed, constants);
            if (!computed)
                return false;
            keyRequest.append(reinterpret_cast<const char*>(key), 16);
            std::memset(key, 0, sizeof key);
        }
        QByteArray built = request(keyRequest);
        // From here on `built` carries the key, so this copy can go. `built` itself must stay
        // intact until makeRequest has returned, and is wiped before the answer is judged, so
        // every exit below leaves it zeroed.
        wipe(keyRequest);
        const QByteArray keyAnswer = makeRequest(built, &ok, kUdsTimeoutMs);
        wipe(built);
        if (!ok)
            return fail(QStringLiteral("Failed to send key"));
        if (beginsWith(keyAnswer, {0x7F, 0x27})) {
            qDebug().noquote() << "Error code:" << udsResultName(at(keyAnswer, 2));
            if (at(keyAnswer, 2) == 0x7F)
                continue;
            return fail(QStringLiteral("Failed to send key, command failed"));
        }
        if (beginsWith(keyAnswer, {0x67, keySub})) {
            qDebug().noquote() << "Security Access OK";
            return true;
        }
        return fail(QStringLiteral("Failed to send key, unknown answer"));
    }
    // Reached only when each round ended in a refusal with code 0x7F.
    return fail(QStringLiteral("[Security Access] Repeat count exceeded"));
}

// Tells two kinds of failure apart by whether `data` is null: getParamBytes leaves it null when no
// answer came, and `value` then keeps its old text; after an answer it is empty but not null, and
// `value` is cleared.
bool cCanLink::getParam(const QString& name, QString& value, QString& error)
{
    QByteArray data;
    const bool read = getParamBytes(name, data, error);
    if (read) {
        value = QString::fromUtf8(data);
        qDebug().noquote() << name << "=" << value;
    } else if (!data.isNull()) {
        value.clear();
    }
    return read;
}

// Builds the request once and sends the same bytes on each attempt. A refusal with code 0x7F leads
// to a security access and another try; any other refusal ends the read. `value` stays untouched
// until a first answer arrives. `error` counts only when the result is false, since a success
// after a retry leaves the refusal's text in it.
bool cCanLink::getParamBytes(const QString& name, QByteArray& value, QString& error)
{
    qDebug().noquote() << RT_LOG_PREFIX << "ID:" << name;
    // Held in a local so that the echo check compares with the identifier that was sent.
    const uint16_t identifier = m_settings.paramByNameId;
    const QByteArray nameBytes = name.toLocal8Bit();
    QByteArray built;
    // The length test has to come first: byNameUds would cut a longer size down to one byte.
    if (nameBytes.size() > kMaxByNameText
        || !buildByName(byNameUds(0x22, identifier, nameBytes, nullptr), &built)) {
        error = QStringLiteral("Failed to read parameter %1, request error").arg(name);
        return false;
    }
    for (int attempt = 1;;) {
        qDebug().noquote() << "Read param attempt:" << attempt;
        bool ok = false;
        const QByteArray answer = makeRequest(built, &ok, kUdsTimeoutMs);
        if (!ok) {
            error = QStringLiteral("Failed to read parameter %1, request error").arg(name);
            return false;
        }
        // An answer came: the value read before is no more.
        value = QByteArray("");
        if (answer.size() >= 3 && at(answer, 0) == 0x62 && at(answer, 1) == uint8_t(identifier >> 8)
            && at(answer, 2) == uint8_t(identifier & 0xFF)) {
            qDebug().noquote() << "Parameter succesfuly read";
            // The text ends at its first zero byte: 62 12 34 61 62 00 63 gives "ab". Without a
            // zero byte the whole rest is the value.
            QByteArray data = answer.mid(3);
            const int zero = data.indexOf('\0');
            if (zero >= 0)
                data.truncate(zero);
            value = data;
            return true;
        }
        if (beginsWith(answer, {0x7F, 0x22})) {
            error = QStringLiteral("Failed to read parameter %1, error code: %2").arg(name, udsResultName(at(answer, 2)));
            if (at(answer, 2) != 0x7F)
                return false;
            if (!securityAccessCAN(error))
                return false;
            // `error` still holds the last refusal here, because a successful security access does
            // not change it.
            if (++attempt == kByNameAttempts) {
                qDebug().noquote() << "Read parameter failed, attempt count exceeded:" << error;
                return false;
            }
            continue;
        }
        error = QStringLiteral("Failed to read parameter %1, unknown answer").arg(name);
        return false;
    }
}

// Runs like getParamBytes, with service 0x2E and positive answer 0x6E. Success means that the unit
// acknowledged the write; the value is not read back here.
bool cCanLink::setParam(const QString& name, const QString& value, QString& error)
{
    const uint16_t identifier = m_settings.paramByNameId;
    const QByteArray nameBytes = name.toLocal8Bit();
    const QByteArray valueBytes = value.toLocal8Bit();
    QByteArray built;
    if (nameBytes.size() > kMaxByNameText || valueBytes.size() > kMaxByNameText
        || !buildByName(byNameUds(0x2E, identifier, nameBytes, &valueBytes), &built)) {
        error = QStringLiteral("Failed to write parameter %1 (val = %2), request error").arg(name, value);
        return false;
    }
    for (int attempt = 1;;) {
        qDebug().noquote() << QStringLiteral("Writing %1 parameter (val = %2), attempt: %3...").arg(name, value).arg(attempt);
        bool ok = false;
        const QByteArray answer = makeRequest(built, &ok, kUdsTimeoutMs);
        if (!ok) {
            error = QStringLiteral("Failed to write parameter %1 (val = %2), request error").arg(name, value);
            return false;
        }
        if (answer.size() >= 3 && at(answer, 0) == 0x6E && at(answer, 1) == uint8_t(identifier >> 8)
            && at(answer, 2) == uint8_t(identifier & 0xFF)) {
            qDebug().noquote() << "Parameter" << name << "succesfuly written";
            return true;
        }
        if (beginsWith(answer, {0x7F, 0x2E})) {
            error = QStringLiteral("Failed to write parameter %1 (val = %2), error code: %3")
                        .arg(name, value, udsResultName(at(answer, 2)));
            if (at(answer, 2) != 0x7F)
                return false;
            // On failure the access normally replaces the refusal's text in `error` with its own
            // reason.
            if (!securityAccessCAN(error))
                return false;
            if (++attempt == kByNameAttempts) {
                qDebug().noquote() << "Write parameter failed, attempt count exceeded:" << error;
                return false;
            }
            continue;
        }
        error = QStringLiteral("Failed to write parameter %1 (val = %2), unknown answer").arg(name, value);
        return false;
    }
}
