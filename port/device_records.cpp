/*
 * Compares, prints and empties the description of a unit, and clears, copies and prints the fixed
 * record for plug-ins. Both printers format handles with one shared helper and change nothing in
 * the record. Handles and controllers are treated as plain pointer values: no function here opens,
 * closes or deletes the object behind one.
 */
#include "port/device_records.h"

#include <QDebug>

#include <cstring>

namespace port {

namespace {

const QString kRtmux = QStringLiteral("RTMUX");
const QString kSim7600 = QStringLiteral("SIM7600");

// The digits come without "0x" or leading zeros, so dump_io_device writes the prefix itself; a
// null handle gives "0".
QString handleHex(rt_handle_t handle)
{
    return QString::number(reinterpret_cast<quintptr>(handle), 16);
}

} // namespace

bool sIODevice::operator<(const sIODevice& other) const
{
    if (id == kSim7600 && other.id == kRtmux)
        return false;
    if (id == kRtmux && other.id == kSim7600)
        return true;
    return name < other.name;
}

QString sIODevice::toLuaText(bool showHandles, const QString& variableName) const
{
    QString channels;
    for (const sIODeviceChannel& channel : devices) {
        // The join puts in the inner quotes and the pattern the outer ones: DTR and RTS become
        // 'DTR', 'RTS'. An empty list has to skip this, or the table would hold one empty name.
        const QString gpio = channel.gpio.isEmpty()
            ? QString()
            : QStringLiteral("'%1'").arg(channel.gpio.join(QStringLiteral("', '")));
        const QString handle = showHandles ? handleHex(channel.handle) : QStringLiteral("nil");
        // Filled in one pass so that a '%' inside a name is never taken for a
        // place-holder.
        channels += QStringLiteral("    %1 = { handle = %6, type = '%2', id = '%3', internalName ='%4', gpio = { %5 } },\n")
                        .arg(channel.name, channel.type, channel.id, channel.internalName, gpio, handle);
    }
    // Long brackets let the description hold quotes and line breaks without escapes.
    return QStringLiteral("%6 =\n{\n  id          = '%1',\n  name        = '%2',\n  wrap_id     = '%3',\n"
                          "  description = [[%4]],\n  devices     =\n  {\n%5  },\n}\n")
        .arg(id, name, wrap_id, description, channels, variableName);
}

void sIODevice::clear()
{
    id.clear();
    name.clear();
    description.clear();
    busy = false;
    wrap_id.clear();
    devices.clear();
    controllers.clear();
    properties.clear();
}

void clear_io_device(rt_io_device_t& device)
{
    std::memset(&device, 0, sizeof(device));
}

// The two must be different records: the id in dst is zeroed before the one in src is measured, so
// copying a record onto itself would lose the id.
void copy_io_device(const rt_io_device_t& src, rt_io_device_t& dst)
{
    dst.h_cli = src.h_cli;
    dst.h_ftp = src.h_ftp;
    dst.h_log = src.h_log;
    dst.h_nmea = src.h_nmea;
    dst.h_audio = src.h_audio;
    dst.h_raw = src.h_raw;
    dst.h_at = src.h_at;
    dst.h_auto_tests = src.h_auto_tests;

    // Every producer terminates the id within its 32 bytes; the bound keeps a
    // record from outside from running past them all the same.
    std::memset(dst.device_id, 0, sizeof(dst.device_id));
    // At most 31 of the 32 bytes are copied, so the last one stays zero from the memset. "COM7"
    // copies 4 bytes and leaves 28 zero.
    const size_t length = strnlen(src.device_id, sizeof(src.device_id) - 1);
    std::memcpy(dst.device_id, src.device_id, length);
}

void dump_io_device(const rt_io_device_t& device)
{
    // The explicit length makes a terminator unnecessary, so an id that fills the whole array is
    // shown in full.
    const QByteArray id(device.device_id, static_cast<int>(strnlen(device.device_id, sizeof(device.device_id))));
    const QString text = QStringLiteral("device =\n{\n"
                                        "  device_id    = \"%1\"\n"
                                        "  h_raw        = 0x%2\n"
                                        "  h_ftp        = 0x%3\n"
                                        "  h_cli        = 0x%4\n"
                                        "  h_log        = 0x%5\n"
                                        "  h_nmea       = 0x%6\n"
                                        "  h_audio      = 0x%7\n"
                                        "  h_at         = 0x%8\n"
                                        "  h_auto_tests = 0x%9\n"
                                        "}")
                             .arg(QString::fromLocal8Bit(id), handleHex(device.h_raw), handleHex(device.h_ftp),
                                  handleHex(device.h_cli), handleHex(device.h_log), handleHex(device.h_nmea),
                                  handleHex(device.h_audio), handleHex(device.h_at), handleHex(device.h_auto_tests));
    // Without noquote the quotes and line breaks would be logged as escapes.
    qDebug().noquote() << text;
}

} // namespace port
