/*
 * Reads four WiFi settings from a dongle and writes them over BLE into the tracker at a given
 * address, then switches on its WiFi and related attributes. wakeUp checks the address, opens the
 * executor and leaves the dialogue to runWakeUp, which reads, connects, lists services and
 * attributes, sets and disconnects. A command without an answer and one answered with a refusal
 * are told apart: the answer's ok flag covers the first, statusOk the second. installTrackerWakeUp
 * registers the one object that offers this.
 */
#include "devicelib/tracker_wake_up.h"

#include "devicelib/command_text_rules.h"
#include "devicelib/mux_cli_executor.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QRegExp>

#include <memory>

namespace devicelib {

namespace {

// The secret flag keeps the value, and the answer to a failed read, out of the log lines of
// runWakeUp; the integer flag selects the check in settingsFitCommands.
struct sDongleSetting {
    const char* name;
    const char* label;
    bool secret;
    bool integer;
};

// The order is fixed: runWakeUp stores each answer under the same index, and the SET commands take
// values[0] to values[3] as ssid, password, authentication and port.
const sDongleSetting kSettings[] = {
    {"wifi.network.ssid", "ssid:", false, false},
    {"wifi.network.password", "password:", true, false},
    {"wifi.network.authentication", "authentication:", false, true},
    {"wifi.network.pipe_mux.server.port", "port:", false, true},
};

// The tracker's wifi service must list these attributes before a setting is written; they are the
// ones the SET commands for wifi address.
const char* const kWifiAttributes[] = {"wifi.network.ssid", "wifi.network.password", "wifi.network.authentication",
    "wifi.network.pipe_mux.server.port", "wifi.enable", "wifi.network.pipe_mux.enable",
    "wifi.network.pipe_mux.server.use_from_gateway"};

const QString kHidden = QStringLiteral("<hidden>");

bool statusOk(const sStringAnswer& answer, bool hideValue = false)
{
    QString status;
    QString value;
    return checkNewCLIAnswer(answer.text, status, value, hideValue);
}

// The values read from the dongle go into command lines: a line break would
// split one command into two, and the numbers are written as INT.
bool settingsFitCommands(const QString (&values)[4])
{
    for (int i = 0; i < 4; ++i) {
        const bool bad = kSettings[i].integer ? !isDecimalInteger(values[i]) : holdsControlCharacter(values[i]);
        if (bad) {
            qCritical() << RT_LOG_PREFIX << "Dongle setting not usable in a command:" << kSettings[i].name;
            return false;
        }
    }
    return true;
}

// Step by step as the dongle's CLI asks; true when the tracker counts as
// woken.
bool runWakeUp(cMuxCliExecutor& executor, const QString& bleMac)
{
    // The dongle's settings, in order; the running result starts with the
    // first read and every read is made.
    QString values[4];
    bool running = true;
    for (int i = 0; i < 4; ++i) {
        const sDongleSetting& s = kSettings[i];
        const sStringAnswer answer = executor.getParam(QString::fromLatin1(s.name));
        // Once a read fails, running stays false: if the second read fails, the third and fourth
        // are still sent, but their answers are logged as errors and not stored.
        running = i == 0 ? answer.ok : running && answer.ok;
        if (!running) {
            if (s.secret)
                qCritical() << RT_LOG_PREFIX << "No. Answer:";
            else
                qCritical().noquote() << RT_LOG_PREFIX << "No. Answer:" << answer.text;
            continue;
        }
        values[i] = answer.text;
        if (s.secret)
            qDebug() << s.label;
        else
            qDebug().noquote() << s.label << answer.text;
    }
    if (!running) {
        qCritical() << RT_LOG_PREFIX << "Failed to get some parameters from dongle";
        return false;
    }
    // Checked before the tracker is contacted, so an unusable setting ends the run with nothing
    // sent to it.
    if (!settingsFitCommands(values))
        return false;

    // Cleared when the connect is refused or the service list fails; the settings are then
    // skipped, but the disconnect is still sent and the result is true. A connect with no answer
    // returns false at once.
    bool configure = true;
    const sStringAnswer connect = executor.execCmd(QStringLiteral("BLE DEVICE CONNECT %1").arg(bleMac), 120000);
    if (!connect.ok)
        return false;
    if (!statusOk(connect))
        configure = false;

    if (configure) {
        const sStringAnswer services = executor.execCmd(QStringLiteral("BLE SERVICE LIST GET"), 20000);
        QString status;
        QString listing;
        if (!services.ok || !checkNewCLIAnswer(services.text, status, listing))
            configure = false;
        if (configure) {
            bool wifi = false;
            bool ble = false;
            QRegExp service(QStringLiteral("GUID: '(.*)'\\. Alias: '(.*)'\\."), Qt::CaseSensitive, QRegExp::RegExp);
            // Minimal matching ends each capture at the first quote and full stop that fit, so
            // "GUID: '1a'. Alias: 'wifi'." gives "1a" and "wifi" even if more quoted text follows
            // on the line.
            service.setMinimal(true);
            for (const QString& part : listing.split(QLatin1Char('\n'))) {
                qDebug().noquote() << "      try:" << part;
                if (service.indexIn(part) >= 0) {
                    qDebug().noquote() << "      guid:" << service.cap(1) << ", alias:" << service.cap(2);
                    wifi = wifi || service.cap(2) == QLatin1String("wifi");
                    ble = ble || service.cap(2) == QLatin1String("ble");
                }
                if (wifi && ble)
                    break;
            }
            if (!wifi)
                qCritical() << RT_LOG_PREFIX << "No WIFI service found";
            if (!ble)
                qCritical() << RT_LOG_PREFIX << "No BLE service found";
            if (!wifi || !ble)
                return false;

            const sStringAnswer wifiList = executor.execCmd(QStringLiteral("BLE ATTR LIST GET wifi"), 20000);
            // Not judged until the ble list has been asked for too, so both list commands are sent
            // whatever the first one answers. The names are sought as plain substrings of the
            // answer.
            bool wifiAttributes = wifiList.ok && statusOk(wifiList);
            for (const char* name : kWifiAttributes)
                wifiAttributes = wifiAttributes && wifiList.text.contains(QLatin1String(name));
            const sStringAnswer bleList = executor.execCmd(QStringLiteral("BLE ATTR LIST GET ble"), 20000);
            if (!bleList.ok || !statusOk(bleList) || !bleList.text.contains(QLatin1String("ble.run.bdm"))
                || !wifiAttributes)
                return false;

            struct sSet {
                QString command;
                QString logText;
            };
            const QString passwordSet = QStringLiteral("BLE ATTR SET wifi wifi.network.password STR %1");
            // The connection data goes first and the enabling attributes after it, so that WiFi is
            // switched on with its settings already sent.
            const sSet sets[] = {
                {QStringLiteral("BLE ATTR SET wifi wifi.network.ssid STR %1").arg(values[0]), QString()},
                {passwordSet.arg(values[1]), passwordSet.arg(kHidden)},
                {QStringLiteral("BLE ATTR SET wifi wifi.network.authentication INT %1").arg(values[2]), QString()},
                {QStringLiteral("BLE ATTR SET wifi wifi.network.pipe_mux.server.port INT %1").arg(values[3]),
                    QString()},
                {QStringLiteral("BLE ATTR SET wifi wifi.enable INT 1"), QString()},
                {QStringLiteral("BLE ATTR SET wifi wifi.network.pipe_mux.enable INT 1"), QString()},
                {QStringLiteral("BLE ATTR SET wifi wifi.network.pipe_mux.server.use_from_gateway INT 1"), QString()},
                {QStringLiteral("BLE ATTR SET ble ble.run.bdm INT 1"), QString()},
            };
            for (const sSet& set : sets) {
                // Only the password entry has a log text, so a non-empty one also marks the answer
                // for which statusOk is told to hide the value.
                const sStringAnswer answer = executor.execCmd(set.command, 20000, set.logText);
                // An unanswered SET does not stop the sequence; a refused one does.
                if (answer.ok && !statusOk(answer, !set.logText.isEmpty()))
                    return false;
            }
        }
    }

    const sStringAnswer disconnect = executor.execCmd(QStringLiteral("BLE DEVICE DISCONNECT %1").arg(bleMac), 20000);
    if (!disconnect.ok)
        qCritical() << RT_LOG_PREFIX << "failed to disconnect from:" << bleMac;
    executor.close();
    return true;
}

} // namespace

bool cTrackerWakeUp::wakeUp(const QString& wakeupPort, const QString& id, const QString& wrapId, const QString& bleMac)
{
    qDebug() << RT_LOG_PREFIX << "Opening wakeup device";
    // The address goes into the connect command line as it is.
    if (!isBleMac(bleMac)) {
        qCritical() << RT_LOG_PREFIX << "Invalid BLE MAC address:" << bleMac;
        return false;
    }
    // Created only after the address check, so a bad address opens no port, and held by pointer so
    // that it can be destroyed ahead of the return.
    auto executor = std::make_unique<cMuxCliExecutor>(wakeupPort, id, wrapId);
    bool woken = false;
    if (!executor->open())
        qCritical() << RT_LOG_PREFIX << "Cannot connect to BLE device";
    else
        woken = runWakeUp(*executor, bleMac);
    // Gone before the caller opens the raw link: the wake-up port is free again.
    executor.reset();
    return woken;
}

void installTrackerWakeUp()
{
    // Only a pointer is handed over, so the object must outlive this call; a static lasts until
    // the program ends, and a repeated call installs the same one.
    static cTrackerWakeUp wakeUp;
    mux::installTrackerWakeUp(&wakeUp);
    qDebug() << RT_LOG_PREFIX << "Tracker wake-up installed";
}

} // namespace devicelib
