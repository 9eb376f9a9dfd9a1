// The USB road's unit: found by kind through discovery, opened by the port
// layer, bound by the plug-in that serves its port type, released at the
// end of a pass.
#include "process/process.h"

#include "devicelib/device_commands.h"
#include "discovery/port_scanner.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/iplugman.h"
#include "process/process_fail.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

namespace {

// Builds the text block that connectUsbDevice logs once a unit is found. Each channel becomes one
// line with its handle printed as the fixed text nil; no port is open yet when this runs.
QString describeUnit(const port::sIODevice& unit)
{
    QString channels;
    for (const port::sIODeviceChannel& channel : unit.devices) {
        // The join puts quotes only between entries and the format adds the outer pair, so 3 and 4
        // give '3', '4'. An empty list is handled apart, or it would print as ''.
        const QString gpio = channel.gpio.isEmpty()
            ? QString()
            : QStringLiteral("'%1'").arg(channel.gpio.join(QStringLiteral("', '")));
        channels += QStringLiteral("    %1 = { handle = %6, type = '%2', id = '%3', internalName ='%4', gpio = { %5 } },\n")
                        .arg(channel.name, channel.type, channel.id, channel.internalName, gpio,
                             QStringLiteral("nil"));
    }
    return QStringLiteral("%6 =\n{\n  id          = '%1',\n  name        = '%2',\n  wrap_id     = '%3',\n"
                          "  description = [[%4]],\n  devices     =\n  {\n%5  },\n}\n")
        .arg(unit.id, unit.name, unit.wrap_id, unit.description, channels, QStringLiteral("rt_io_device"));
}

} // namespace

// Either of the names SIM7600 and RTMUX makes both kinds be tried, RTMUX first; another kind gets
// one try. On failure the pass reports the error of the last try.
bool cProcess::connectUsbFor(sPass& pass)
{
    QString error;
    bool bound = false;
    if (m_deviceIdUsb == QLatin1String("SIM7600") || m_deviceIdUsb == QLatin1String("RTMUX")) {
        bound = connectUsbDevice(QStringLiteral("RTMUX"), error, pass);
        // A stop also comes back as false, so it is asked for here, or a stopped run would go on
        // to a second search. A stop during the pause is caught by the second call before it opens
        // a port.
        if (!bound && !isInterruptionRequested()) {
            m_clock.sleep(500, this);
            bound = connectUsbDevice(QStringLiteral("SIM7600"), error, pass);
        }
    } else {
        bound = connectUsbDevice(m_deviceIdUsb, error, pass);
    }
    if (!bound)
        return RUN_FAIL(pass, 1, 2, error);
    return true;
}

// Finds, opens and binds one unit, filling m_device and the pass only at the very end. Each
// failure after open_port closes the port itself, so a false return leaves the caller nothing to
// release.
bool cProcess::connectUsbDevice(const QString& kind, QString& error, sPass& pass)
{
    port::sIODevice unit;
    rt_io_device_t record;
    port::clear_io_device(record);
    bool found = false;
    for (int attempt = 1; attempt <= 300; ++attempt) {
        qDebug() << "Search sor device:" << kind << "," << "attempt:" << attempt;
        const sDeviceLookup lookup = cPortScaner::lookup(kind);
        if (lookup.found) {
            unit = lookup.device;
            found = true;
            qDebug() << "Found!";
            qDebug().noquote() << describeUnit(unit);
        }
        // The pause also follows a successful lookup, so a found unit gets that wait before its
        // port is opened.
        if (!m_clock.sleep(1000, this))
            break;
        if (found)
            break;
    }
    if (!found || isInterruptionRequested()) {
        error = found ? QStringLiteral("Process stopped") : QStringLiteral("Failed get device for device type %1").arg(kind);
        return false;
    }
    qDebug() << "Got info";
    if (!port::open_port(unit, QString())) {
        error = QStringLiteral("Failed to open %1").arg(unit.name);
        return false;
    }
    qDebug() << "Device created";
    if (!port::fill_io_device(&unit, record)) {
        port::close_port(unit, m_clock.scaled(300));
        error = QStringLiteral("Failed to calc handles for device %1").arg(unit.name);
        return false;
    }
    qDebug() << "Device opened";
    iDevice* iface = m_plugMan ? m_plugMan->getDeviceInterfaceByPortType(unit.id, unit.wrap_id) : nullptr;
    if (!iface) {
        port::close_port(unit, m_clock.scaled(300));
        error = QStringLiteral("No plugin for COM-port");
        return false;
    }
    if (!iface->dev__init || iface->dev__init(record, m_ctx, RT_DEVICE_INIT_AUTO) != RT_TRUE) {
        port::close_port(unit, m_clock.scaled(300));
        error = QStringLiteral("Device was not inited");
        return false;
    }
    qDebug() << "Device inited";
    // The version is optional: after five tries without a usable answer it stays 0, which
    // saveParameters handles like any version below 2, and the unit still counts as bound.
    int cliVersion = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const devicelib::sCliVersionAnswer answer = devicelib::getCliVersion(record, iface, m_ctx);
        if (answer.ok && answer.version >= 0) {
            cliVersion = answer.version;
            break;
        }
        qDebug() << "Retry getCliVersion";
        if (!m_clock.sleep(1000, this))
            break;
    }
    m_device = unit;
    pass.cliVersion = cliVersion;
    pass.iface = iface;
    port::copy_io_device(record, pass.record);
    return true;
}

// Plug-in first, port second: dev__deinit gets the record while the port is still open. Clearing
// iface keeps a second call from running it twice; with close false the port stays open.
void cProcess::releaseUsb(sPass& pass, bool close)
{
    if (pass.iface && pass.iface->dev__deinit)
        pass.iface->dev__deinit(pass.record, m_ctx);
    pass.iface = nullptr;
    if (close) {
        port::close_port(m_device, m_clock.scaled(300));
        // The run thread has no event loop: release the closed devices now
        // rather than when the thread ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
