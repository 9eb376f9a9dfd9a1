/*
 * Scans the USB interfaces under a sysfs root once, in the constructor, and stores each one that
 * has ids and a tty as a slash-joined key with the tty name as its value. The group calls only
 * push and pop path parts; lookups join these parts and search the map without reading sysfs
 * again. A port plugged in later therefore shows only in a newly built object.
 */
#include "compat/sysfs_usb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace compat {

QString sysfsRoot()
{
    const QString root = qEnvironmentVariable("ZANTOR_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

QString readSysfsText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return QString::fromUtf8(text);
}

namespace {

// The tty names below an interface folder: <if>/tty/<name> (CDC ACM) or
// <if>/<name>/tty/<name> (usb-serial ports, one folder per port).
QStringList ttyNamesBelow(const QString& interfaceDir)
{
    // A missing folder simply lists nothing, so both layouts can be tried in turn.
    QStringList names = QDir(interfaceDir + QStringLiteral("/tty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    const QStringList children = QDir(interfaceDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& child : children) {
        // The nested "tty" folder is required: it admits ttyUSB0/tty/ttyUSB0 but passes over the
        // plain "tty" folder already listed above.
        if (child.startsWith(QLatin1String("tty")) && QFileInfo::exists(interfaceDir + QLatin1Char('/') + child + QStringLiteral("/tty")))
            names += QDir(interfaceDir + QLatin1Char('/') + child + QStringLiteral("/tty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    return names;
}

// Pads and upper-cases a hex id: "4b3" with width 4 becomes "04B3". Empty or non-hex text gives an
// empty string, on which the constructor skips the interface.
QString hexId(const QString& text, int width)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper() : QString();
}

} // namespace

cUsbEnumRegistry::cUsbEnumRegistry(const QString& root)
{
    const QString base = root + QStringLiteral("/bus/usb/devices");
    const QStringList entries = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        // The bus entries are links. Only the resolved path has the USB device as its parent
        // folder, where the ids are read below.
        const QString interfaceDir = QFileInfo(base + QLatin1Char('/') + entry).canonicalFilePath();
        // Entries without bInterfaceNumber are whole devices, not interfaces.
        if (interfaceDir.isEmpty() || !QFileInfo::exists(interfaceDir + QStringLiteral("/bInterfaceNumber")))
            continue;
        const QString deviceDir = QFileInfo(interfaceDir).path();
        const QString vid = hexId(readSysfsText(deviceDir + QStringLiteral("/idVendor")), 4);
        const QString pid = hexId(readSysfsText(deviceDir + QStringLiteral("/idProduct")), 4);
        const QString mi = hexId(readSysfsText(interfaceDir + QStringLiteral("/bInterfaceNumber")), 2);
        if (vid.isEmpty() || pid.isEmpty() || mi.isEmpty())
            continue;
        const QStringList ttys = ttyNamesBelow(interfaceDir);
        if (ttys.isEmpty())
            continue;
        // For ids 1234 and abcd, interface 00 and entry "1-2:1.0" the key starts with
        // "VID_1234&PID_ABCD&MI_00/1-2:1.0/".
        const QString key = QStringLiteral("VID_%1&PID_%2&MI_%3/%4/Device Parameters/PortName").arg(vid, pid, mi, entry);
        // Of several ttys on one interface only the first listed is kept.
        m_values.insert(key, ttys.first());
    }
}

void cUsbEnumRegistry::beginGroup(const QString& prefix)
{
    m_groups.append(prefix);
}

void cUsbEnumRegistry::endGroup()
{
    // An endGroup without a matching beginGroup is ignored.
    if (!m_groups.isEmpty())
        m_groups.removeLast();
}

QString cUsbEnumRegistry::absolute(const QString& key) const
{
    QStringList parts = m_groups;
    if (!key.isEmpty())
        parts.append(key);
    return parts.join(QLatin1Char('/'));
}

QStringList cUsbEnumRegistry::childGroups() const
{
    // The closing slash keeps a group from matching another whose name merely begins the same way.
    const QString prefix = m_groups.isEmpty() ? QString() : absolute({}) + QLatin1Char('/');
    QStringList groups;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        const QString rest = it.key().mid(prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        // A rest without a slash is a value, not a group. The map is sorted, so keys of one group
        // are neighbours and comparing with the last entry drops repeats.
        if (slash > 0 && (groups.isEmpty() || groups.last() != rest.left(slash)))
            groups.append(rest.left(slash));
    }
    groups.removeDuplicates();
    return groups;
}

QVariant cUsbEnumRegistry::value(const QString& key, const QVariant& defaultValue) const
{
    const auto it = m_values.constFind(absolute(key));
    return it == m_values.constEnd() ? defaultValue : QVariant(it.value());
}

} // namespace compat
