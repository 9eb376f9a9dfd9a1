#pragma once
// The description of one reachable unit and its channels, as discovery
// builds it, the opening code opens and closes it and the test run uses it;
// and the functions on the fixed record rt_io_device_t that plug-ins get.
#include "port/rt_io_device.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace rt {
class iChannelController;
}

namespace port {

// One channel of a unit.
struct sIODeviceChannel {
    // The channel's device object while the unit is open, null otherwise.
    rt_handle_t handle = nullptr;
    // Port name of a COM port, pipe name of a pipe.
    QString name;
    // "UART" (a COM port of its own) or "BUFCOM" (a pipe of a multiplexed link).
    QString type;
    // "LOG", "CLI", "NMEA", "FTP", "AUDIO", "AUTO_TESTS", "RAW", "RAW_AT",
    // "RAW_WAKEUP", "AT", or the kind word of a plain serial unit.
    QString id;
    // n of a port named "COM"n, 0 for any other name.
    int portNumber = 0;
    // Control lines the port offers ("DTR", "RTS").
    QStringList gpio;
    // The operating system's description of the port (its USB interface text).
    QString portDescription;
    // What the device object opens: "COM"n, or host:port of a network link.
    QString internalName;
};

// One reachable unit.
struct sIODevice {
    // "RTMUX", "SIM7600", "TESEO", "CP2103", "STPROG", "COM", "MODEM", "SKORVIN".
    QString id;
    // Display name: the sort key and the name in messages.
    QString name;
    // Contains "TAVEN_MUX_PIPE" for an external multiplexed pipe set.
    QString description;
    bool busy = false;
    // "IPMUX", "IPMUXTLS", "CAN", "STPROG", "SKORVIN", or empty.
    QString wrap_id;
    QVector<sIODeviceChannel> devices;
    // "RTMUX": the multiplexer container while a multiplexed unit is open.
    QHash<QString, rt::iChannelController*> controllers;
    // "BLE_MAC": BLE address (text) of a tracker behind the SKORVIN dongle.
    QHash<QString, QVariant> properties;

    // Discovery's list order: a multiplexed unit before the LTE module's own
    // ports, everything else by name.
    bool operator<(const sIODevice& other) const;

    // The record as a Lua table assignment to `variableName`; handles show
    // as "nil" unless `showHandles`.
    QString toLuaText(bool showHandles, const QString& variableName) const;

    // Empties every field; the controller objects themselves are not touched.
    void clear();
};

// Sets all bytes of the record to zero.
void clear_io_device(rt_io_device_t& device);
// Copies the handles and the id text; the id's bytes behind its terminator
// end up zero.
void copy_io_device(const rt_io_device_t& src, rt_io_device_t& dst);
// Writes the record to the log at debug level (no call prefix).
void dump_io_device(const rt_io_device_t& device);

} // namespace port

Q_DECLARE_METATYPE(port::sIODevice)
