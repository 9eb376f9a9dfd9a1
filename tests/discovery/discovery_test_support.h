#pragma once
// Shared pieces of the discovery tests: USB device declarations for the
// fixture and one finished pass of a scanner, read back from its models.
#include "discovery/port_scanner.h"
#include "sim/usbfixture/sysfs_writer.h"

#include <QStringList>
#include <QVector>

namespace disctest {

sim::sUsbDeviceSpec usbDevice(quint16 vid, quint16 pid, const QString& serial,
                              const QList<QPair<QString, QString>>& ttyAndText);

// The records of a scanner model, in row order.
QVector<port::sIODevice> records(QStandardItemModel* model);

struct sPass {
    QVector<port::sIODevice> devices;
    QVector<port::sIODevice> ports;
};
// Waits for the scanner's next refill and reads both models.
bool nextPass(cPortScaner& scanner, sPass& pass, int timeoutMs = 10000);
// A scanner's first pass with these arguments.
sPass firstPass(const QStringList& arguments);

// The device of that name, or an empty record.
port::sIODevice byName(const QVector<port::sIODevice>& list, const QString& name);
QStringList names(const QVector<port::sIODevice>& list);
QStringList channelIds(const port::sIODevice& device);

} // namespace disctest
