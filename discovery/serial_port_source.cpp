/*
 * Lists serial ports with their USB texts and numbers, with one implementation for Windows and one
 * that reads sysfs. The sysfs path goes from each tty to its resolved device folder, from there to
 * the USB interface folder and on to that folder's parent, the USB device, whose files fill the
 * record. A tty that drops out at one of these steps is skipped without a message.
 */
#include "discovery/serial_port_source.h"

#include "compat/sysfs_usb.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QSerialPortInfo>
#endif

namespace discovery {

#ifdef Q_OS_WIN

QList<sSerialPortInfo> availableSerialPorts()
{
    QList<sSerialPortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        sSerialPortInfo port;
        port.portName = info.portName();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        port.systemLocation = info.systemLocation();
        port.vendorIdentifier = info.vendorIdentifier();
        port.productIdentifier = info.productIdentifier();
        port.hasVendorIdentifier = info.hasVendorIdentifier();
        port.hasProductIdentifier = info.hasProductIdentifier();
        ports.append(port);
    }
    return ports;
}

#else

namespace {

// Both files are needed: the interface number marks the folder itself, the vendor number its
// parent as a USB device. Callers may therefore take the parent as the device folder.
bool isUsbInterface(const QString& dir)
{
    return QFileInfo::exists(dir + QStringLiteral("/bInterfaceNumber"))
        && QFileInfo::exists(QFileInfo(dir).path() + QStringLiteral("/idVendor"));
}

// The USB interface a tty's device folder is, or lies below (a usb-serial
// port); empty when the tty is not on USB.
QString usbInterfaceOf(const QString& deviceDir)
{
    if (isUsbInterface(deviceDir))
        return deviceDir;
    // Just one level up is tried: for a device folder ending in "1-2:1.0/ttyUSB0" the interface is
    // "1-2:1.0".
    const QString parent = QFileInfo(deviceDir).path();
    return isUsbInterface(parent) ? parent : QString();
}

// Reads the text as base 16, so "0403" gives 0x0403, which is 1027. A missing, malformed or too
// large number returns false and leaves the value untouched, here at the record's default 0.
bool readHex(const QString& path, quint16* value)
{
    bool ok = false;
    const uint number = compat::readSysfsText(path).toUInt(&ok, 16);
    if (!ok || number > 0xFFFF)
        return false;
    *value = quint16(number);
    return true;
}

} // namespace

QList<sSerialPortInfo> availableSerialPorts()
{
    const QString ttyClass = compat::sysfsRoot() + QStringLiteral("/class/tty");
    QDir dir(ttyClass);
    if (!dir.exists() || !dir.isReadable()) {
        qWarning() << RT_LOG_PREFIX << "cannot read the serial ports under" << ttyClass;
        return {};
    }
    QList<sSerialPortInfo> ports;
    // Sorted as text, so ttyUSB10 comes before ttyUSB2.
    const QStringList ttys = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& tty : ttys) {
        // The links must be resolved, since the parent folders are found by cutting the path. The
        // result is empty when there is no device behind the tty, as with virtual consoles.
        const QString deviceDir = QFileInfo(ttyClass + QLatin1Char('/') + tty + QStringLiteral("/device")).canonicalFilePath();
        if (deviceDir.isEmpty())
            continue;
        const QString interfaceDir = usbInterfaceOf(deviceDir);
        if (interfaceDir.isEmpty())
            continue;
        const QString usbDir = QFileInfo(interfaceDir).path();
        sSerialPortInfo port;
        port.portName = tty;
        port.systemLocation = QStringLiteral("/dev/") + tty;
        // The interface's own text comes first, as it can tell apart several ports of one device;
        // the product name is shared by them all.
        port.description = compat::readSysfsText(interfaceDir + QStringLiteral("/interface"));
        if (port.description.isEmpty())
            port.description = compat::readSysfsText(usbDir + QStringLiteral("/product"));
        port.manufacturer = compat::readSysfsText(usbDir + QStringLiteral("/manufacturer"));
        port.serialNumber = compat::readSysfsText(usbDir + QStringLiteral("/serial"));
        port.hasVendorIdentifier = readHex(usbDir + QStringLiteral("/idVendor"), &port.vendorIdentifier);
        port.hasProductIdentifier = readHex(usbDir + QStringLiteral("/idProduct"), &port.productIdentifier);
        ports.append(port);
    }
    return ports;
}

#endif

} // namespace discovery
