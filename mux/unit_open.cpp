/*
 * Turns a described unit into live device objects, hands their handles to plug-ins and releases
 * them again. open_port picks one of four opening roads from the unit's description and id; each
 * road writes what it creates into the record, handles into the channels and a container into
 * `controllers`. A road that fails does not tidy up, because open_port then runs close_port, which
 * finds the objects through the record. fill_io_device only reads the handles, so it belongs
 * between a successful open_port and close_port.
 */
#include "mux/unit_open.h"

#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "mux/mux_protocol.h"
#include "port/custom_io_device.h"
#include "port/io_device.h"
#include "port/port_api.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstring>
#include <thread>

namespace port {

namespace {

// Matched as a substring: in a unit's description it selects the road for separate pipe ports, in
// an LTE channel's port description it makes that port tolerate flush error 0.
const QString kMuxPipeMarker = QStringLiteral("TAVEN_MUX_PIPE");
const QString kRtMux = QStringLiteral("RTMUX");
const QString kSim7600 = QStringLiteral("SIM7600");
// Bytes of text that device_id holds before its terminator.
constexpr int kDeviceIdMaxText = int(sizeof(rt_io_device_t::device_id)) - 1;

// The call prefixes of these operations name their signatures exactly as
// the log readers know them; compilers print parameter types of the same
// namespace differently (unqualified, or with calling conventions), so the
// texts are fixed here. The opening roads log under open_port's prefix.
const char kOpenPortSignature[] = "bool port::open_port(port::sIODevice&, const QString&)";
const char kFillSignature[] = "bool port::fill_io_device(const port::sIODevice*, rt_io_device_t&)";
const char kCloseSignature[] = "bool port::close_port(port::sIODevice&, int)";
const char kCancelSignature[] = "void port::cancel_connect_disconnect(port::sIODevice&)";
// Macros rather than functions, since __LINE__ has to expand where the message is written.
#define UNIT_PREFIX(signature) (::logger::callPrefix(signature, __LINE__).constData())
#define OPEN_PREFIX UNIT_PREFIX(kOpenPortSignature)

// Two hex digits for each byte of a pointer: on a 64-bit build handle 0x1a2b becomes
// "0000000000001a2b".
QString handleHexPadded(rt_handle_t handle)
{
    return QString::number(reinterpret_cast<quintptr>(handle), 16)
        .rightJustified(int(2 * sizeof(void*)), QLatin1Char('0'));
}

// A COM-port device for one channel, as the roads construct it.
rt_handle_t makeComDevice(const sIODeviceChannel& channel, bool tolerateFlushError0, bool useFlushFileBuffers)
{
    // Store the result in a channel at once: close_port finds devices through the channel handles,
    // and one that is not there is never closed or released.
    auto* device = new CustomIODevice(channel.internalName, channel.id, nullptr, false, tolerateFlushError0,
                                      useFlushFileBuffers);
    if (tolerateFlushError0)
        device->setTolerateFlushError0(true);
    return device;
}

// Opens a device unless it is open already.
bool openDevice(rt_handle_t handle)
{
    if (handle->isOpen())
        return true;
    return handle->open();
}

// One arg() call fills both places in a single pass. With chained calls a "%2" inside a channel's
// name would be taken for the second placeholder.
QString openedText(const sIODeviceChannel& channel)
{
    return QStringLiteral("Opened device: %1 (%2)").arg(channel.name, channel.internalName);
}

QString failedText(const sIODeviceChannel& channel)
{
    return QStringLiteral("Failed to open device: %1 (%2)").arg(channel.name, channel.internalName);
}

// A unit whose pipes appear as separate COM ports, one per pipe.
bool openExternalPipeSet(sIODevice& dev)
{
    qDebug() << "External MUX device";
    bool ok = true;

    // A pipe's role shows in its id (a joined pipe set names its channels
    // by port) or in its name (a set described by pipe names).
    const auto hasRole = [](const sIODeviceChannel& channel, const char* role) {
        // The id has to equal the role, the name need only contain it, case included: a channel
        // named "Unit CLI port" has the CLI role whatever its id is.
        return channel.id == QLatin1String(role) || channel.name.contains(QLatin1String(role));
    };
    int rawIndex = -1;
    // A lone channel is treated as RAW whatever its id or name. In a larger set the first match
    // wins, and without a match the set opens without a RAW port.
    if (dev.devices.size() == 1) {
        rawIndex = 0;
    } else {
        for (int i = 0; i < dev.devices.size(); ++i) {
            if (hasRole(dev.devices[i], "RAW")) {
                rawIndex = i;
                break;
            }
        }
    }
    if (rawIndex >= 0) {
        qDebug() << "Opening RAW first";
        sIODeviceChannel& raw = dev.devices[rawIndex];
        raw.handle = makeComDevice(raw, true, false);
        if (openDevice(raw.handle)) {
            qDebug().noquote() << openedText(raw);
        } else {
            qCritical().noquote() << OPEN_PREFIX << failedText(raw);
            // A failed RAW port does not stop the road: the other pipes are still tried, but the
            // result stays false and open_port closes the whole set.
            ok = false;
        }
    }

    if (dev.devices.size() > 1) {
        for (sIODeviceChannel& channel : dev.devices) {
            if (hasRole(channel, "RAW"))
                continue;
            // Made even for a pipe that is not opened here, so that fill_io_device has a handle to
            // give out; the device behind it is simply still closed.
            channel.handle = makeComDevice(channel, true, false);
            const bool openNow = hasRole(channel, "CLI") || hasRole(channel, "FTP") || hasRole(channel, "AT");
            if (!openNow)
                continue;
            if (!openDevice(channel.handle)) {
                qCritical().noquote() << OPEN_PREFIX << failedText(channel);
                ok = false;
                break;
            }
            qDebug().noquote() << openedText(channel);
            qDebug().noquote() << QStringLiteral("Handle 0x%1").arg(handleHexPadded(channel.handle));
        }
    }

    if (dev.id == QLatin1String("STPROG")) {
        qDebug() << "Setting baud rate 921600 for external mux devices...";
        for (const sIODeviceChannel& channel : dev.devices) {
            qDebug() << "try for:" << channel.name << channel.id;
            // dynamic_cast gives null for a null handle too, so a pipe without a device leaves the
            // same way as a device that is not serial.
            auto* serial = dynamic_cast<rt::iSerialDevice*>(channel.handle);
            if (!serial) {
                qDebug() << "No device, skipping";
                continue;
            }
            if (!serial->isOpen()) {
                qDebug() << "Device is closed, skipping";
                continue;
            }
            serial->setBaudRate(921600);
        }
    }
    return ok;
}

// The LTE module's own set of ports: one port, or five.
bool openLteModule(sIODevice& dev)
{
    if (dev.devices.size() != 1 && dev.devices.size() != 5)
        return false;
    for (sIODeviceChannel& channel : dev.devices) {
        channel.handle = makeComDevice(channel, channel.portDescription.contains(kMuxPipeMarker), true);
        if (channel.portDescription.contains(QLatin1String("Diagnostics"))
            || channel.portDescription.contains(QLatin1String("NMEA"))) {
            qDebug() << "Skipping" << channel.name;
            continue;
        }
        if (!openDevice(channel.handle)) {
            qCritical().noquote() << OPEN_PREFIX << failedText(channel);
            // The first port that does not open ends the road; later channels have no device yet.
            return false;
        }
    }
    return true;
}

// One link that carries every pipe in the multiplexer protocol.
bool openMultiplexed(sIODevice& dev, const QString& name)
{
    QString rawPort;
    QString wakeupPort;
    QString atPort;
    for (const sIODeviceChannel& channel : qAsConst(dev.devices)) {
        if (channel.id == QLatin1String("RAW"))
            rawPort = channel.internalName;
        else if (channel.id == QLatin1String("RAW_WAKEUP"))
            wakeupPort = channel.internalName;
        else if (channel.id == QLatin1String("RAW_AT"))
            atPort = channel.internalName;
    }
    // An internal twin names its one port as raw and AT port alike; a
    // serial port opens only once, so the raw link serves both there.
    if (!atPort.isEmpty() && atPort == rawPort)
        atPort.clear();
    const QString bleMac = dev.properties.value(QStringLiteral("BLE_MAC")).toString();

    // wrap_id chooses the link. The two IP kinds take just the raw port; anything else that is not
    // CAN, an empty wrap_id included, becomes a serial link and gets the three ports, the BLE
    // address and a name.
    cBufIODeviceContainer* mux = nullptr;
    if (dev.wrap_id == QLatin1String("IPMUX")) {
        mux = new cBufIODeviceContainer(rawPort, false);
    } else if (dev.wrap_id == QLatin1String("IPMUXTLS")) {
        mux = new cBufIODeviceContainer(rawPort, true);
    } else if (dev.wrap_id == QLatin1String("CAN")) {
        qCritical() << OPEN_PREFIX << "CAN is not implemented yet";
        return false;
    } else {
        mux = new cBufIODeviceContainer(rawPort, wakeupPort, atPort, dev.id, dev.wrap_id, bleMac,
                                        name.isEmpty() ? QStringLiteral("General") : name);
    }
    // From here the record owns the container: close_port stops and
    // releases it on every path, failure included.
    dev.controllers.insert(kRtMux, mux);

    // Each channel except RAW_AT gets a pipe object bound to the container, RAW and RAW_WAKEUP
    // included. That is why the container has to be built before this loop.
    for (sIODeviceChannel& channel : dev.devices) {
        if (channel.id == QLatin1String("RAW_AT")) {
            // The container hands its AT link over to this channel, which
            // owns it from now on (close_port releases it with the handles).
            rt::iSerialDevice* at = mux->getRawAtDevice();
            if (at) {
                openDevice(at);
                channel.handle = at;
            } else {
                // Not fatal: the pipes are still built, and fill_io_device has no field for RAW_AT
                // that would miss the handle.
                qCritical() << OPEN_PREFIX << "RAW AT port was not opened";
            }
            continue;
        }
        auto* pipe = new cBufIODevice(channel.id, muxPipeFromName(channel.id), mux);
        pipe->open();
        channel.handle = pipe;
    }

    qDebug() << "---------";
    qDebug().noquote() << dev.toLuaText(true, QStringLiteral("rt_io_device"));

    // Opened last, once the pipes are built and opened on it. Its result decides the road's
    // result; those of the pipes are not looked at.
    if (!mux->open()) {
        qCritical() << OPEN_PREFIX << "Failed to open";
        return false;
    }
    return true;
}

// A unit reached through plain serial ports, one "UART" channel per port.
bool openPlainSerial(sIODevice& dev)
{
    static const QStringList kPlainKinds = {QStringLiteral("TESEO"), QStringLiteral("CP2103"),
                                            QStringLiteral("STPROG"), QStringLiteral("SKORVIN"),
                                            QStringLiteral("COM"), QStringLiteral("MODEM")};
    bool ok = true;
    for (sIODeviceChannel& channel : dev.devices) {
        // Other channels are left without a device and do not count as a failure, so a unit with
        // no matching channel returns true with nothing opened.
        if (!kPlainKinds.contains(channel.id) || channel.type != QLatin1String("UART"))
            continue;
        channel.handle = makeComDevice(channel, false, true);
        if (!openDevice(channel.handle)) {
            // The remaining ports are still tried, but `ok` never turns true again, and the DTR
            // step below runs only while it holds.
            ok = false;
            continue;
        }
        // The dongle only talks once DTR is on.
        if (channel.id == QLatin1String("SKORVIN") && ok)
            ok = channel.handle->gpioSetState(QStringLiteral("DTR"), true);
    }
    return ok;
}

void setAllHandles(rt_io_device_t& dst, rt_handle_t handle)
{
    dst.h_cli = handle;
    dst.h_ftp = handle;
    dst.h_log = handle;
    dst.h_nmea = handle;
    dst.h_audio = handle;
    dst.h_raw = handle;
    dst.h_at = handle;
    dst.h_auto_tests = handle;
}

// The field of a pipe id ("CLI" -> h_cli, ...); null for any other id.
rt_handle_t* pipeField(rt_io_device_t& dst, const QString& id, bool withAt)
{
    if (id == QLatin1String("LOG"))
        return &dst.h_log;
    if (id == QLatin1String("CLI"))
        return &dst.h_cli;
    if (id == QLatin1String("FTP"))
        return &dst.h_ftp;
    if (id == QLatin1String("RAW"))
        return &dst.h_raw;
    if (id == QLatin1String("AUDIO"))
        return &dst.h_audio;
    if (id == QLatin1String("NMEA"))
        return &dst.h_nmea;
    if (id == QLatin1String("AUTO_TESTS"))
        return &dst.h_auto_tests;
    // The multiplexed branch of fill_io_device passes false here, so there an "AT" channel counts
    // as unknown and h_at stays null.
    if (withAt && id == QLatin1String("AT"))
        return &dst.h_at;
    return nullptr;
}

} // namespace

// When a road returns false some devices may already be open; the close_port call at the end
// releases them.
bool open_port(sIODevice& dev, const QString& name)
{
    qDebug().noquote() << OPEN_PREFIX << dev.toLuaText(false, QStringLiteral("rt_io_device"));

    bool ok = false;
    // The marker is tested before the id: an STPROG unit whose description holds it takes the
    // external pipe road, where its baud rate is set, and not the plain serial one.
    if (dev.description.contains(kMuxPipeMarker))
        ok = openExternalPipeSet(dev);
    else if (dev.id == kSim7600)
        ok = openLteModule(dev);
    else if (dev.id == kRtMux)
        ok = openMultiplexed(dev, name);
    else
        ok = openPlainSerial(dev);

    if (ok) {
        qDebug().noquote() << OPEN_PREFIX << QStringLiteral("Device '%1' opened, type: %2").arg(dev.name, dev.id);
        return true;
    }
    qCritical().noquote() << OPEN_PREFIX << QStringLiteral("Failed to open device '%1'").arg(dev.name);
    close_port(dev, 300);
    return false;
}

// Follows the routing of open_port, marker first and then the unit's id. After false the record
// may be partly filled; with a null `src` it has not been touched.
bool fill_io_device(const sIODevice* src, rt_io_device_t& dst)
{
    if (!src) {
        qCritical() << UNIT_PREFIX(kFillSignature) << "invalid src_device pointer";
        return false;
    }
    // Pipes that no channel names must read as null, and the caller's record may hold anything.
    std::memset(&dst, 0, sizeof(dst));

    bool ok = true;
    if (src->description.contains(kMuxPipeMarker)) {
        qDebug() << UNIT_PREFIX(kFillSignature) << "Fill MUX device";
        if (src->devices.size() == 1) {
            qDebug() << "Size = 1";
            setAllHandles(dst, src->devices.first().handle);
        } else {
            for (const sIODeviceChannel& channel : src->devices) {
                rt_handle_t* field = pipeField(dst, channel.id, true);
                if (!field) {
                    qCritical() << UNIT_PREFIX(kFillSignature) << "ID:" << channel.id << "not supported yet";
                    // An unknown id fails an external pipe set, while the multiplexed branch only
                    // logs it, as its RAW_WAKEUP and RAW_AT channels have no field in the record.
                    ok = false;
                    break;
                }
                *field = channel.handle;
            }
        }
    } else {
        qDebug() << UNIT_PREFIX(kFillSignature) << "Fill" << src->id << "device";
        static const QStringList kSinglePortKinds = {QStringLiteral("TESEO"), QStringLiteral("CP2103"),
                                                     QStringLiteral("STPROG"), QStringLiteral("COM"),
                                                     QStringLiteral("MODEM")};
        if (kSinglePortKinds.contains(src->id)) {
            // A unit of these kinds without any channel has nothing to map.
            if (src->devices.isEmpty()) {
                qCritical() << UNIT_PREFIX(kFillSignature) << "Invalid device:" << src->name;
                ok = false;
            } else {
                setAllHandles(dst, src->devices.first().handle);
            }
        } else if (src->id == kRtMux) {
            for (const sIODeviceChannel& channel : src->devices) {
                rt_handle_t* field = pipeField(dst, channel.id, false);
                if (!field) {
                    qDebug() << UNIT_PREFIX(kFillSignature) << "ID:" << channel.id << "not supported yet";
                    continue;
                }
                *field = channel.handle;
            }
        } else if (src->id == kSim7600) {
            // Of the five ports two are handed over: AT serves h_raw and h_at, AUDIO the three
            // fields below. h_nmea, h_audio and h_auto_tests stay null from the memset.
            if (src->devices.size() == 5) {
                for (const sIODeviceChannel& channel : src->devices) {
                    if (channel.id == QLatin1String("AT")) {
                        dst.h_raw = channel.handle;
                        dst.h_at = channel.handle;
                    } else if (channel.id == QLatin1String("AUDIO")) {
                        // The module's audio port carries the unit's CLI,
                        // file transfer and log.
                        dst.h_cli = channel.handle;
                        dst.h_ftp = channel.handle;
                        dst.h_log = channel.handle;
                    }
                }
            } else if (src->devices.size() == 1) {
                setAllHandles(dst, src->devices.first().handle);
            } else {
                qCritical() << UNIT_PREFIX(kFillSignature) << "Invalid device:" << src->name;
                ok = false;
            }
        } else {
            qCritical() << UNIT_PREFIX(kFillSignature) << "Unknown device type:" << src->id << "for device name:" << src->name;
            ok = false;
        }
    }

    if (!ok) {
        qCritical() << "Failed to fill device handles";
        return false;
    }

    // The wrap kind wins over the unit kind: id "RTMUX" with wrap_id "IPMUXTLS" gives "IPMUXTLS".
    // The cut counts bytes after the conversion, so the text fits even when a character takes
    // several bytes.
    const QByteArray id = (src->wrap_id.isEmpty() ? src->id : src->wrap_id).toLocal8Bit().left(kDeviceIdMaxText);
    std::memset(dst.device_id, 0, sizeof(dst.device_id));
    // Copies no terminator; the zeros written just before stand behind the text.
    std::memcpy(dst.device_id, id.constData(), size_t(id.size()));
    dump_io_device(dst);
    return true;
}

// Releases the channel devices first, then the multiplexer container, then what else is in
// `controllers`. The pointers leave the record along with their objects, so a second call finds
// nothing to release.
bool close_port(sIODevice& dev, int wait_ms)
{
    for (int i = 0; i < dev.devices.size(); ++i) {
        sIODeviceChannel& channel = dev.devices[i];
        rt_handle_t handle = channel.handle;
        // Normal after a failed open, for channels the road never reached, and on a second call.
        if (!handle) {
            qWarning() << UNIT_PREFIX(kCloseSignature) << "Bad device handle, cannot close and delete it";
            continue;
        }
        const QString deviceName = handle->deviceName();
        qDebug().noquote() << UNIT_PREFIX(kCloseSignature) << QStringLiteral("Closing handle for device: %1").arg(deviceName);
        if (handle->isOpen())
            handle->close();
        if (i == 0)
            handle->setReopener(nullptr);
        qDebug().noquote() << QStringLiteral("Deleting handle for device: %1").arg(deviceName);
        // The plug-in host drops what it keeps per handle (its handle locks)
        // before the address can be reused by a new device.
        notifyHandleReleased(handle);
        if (QObject* object = handle->toQObject())
            object->deleteLater();
        else
            qWarning() << UNIT_PREFIX(kCloseSignature) << "Failed to delete device handle, device is not a QObject instance";
        channel.handle = nullptr;
    }

    if (dev.id == kRtMux) {
        for (auto it = dev.controllers.begin(); it != dev.controllers.end();) {
            QObject* object = it.value() ? it.value()->toQObject() : nullptr;
            auto* mux = qobject_cast<cBufIODeviceContainer*>(object);
            if (!mux) {
                // Anything else is released below like any other controller.
                ++it;
                continue;
            }
            // The container's pipes were closed and queued for deletion above, so the container is
            // still there while they close and is deleted after them.
            mux->close();
            mux->deleteLater();
            // erase() returns the next entry, which is why the loop header does not advance. The
            // container leaves the map here, or the loop below would release it a second time.
            it = dev.controllers.erase(it);
        }
    }

    dev.busy = false;
    for (rt::iChannelController* controller : qAsConst(dev.controllers)) {
        if (controller) {
            if (QObject* object = controller->toQObject())
                object->deleteLater();
        }
    }
    dev.controllers.clear();

    for (sIODeviceChannel& channel : dev.devices)
        channel.handle = nullptr;

    // Sleeps in the caller's thread, so its event loop does not run meanwhile: after the wait the
    // devices are closed, but their queued deletions are still to come.
    if (wait_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));

    qDebug().noquote() << QStringLiteral("Device '%1' closed and released").arg(dev.name);
    return true;
}

// Changes nothing in the record: the handles stay set and the unit still has to be closed with
// close_port.
void cancel_connect_disconnect(sIODevice& dev)
{
    qDebug() << UNIT_PREFIX(kCancelSignature) << "d.devices.size() :" << dev.devices.size();
    for (const sIODeviceChannel& channel : qAsConst(dev.devices)) {
        qDebug() << UNIT_PREFIX(kCancelSignature) << "d.devices[ i ].handle =" << static_cast<const void*>(channel.handle);
        if (!channel.handle)
            continue;
        qDebug().noquote() << UNIT_PREFIX(kCancelSignature)
                           << QStringLiteral("Canceling connect/disconnect for device: %1").arg(channel.handle->deviceName());
        channel.handle->cancelConnectDisconnect();
    }
}

} // namespace port
