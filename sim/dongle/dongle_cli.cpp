/*
 * Simulates the command line of a dongle. onData() cuts the incoming bytes into lines, and
 * handleLine() records each request, applies configured faults and lets answer() read or change
 * the simulated state. A reply is the echoed line, an optional body, a status line and the prompt.
 * The accessors share m_mutex with the request handling, while replies and the woken callback go
 * out after the lock is released. The tracker wakes when it is disconnected after the two enabling
 * attributes were set to 1.
 */
#include "sim/dongle/dongle_cli.h"

#include <QMutexLocker>

namespace sim {

namespace {

const QByteArray kPrompt = QByteArrayLiteral("CLI>");

// The prefix must be followed by a blank, and everything after that blank is the argument:
// "PARAMETER GET wifi.enable" gives "wifi.enable". The bare command does not match and leaves
// *rest unchanged.
bool takeArg(const QString& request, const QString& prefix, QString* rest)
{
    if (!request.startsWith(prefix + QLatin1Char(' ')))
        return false;
    *rest = request.mid(prefix.size() + 1);
    return true;
}

} // namespace

cDongleCli::cDongleCli()
{
    m_settings.insert(QStringLiteral("wifi.network.ssid"), QStringLiteral("Line 7 Wi-Fi"));
    m_settings.insert(QStringLiteral("wifi.network.password"), QStringLiteral("TEST pass phrase 42"));
    m_settings.insert(QStringLiteral("wifi.network.authentication"), QStringLiteral("3"));
    m_settings.insert(QStringLiteral("wifi.network.pipe_mux.server.port"), QStringLiteral("7000"));
    // These names only feed the attribute listing; BLE ATTR SET does not check against them.
    m_wifiNames = QStringList {QStringLiteral("wifi.network.ssid"), QStringLiteral("wifi.network.password"),
        QStringLiteral("wifi.network.authentication"), QStringLiteral("wifi.network.pipe_mux.server.port"),
        QStringLiteral("wifi.enable"), QStringLiteral("wifi.network.pipe_mux.enable"),
        QStringLiteral("wifi.network.pipe_mux.server.use_from_gateway")};
}

// Drops only the unfinished line. Settings, attributes, the connection and the logs outlast the
// session.
void cDongleCli::onReset()
{
    QMutexLocker lock(&m_mutex);
    m_pending.clear();
}

void cDongleCli::onData(const QByteArray& data)
{
    // Finished lines are gathered under the lock and handled after it, since handleLine() takes
    // the same mutex itself.
    QList<QByteArray> lines;
    {
        QMutexLocker lock(&m_mutex);
        m_received += data;
        for (const char ch : data) {
            if (ch == '\r' || ch == '\n') {
                // Empty lines are skipped, so "\r\n" ends one request and not two. An unfinished
                // line waits in m_pending for the next call.
                if (!m_pending.isEmpty())
                    lines << m_pending;
                m_pending.clear();
            } else {
                m_pending += ch;
            }
        }
    }
    for (const QByteArray& line : lines)
        handleLine(line);
}

void cDongleCli::handleLine(const QByteArray& line)
{
    const QString request = QString::fromUtf8(line);
    QString body;
    QString status = QStringLiteral("OK");
    std::function<void()> woken;
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before the faults are looked at, so a request that gets no answer still shows
        // up in requests().
        m_requests << request;
        // Faults match by the beginning of the request, so one entry can cover a group of
        // commands. When several match, silent wins in any order: it returns at once, without even
        // an echo.
        for (auto it = m_faults.constBegin(); it != m_faults.constEnd(); ++it) {
            if (!request.startsWith(it.key()))
                continue;
            if (*it == eFault::silent)
                return;
            status = QStringLiteral("FAIL");
        }
        // A request made to fail never reaches answer() and so changes no state.
        if (status == QLatin1String("OK")) {
            // Only the change from not woken to woken triggers the callback. It is copied under
            // the lock and called later, so it may use the accessors, which lock the mutex
            // themselves.
            const bool wokenBefore = m_woken;
            body = answer(request, &status);
            if (m_woken && !wokenBefore)
                woken = m_onWoken;
        }
    }
    // The echo goes out first, without a line end. "BOARD RUN_STATE GET" is thus followed by a
    // line break, "DONE", "NVR: OK." and the prompt, each text but the prompt on a line of its
    // own.
    send(line);
    QByteArray out = QByteArrayLiteral("\r\n");
    if (!body.isEmpty())
        out += body.toUtf8() + QByteArrayLiteral("\r\n");
    out += QStringLiteral("NVR: %1.").arg(status).toUtf8() + QByteArrayLiteral("\r\n") + kPrompt;
    send(out);
    if (woken)
        woken();
}

// Runs with m_mutex held by handleLine(), so it must not lock or call the accessors. The status
// arrives as OK and is changed only to refuse a request. The order matters: commands tested before
// the connection check work without a tracker, those after it need one.
QString cDongleCli::answer(const QString& request, QString* status)
{
    QString arg;
    if (takeArg(request, QStringLiteral("PARAMETER GET"), &arg)) {
        if (!m_settings.contains(arg)) {
            *status = QStringLiteral("NOT_FOUND");
            return QString();
        }
        return m_settings.value(arg);
    }
    if (takeArg(request, QStringLiteral("BLE DEVICE CONNECT"), &arg)) {
        // An unknown address is refused and leaves an existing connection as it is.
        if (arg != m_mac) {
            *status = QStringLiteral("NOT_FOUND");
            return QString();
        }
        m_connected = true;
        return QStringLiteral("Connected to %1").arg(arg);
    }
    if (takeArg(request, QStringLiteral("BLE DEVICE DISCONNECT"), &arg)) {
        // Read before the flag is cleared, because only a disconnect that names the connected
        // tracker can wake it.
        const bool wasConnected = m_connected && arg == m_mac;
        m_connected = false;
        if (wasConnected && m_attributes.value(QStringLiteral("ble.run.bdm")) == QLatin1String("1")
            && m_attributes.value(QStringLiteral("wifi.network.pipe_mux.enable")) == QLatin1String("1"))
            m_woken = true;
        return QString();
    }
    if (request == QLatin1String("BOARD RUN_STATE GET"))
        return QStringLiteral("DONE");
    if (request == QLatin1String("BLE DEVICE SCAN START") || request == QLatin1String("BLE DEVICE SCAN STOP"))
        return QString();
    if (request == QLatin1String("BLE DEVICE LIST GET"))
        return m_deviceList.join(QStringLiteral("\r\n"));
    // From here on every command needs a connected tracker; even an unknown one is answered with
    // NOT_CONNECTED first.
    if (!m_connected) {
        *status = QStringLiteral("NOT_CONNECTED");
        return QString();
    }
    if (request == QLatin1String("BLE SERVICE LIST GET")) {
        QStringList lines;
        // Numbers the services from 1 with two decimal digits, so the first identifier begins with
        // 0000ff01 and the tenth with 0000ff10.
        int n = 0;
        for (const QString& alias : m_aliases)
            lines << QStringLiteral("GUID: '0000ff%1-0000-1000-8000-00805f9b34fb'. Alias: '%2'.")
                         .arg(++n, 2, 10, QLatin1Char('0'))
                         .arg(alias);
        return lines.join(QStringLiteral("\r\n"));
    }
    if (request == QLatin1String("BLE ATTR LIST GET service__velocord"))
        return QStringLiteral("velocord.user_num\r\nvelocord.user_id");
    if (request == QLatin1String("BLE ATTR LIST GET wifi"))
        return m_wifiNames.join(QStringLiteral("\r\n"));
    if (request == QLatin1String("BLE ATTR LIST GET ble"))
        return m_bleNames.join(QStringLiteral("\r\n"));
    if (takeArg(request, QStringLiteral("BLE ATTR SET"), &arg)) {
        // "<service> <name> <STR|INT> <value...>": the value keeps its blanks.
        const QStringList head = arg.section(QLatin1Char(' '), 0, 2).split(QLatin1Char(' '));
        const QString value = arg.section(QLatin1Char(' '), 3);
        if (head.size() != 3 || (head[2] != QLatin1String("STR") && head[2] != QLatin1String("INT"))) {
            *status = QStringLiteral("BAD_ARGUMENT");
            return QString();
        }
        // Stored under the attribute name alone, without the service, and as text for INT too; the
        // wake condition compares it with the text "1".
        m_attributes.insert(head[1], value);
        return QString();
    }
    *status = QStringLiteral("UNKNOWN_COMMAND");
    return QString();
}

void cDongleCli::setSetting(const QString& name, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    m_settings.insert(name, value);
}

void cDongleCli::removeSetting(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    m_settings.remove(name);
}

void cDongleCli::setTrackerMac(const QString& mac)
{
    QMutexLocker lock(&m_mutex);
    m_mac = mac;
}

void cDongleCli::setServiceAliases(const QStringList& aliases)
{
    QMutexLocker lock(&m_mutex);
    m_aliases = aliases;
}

void cDongleCli::setWifiAttributeNames(const QStringList& names)
{
    QMutexLocker lock(&m_mutex);
    m_wifiNames = names;
}

void cDongleCli::setBleAttributeNames(const QStringList& names)
{
    QMutexLocker lock(&m_mutex);
    m_bleNames = names;
}

// Setting a fault again for the same prefix replaces the earlier one.
void cDongleCli::setFault(const QString& prefix, eFault fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.insert(prefix, fault);
}

// The callback runs on the thread that calls onData(), after the reply to the disconnect has been
// sent.
void cDongleCli::setOnTrackerWoken(std::function<void()> woken)
{
    QMutexLocker lock(&m_mutex);
    m_onWoken = std::move(woken);
}

QStringList cDongleCli::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Holds the raw input with line ends and unfinished lines, unlike requests(), which lists whole
// lines only.
QByteArray cDongleCli::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QMap<QString, QString> cDongleCli::attributes() const
{
    QMutexLocker lock(&m_mutex);
    return m_attributes;
}

bool cDongleCli::trackerConnected() const
{
    QMutexLocker lock(&m_mutex);
    return m_connected;
}

bool cDongleCli::trackerWoken() const
{
    QMutexLocker lock(&m_mutex);
    return m_woken;
}

// The lines are sent as given, one per row; they need not name the address set by setTrackerMac(),
// which alone decides whether a connect succeeds.
void cDongleCli::setDeviceList(const QStringList& lines)
{
    QMutexLocker lock(&m_mutex);
    m_deviceList = lines;
}

} // namespace sim
