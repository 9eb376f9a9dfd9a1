/*
 * Builds a folder tree shaped like Linux sysfs, so that code looking for serial ports can be
 * pointed at simulated hardware. Real folders go under devices, and links in bus/usb/devices and
 * class/tty lead to them. Each tty's device link points back to its port folder, from which a
 * reader can climb to the USB attributes. The constructor has to make the top folders first,
 * because the add methods place their links in them. Those methods return false once a step fails,
 * and skip the file operations after it.
 */
#include "sim/usbfixture/sysfs_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sim {

namespace {

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8() + '\n') >= 0;
}

bool writeIf(const QString& path, const QString& text)
{
    // An empty text means the device lacks this attribute: no file is made, and that counts as
    // success.
    return text.isEmpty() || writeText(path, text);
}

bool relink(const QString& target, const QString& link)
{
    // QFile::link fails when the name is already taken, so an old link goes first. The result is
    // ignored because there may be none; removing a link leaves its target alone.
    QFile::remove(link);
    return QFile::link(target, link);
}

} // namespace

cSysfsWriter::cSysfsWriter(const QString& root)
    : m_root(root)
{
    // mkpath accepts folders that already exist, so several writers can be built on one root.
    QDir().mkpath(m_root + QStringLiteral("/class/tty"));
    QDir().mkpath(m_root + QStringLiteral("/bus/usb/devices"));
    QDir().mkpath(m_root + QStringLiteral("/devices/usb1"));
    QDir().mkpath(m_root + QStringLiteral("/devices/platform"));
}

bool cSysfsWriter::addDevice(const sUsbDeviceSpec& device)
{
    // Another writer (a second simulated unit) may share the root.
    while (QFileInfo::exists(m_root + QStringLiteral("/devices/usb1/1-%1").arg(m_next)))
        ++m_next;
    // If 1-3 is the first free name, this device gets it and the next search starts at 4.
    const QString bus = QStringLiteral("1-%1").arg(m_next++);
    const QString deviceDir = m_root + QStringLiteral("/devices/usb1/") + bus;
    bool ok = QDir().mkpath(deviceDir);
    // Four hex digits with leading zeros: 0x403 is written as "0403".
    ok = ok && writeText(deviceDir + QStringLiteral("/idVendor"), QStringLiteral("%1").arg(device.vendorId, 4, 16, QLatin1Char('0')));
    ok = ok && writeText(deviceDir + QStringLiteral("/idProduct"), QStringLiteral("%1").arg(device.productId, 4, 16, QLatin1Char('0')));
    ok = ok && writeIf(deviceDir + QStringLiteral("/serial"), device.serial);
    ok = ok && writeIf(deviceDir + QStringLiteral("/manufacturer"), device.manufacturer);
    ok = ok && writeIf(deviceDir + QStringLiteral("/product"), device.product);
    ok = ok && relink(deviceDir, m_root + QStringLiteral("/bus/usb/devices/") + bus);
    for (const sUsbInterfaceSpec& iface : device.interfaces) {
        // On device 1-3, interface 0 becomes "1-3:1.0".
        const QString ifName = QStringLiteral("%1:1.%2").arg(bus).arg(iface.number);
        const QString ifDir = deviceDir + QLatin1Char('/') + ifName;
        ok = ok && QDir().mkpath(ifDir);
        ok = ok && writeText(ifDir + QStringLiteral("/bInterfaceNumber"), QStringLiteral("%1").arg(iface.number, 2, 16, QLatin1Char('0')));
        ok = ok && writeIf(ifDir + QStringLiteral("/interface"), iface.text);
        ok = ok && relink(ifDir, m_root + QStringLiteral("/bus/usb/devices/") + ifName);
        // An interface without a tty keeps its folder and bus link; only the tty part is skipped.
        if (iface.tty.isEmpty())
            continue;
        // A usbSerial port has a folder of its own below the interface, as in
        // 1-3:1.0/ttyUSB0/tty/ttyUSB0, against 1-3:1.0/tty/ttyACM0 for others. The device link
        // follows portDir, so from a usbSerial tty the interface is one level further up.
        const QString portDir = iface.usbSerial ? ifDir + QLatin1Char('/') + iface.tty : ifDir;
        const QString ttyDir = portDir + QStringLiteral("/tty/") + iface.tty;
        ok = ok && QDir().mkpath(ttyDir);
        ok = ok && relink(portDir, ttyDir + QStringLiteral("/device"));
        ok = ok && relink(ttyDir, m_root + QStringLiteral("/class/tty/") + iface.tty);
    }
    return ok;
}

bool cSysfsWriter::addPlatformTty(const QString& tty)
{
    // Platform ttys share this one folder, which has no USB device above it, so a search upwards
    // from them finds no vendor or product id.
    const QString portDir = m_root + QStringLiteral("/devices/platform/serial8250");
    const QString ttyDir = portDir + QStringLiteral("/tty/") + tty;
    bool ok = QDir().mkpath(ttyDir);
    ok = ok && relink(portDir, ttyDir + QStringLiteral("/device"));
    return ok && relink(ttyDir, m_root + QStringLiteral("/class/tty/") + tty);
}

} // namespace sim
