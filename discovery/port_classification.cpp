// What each serial port belongs to: a known adapter, the LTE module, a pipe
// of a pipe set, an interface of the SKORVIN dongle, or nothing.
#include "discovery/device_texts.h"
#include "discovery/port_scanner.h"
#include "runtime/log_prefix.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include "compat/sysfs_usb.h"
#endif

using port::sIODevice;
using port::sIODeviceChannel;

namespace {

// Needs at least one character after the prefix, in either letter case: "COM7" and "com7" pass,
// while "COM" and "ttyUSB0" do not.
bool isComPortName(const QString& name)
{
    return name.size() > 3 && name.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0;
}

// Zero stands for "no number": it is returned for a name without the COM prefix and when the rest
// is not purely decimal. "COM12" gives 12, "COM1a" gives 0.
quint8 comPortNumber(const QString& name)
{
    if (!isComPortName(name))
        return 0;
    bool ok = false;
    const uint number = name.mid(3).toUInt(&ok, 10);
    return ok ? quint8(number) : 0;
}

// The kind becomes the channel's id, so callers must have settled the classification first; for an
// unclassified port it is empty. The port name goes in twice, and the copy in internalName is the
// one discovery::firstPort reads back.
sIODeviceChannel makeChannel(const discovery::sSerialPortInfo& info, const QString& kind)
{
    sIODeviceChannel channel;
    channel.name = info.portName;
    channel.type = QStringLiteral("UART");
    channel.id = kind;
    channel.portNumber = comPortNumber(info.portName);
    channel.gpio = QStringList {QStringLiteral("RTS"), QStringLiteral("DTR")};
    channel.portDescription = info.description;
    channel.internalName = info.portName;
    return channel;
}

// Returns a template whose %1 the caller still has to fill with the port name, or an empty string
// when no role word occurs. The search is case-sensitive and the first entry found wins.
QString sim7600RoleName(const QString& descr)
{
    static const QList<QPair<QString, QString>> roles {
        {QStringLiteral("Diagnostics"), QStringLiteral("--- SIM7600 Diagnostics port (%1)")},
        {QStringLiteral("NMEA"), QStringLiteral("--- SIM7600 NMEA port (%1)")},
        {QStringLiteral("AT Port"), QStringLiteral("--- SIM7600 AT port (%1)")},
        {QStringLiteral("Audio"), QStringLiteral("--- SIM7600 Audio port (%1)")},
        {QStringLiteral("Modem"), QStringLiteral("--- SIM7600 Modem port (%1)")},
    };
    for (const auto& role : roles) {
        if (descr.contains(role.first))
            return role.second;
    }
    return {};
}

// The first word found in table order decides, so a description holding both "TESEO" and
// "CDC_MUX_PORT" gives TESEO. Only the last entry maps to a different word, and a description with
// none of them falls back to TESEO.
QString pipeKindWord(const QString& descr)
{
    static const QList<QPair<QString, QString>> words {
        {QStringLiteral("TESEO"), QStringLiteral("TESEO")},     {QStringLiteral("CP2103"), QStringLiteral("CP2103")},
        {QStringLiteral("STPROG"), QStringLiteral("STPROG")},   {QStringLiteral("SIM7600"), QStringLiteral("SIM7600")},
        {QStringLiteral("CDC_MUX_PORT"), QStringLiteral("SKORVIN")},
    };
    for (const auto& word : words) {
        if (descr.contains(word.first))
            return word.second;
    }
    return QStringLiteral("TESEO");
}

// Gives back the marker's own text rather than the surrounding description, so the name built from
// it stays uniform. Empty means a pipe whose channel is not in the list.
QString pipeMarkerIn(const QString& descr)
{
    static const QStringList markers {
        QStringLiteral("TAVEN_MUX_PIPE_LOG"),   QStringLiteral("TAVEN_MUX_PIPE_CLI"),
        QStringLiteral("TAVEN_MUX_PIPE_NMEA"),  QStringLiteral("TAVEN_MUX_PIPE_FTP"),
        QStringLiteral("TAVEN_MUX_PIPE_AUDIO"), QStringLiteral("TAVEN_MUX_PIPE_RAW"),
        QStringLiteral("TAVEN_MUX_PIPE_AUTO_TESTS__NV_PIPE"),
    };
    for (const QString& marker : markers) {
        if (descr.contains(marker))
            return marker;
    }
    return {};
}

// Decides where classifyOne puts the record: device goes into the pass's device list, dongle is
// held aside in m_dongle2 or m_dongle0, and none leaves the port in the port list alone.
enum class ePlacement { device, dongle, none };

} // namespace

// Runs inside a pass: run() has reset m_pass and both dongle records beforehand, because
// classifyOne only appends to or overwrites them.
void cPortScaner::scanComPorts(const QList<discovery::sSerialPortInfo>& ports)
{
    if (m_scanLog)
        appendLog(QStringLiteral("\n!!! %1 !!!\n").arg(QString(48, QLatin1Char('-'))));
    for (const discovery::sSerialPortInfo& info : ports)
        classifyOne(info);
}

// Builds two records from one port: entry, the plain line for the port list, and device, the
// classified one. The ID chain fills device and sets placement; after it both records get the same
// channel, and placement decides whether device is stored. The entry is appended in every case, so
// an unknown port still shows in the port list.
void cPortScaner::classifyOne(const discovery::sSerialPortInfo& info)
{
    const QString port = info.portName;
    const QString descr = info.description;
    if (m_scanLog) {
        const QString rule(56, QLatin1Char('-'));
        // The text has twelve placeholders, more than one multi-string arg() call accepts, so it
        // is filled in two steps. The first call replaces %1 to %8, with the rule used at both
        // ends, and the second fills the remaining %9 to %12.
        appendLog(QStringLiteral("\n%1\nCOM-port:     %2\nDescription:  %3\nManufacturer: %4\n"
                                 "VID:          %5 (0x%6) (hasVID:%7)\nPID:          %8 (0x%9) (hasPID:%10)\n"
                                 "SN:           %11\nLocation:     %12\n%1\n")
                      .arg(rule, port, descr, info.manufacturer, QString::number(info.vendorIdentifier),
                           QString::number(info.vendorIdentifier, 16),
                           info.hasVendorIdentifier ? QStringLiteral("true") : QStringLiteral("false"),
                           QString::number(info.productIdentifier))
                      .arg(QString::number(info.productIdentifier, 16),
                           info.hasProductIdentifier ? QStringLiteral("true") : QStringLiteral("false"),
                           info.serialNumber, info.systemLocation));
    }

    sIODevice entry;
    entry.id = QStringLiteral("COM");
    entry.name = QStringLiteral("%1 - %2").arg(port, descr);

    sIODevice device;
    ePlacement placement = ePlacement::device;
    const quint16 vid = info.vendorIdentifier;
    const quint16 pid = info.productIdentifier;
    const QString portLine = QStringLiteral("\nCOM-port: %1\n%2").arg(port, descr);

    // The order of the tests matters. The 0x10C4/0xEA60 pair is shared, so the branch that also
    // checks the serial number must come before the general one, which would otherwise take every
    // such adapter. The pipe test looks at the description alone and is reached only when none of
    // the ID tests above it matched.
    if (vid == 0x0483 && pid == 0xCC01) {
        device.id = QStringLiteral("TESEO");
        device.name = m_internalNaming ? discovery::texts::kTeseoUsb : QStringLiteral("VELDOR 4.xx (%1)").arg(port);
        device.description = QStringLiteral("VELDOR 4.xx") + portLine;
    } else if (vid == 0x10C4 && pid == 0xEA60 && info.serialNumber == discovery::texts::kSerialCp2103) {
        device.id = QStringLiteral("CP2103");
        device.name = m_internalNaming ? discovery::texts::kTeseoCp2103 : QStringLiteral("Programmator 4 (%1)").arg(port);
        device.description = QStringLiteral("Programmator 4") + portLine;
    } else if (vid == 0x10C4 && pid == 0xEA60) {
        // Records with this id are filtered out by run() before the device list is published; the
        // port itself stays visible in the port list.
        device.id = QStringLiteral("STPROG");
        device.name = discovery::texts::kEsp32Cp2103;
        device.description = (info.serialNumber == discovery::texts::kSerialStProg ? QStringLiteral("Programmator ST")
                                                                                   : QStringLiteral("Other ESP32 device"))
            + portLine;
    } else if (vid == 0x1E0E && (pid == 0x9011 || pid == 0x9001)) {
        device.id = QStringLiteral("SIM7600");
        const QString role = sim7600RoleName(descr);
        // An unrecognised role leaves the name empty but the record is still added. The check also
        // keeps arg() away from a string without a placeholder, for which Qt prints a warning.
        device.name = role.isEmpty() ? QString() : role.arg(port);
        device.description = QStringLiteral("SIM7600 device") + portLine;
    } else if (vid == 0x12D1 && (pid == 0x1001 || pid == 0x140C) && descr.contains(QLatin1String("3G Modem"))) {
        device.id = QStringLiteral("MODEM");
        device.name = QStringLiteral("Modem (%1)").arg(port);
        device.description = QStringLiteral("Modem") + portLine;
    } else if (descr.contains(discovery::texts::kMuxPipe)) {
        const QString word = pipeKindWord(descr);
        // The suffix appears only in the name and description; the id stays the bare word, so UDS
        // and other pipes of one family share a kind. A CP2103 pipe without it, marked
        // TAVEN_MUX_PIPE_CLI on COM7, is named "--- CP2103 TAVEN_MUX_PIPE_CLI (COM7)".
        const QString suffix = descr.contains(discovery::texts::kUds) ? QStringLiteral("_UDS") : QString();
        device.id = word;
        const QString marker = pipeMarkerIn(descr);
        device.name = marker.isEmpty()
            ? QStringLiteral("--- %1%2 Unknown external PIPE_MUX channel (%3)").arg(word, suffix, port)
            : QStringLiteral("--- %1%2 %3 (%4)").arg(word, suffix, marker, port);
        device.description = QStringLiteral("External TAVEN_MUX_PIPE for %1%2 device\nCOM-port: %3\n%4")
                                 .arg(word, suffix, port, descr);
    } else if (vid == 0x303A && pid == 0x4002) {
        // Set even when no interface is found. The name then stays empty, the SKORVIN check below
        // fails, and the port ends up in the port list only.
        placement = ePlacement::dongle;
        const QString iface = dongleInterfaceOf(port);
        if (!iface.isEmpty()) {
            device.id = QStringLiteral("SKORVIN");
            device.name = QStringLiteral("--- SKORVIN for ESP32 (%1, %2)").arg(port, iface);
            device.description = QStringLiteral("SKORVIN for ESP32 (%1, %2)\n%3)").arg(port, iface, descr);
        }
    } else {
        placement = ePlacement::none;
    }

    // Must follow the chain above, since the channel copies device.id as its kind.
    const sIODeviceChannel channel = makeChannel(info, device.id);
    device.devices.append(channel);
    entry.devices.append(channel);

    if (placement == ePlacement::device) {
        m_pass.devices.append(device);
    } else if (placement == ePlacement::dongle && device.name.contains(QLatin1String("SKORVIN"))) {
        // The interface is read back from the name built above: "--- SKORVIN for ESP32 (COM5,
        // MI_02)" goes to m_dongle2. There is one slot per interface, so a later port with the
        // same interface replaces the earlier one.
        if (device.name.contains(QLatin1String("MI_02")))
            m_dongle2 = device;
        else if (device.name.contains(QLatin1String("MI_00")))
            m_dongle0 = device;
    }
    m_pass.ports.append(entry);
}

// The dongle interface ("MI_00" or "MI_02") whose registry instance names
// the port; empty when none does.
QString cPortScaner::dongleInterfaceOf(const QString& portName) const
{
#ifdef Q_OS_WIN
    QSettings registry(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB"), QSettings::NativeFormat);
#else
    compat::cUsbEnumRegistry registry;
#endif
    // The two-digit interface number follows this prefix in the key name. Keys with other numbers
    // are skipped before their group is opened.
    static const QString kPrefix = QStringLiteral("VID_303A&PID_4002&MI_");
    const QStringList keys = registry.childGroups();
    for (const QString& key : keys) {
        if (!key.startsWith(kPrefix))
            continue;
        QString iface;
        if (key == kPrefix + QStringLiteral("00"))
            iface = QStringLiteral("MI_00");
        else if (key == kPrefix + QStringLiteral("02"))
            iface = QStringLiteral("MI_02");
        else
            continue;
        // Makes childGroups() and value() relative to this key. The group has to be closed before
        // the next key, because groups nest; on the early return the local registry object simply
        // goes away.
        registry.beginGroup(key);
        const QStringList instances = registry.childGroups();
        for (const QString& instance : instances) {
            // Each instance is one remembered device, present or not, so the port name is what
            // ties an instance to the port at hand. The comparison is exact, including letter
            // case.
            if (registry.value(instance + QStringLiteral("/Device Parameters/PortName")).toString() == portName)
                return iface;
        }
        registry.endGroup();
    }
    return {};
}

// Works on a fresh enumeration and leaves the scanner's lists and mutexes alone. The target is
// cleared and filled only once the port is found; on false it is unchanged. The internal naming
// switch has no effect here.
bool cPortScaner::classifyPort(const QString& portName, port::sIODevice& target)
{
    const QList<discovery::sSerialPortInfo> ports = discovery::availableSerialPorts();
    for (const discovery::sSerialPortInfo& info : ports) {
        if (info.portName != portName)
            continue;
        const QString portLine = QStringLiteral("\nCOM-port: %1\n%2").arg(info.portName, info.description);
        const quint16 vid = info.vendorIdentifier;
        const quint16 pid = info.productIdentifier;
        target.clear();
        if (vid == 0x0483 && pid == 0xCC01) {
            target.id = QStringLiteral("TESEO");
            target.name = QStringLiteral("VELDOR 4.xx (%1)").arg(info.portName);
            target.description = QStringLiteral("VELDOR 4.xx") + portLine;
        } else if (vid == 0x10C4 && pid == 0xEA60 && info.serialNumber == discovery::texts::kSerialCp2103) {
            target.id = QStringLiteral("CP2103");
            target.name = QStringLiteral("Programmator 4 (%1)").arg(info.portName);
            target.description = QStringLiteral("Programmator 4") + portLine;
        } else if (vid == 0x10C4 && pid == 0xEA60 && info.serialNumber == discovery::texts::kSerialStProg) {
            target.id = QStringLiteral("STPROG");
            target.name = QStringLiteral("Programmator ST (%1)").arg(info.portName);
            target.description = QStringLiteral("Programmator ST") + portLine;
        } else if (vid == 0x10C4 && pid == 0xEA60) {
            target.id = QStringLiteral("STPROG");
            target.name = QStringLiteral("Programmator 4 (%1)").arg(info.portName);
            target.description = QStringLiteral("Programmator ST (other)") + portLine;
        } else {
            // Differs from classifyOne, which leaves an unmatched port without a kind: here any
            // other port, pipes and modems included, is reported as TESEO under its bare port
            // name.
            target.id = QStringLiteral("TESEO");
            target.name = info.portName;
            target.description = QStringLiteral("COM-port: %1\n%2").arg(info.portName, info.description);
        }
        target.devices.append(makeChannel(info, target.id));
        return true;
    }
    return false;
}
