/*
 * Runs one dongle scan per thread start and turns the outcome into device entries. startScan()
 * stores the two interface records and starts run(), which picks one of three variants from the
 * program arguments. The BLE variants talk to the dongle through a session object that opens the
 * port, binds the plug-in and undoes both when it goes out of scope. A variant works on a local
 * outcome; run() copies its list to the shared results first and sets the final state last, each
 * under its own mutex. An owner polls state() and then reads results().
 */
#include "discovery/dongle_scanner.h"

#include "devicelib/device_commands.h"
#include "discovery/device_texts.h"
#include "discovery/port_scanner.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/iplugman.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMap>
#include <QMutexLocker>
#include <QRegExp>
#include <QRegularExpression>

#include <atomic>

using port::sIODevice;
using port::sIODeviceChannel;

namespace {

// Shared by all scanners of the process and atomic, as it may be set while a scan thread reads it.
// It scales the waits of sleepScaled() only, not the command timeout.
std::atomic<double> g_timeScale {1.0};

constexpr int kCommandTimeoutMs = 15000;
constexpr quint32 kTrackerKindId = 0x1F2EA57E;
// Four bytes of kind id, four of user number and twelve of user id.
constexpr int kAdvertRecordSize = 20;
const QString kDeviceListPattern = QStringLiteral("MAC: '(.+)'. Advertise: '(.+)'.");
const QString kServiceListPattern = QStringLiteral("GUID: '(.*)'\\. Alias: '(.*)'\\.");

// Little-endian: the bytes 01 02 00 00 give 0x00000201 = 513. The quint8 casts keep bytes above
// 127 from being sign-extended into the higher ones. There is no range check, so the caller must
// ensure that at + 3 lies inside the array.
quint32 readLe32(const QByteArray& bytes, int at)
{
    return quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8) | (quint32(quint8(bytes[at + 2])) << 16)
        | (quint32(quint8(bytes[at + 3])) << 24);
}

// MAC -> advertisement of every well-formed list line; a later line for
// the same MAC replaces the earlier one.
QMap<QString, QString> parseDeviceList(const QString& answer)
{
    // A QMap keeps its keys sorted, so the trackers are later visited in the text order of their
    // MACs, not in the order the dongle listed them.
    QMap<QString, QString> table;
    const QStringList lines = answer.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString& line : lines) {
        qDebug() << "    STR:" << line;
        QRegExp expression(kDeviceListPattern);
        if (expression.indexIn(line) < 0) {
            qDebug() << "      skip";
            continue;
        }
        const QString mac = expression.cap(1);
        const QString adv = expression.cap(2);
        // The MAC becomes part of a connect command and of a device property later on, so anything
        // else between the quotes is dropped here.
        if (!discovery::isMacAddress(mac)) {
            qWarning() << RT_LOG_PREFIX << "skip, not a MAC address:" << mac;
            continue;
        }
        qDebug() << "      mac:" << mac << ", adv:" << adv;
        table.insert(mac, adv);
    }
    return table;
}

} // namespace

namespace discovery {

// Either letter case passes, but the separators must be colons: AA:BB:CC:DD:EE:0f matches,
// AA-BB-CC-DD-EE-0F does not.
bool isMacAddress(const QString& text)
{
    static const QRegularExpression mac(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    return mac.match(text).hasMatch();
}

// Byte 3 holds a length that counts byte 4 and the record after it. A tracker has 21 there, so its
// record is the 20 bytes from offset 5 and the input needs at least 25 bytes. `why` is written
// only on failure, and `advert` may already be filled when the kind id is what fails.
bool parseTrackerAdvert(const QByteArray& bytes, sTrackerAdvert& advert, QString& why)
{
    if (bytes.size() < 4) {
        why = QStringLiteral("skip, sz < 4");
        return false;
    }
    // Without the cast a length byte above 127 could turn negative.
    const int length = quint8(bytes[3]);
    qDebug() << "dataSz:" << length;
    if (length < 2) {
        why = QStringLiteral("skip, data sz <= 1, got: %1").arg(length);
        return false;
    }
    // mid() clips at the end of the input, so a cut-off advertisement shows up as a short record
    // in the next check.
    const QByteArray record = bytes.mid(5, length - 1);
    if (record.size() < length - 1) {
        why = QStringLiteral("skip, data sz mistmatch, expected: %1 , recieved: %2").arg(length - 1).arg(record.size());
        return false;
    }
    // The fixed offsets below rely on this exact size.
    if (length - 1 != kAdvertRecordSize) {
        why = QStringLiteral("skip, data sz mistmatch, expected: %1 , sizeof( sAdv ): %2")
                  .arg(length - 1)
                  .arg(kAdvertRecordSize);
        return false;
    }
    qDebug() << "ba:" << record.toHex(' ').toUpper();
    advert.kindId = readLe32(record, 0);
    advert.userNumber = readLe32(record, 4);
    QByteArray userId = record.mid(8, 12);
    // A shorter user id ends at its first NUL; one that fills all twelve bytes has no NUL and is
    // taken whole.
    const int nul = userId.indexOf('\0');
    if (nul >= 0)
        userId.truncate(nul);
    advert.userId = QString::fromLatin1(userId);
    if (advert.kindId != kTrackerKindId) {
        why = QStringLiteral("skip, not a velocord, got id: 0x%1 , expected: 0x%2")
                  .arg(advert.kindId, 0, 16)
                  .arg(kTrackerKindId, 0, 16);
        return false;
    }
    return true;
}

} // namespace discovery

cSkorvinScanner::cSkorvinScanner(QObject* parent, const QStringList& arguments)
    : QThread(parent)
    , m_arguments(arguments)
{
    m_thread = this;
    m_debug = false;
}

// Destroying a QThread that is still running aborts the process, hence the second wait without a
// limit.
cSkorvinScanner::~cSkorvinScanner()
{
    stopThisThread(5000);
    // A scan that overran its limit still uses the members.
    wait();
}

void cSkorvinScanner::setTimeScale(double scale)
{
    // Zero, negative and NaN scales fall back to 1. A scale of 0.01 turns the 10000 ms wait of the
    // second variant into 100 ms.
    g_timeScale.store(scale > 0 ? scale : 1.0);
}

void cSkorvinScanner::startScan(const sIODevice& iface2, const sIODevice& iface0)
{
    // The interface records are read by the scan thread without a lock, which works because they
    // change only while no thread runs.
    if (isRunning())
        return;
    m_iface2 = iface2;
    m_iface0 = iface0;
    // Set before the start, so a caller that polls at once sees RUNNING and not the final state of
    // the previous scan.
    setState(eState::RUNNING);
    start(QThread::InheritPriority);
}

cSkorvinScanner::eState cSkorvinScanner::state()
{
    QMutexLocker lock(&m_stateMutex);
    return m_state;
}

QVector<sIODevice> cSkorvinScanner::results()
{
    // Returns a copy made under the lock. Until a scan publishes a new list, this is still the
    // list of an earlier one.
    QMutexLocker lock(&m_resultsMutex);
    return m_results;
}

void cSkorvinScanner::setState(eState state, const QString& text)
{
    if (state == eState::ERROR) {
        qCritical().noquote() << ::logger::callPrefix(
                                     "void cSkorvinScanner::setState(cSkorvinScanner::eState, const QString&)", __LINE__)
                                     .constData()
                              << (text.isEmpty() ? QStringLiteral("cSkorvinScanner::eState::ERROR") : text);
    } else if (!text.isEmpty()) {
        qDebug().noquote() << text;
    }
    // Taken only after the logging, so readers of the state never wait for log output.
    QMutexLocker lock(&m_stateMutex);
    m_state = state;
}

bool cSkorvinScanner::sleepScaled(qint64 ms)
{
    // The scale is read once per call, so changing it does not affect a wait already under way.
    const qint64 total = qint64(double(ms) * g_timeScale.load());
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < total) {
        if (isInterruptionRequested())
            return false;
        QThread::msleep(quint64(qMin<qint64>(100, total - elapsed.elapsed()) > 0 ? qMin<qint64>(100, total - elapsed.elapsed()) : 1));
    }
    // Catches a request that came in during the last step, and one made before a wait of zero
    // length.
    return !isInterruptionRequested();
}

void cSkorvinScanner::run()
{
    sOutcome outcome;
    // Whole arguments are compared. With both switches present the third variant wins, because it
    // is looked for first.
    if (m_arguments.contains(QStringLiteral("/donglescan3")))
        outcome = scan3();
    else if (m_arguments.contains(QStringLiteral("/donglescan2")))
        outcome = scan2();
    else
        outcome = scan1();
    // A reader sees the variant's list with the test entry in one piece, and
    // only then the final state; kept results are never appended to.
    if (outcome.publish) {
        addTestEntry(outcome.list);
        QMutexLocker lock(&m_resultsMutex);
        m_results = outcome.list;
    }
    setState(outcome.state, outcome.text);
}

// Starts from the eight standard channels with `raw`'s port on RAW, drops RAW_AT and so keeps
// seven, or eight with the wake-up channel. That channel uses the port of interface 2 even when
// the raw link is on interface 0.
sIODevice cSkorvinScanner::linkEntry(const QString& name, const QString& description, const sIODevice& raw,
                                     bool withWakeup) const
{
    QVector<sIODevice> made;
    discovery::makeMuxDevice(made, name, description, discovery::firstPort(raw), QString(), QStringLiteral("RTMUX"),
                             QStringLiteral("STPROG"));
    // makeMuxDevice() appends exactly one device, so the list cannot be empty here.
    sIODevice entry = made.first();
    // These links carry no AT pipe.
    for (int i = 0; i < entry.devices.size(); ++i) {
        if (entry.devices[i].id == QLatin1String("RAW_AT")) {
            entry.devices.remove(i);
            break;
        }
    }
    if (withWakeup) {
        sIODeviceChannel wakeup;
        wakeup.id = QStringLiteral("RAW_WAKEUP");
        wakeup.name = wakeup.id;
        wakeup.type = QStringLiteral("BUFCOM");
        wakeup.internalName = discovery::firstPort(m_iface2);
        entry.devices.append(wakeup);
    }
    return entry;
}

// Adds an entry for a tracker named on the command line as "/ble=AA:BB:CC:DD:EE:FF". The first
// argument with this prefix decides: if it is malformed, later ones are not tried.
void cSkorvinScanner::addTestEntry(QVector<sIODevice>& list) const
{
    for (const QString& argument : qAsConst(m_arguments)) {
        if (!argument.startsWith(QLatin1String("/ble=")))
            continue;
        const QStringList parts = argument.split(QLatin1Char('='), Qt::KeepEmptyParts);
        // A further "=" gives three parts and is ignored silently; a bare "/ble=" gives two, the
        // second empty, and ends in the warning below.
        if (parts.size() != 2)
            return;
        if (!discovery::isMacAddress(parts[1])) {
            qWarning() << RT_LOG_PREFIX << "skip, not a MAC address:" << parts[1];
            return;
        }
        sIODevice entry = linkEntry(QStringLiteral("ESP32 BLE MUX INT 123456 (test)"), QStringLiteral("?"), m_iface0, true);
        entry.properties.insert(QStringLiteral("BLE_MAC"), parts[1]);
        list.append(entry);
        return;
    }
}

// Sends nothing to the dongle and builds both entries from the stored records: the remote link on
// interface 0 with a wake-up channel, the local one on interface 2 without. As `publish` is set
// first, a missing plug-in manager replaces the earlier results as well.
cSkorvinScanner::sOutcome cSkorvinScanner::scan1()
{
    sOutcome outcome;
    outcome.publish = true;
    if (!getPlugMan()) {
        outcome.state = eState::ERROR;
        outcome.text = QStringLiteral("PlugMan get fail");
        return outcome;
    }
    const auto describe = [](const QString& name, const QString& which, const sIODevice& raw) {
        const QString port = discovery::firstPort(raw);
        return QStringList {name, QStringLiteral("%1 TMP ESP32 device").arg(which),
                            QStringLiteral("COM-port: %1").arg(port.isEmpty() ? QStringLiteral("?") : port)}
            .join(QLatin1Char('\n'));
    };
    outcome.list.append(linkEntry(discovery::texts::kEsp32WifiMuxInt,
                                  describe(discovery::texts::kEsp32WifiMuxInt, QStringLiteral("REMOTE"), m_iface0),
                                  m_iface0, true));
    outcome.list.append(linkEntry(discovery::texts::kEsp32UsbMuxInt,
                                  describe(discovery::texts::kEsp32UsbMuxInt, QStringLiteral("LOCAL"), m_iface2),
                                  m_iface2, false));
    outcome.state = eState::DONE;
    return outcome;
}

// The dongle's local link, opened and bound in its plug-in for the BLE
// variants. Everything it took is released by its destructor.
class cSkorvinScanner::cDongleSession {
public:
    explicit cDongleSession(bool deinitOnEnd) : m_deinitOnEnd(deinitOnEnd) {}
    // Undoes open() in reverse order: the binding goes first because releasing it needs the
    // context, and the port is closed last. The flags tell how far open() got, so a session that
    // failed half-way releases only what it took.
    ~cDongleSession()
    {
        if (m_bound && m_deinitOnEnd)
            deinit();
        delete m_ctx;
        if (m_opened)
            port::close_port(m_local, 0);
    }
    // A copy would delete the context and close the port a second time.
    cDongleSession(const cDongleSession&) = delete;
    cDongleSession& operator=(const cDongleSession&) = delete;

    // Empty text on success, else the failure text.
    QString open(const sIODevice& iface2)
    {
        makeDongleMuxDevice(iface2, m_local);
        if (!port::open_port(m_local, QString()))
            return QStringLiteral("Open local fail");
        m_opened = true;
        if (!port::fill_io_device(&m_local, m_dev))
            return QStringLiteral("Fill local fail");
        iPlugMan* man = getPlugMan();
        m_iface = man ? man->getDeviceInterfaceByPortType(m_local.id, m_local.wrap_id) : nullptr;
        if (!m_iface)
            return QStringLiteral("Plugin get fail for: %1, %2").arg(m_local.id, m_local.wrap_id);
        m_ctx = new cContext(QStringLiteral("SKORVIN_SCANNER"));
        if (m_iface->dev__init(m_dev, m_ctx, RT_DEVICE_INIT_AUTO) != RT_TRUE)
            return QStringLiteral("Plugin init fail for: %1, %2").arg(m_local.id, m_local.wrap_id);
        // Set before the command line check, so that a dongle failing the check is still released
        // by the destructor.
        m_bound = true;
        if (!devicelib::checkDeviceStartByCLI(m_dev, m_iface, m_ctx))
            return QStringLiteral("Plugin checkDeviceStartByCLI fail for: %1, %2").arg(m_local.id, m_local.wrap_id);
        return {};
    }

    // Usable only after open() returned an empty text, because the plug-in and the context are set
    // there.
    devicelib::sStringAnswer command(const QString& text, int retries)
    {
        return devicelib::makeCliCommand(text, m_dev, m_iface, m_ctx, kCommandTimeoutMs, retries);
    }

    // Releases the binding once; false when the plug-in refuses.
    bool deinit()
    {
        if (!m_bound)
            return true;
        // Cleared before the call, so a refused release is not tried again by the destructor.
        m_bound = false;
        if (m_iface->dev__deinit(m_dev, m_ctx) == RT_TRUE)
            return true;
        qCritical() << RT_LOG_PREFIX << "Deinit failed";
        return false;
    }

private:
    bool m_deinitOnEnd;
    sIODevice m_local;
    rt_io_device_t m_dev {};
    iDevice* m_iface = nullptr;
    // Owned by the session and created only once a plug-in was found.
    cContext* m_ctx = nullptr;
    bool m_opened = false;
    bool m_bound = false;
};

namespace {
// Checks two levels: `ok` of the command itself, then the status inside the answer text. `value`
// is written only when both pass, so on failure the caller's string keeps its content.
bool answerOk(const devicelib::sStringAnswer& answer, QString* value = nullptr)
{
    QString status;
    QString text;
    if (!answer.ok || !devicelib::checkNewCLIAnswer(answer.text, status, text))
        return false;
    if (value)
        *value = text;
    return true;
}
} // namespace

// Connects to every listed device in turn and keeps those that offer the service__velocord service
// and answer its attribute list. The outcome starts as ERROR with `publish` set, so every way out
// replaces the previous results, even with a partial or empty list. An interruption noticed
// between the steps ends in IDLE.
cSkorvinScanner::sOutcome cSkorvinScanner::scan2()
{
    sOutcome outcome;
    outcome.publish = true;
    outcome.state = eState::ERROR;
    qDebug() << RT_LOG_PREFIX << "scan2 started";
    if (!getPlugMan()) {
        outcome.text = QStringLiteral("PlugMan get fail");
        return outcome;
    }
    // Variant 2 releases the dongle's binding on every way out as well: a
    // bound plug-in context must not be deleted under it.
    cDongleSession session(true);
    outcome.text = session.open(m_iface2);
    if (!outcome.text.isEmpty())
        return outcome;
    outcome.text.clear();
    if (!session.command(QStringLiteral("BLE DEVICE SCAN START"), -1).ok)
        return outcome;
    if (!sleepScaled(10000)) {
        outcome.state = eState::IDLE;
        return outcome;
    }
    // A list the dongle refused is no list: it must not end as an empty one.
    QString deviceList;
    if (!answerOk(session.command(QStringLiteral("BLE DEVICE LIST GET"), -1), &deviceList))
        return outcome;
    const QMap<QString, QString> table = parseDeviceList(deviceList);
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (isInterruptionRequested()) {
            outcome.state = eState::IDLE;
            return outcome;
        }
        const QString& mac = it.key();
        qDebug() << "    checking mac for service list:" << mac;
        // The answer is kept because it is judged twice: a failed command gets a warning, a
        // refused connection is passed over quietly. Either way the scan goes on with the next
        // MAC.
        const devicelib::sStringAnswer connect = session.command(QStringLiteral("BLE DEVICE CONNECT %1").arg(mac), -1);
        if (!connect.ok) {
            qWarning() << RT_LOG_PREFIX << "Connect failed to mac:" << mac;
            continue;
        }
        if (!answerOk(connect))
            continue;
        if (isInterruptionRequested()) {
            outcome.state = eState::IDLE;
            return outcome;
        }
        QString services;
        if (!answerOk(session.command(QStringLiteral("BLE SERVICE LIST GET"), -1), &services))
            continue;
        qDebug().noquote() << "      Service list:\n" << services;
        for (const QString& line : services.split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
            qDebug() << "      try:" << line;
            QRegExp expression(kServiceListPattern);
            if (expression.indexIn(line) < 0)
                continue;
            qDebug() << "      guid:" << expression.cap(1) << ", alias:" << expression.cap(2);
            if (expression.cap(2) != QLatin1String("service__velocord"))
                continue;
            qInfo() << "      Found velocord at mac" << mac;
            if (isInterruptionRequested()) {
                outcome.state = eState::IDLE;
                return outcome;
            }
            QString attributes;
            if (answerOk(session.command(QStringLiteral("BLE ATTR LIST GET service__velocord"), -1), &attributes)) {
                qDebug().noquote() << "      Attr list:\n" << attributes;
                sIODevice entry = linkEntry(QStringLiteral("ESP32 BLE MUX INT %1").arg(mac), QStringLiteral("?"), m_iface0, false);
                outcome.list.append(entry);
                // Leaves the line loop, so a tracker is entered once even if the alias appears on
                // several lines. After a failed attribute list the remaining lines are still
                // tried.
                break;
            }
            qWarning() << RT_LOG_PREFIX << "Failed to get attr list";
        }
    }
    if (session.command(QStringLiteral("BLE DEVICE SCAN STOP"), -1).ok)
        outcome.state = eState::DONE;
    return outcome;
}

// Recognises trackers by their advertisement alone, without connecting to them. `publish` stays
// false until the dongle has given a list, so an earlier failure or interruption ends in ERROR and
// leaves the previous results in place.
cSkorvinScanner::sOutcome cSkorvinScanner::scan3()
{
    sOutcome outcome;
    outcome.state = eState::ERROR;
    qDebug() << RT_LOG_PREFIX << "scan3 started";
    if (!getPlugMan()) {
        outcome.text = QStringLiteral("PlugMan get fail");
        return outcome;
    }
    cDongleSession session(true);
    outcome.text = session.open(m_iface2);
    if (!outcome.text.isEmpty())
        return outcome;
    // Ends a scan that may still be running in the dongle before a new one is started.
    if (!session.command(QStringLiteral("BLE DEVICE SCAN STOP"), 3).ok)
        return outcome;
    // Stopped meanwhile: the dongle's scan is not running, nothing to end.
    if (isInterruptionRequested())
        return outcome;
    if (!session.command(QStringLiteral("BLE DEVICE SCAN START"), 3).ok)
        return outcome;
    if (!sleepScaled(7500)) {
        // Interrupted: the final stop still ends the dongle's scan.
        session.command(QStringLiteral("BLE DEVICE SCAN STOP"), -1);
        return outcome;
    }
    // A refused list keeps the trackers found before, as an unanswered one.
    QString deviceList;
    if (answerOk(session.command(QStringLiteral("BLE DEVICE LIST GET"), 3), &deviceList)) {
        const QMap<QString, QString> table = parseDeviceList(deviceList);
        qDebug() << "Total devices scanned:" << table.size();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            // fromHex() skips characters that are not hexadecimal digits, so separators between
            // the bytes do no harm.
            const QByteArray bytes = QByteArray::fromHex(it.value().toLatin1());
            qDebug() << "checking mac:" << it.key() << ", adv:" << bytes.toHex(' ').toUpper();
            discovery::sTrackerAdvert advert;
            QString why;
            if (!discovery::parseTrackerAdvert(bytes, advert, why)) {
                qDebug().noquote() << why;
                continue;
            }
            qInfo() << "Found velocord!";
            qInfo() << "user_num:" << advert.userNumber << ", user_id_str:" << advert.userId;
            sIODevice entry = linkEntry(QStringLiteral("ESP32 BLE MUX INT %1").arg(advert.userNumber),
                                        QStringLiteral("Remote Velocord\nUser number: %1\nMAC: %2").arg(advert.userNumber).arg(it.key()),
                                        m_iface0, true);
            // Keeps the MAC with the entry as data, since the name shows the user number only.
            entry.properties.insert(QStringLiteral("BLE_MAC"), it.key());
            outcome.list.append(entry);
        }
        // Set even if no device passed the check, so an accepted list without trackers empties the
        // previous results.
        outcome.publish = true;
    }
    if (!session.command(QStringLiteral("BLE DEVICE SCAN STOP"), -1).ok)
        return outcome;
    // Released here and not left to the destructor, because a refusal has to keep the state at
    // ERROR. The list is published in either case.
    if (session.deinit()) {
        outcome.state = eState::DONE;
        outcome.text.clear();
    }
    return outcome;
}
