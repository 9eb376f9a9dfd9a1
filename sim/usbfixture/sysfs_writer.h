#pragma once
// A fake sysfs tree of USB serial devices: each declared device becomes
// <root>/devices/usb1/<bus>/ with idVendor, idProduct, serial,
// manufacturer and product, one folder per interface with
// bInterfaceNumber and interface, a tty below it (CDC ACM: <if>/tty/<tty>;
// usb-serial: <if>/<tty>/tty/<tty>), the link <root>/class/tty/<tty> and
// the links <root>/bus/usb/devices/<bus> and <bus>:1.<n>.
#include <QList>
#include <QString>

namespace sim {

struct sUsbInterfaceSpec {
    int number = 0;
    QString text;        // "interface"; empty: no such file
    QString tty;         // tty name, e.g. "ttyACM0"
    bool usbSerial = false; // the tty lies below a usb-serial port folder
};

struct sUsbDeviceSpec {
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;       // empty: no such file
    QString manufacturer; // empty: no such file
    QString product;      // empty: no such file
    QList<sUsbInterfaceSpec> interfaces;
};

class cSysfsWriter {
public:
    explicit cSysfsWriter(const QString& root);
    // Writes one device under the next bus position; false on a file error.
    bool addDevice(const sUsbDeviceSpec& device);
    // A tty that is no USB port (as ttyS0 on a platform bus).
    bool addPlatformTty(const QString& tty);
    QString root() const { return m_root; }

private:
    QString m_root;
    int m_next = 1;
};

} // namespace sim
