/*
 * Builds USB device declarations for the simulated fixture and turns a scanner's two Qt models
 * into plain vectors that tests can compare. nextPass waits for a refill signal and then copies
 * both models through records; firstPass does so for a scanner that lives just for the call. The
 * lookup helpers work on the copies, so they need no live scanner.
 */
#include "tests/discovery/discovery_test_support.h"

#include <QSignalSpy>
#include <QStandardItemModel>

namespace disctest {

sim::sUsbDeviceSpec usbDevice(quint16 vid, quint16 pid, const QString& serial,
                              const QList<QPair<QString, QString>>& ttyAndText)
{
    sim::sUsbDeviceSpec device;
    device.vendorId = vid;
    device.productId = pid;
    device.serial = serial;
    device.manufacturer = QStringLiteral("Kelvarin");
    device.product = QStringLiteral("Test device");
    int number = 0;
    for (const auto& port : ttyAndText) {
        sim::sUsbInterfaceSpec iface;
        iface.number = number;
        // Numbers go up by two, so two ports become interfaces 0 and 2.
        number += 2;
        iface.tty = port.first;
        iface.text = port.second;
        device.interfaces.append(iface);
    }
    return device;
}

QVector<port::sIODevice> records(QStandardItemModel* model)
{
    QVector<port::sIODevice> list;
    for (int row = 0; row < model->rowCount(); ++row)
        list.append(model->item(row)->data(Qt::UserRole + 4).value<port::sIODevice>());
    return list;
}

bool nextPass(cPortScaner& scanner, sPass& pass, int timeoutMs)
{
    // The spy counts signals from here on, so a pass that finished earlier does not satisfy the
    // wait. On a timeout the caller's pass keeps its old contents.
    QSignalSpy spy(&scanner, &cPortScaner::scanFinished);
    if (!spy.wait(timeoutMs))
        return false;
    pass.devices = records(scanner.deviceModel());
    pass.ports = records(scanner.portModel());
    return true;
}

sPass firstPass(const QStringList& arguments)
{
    cPortScaner scanner(arguments);
    sPass pass;
    nextPass(scanner, pass);
    return pass;
}

port::sIODevice byName(const QVector<port::sIODevice>& list, const QString& name)
{
    for (const port::sIODevice& device : list) {
        if (device.name == name)
            return device;
    }
    return {};
}

QStringList names(const QVector<port::sIODevice>& list)
{
    QStringList result;
    for (const port::sIODevice& device : list)
        result.append(device.name);
    return result;
}

QStringList channelIds(const port::sIODevice& device)
{
    QStringList ids;
    for (const port::sIODeviceChannel& channel : device.devices)
        ids.append(channel.id);
    return ids;
}

} // namespace disctest
