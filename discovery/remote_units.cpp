// Entries that are no USB serial port of their own: the dongle scanner's
// results, remote units named by "/remote:", and CAN adapters.
#include "discovery/device_texts.h"
#include "discovery/dongle_scanner.h"
#include "discovery/port_scanner.h"
#include "runtime/log_prefix.h"

#include <QCanBus>
#include <QDebug>

using port::sIODevice;

// Adds the dongle entries to the current pass without waiting for the dongle scanner. Results are
// taken when a scan is found DONE, and the next scan is started in the same call; until that one
// is done, later passes repeat the kept results, so the entries do not vanish from the list
// meanwhile.
void cPortScaner::takeDongleResults()
{
    // Read once for both tests below: with a second read, a scan that ended in between could be
    // restarted before its results were taken.
    const cSkorvinScanner::eState state = m_dongleScanner->state();
    if (state == cSkorvinScanner::eState::DONE)
        m_dongleResults = m_dongleScanner->results();
    const auto present = [](const sIODevice& d) {
        return !d.id.isEmpty() && !d.name.isEmpty() && !d.description.isEmpty();
    };
    // A dying scanner starts no new dongle scan.
    if (state != cSkorvinScanner::eState::RUNNING && present(m_dongle2) && present(m_dongle0)
        && !isInterruptionRequested())
        m_dongleScanner->startScan(m_dongle2, m_dongle0);
    m_pass.devices += m_dongleResults;
}

// Only the first "/remote:" argument counts. "/remote:host" splits into two parts and gets port
// 7000, giving "host:7000"; "/remote:host:8000" splits into three and gives "host:8000". Further
// colons, as in an IPv6 address, make more parts, and no entry is added.
void cPortScaner::addRemoteDevices()
{
    QString remote;
    for (const QString& argument : qAsConst(m_arguments)) {
        if (argument.startsWith(QLatin1String("/remote:"))) {
            remote = argument;
            break;
        }
    }
    if (remote.isEmpty())
        return;
    const QStringList parts = remote.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    QString address;
    QString plainName;
    QString tlsName;
    if (parts.size() == 2) {
        address = QStringLiteral("%1:%2").arg(parts[1]).arg(7000);
        plainName = QStringLiteral("Remote device %1").arg(parts[1]);
        tlsName = QStringLiteral("Remote TLS device %1").arg(parts[1]);
    } else if (parts.size() == 3) {
        address = QStringLiteral("%1:%2").arg(parts[1], parts[2]);
        plainName = QStringLiteral("Remote device %1:%2").arg(parts[1], parts[2]);
        tlsName = QStringLiteral("Remote TLS device %1:%2").arg(parts[1], parts[2]);
    } else {
        return;
    }
    const QString description = QStringLiteral("Test remote device");
    // The same address is listed twice, once plain and once for TLS; the entries differ in name
    // and in the last argument.
    discovery::makeMuxDevice(m_pass.devices, plainName, description, address, address, QStringLiteral("RTMUX"),
                             QStringLiteral("IPMUX"));
    discovery::makeMuxDevice(m_pass.devices, tlsName, description, address, address, QStringLiteral("RTMUX"),
                             QStringLiteral("IPMUXTLS"));
}

void makeDongleMuxDevice(const sIODevice& iface, sIODevice& target)
{
    if (iface.id.isEmpty() || iface.name.isEmpty() || iface.description.isEmpty())
        return;
    // A scratch list, because makeMuxDevice() appends to a list while the target is a single
    // record. The first() calls below rely on it having added an entry.
    QVector<sIODevice> made;
    discovery::makeMuxDevice(made, iface.name, iface.description, discovery::firstPort(iface), QString(),
                             QStringLiteral("RTMUX"), iface.id);
    // Every other field of the target stays as it was.
    target.id = made.first().id;
    target.name = made.first().name;
    target.description = made.first().description;
    target.wrap_id = made.first().wrap_id;
    target.devices = made.first().devices;
}

void cPortScaner::scanCanAdapters(QVector<sIODevice>& target, const QString& plugin)
{
    QCanBus* bus = QCanBus::instance();
    if (!bus) {
        if (m_scanLog)
            appendLog(QStringLiteral("No CAN bus instance"));
        return;
    }
    QString error;
    const QList<QCanBusDeviceInfo> interfaces = bus->availableDevices(plugin, &error);
    if (interfaces.isEmpty()) {
        if (m_scanLog)
            appendLog(QStringLiteral("No PCAN device plugged"));
        return;
    }
    for (const QCanBusDeviceInfo& info : interfaces) {
        // Created only to see whether the plugin can provide the adapter; it is never connected.
        // createDevice() hands over ownership, hence the delete below.
        QCanBusDevice* device = bus->createDevice(plugin, info.name(), &error);
        if (!device) {
            if (m_scanLog)
                appendLog(QStringLiteral("No PCAN device created"));
            // One failure ends the whole search; entries added for earlier adapters stay in the
            // target.
            return;
        }
        delete device;
        const QString description =
            QStringLiteral("PIPE-MUX device based on PEAK CAN device\nName: %1\nSerial number: %2\nChannel: %3\n"
                           "Is virtual: %4\nDescription: %5")
                .arg(info.name(), info.serialNumber(), QString::number(info.channel()),
                     info.isVirtual() ? QStringLiteral("true") : QStringLiteral("false"), info.description());
        discovery::makeMuxDevice(target, QStringLiteral("%1 (%2)").arg(discovery::texts::kPcanMuxInt, info.name()),
                                 description, info.name(), info.name(), QStringLiteral("RTMUX"), QStringLiteral("CAN"));
    }
}
