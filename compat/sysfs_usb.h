#pragma once
// The USB side of serial ports as Linux shows it under sysfs: the root that
// everything is read from ($ZANTOR_SYSFS_ROOT, else /sys), and a read-only
// stand-in for the Windows registry tree "...\Enum\USB" built from the same
// root, presented with the few QSettings calls a registry walk makes.
//
// Nothing here opens a device node: only sysfs attribute files are read.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace compat {

// $ZANTOR_SYSFS_ROOT when set and not empty, else "/sys".
QString sysfsRoot();

// One line of a sysfs attribute file without its line end; empty when the
// file is missing or unreadable.
QString readSysfsText(const QString& path);

// The registry's Enum\USB tree: one key per USB interface,
// "VID_%04X&PID_%04X&MI_%02X", holding one instance per interface (named
// by the interface's sysfs name), whose "Device Parameters/PortName" is the
// name of the tty below that interface. Built once at construction from
// <root>/bus/usb/devices; an unreadable root gives an empty tree.
class cUsbEnumRegistry {
public:
    explicit cUsbEnumRegistry(const QString& root = sysfsRoot());

    // As QSettings: groups nest with beginGroup/endGroup, childGroups lists
    // the keys below the current group in name order, value reads a value
    // by a path relative to it ("inst/Device Parameters/PortName").
    void beginGroup(const QString& prefix);
    void endGroup();
    QStringList childGroups() const;
    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;

private:
    QString absolute(const QString& key) const;

    // Full key path -> value, for every value of the tree.
    QMap<QString, QString> m_values;
    QStringList m_groups;
};

} // namespace compat
