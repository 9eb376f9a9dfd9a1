#pragma once
// The serial ports of the PC, as discovery sees them: on Windows from
// QSerialPortInfo; on Linux from sysfs (QSerialPortInfo there turns "_"
// into " " in USB texts and so hides the pipe markers). On Linux a port is
// a tty whose device is a USB interface (or a port below one); nothing else
// is listed, and no device node is opened.
#include <QList>
#include <QString>

namespace discovery {

struct sSerialPortInfo {
    QString portName;
    QString description;
    QString manufacturer;
    QString serialNumber;
    QString systemLocation;
    quint16 vendorIdentifier = 0;
    quint16 productIdentifier = 0;
    bool hasVendorIdentifier = false;
    bool hasProductIdentifier = false;
};

// The ports in the order the system gives them (by tty name on Linux).
QList<sSerialPortInfo> availableSerialPorts();

} // namespace discovery
