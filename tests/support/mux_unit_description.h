#pragma once
// The record discovery makes of a unit that carries every pipe multiplexed
// on one COM port, for tests that open such a unit through port::open_port.
#include "port/device_records.h"

#include <QString>

#include <initializer_list>

namespace zantor::test {

inline port::sIODevice describedMuxUnit(const QString& com,
    std::initializer_list<const char*> pipes = {"RAW", "LOG", "CLI", "NMEA", "FTP"})
{
    port::sIODevice described;
    described.id = QStringLiteral("RTMUX");
    described.name = QStringLiteral("Unit on ") + com;
    for (const char* pipe : pipes) {
        port::sIODeviceChannel channel;
        channel.id = QString::fromLatin1(pipe);
        channel.name = channel.id;
        channel.type = channel.id == QLatin1String("RAW") ? QStringLiteral("UART") : QStringLiteral("BUFCOM");
        channel.internalName = com;
        described.devices << channel;
    }
    return described;
}

} // namespace zantor::test
