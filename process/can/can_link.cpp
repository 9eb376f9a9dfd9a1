/*
 * Carries diagnostic requests to a control unit through an RP1210 adapter, over CAN with ISO-TP
 * framing (11-bit or 29-bit identifiers) or over J1939. connectDevice binds the adapter library,
 * opens a client and probes the protocols in turn; the one that answers stays in m_protocol, and
 * framing and identifier matching follow it. makeRequest then runs repeated attempts, each of
 * which drains waiting messages, sends, records a debt and reads. The list of debts ties the paths
 * together: whatever reads from the adapter passes recognised answers to settle, which decides
 * whether they belong to the current call or to an earlier one. Waits poll the adapter without
 * blocking, and most of them end early when the stop thread is asked to interrupt.
 */
#include "process/can/can_link.h"

#include "process/can/byte_helpers.h"

#include "process/can/can_texts.h"
#include "process/can/uds_answer.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <cmath>
#include <cstring>

namespace {

// Also passed to the adapter as a 16-bit size, so it has to stay within int16_t.
constexpr int kReadBufferSize = 1500;
// The six bytes initBuf writes in front of the UDS data. J1939 sends them along, while the CAN
// path cuts them off and puts canPrefix there instead.
constexpr int kHeaderSize = 6;
// The largest length that fits the twelve length bits of a first frame: 4095 is 0xFFF, sent as
// 0x1F 0xFF.
constexpr int kMaxIsoTpSize = 4095;
// What classic CAN frames carry: a first frame opens a message too long for
// a single frame (8 bytes or more) with six of its bytes, and every
// consecutive frame but the last carries seven.
constexpr int kFirstFrameSmallest = 8;
constexpr int kFirstFrameData = 6;
constexpr int kConsecutiveFrameData = 7;
constexpr int kProbeTimeoutMs = 5000;
constexpr int kJ1939ProbeTimeoutMs = 2000;
// The wait for a flow control after the first one. Neither time scale shortens it, while the first
// flow control is awaited for the request's own time-out.
constexpr qint64 kNextFlowTimeoutMs = 15000;
// How many "response pending" answers one read sequence sits through. The next one after that is
// handed back as the answer itself.
constexpr int kMaxPending = 200;
// Multiplies with the attempts inside each call: on CAN one makeRequest can send up to 3 x 10 = 30
// times, and J1939 with its ten sends per call reaches the same number.
constexpr int kRequestCalls = 3;
constexpr int kCanAttempts = 10;
constexpr int kJ1939MaxSends = 10;
// How long a wait for an adapter message rests when nothing is waiting.
constexpr unsigned long kIdlePollMicroseconds = 1000;
// The most time spent dropping what waits before a request: a bus that
// never falls quiet must not hold the request back.
constexpr qint64 kDiscardLimitMs = 100;
// How long a request that went out still owes its answer, in its own
// time-outs: an answer later than this is no longer counted, and the list
// of debts stays short on a unit that lost many requests.
constexpr int kDebtLifetimeTimeouts = 5;
constexpr size_t kMaxDebts = 64;

const QString kPeakAdapter = QStringLiteral("PEAKRP32");
const QString kPcanAdapter = QStringLiteral("PCANRP32");

using canbytes::at;
using canbytes::beginsWith;
const auto bytes = canbytes::make;

// A scale factor in (0, 1]; 1 for anything else.
double factor(double scale)
{
    // NaN fails both comparisons and so gives 1 as well. A scale can therefore shorten times but
    // not lengthen them.
    return (scale > 0.0 && scale <= 1.0) ? scale : 1.0;
}

} // namespace

// Reads the per-user settings store, where both groups lie inside "Settings". Addresses are stored
// as hexadecimal text: "7E0" becomes 0x7E0. A missing key takes its default, but text that is not
// hexadecimal gives 0, and a value too wide for its field keeps its low bits, so "18DA" in an
// 8-bit address becomes 0xDA.
cCanLink::sConfig cCanLink::readConfig()
{
    sConfig config;
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    store.beginGroup(QStringLiteral("Settings"));
    store.beginGroup(QStringLiteral("ADAPTERINFO"));
    config.adapterStr = store.value(QStringLiteral("AdapterStr"), QStringLiteral("PEAKRP32")).toString();
    config.deviceId = store.value(QStringLiteral("DeviceID"), -1).toInt();
    config.setCanSpeed = store.value(QStringLiteral("SetCANSpeed"), false).toBool();
    config.canSpeed = store.value(QStringLiteral("CANSpeed"), QStringLiteral("500k")).toString();
    store.endGroup();
    store.beginGroup(QStringLiteral("ADDRESSES"));
    const auto address = [&store](const QString& key, const QString& fallback) {
        return store.value(key, fallback).toString().toUInt(nullptr, 16);
    };
    config.obd11LocalAddr = uint16_t(address(canaddress::kObd11LocalAddrKey, canaddress::kObd11LocalAddrDefault));
    config.obd11RemoteAddr = uint16_t(address(canaddress::kObd11RemoteAddrKey, canaddress::kObd11RemoteAddrDefault));
    config.obd29LocalAddr = uint8_t(address(canaddress::kObd29LocalAddrKey, canaddress::kObd29LocalAddrDefault));
    config.obd29RemoteAddr = uint8_t(address(canaddress::kObd29RemoteAddrKey, canaddress::kObd29RemoteAddrDefault));
    return config;
}

cCanLink::cCanLink(QObject* parent)
    : QObject(parent)
{
}

cCanLink::~cCanLink() = default;

// Scales the fixed pauses and the probe time-outs of connectDevice. Time-outs passed to
// makeRequest follow setRequestTimeScale instead.
void cCanLink::setTimeScale(double scale)
{
    m_timeScale = factor(scale);
}

void cCanLink::setRequestTimeScale(double scale)
{
    m_requestTimeScale = factor(scale);
}

// Rounds up and keeps at least 1 ms for a positive time, so a small scale cannot turn a pause into
// none: 80 ms at 0.001 gives 0.08 and becomes 1. Zero and negative times give 0.
int cCanLink::scaled(int ms) const
{
    return ms <= 0 ? 0 : qMax(1, int(std::ceil(double(ms) * m_timeScale)));
}

// Sleeps in one piece without looking at the stop flag, so a stop is noticed after it at the
// earliest.
void cCanLink::pause(int ms) const
{
    QThread::msleep(ulong(scaled(ms)));
}

// Without a stop thread nothing can interrupt the link. The flag belongs to QThread and is only
// polled, so each longer loop has to ask for it itself.
bool cCanLink::stopRequested() const
{
    return m_stopThread && m_stopThread->isInterruptionRequested();
}

// Stores the settings without touching an open connection. The adapter name, device and speed
// matter at the next connectDevice, while the addresses count from the next frame built or
// matched. J1939 has no addresses of its own and takes the 29-bit pair.
void cCanLink::setConfig(const sConfig& config)
{
    m_config = config;
    m_obd11LocalAddr = config.obd11LocalAddr;
    m_obd11RemoteAddr = config.obd11RemoteAddr;
    m_obd29LocalAddr = config.obd29LocalAddr;
    m_obd29RemoteAddr = config.obd29RemoteAddr;
    m_j1939LocalAddr = config.obd29LocalAddr;
    m_j1939RemoteAddr = config.obd29RemoteAddr;
}

// The adapter's function takes a writable pointer, so it gets a copy and the caller's bytes stay
// as they are. Empty arguments go as a null pointer with size 0. An adapter library without this
// function gives -1, which callers treat like any other failure.
int16_t cCanLink::sendCommand(int16_t command, const QByteArray& arguments)
{
    if (!m_api.sendCommand)
        return -1;
    QByteArray copy = arguments;
    return m_api.sendCommand(command, m_clientId, copy.isEmpty() ? nullptr : copy.data(), int16_t(copy.size()));
}

QString cCanLink::rp1210ErrorText(int16_t code) const
{
    if (!m_api.getErrorMsg)
        return QString();
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    const int16_t result = m_api.getErrorMsg(code, buffer);
    if (result != 0) {
        qCritical().noquote() << RT_LOG_PREFIX << "Error translation failed:" << result << ", errorCode:" << code;
        return QString();
    }
    // Filled in one pass: the adapter's text may hold marks like "%2" itself.
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(buffer, int(strnlen(buffer, sizeof buffer))),
                                         QString::number(code));
}

// Tells whether a unit is there, not whether it agreed. 50 01 accepts the probe 10 01, and 7F 10
// refuses it, but a refusal also proves that the protocol and addresses are right. Any other
// answer leaves the search going.
bool cCanLink::probeAnswered(const QByteArray& answer, bool ok)
{
    if (!ok)
        return false;
    if (beginsWith(answer, {0x50, 0x01})) {
        qDebug().noquote() << "Check passed OK";
        return true;
    }
    if (beginsWith(answer, {0x7F, 0x10})) {
        qDebug().noquote() << "Check passed with error:" << udsResultName(at(answer, 2));
        return true;
    }
    return false;
}

// Tries CAN first, with both identifier lengths, and then J1939 on a fresh client. A success
// returns at once with m_protocol set and the client open; when nothing answers, the client is
// closed again. disconnectSignal may be emitted during this search too, since disconnectDevice
// also runs between the two protocols.
cCanLink::eConnectResult cCanLink::connectDevice()
{
    m_protocol = PROTOCOL_NONE;
    bool bound = loadRP1210Api(m_config.adapterStr, &m_api);
    // Only the first adapter name has a second one to fall back to. The new name is kept in
    // m_config, so later checks and the next connect use it directly.
    if (!bound && m_config.adapterStr == kPeakAdapter) {
        m_config.adapterStr = kPcanAdapter;
        bound = loadRP1210Api(m_config.adapterStr, &m_api);
    }
    if (!bound) {
        qCritical().noquote() << RT_LOG_PREFIX << "RP1210 Api not resolved";
        return eConnectResult::ApiNotResolved;
    }
    // One probe serves both protocols: it is built with the six-byte header, which J1939 needs and
    // makeRequestCAN strips.
    const QByteArray probe = request(bytes({0x10, 0x01}));

    qDebug().noquote() << "Try new protocol...";
    m_clientId = m_api.clientConnect(nullptr, int16_t(m_config.deviceId), "CAN", 0, 0, 0);
    // RP1210 client ids end at 127; larger values are error codes returned in place of an id.
    if (m_clientId > 127) {
        qDebug().noquote() << "Not connected";
    } else {
        qDebug().noquote() << "Connected. CID =" << m_clientId;
        pause(100);
        bool speedOk = true;
        if (!m_config.setCanSpeed) {
            qDebug().noquote() << "Speed set disabled";
            pause(100);
        } else {
            qDebug().noquote() << "Setting speed, spd:" << m_config.canSpeed;
            // The code for 500k, which also stays in force for a speed text that is not
            // recognised.
            uint8_t code = 6;
            if (m_config.canSpeed == QLatin1String("250k")) {
                code = 5;
            } else if (m_config.canSpeed != QLatin1String("500k")) {
                qWarning().noquote() << "Wrong can speed:" << m_config.canSpeed << ", assuming 500k";
            }
            const int16_t error = sendCommand(47, bytes({0x00, code}));
            pause(100);
            if (error == 0) {
                qDebug().noquote() << "Speed OK";
            } else {
                qWarning().noquote() << "Baud rate set error:" << rp1210ErrorText(error);
                qWarning().noquote() << "Filters not set";
                speedOk = false;
            }
        }
        // A refused speed skips the whole CAN search, and the J1939 attempt follows directly.
        if (speedOk) {
            qDebug().noquote() << "Setting blocking timeout";
            int16_t error = sendCommand(215, bytes({0x7D, 0x08}));
            if (error == 0) {
                qDebug().noquote() << "Timeout OK";
                qDebug().noquote() << "Setting filter...";
                const int16_t first = sendCommand(3, QByteArray());
                pause(100);
                const int16_t second = sendCommand(18, bytes({0x01}));
                pause(100);
                // Both commands are sent whatever the first one returns, and the first failure is
                // the one reported.
                error = first != 0 ? first : second;
                if (error == 0)
                    qDebug().noquote() << "Filter OK";
                else
                    qWarning().noquote() << RT_LOG_PREFIX << "Filters set error:" << rp1210ErrorText(error);
            } else {
                qWarning().noquote() << "blocking timeout set error:" << rp1210ErrorText(error);
            }
            if (m_config.adapterStr == kPeakAdapter || m_config.adapterStr == kPcanAdapter) {
                const int16_t reset = sendCommand(256, bytes({0x01}));
                if (reset == 0) {
                    qDebug().noquote() << "Autoreset OK";
                } else {
                    qWarning().noquote() << RT_LOG_PREFIX << "RPCMD_SET_AUTORESET_ON_BUSOFF set error:" << rp1210ErrorText(reset);
                    // A refused auto-reset counts like a filter error: the CAN probing below is
                    // skipped even if the filter was accepted.
                    error = reset;
                }
            }
            if (error != 0) {
                qWarning().noquote() << "Filters not set";
            } else {
                // Three rounds of two protocols with one attempt each: against a silent unit and
                // at scale 1 that is about 3 x 2 x 5 s = 30 s of waiting before J1939 gets its
                // turn.
                for (int round = 1; round <= 3 && !stopRequested(); ++round) {
                    qDebug().noquote() << "Try attempt:" << round;
                    for (uint8_t protocol : {PROTOCOL_CAN11, PROTOCOL_CAN29}) {
                        qDebug().noquote() << (protocol == PROTOCOL_CAN11 ? "Try 11bit" : "Try 29bit");
                        // Set before the probe, because canPrefix and isAnswerIdentifier choose
                        // their layout by it. It goes back to PROTOCOL_NONE after a failed probe,
                        // so a search without success leaves no protocol selected.
                        m_protocol = protocol;
                        bool ok = false;
                        const QByteArray answer = makeRequestCAN(probe, &ok, scaled(kProbeTimeoutMs), 1);
                        if (probeAnswered(answer, ok))
                            return eConnectResult::Connected;
                        m_protocol = PROTOCOL_NONE;
                        qDebug().noquote() << (ok || !answer.isEmpty() ? "Check error, unknown answer" : "Request not sent");
                    }
                }
            }
        }
    }

    // The CAN client has to be closed before the same device is opened again for J1939. This also
    // forgets the debts of the CAN probes.
    disconnectDevice();
    qDebug().noquote() << "Try old protocol (J1939)...";
    m_clientId = m_api.clientConnect(nullptr, int16_t(m_config.deviceId), "J1939", 0, 0, 0);
    if (m_clientId > 127) {
        qDebug().noquote() << "Not connected";
    } else {
        qDebug().noquote() << "Connected. CID =" << m_clientId;
        qDebug().noquote() << "Setting filter...";
        if (sendCommand(4, bytes({0x0D, 0x00, 0xDA, 0x00, 0x00, m_j1939RemoteAddr, m_j1939LocalAddr})) != 0) {
            qDebug().noquote() << "Filters not set";
        } else {
            qDebug().noquote() << "Protecting address...";
            QByteArray claim = bytes({m_j1939LocalAddr});
            claim.append(QByteArray(8, char(0x42)));
            claim.append(char(0x00));
            const int16_t error = sendCommand(19, claim);
            if (error != 0) {
                qDebug().noquote() << QStringLiteral("Protect address error: %1").arg(rp1210ErrorText(error));
                qDebug().noquote() << "Request not sent";
            } else {
                bool ok = false;
                // Runs while m_protocol is still PROTOCOL_NONE, which makeRequestJ1939 does not
                // check. The protocol is set only once the probe has been answered.
                const QByteArray answer = makeRequestJ1939(probe, &ok, scaled(kJ1939ProbeTimeoutMs));
                if (probeAnswered(answer, ok)) {
                    m_protocol = PROTOCOL_J1939;
                    return eConnectResult::Connected;
                }
                if (ok)
                    qDebug().noquote() << "Check error, unknown answer";
            }
        }
    }
    if (m_protocol == PROTOCOL_NONE)
        disconnectDevice();
    return eConnectResult::NotConnected;
}

// Takes over an adapter client that is already open, with no search and no probe. A client held
// before is not closed here. The debts are dropped because they belong to the former connection.
void cCanLink::attachAdapter(const sRP1210Api& api, int16_t clientId, uint8_t protocol)
{
    m_api = api;
    m_clientId = clientId;
    m_protocol = protocol;
    forgetDebts();
}

// Returns false only when there was no client to close. Errors of the adapter are logged, but the
// link still counts as closed: the id becomes -1, the debts go and the signal is emitted.
// m_protocol keeps its value until connectDevice resets it.
bool cCanLink::disconnectDevice()
{
    if (m_clientId < 0) {
        qDebug().noquote() << "Not connected, no need to disconnect";
        return false;
    }
    qDebug().noquote() << "Disconnecting...";
    const int16_t filters = sendCommand(3, QByteArray());
    if (filters != 0)
        qDebug().noquote() << "Filters drop error:" << rp1210ErrorText(filters);
    const int16_t result = m_api.clientDisconnect ? m_api.clientDisconnect(m_clientId) : int16_t(-1);
    if (result != 0)
        qDebug().noquote() << "Disconnect error:" << rp1210ErrorText(result);
    else
        qDebug().noquote() << "Disconnected";
    pause(300);
    m_clientId = -1;
    // A new connection starts with a unit that owes nothing.
    forgetDebts();
    emit disconnectSignal();
    return true;
}

QString cCanLink::hardwareStatus()
{
    char buffer[16];
    std::memset(buffer, 0, sizeof buffer);
    const int16_t result = m_api.getHardwareStatus ? m_api.getHardwareStatus(m_clientId, buffer, 16, 1) : int16_t(-1);
    if (result != 0)
        return QStringLiteral("Error: %1").arg(rp1210ErrorText(result));
    return QStringLiteral("HW status: %1").arg(hexString(QByteArray(buffer, 16)));
}

// Writes six bytes without knowing the buffer's size, so the buffer must hold at least
// kHeaderSize. The local address stands in front of the remote one here, the reverse of the 29-bit
// identifier in canPrefix.
void cCanLink::initBuf(char* buffer) const
{
    if (!buffer) {
        qCritical().noquote() << RT_LOG_PREFIX << "Null pointer";
        return;
    }
    buffer[0] = 0x00;
    buffer[1] = char(0xDA);
    buffer[2] = 0x00;
    buffer[3] = 0x07;
    buffer[4] = char(m_j1939LocalAddr);
    buffer[5] = char(m_j1939RemoteAddr);
}

QByteArray cCanLink::request(const QByteArray& uds) const
{
    QByteArray buffer(kHeaderSize, 0);
    initBuf(buffer.data());
    return buffer + uds;
}

// `udsOffset` is the position in the UDS data that data[0] stands for, negative when frame bytes
// come first. An 11-bit single frame has 3 prefix bytes and a length byte, so it is logged with
// -4. For 27 02 AA BB the masked range is 2 to 4, which hides data[6] and data[7], the bytes AA
// and BB.
QString cCanLink::logText(const QByteArray& data, int udsOffset) const
{
    QStringList parts;
    for (int i = 0; i < data.size(); ++i) {
        const int offset = udsOffset + i;
        const bool secret = m_secretFrom >= 0 && offset >= m_secretFrom && offset < m_secretTo;
        parts << (secret ? QStringLiteral("**") : QString::fromLatin1(data.mid(i, 1).toHex().toUpper()));
    }
    return parts.join(QLatin1Char(' '));
}

// Has to run before the first log line of a request, since logText masks by the range set here. A
// request of just service and sub-function, such as 27 01, carries no key and is shown in full.
// Both request methods clear the range again when they finish.
void cCanLink::markSecret(const QByteArray& request)
{
    // The bytes after the service and sub-function of a security-access
    // request are a key; the log shows them masked.
    const QByteArray uds = request.mid(kHeaderSize);
    if (uds.size() > 2 && at(uds, 0) == 0x27) {
        m_secretFrom = 2;
        m_secretTo = uds.size();
    } else {
        m_secretFrom = m_secretTo = -1;
    }
}

// The entry point for ordinary requests: picks the method for the connected protocol and repeats
// it until it succeeds, a stop is asked for or three calls are used up. `ok` may be null. On
// failure the answer is empty, as it is without a connected protocol.
QByteArray cCanLink::makeRequest(const QByteArray& request, bool* ok, qint64 timeoutMs)
{
    // Rounded up and at least 1 ms, so a scaled time-out cannot become 0, with which the reads
    // would return without looking at the adapter.
    if (timeoutMs > 0)
        timeoutMs = qMax<qint64>(1, qint64(std::ceil(double(timeoutMs) * m_requestTimeScale)));
    bool done = false;
    QByteArray answer;
    // Every attempt of this call asks the same: an answer to any of them is its answer.
    m_callHeld = false;
    // Takes a new call number while the hold is off; the hold then keeps the beginCall of the
    // inner methods from taking another. Without it an answer to the first attempt would be
    // counted as a stranger's during the second.
    beginCall();
    m_callHeld = true;
    if (m_protocol == PROTOCOL_J1939) {
        for (int call = 1; call <= kRequestCalls && !done && !stopRequested(); ++call) {
            if (call > 1)
                qDebug().noquote() << "Command retry, attemptt:" << call - 1;
            answer = makeRequestJ1939(request, &done, timeoutMs);
        }
    } else if (m_protocol == PROTOCOL_CAN29 || m_protocol == PROTOCOL_CAN11) {
        for (int call = 1; call <= kRequestCalls && !done && !stopRequested(); ++call) {
            if (call > 1)
                qDebug().noquote() << "[makeRequest] Command retry, attempt:" << call - 1;
            answer = makeRequestCAN(request, &done, timeoutMs, kCanAttempts);
        }
    } else {
        qCritical().noquote() << RT_LOG_PREFIX << "Unsupported protocol";
        answer.clear();
    }
    m_callHeld = false;
    if (ok)
        *ok = done;
    return answer;
}

// The first byte tells the identifier's length: 0 goes with two bytes, 1 with four. Address 0x7E0
// gives 00 07 E0. The 29-bit form is 18 DA followed by the receiver and then the sender.
QByteArray cCanLink::canPrefix() const
{
    if (m_protocol == PROTOCOL_CAN11)
        return bytes({0x00, uint8_t(m_obd11LocalAddr >> 8), uint8_t(m_obd11LocalAddr)});
    return bytes({0x01, 0x18, 0xDA, m_obd29RemoteAddr, m_obd29LocalAddr});
}

int16_t cCanLink::sendMessage(const QByteArray& message)
{
    if (!m_api.sendMessage)
        return -1;
    QByteArray copy = message;
    return m_api.sendMessage(m_clientId, copy.data(), int16_t(copy.size()), 0, 0);
}

// One call sends the request up to `attempts` times. Each `continue` uses up an attempt, and each
// `break` ends the call, with an answer only if `done` is set. connectDevice calls this directly,
// in which case beginCall gives the call its own number.
QByteArray cCanLink::makeRequestCAN(const QByteArray& request, bool* ok, qint64 timeoutMs, int attempts)
{
    if (m_protocol != PROTOCOL_CAN29 && m_protocol != PROTOCOL_CAN11) {
        if (ok)
            *ok = false;
        qCritical().noquote() << RT_LOG_PREFIX << "Incorrect CAN type";
        return QByteArray();
    }
    markSecret(request);
    beginCall();
    QByteArray answer;
    bool done = false;
    for (int attempt = 1;; ++attempt) {
        answer.clear();
        if (attempt > attempts) {
            qDebug().noquote() << "[makeRequestCAN] Retry count exceeded";
            break;
        }
        if (stopRequested()) {
            qDebug().noquote() << "Request stopped";
            break;
        }
        qDebug().noquote() << "CAN Command attempt:" << attempt;
        const QByteArray prefix = canPrefix();
        if (request.size() <= kHeaderSize) {
            qDebug().noquote() << QStringLiteral("Incorrect data size: %1, should be at least 7").arg(request.size());
            break;
        }
        const QByteArray uds = request.mid(kHeaderSize);
        const int n = uds.size();
        if (n > kMaxIsoTpSize) {
            qDebug().noquote() << QStringLiteral("Data size too big: %1").arg(n);
            break;
        }
        // Empties the adapter's queue so that old messages are not read as this attempt's answer.
        // The debts they pay are settled on the way.
        dropBeforeRequest();
        // Nothing goes to the unit once a stop is asked for.
        if (stopRequested()) {
            qDebug().noquote() << "Request stopped";
            break;
        }
        // A single frame holds a length byte and up to seven data bytes, filled with zeros to
        // eight: 10 01 goes out as 02 10 01 00 00 00 00 00.
        if (n <= 7) {
            QByteArray message = prefix;
            message.append(char(n)).append(uds).append(QByteArray(7 - n, 0));
            qDebug().noquote() << "Writing single frame cmd:" << logText(message, -(prefix.size() + 1));
            const int16_t sent = sendMessage(message);
            if (sent != 0) {
                qDebug().noquote() << QStringLiteral("Send error: %1").arg(rp1210ErrorText(sent));
                // Nothing reached the unit, so no debt is recorded before the next attempt.
                continue;
            }
            qDebug().noquote() << "Written";
        } else {
            bool next = false;
            if (!sendMultiFrame(prefix, uds, timeoutMs, &next)) {
                if (next)
                    continue;
                break;
            }
        }
        // Must come before the read: settle recognises an answer by the debt of its request, and
        // without one the unit's reply would be skipped as belonging to another request.
        owe(uds, timeoutMs);
        bool next = false;
        answer = readAnswer(prefix, timeoutMs, &next, &done);
        if (done) {
            // Earlier attempts of this call may still be answered. Their debts now learn what that
            // answer looks like.
            keepAnswer(answer);
            break;
        }
        if (!next)
            break;
    }
    if (!done)
        answer.clear();
    if (ok)
        *ok = done;
    m_secretFrom = m_secretTo = -1;
    pause(80);
    return answer;
}

// Sends a message of eight or more bytes: the first frame, then consecutive frames at the pace the
// unit's flow control sets. True means the caller should go on to read the answer. False means it
// should not, and `*next` then says whether another attempt makes sense.
bool cCanLink::sendMultiFrame(const QByteArray& prefix, const QByteArray& uds, qint64 timeoutMs, bool* next)
{
    const int n = uds.size();
    QByteArray first = prefix;
    // The length is spread over two bytes, its upper four bits beside the frame type. For n = 20
    // they are 10 14, followed by the first six bytes of data.
    first.append(char(0x10 | (n >> 8))).append(char(n & 0xFF)).append(uds.left(6));
    qDebug().noquote() << "Pure cmd data:" << logText(uds, 0) << ", size:" << n;
    qDebug().noquote() << "dataTmp:" << logText(uds.left(6), 0);
    qDebug().noquote() << "Writing first:" << logText(first, -(prefix.size() + 2));
    if (stopRequested()) {
        qDebug().noquote() << "Request stopped";
        *next = false;
        return false;
    }
    if (sendMessage(first) != 0) {
        qDebug().noquote() << "Error";
        *next = true;
        return false;
    }
    qDebug().noquote() << "Written";

    // Reads the unit's flow control; false ends the sending (`*next` says how).
    uint8_t blockSize = 0;
    uint32_t separationUs = 0;
    const auto flowControl = [&](qint64 waitMs, bool* silent) {
        // A late answer to an earlier request that comes meanwhile pays its
        // debt and does not end the wait.
        QDeadlineTimer deadline(waitMs);
        QByteArray message;
        for (;;) {
            bool ok = false;
            message = readAnswerWithParse(deadline.remainingTime(), &ok);
            bool whole = false;
            // A flow control has no head, so it ends this loop, as does a time-out. Only a message
            // that pays a debt of an earlier call keeps the wait going, on the same deadline.
            const QByteArray head = message.isEmpty() ? QByteArray() : answerHead(message, &whole);
            if (head.isEmpty() || settle(head, whole) != eOwner::Earlier)
                break;
        }
        if (message.isEmpty()) {
            *silent = true;
            return false;
        }
        qDebug().noquote() << "Read success, sz =" << message.size() << ", data:" << hexString(message);
        const sIsoTpFrame frame = parseFrame(message, true);
        if (frame.frameType != 3) {
            qDebug().noquote() << QStringLiteral("Expected FLOW frame, got: %1").arg(frame.frameType);
            *next = true;
            return false;
        }
        // Only status 0 lets the sending go on. Any other status ends this makeRequestCAN call
        // without a further attempt.
        if (frame.flowStatus != 0) {
            qDebug().noquote() << "Flow control failed";
            *next = false;
            return false;
        }
        // Each flow control replaces both values, so the unit may change the pace from block to
        // block.
        blockSize = frame.blockSize;
        separationUs = stMinToMicroseconds(frame.separationTime);
        return true;
    };

    bool silent = false;
    if (!flowControl(timeoutMs, &silent)) {
        // Silence after the first frame means the unit did not take up the message, so sending it
        // again is worthwhile.
        if (silent) {
            qDebug().noquote() << "Empty result or read error";
            *next = true;
        }
        return false;
    }
    // The first frame took six bytes. With n = 20 two frames follow, from offsets 6 and 13, and
    // the offset then reaches 20. The sequence number starts at 1 and runs from 15 on to 0.
    int offset = 6;
    uint8_t sequence = 1;
    int inBlock = 0;
    while (offset < n) {
        if (stopRequested()) {
            qDebug().noquote() << "Request stopped";
            *next = false;
            return false;
        }
        // The last chunk may be shorter and is filled with zeros: n = 10 leaves four bytes and
        // three zeros. The unit knows the real length from the first frame.
        QByteArray chunk = uds.mid(offset, 7);
        QByteArray message = prefix;
        message.append(char(0x20 | sequence)).append(chunk).append(QByteArray(7 - chunk.size(), 0));
        const uint8_t following = uint8_t((sequence + 1) & 0x0F);
        qDebug().noquote() << "dataTmp:" << logText(chunk, offset);
        qDebug().noquote() << "Writing Consecutive:" << logText(message, offset - (prefix.size() + 1));
        qDebug().noquote() << "Block:" << following;
        if (sendMessage(message) != 0) {
            qDebug().noquote() << "Error";
            *next = false;
            return false;
        }
        qDebug().noquote() << "Written";
        offset += 7;
        sequence = following;
        // Leaves before the block count, because no flow control follows the last frame and
        // waiting for one would cost the whole time-out.
        if (offset >= n)
            break;
        // A block size of 0 asks for no further flow control. With 2, the loop waits after every
        // second frame, and that wait takes the place of the separation time.
        if (blockSize != 0 && ++inBlock == blockSize) {
            inBlock = 0;
            if (!flowControl(kNextFlowTimeoutMs, &silent))
                return silent; // silence: read the answer all the same
        } else if (separationUs) {
            waitSeparationTime(separationUs);
        }
    }
    qDebug().noquote() << "Last frame sent, go to read mode";
    return true;
}

// Reads frames until one whole answer to the current request is put together. `*next` starts as
// true, so each return of an empty answer allows another attempt; only a finished answer clears it
// and sets `*done`. Mute frames and answers to other requests are passed over without restarting
// the deadline.
QByteArray cCanLink::readAnswer(const QByteArray& prefix, qint64 timeoutMs, bool* next, bool* done)
{
    qDebug().noquote() << "res =" << true;
    int pending = 0;
    int total = 0;
    int current = 0;
    // No first frame yet: a consecutive frame has nothing to continue.
    int expectedSequence = -1;
    QByteArray answer;
    *done = false;
    *next = true;
    // Each frame of this answer gives the next read the whole time-out
    // again; frames passed over do not, so a unit that keeps sending them
    // cannot hold the read for ever.
    QDeadlineTimer deadline(timeoutMs);
    // Answers to earlier requests are passed over; an answer that pays a
    // debt of an earlier call is dropped with its log line.
    const auto takeForThisRequest = [this](const QByteArray& head, bool whole) {
        // An answer to an earlier call is logged by settle itself, so only one that matches no
        // debt is logged here.
        const eOwner owner = settle(head, whole);
        if (owner == eOwner::Other)
            logOtherAnswer(head);
        return owner == eOwner::Current;
    };
    for (;;) {
        bool ok = false;
        const QByteArray message = readAnswerWithParse(deadline.remainingTime(), &ok);
        if (message.isEmpty()) {
            // The attempt still owes its answer: the next ones pay it first.
            qDebug().noquote() << "Read failed, retrying";
            return QByteArray();
        }
        qDebug().noquote() << "Read success, sz =" << message.size() << ", data:" << hexString(message);
        const sIsoTpFrame frame = parseFrame(message, true);
        if (!frame.valid) {
            qDebug().noquote() << "Invalid answer, retrying";
            return QByteArray();
        }
        if (frame.canId == bytes({0x0C, 0xFE, 0xD9, m_j1939RemoteAddr})) {
            qDebug().noquote() << "Mute frame detected (J1939)";
            continue;
        }
        if (frame.canId == bytes({0x00, 0x00, 0x02, 0x80})) {
            qDebug().noquote() << "Mute frame detected (OBD)";
            continue;
        }
        bool complete = false;
        // A frame that claims more than it carries, or a length no sender
        // frames this way, would hand over a message cut short or shifted.
        const auto malformed = [&frame]() {
            qDebug().noquote() << QStringLiteral("Malformed %1 frame, retrying").arg(frame.typeName);
            return QByteArray();
        };
        switch (frame.frameType) {
        case 0:
            if (frame.length == 0 || frame.data.size() < frame.length)
                return malformed();
            if (!takeForThisRequest(frame.data, true))
                continue;
            answer = frame.data;
            complete = true;
            break;
        case 1:
            if (frame.length < kFirstFrameSmallest || frame.data.size() < kFirstFrameData)
                return malformed();
            // Without our flow control its sender gives the rest up.
            if (!takeForThisRequest(frame.data, false))
                continue;
            deadline.setRemainingTime(timeoutMs);
            total = frame.length;
            answer = frame.data.left(total);
            current = answer.size();
            expectedSequence = 1;
            // Block size 1 makes the sender wait after every consecutive frame, which is why each
            // of them except the last is answered with another flow frame below. An answer of 20
            // bytes takes two flow frames: one after the first frame and one after the next seven
            // bytes.
            if (!sendFlowFrame(prefix, 1)) {
                qDebug().noquote() << "Flow frame not sent (1)";
                return QByteArray();
            }
            break;
        case 2: {
            // The control byte follows the identifier: index 7 with a two-byte identifier, 9 with
            // four. Its low four bits are the sequence number. A gap or a repeat ends the attempt,
            // since the missing bytes cannot be asked for singly.
            const int sequence = at(message, 5 + frame.canId.size()) & 0x0F;
            if (sequence != expectedSequence) {
                qDebug().noquote() << QStringLiteral("Wrong sequence number: %1, expected: %2").arg(sequence).arg(expectedSequence);
                return QByteArray();
            }
            expectedSequence = (expectedSequence + 1) & 0x0F;
            const int size = frame.data.size();
            // The last frame may carry padding, which is cut off by the announced length: with
            // total = 10 and current = 6, only four of its seven bytes are taken.
            const bool last = current + size >= total;
            if (!last && size < kConsecutiveFrameData)
                return malformed();
            const int part = last ? total - current : size;
            qDebug().noquote() << "totalSize =" << total << "currentSize =" << current << "sz =" << size;
            answer.append(frame.data.left(part));
            current += part;
            deadline.setRemainingTime(timeoutMs);
            if (last) {
                complete = true;
            } else if (!sendFlowFrame(prefix, 1)) {
                qDebug().noquote() << "Flow frame not sent (2)";
                return QByteArray();
            }
            break;
        }
        // A flow control has no meaning here because the request is already out, so the attempt is
        // given up.
        default:
            qDebug().noquote() << "Got flow frame in read mode";
            return QByteArray();
        }
        if (!complete)
            continue;
        qDebug().noquote() << "answer =" << hexString(answer);
        // The unit has the request and is still working, so it is not sent again. The assembly
        // starts over and the real answer gets a full time-out. Once kMaxPending is reached, the
        // pending answer is returned as the result.
        if (isResponsePending(answer)) {
            qDebug().noquote() << "Retry...";
            if (pending < kMaxPending) {
                ++pending;
                total = current = 0;
                expectedSequence = -1;
                deadline.setRemainingTime(timeoutMs);
                continue;
            }
        }
        *done = true;
        *next = false;
        return answer;
    }
}

// Answers have the two addresses the other way round from canPrefix: with 29 bits the local
// address comes first and the remote one last. The two leading identifier bytes are not compared.
// Without a CAN protocol nothing matches.
bool cCanLink::isAnswerIdentifier(const sIsoTpFrame& frame) const
{
    if (m_protocol == PROTOCOL_CAN29)
        return frame.canId.size() == 4 && at(frame.canId, 2) == m_obd29LocalAddr && at(frame.canId, 3) == m_obd29RemoteAddr;
    if (m_protocol == PROTOCOL_CAN11)
        return frame.canId.size() == 2 && ((at(frame.canId, 0) << 8) | at(frame.canId, 1)) == m_obd11RemoteAddr;
    return false;
}

// Returns the next valid frame whose identifier is that of the unit, or nothing once the time is
// up or a stop is asked for. Frames from others are only counted, and the time spent on them is
// taken from the same limit.
QByteArray cCanLink::readAnswerWithParse(qint64 timeoutMs, bool* ok)
{
    qint64 trash = 0;
    qint64 zero = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && !stopRequested()) {
        bool readOk = false;
        const QByteArray message = readMessage(timeoutMs - timer.elapsed(), &readOk, false);
        if (message.isEmpty()) {
            ++zero;
            // After an adapter error readMessage returns at once, so the rest is needed here to
            // keep a lasting error from spinning the loop. In the other case readMessage has
            // already waited.
            if (!readOk)
                QThread::usleep(kIdlePollMicroseconds);
            continue;
        }
        const sIsoTpFrame frame = parseFrame(message, false);
        if (frame.valid && isAnswerIdentifier(frame)) {
            qDebug().noquote() << "Read success, sz =" << message.size() << ", data:" << hexString(message) << ", trash:" << trash;
            if (ok)
                *ok = true;
            return message;
        }
        ++trash;
    }
    qDebug().noquote() << "[readAnswerWithParse] timeout exceeded";
    if (ok)
        *ok = false;
    qDebug().noquote() << "trash:" << trash << ", zero:" << zero;
    return QByteArray();
}

// Returns one raw message. An empty result with `ok` true means that the time ran out or a stop
// was asked for; with `ok` false the adapter reported an error or an impossible size. A time-out
// of 0 returns without reading.
QByteArray cCanLink::readMessage(qint64 timeoutMs, bool* ok, bool verbose)
{
    if (ok)
        *ok = true;
    QElapsedTimer timer;
    timer.start();
    char buffer[kReadBufferSize];
    while (timer.elapsed() < timeoutMs && !stopRequested()) {
        std::memset(buffer, 0, sizeof buffer);
        // Does not block: 0 means nothing is waiting, a positive value is the message's size, and
        // a negative one is the error code with its sign reversed. An adapter library without the
        // function looks like a silent bus.
        const int16_t result = m_api.readMessage ? m_api.readMessage(m_clientId, buffer, kReadBufferSize, 0) : int16_t(0);
        if (result > kReadBufferSize) {
            // What it claims past the buffer is none of the message.
            qDebug().noquote() << QStringLiteral("Read size %1 exceeds the buffer of %2 bytes, message dropped")
                                      .arg(result)
                                      .arg(kReadBufferSize);
            if (ok)
                *ok = false;
            return QByteArray();
        }
        if (result > 0) {
            const QByteArray message(buffer, result);
            if (verbose)
                qDebug().noquote() << "Read success, sz =" << result << ", data:" << hexString(message);
            return message;
        }
        if (result < 0) {
            qDebug().noquote() << "Error reading:" << rp1210ErrorText(int16_t(-result));
            if (ok)
                *ok = false;
            return QByteArray();
        }
        // Nothing waiting: rest a moment instead of spinning a core.
        QThread::usleep(kIdlePollMicroseconds);
    }
    return QByteArray();
}

sIsoTpFrame cCanLink::parseFrame(const QByteArray& message, bool verbose) const
{
    return parseIsoTpFrame(message, verbose);
}

// Tells the unit to go on sending an answer of several frames. The eight bytes are 30 for
// "continue", the block size, 0A for a separation time of 10 ms and five zeros.
bool cCanLink::sendFlowFrame(const QByteArray& prefix, uint8_t blockSize)
{
    if (stopRequested())
        return false;
    QByteArray message = prefix;
    message.append(char(0x30)).append(char(blockSize)).append(char(0x0A)).append(QByteArray(5, 0));
    qDebug().noquote() << "Sending flow frame: " << hexString(message);
    if (sendMessage(message) != 0) {
        qDebug().noquote() << "Error";
        return false;
    }
    qDebug().noquote() << "Written";
    return true;
}

// Sends the request whole, header included, without cutting it into frames. It goes out again only
// when a read brings nothing, up to ten sends in all, while a send error ends the call at once and
// leaves the retry to makeRequest.
QByteArray cCanLink::makeRequestJ1939(const QByteArray& request, bool* ok, qint64 timeoutMs)
{
    markSecret(request);
    beginCall();
    const QByteArray uds = request.mid(kHeaderSize);
    int pending = 0;
    int sends = 1;
    bool good = false;
    QByteArray answer;
    // Cleared after a "response pending", so the next round only reads; set again when a read
    // stays empty, so the request is repeated.
    bool send = true;
    for (;;) {
        if (stopRequested()) {
            qDebug().noquote() << "Request stopped";
            good = false;
            break;
        }
        if (send) {
            dropBeforeRequest();
            if (stopRequested()) {
                qDebug().noquote() << "Request stopped";
                good = false;
                break;
            }
            qDebug().noquote() << "Writing cmd:" << logText(request, -kHeaderSize);
            const int16_t sent = sendMessage(request);
            // Recorded before the pause, and only for a request that really went out.
            if (sent == 0)
                owe(uds, timeoutMs);
            pause(100);
            if (sent != 0) {
                qDebug().noquote() << "Send error:" << rp1210ErrorText(sent);
                good = false;
                break;
            }
        } else {
            pause(100);
        }
        const QByteArray message = readJ1939Answer(timeoutMs);
        if (message.isEmpty()) {
            qDebug().noquote() << "Nothing to read";
            if (sends < kJ1939MaxSends) {
                ++sends;
                qDebug().noquote() << "Attempt:" << sends;
                send = true;
                continue;
            }
            qDebug().noquote() << "Failed to read answer, internal error";
            good = false;
            break;
        }
        // The first ten bytes of a J1939 message stand before the UDS data. answerHead and
        // readJ1939Answer cut at the same place.
        answer = message.mid(10);
        good = true;
        qDebug().noquote() << "answer =" << hexString(answer);
        // Waits on without sending again. After kMaxPending of these the pending answer itself is
        // accepted as the result.
        if (isResponsePending(answer) && pending < kMaxPending) {
            qDebug().noquote() << "Retry...";
            ++pending;
            send = false;
            continue;
        }
        if (isResponsePending(answer))
            qDebug().noquote() << "Retry...";
        break;
    }
    m_secretFrom = m_secretTo = -1;
    if (!good)
        answer.clear();
    else
        keepAnswer(answer);
    if (ok)
        *ok = good;
    return answer;
}

// Returns a message only if it pays a debt of the current call. The request must therefore have
// been recorded by owe before, or its answer would be skipped too. An empty result means time-out,
// stop or read error.
QByteArray cCanLink::readJ1939Answer(qint64 timeoutMs)
{
    // Messages passed over do not lengthen the wait.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool readOk = false;
        const QByteArray message = readMessage(deadline.remainingTime(), &readOk, true);
        if (message.isEmpty())
            return message;
        const eOwner owner = settle(message.mid(10), true);
        if (owner == eOwner::Current)
            return message;
        if (owner == eOwner::Other)
            logOtherAnswer(message.mid(10));
    }
}

void cCanLink::logOtherAnswer(const QByteArray& answer) const
{
    qDebug().noquote() << "Answer to another request, skipped:" << hexString(answer);
}

// Takes messages until none is waiting or the limit is reached, and returns how many. Everything
// read here is dropped, even an answer to an earlier attempt of the same call, but its debt is
// paid, so it is not expected a second time.
int cCanLink::discardWaiting()
{
    QElapsedTimer timer;
    timer.start();
    int dropped = 0;
    char buffer[kReadBufferSize];
    while (m_api.readMessage && timer.elapsed() < kDiscardLimitMs) {
        const int16_t size = m_api.readMessage(m_clientId, buffer, kReadBufferSize, 0);
        if (size <= 0)
            break;
        ++dropped;
        bool whole = false;
        // The size is limited to the buffer, since the adapter may report more than was asked for.
        const QByteArray head = answerHead(QByteArray(buffer, qMin<int>(size, kReadBufferSize)), &whole);
        if (!head.isEmpty())
            settle(head, whole);
    }
    return dropped;
}

// Gives settle the part of a message by which an answer is recognised: the whole UDS data, or the
// first six bytes of an answer in several frames, with `*whole` false. Flow controls, consecutive
// frames, incomplete single frames and frames from others give an empty head, which callers do not
// settle.
QByteArray cCanLink::answerHead(const QByteArray& message, bool* whole) const
{
    *whole = true;
    if (m_protocol == PROTOCOL_J1939)
        return message.size() > 10 ? message.mid(10) : QByteArray();
    const sIsoTpFrame frame = parseFrame(message, false);
    if (!frame.valid || !isAnswerIdentifier(frame))
        return QByteArray();
    if (frame.frameType == 0 && frame.length > 0 && frame.data.size() >= frame.length)
        return frame.data.left(frame.length);
    if (frame.frameType == 1 && frame.data.size() >= kFirstFrameData) {
        *whole = false;
        return frame.data.left(kFirstFrameData);
    }
    return QByteArray();
}

// Does nothing while makeRequest holds the number, so all of its attempts share one. A request
// method called on its own gets a new number each time.
void cCanLink::beginCall()
{
    if (!m_callHeld)
        ++m_call;
}

// Adds one debt per request sent, the newest at the back, which is the order settle relies on.
// With a time-out of 2000 ms a debt lives for 10000 ms, and beyond kMaxDebts the oldest goes
// first.
void cCanLink::owe(const QByteArray& uds, qint64 timeoutMs)
{
    sDebt debt;
    debt.uds = uds;
    debt.call = m_call;
    debt.protocol = m_protocol;
    debt.lifetimeMs = qMax<qint64>(1, timeoutMs) * kDebtLifetimeTimeouts;
    debt.expiry = QDeadlineTimer(debt.lifetimeMs);
    // An answer already taken for this call is what its further attempts owe.
    for (const sDebt& earlier : m_debts)
        if (earlier.call == m_call && !earlier.known.isEmpty())
            debt.known = earlier.known;
    m_debts.push_back(debt);
    while (m_debts.size() > kMaxDebts)
        m_debts.pop_front();
}

// Marks what this call's unpaid debts are still to be answered with. If a request was sent twice
// and one answer was taken, the second debt stays open, and a later copy can be told from a new
// answer by comparing it with `known`.
void cCanLink::keepAnswer(const QByteArray& answer)
{
    for (sDebt& debt : m_debts)
        if (debt.call == m_call)
            debt.known = answer;
}

void cCanLink::forgetDebts()
{
    m_debts.clear();
}

// Decides whose answer `head` is and pays the debt for it. Say call 7 sends twice and the answer
// to the first attempt arrives during the second: it pays the first debt and is Current. The
// second debt keeps that answer as `known`. If the copy arrives during call 8, it pays that debt
// and is Earlier; a different answer of the same kind passes it by and reaches the debt of call 8.
cCanLink::eOwner cCanLink::settle(const QByteArray& head, bool whole)
{
    // Debts of another protocol, or older than any answer still counted, are gone.
    for (auto it = m_debts.begin(); it != m_debts.end();) {
        if (it->protocol != m_protocol || it->expiry.hasExpired())
            it = m_debts.erase(it);
        else
            ++it;
    }
    const bool pending = isResponsePending(head);
    for (size_t i = 0; i < m_debts.size(); ++i) {
        // A copy, because the entry may be erased below while its call number is still needed.
        const sDebt debt = m_debts[i];
        if (!answersRequest(debt.uds, head))
            continue;
        // A call whose answer is known is owed that answer again; anything
        // else comes for a later request.
        if (!debt.known.isEmpty() && !pending && !(whole ? debt.known == head : debt.known.startsWith(head)))
            continue;
        const quint64 call = debt.call;
        // The oldest debt of this kind is paid: a unit answers its requests
        // in order, but a request of another kind may be answered before a
        // held one, so no other debt is taken for lost. "Response pending"
        // pays nothing: the answer itself follows.
        if (pending)
            m_debts[i].expiry = QDeadlineTimer(m_debts[i].lifetimeMs); // the unit is still at it
        else
            m_debts.erase(m_debts.begin() + long(i));
        if (call == m_call)
            return eOwner::Current;
        qDebug().noquote() << "Answer to another request, skipped:" << hexString(head) << "(late answer to an earlier request)";
        return eOwner::Earlier;
    }
    return eOwner::Other;
}

void cCanLink::dropBeforeRequest()
{
    const int dropped = discardWaiting();
    if (dropped > 0)
        qDebug().noquote() << "Dropped before the request:" << dropped;
}

void cCanLink::waitSeparationTime(uint32_t microseconds)
{
    QThread::usleep(microseconds);
}

// Waits `ms` while emptying the adapter's queue, so messages do not pile up during a long pause.
// Returns false if the wait was interrupted. Without a thread given it watches the link's stop
// thread, and the time scale does not apply.
bool cCanLink::sleep(int ms, const QThread* thread)
{
    if (!thread)
        thread = m_stopThread;
    QElapsedTimer timer;
    timer.start();
    int trash = 0;
    bool stopped = false;
    char buffer[kReadBufferSize];
    while (timer.elapsed() < ms) {
        if (thread && thread->isInterruptionRequested()) {
            stopped = true;
            break;
        }
        std::memset(buffer, 0, sizeof buffer);
        const int16_t result = m_api.readMessage ? m_api.readMessage(m_clientId, buffer, kReadBufferSize, 0) : int16_t(0);
        if (result > 0) {
            ++trash;
            // A late answer drained here still pays what it was owed.
            bool whole = false;
            const QByteArray head = answerHead(QByteArray(buffer, qMin<int>(result, kReadBufferSize)), &whole);
            if (!head.isEmpty())
                settle(head, whole);
        } else {
            // The last rest ends with the pause, not up to 10 ms after it.
            QThread::msleep(ulong(qBound<qint64>(1, ms - timer.elapsed(), 10)));
        }
    }
    qDebug().noquote() << "[sleep] trash count:" << trash;
    return !stopped;
}
