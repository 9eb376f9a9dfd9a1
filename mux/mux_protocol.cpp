/*
 * Translates pipe numbers to and from names, command numbers to names, and 32-bit fields to and
 * from little-endian bytes. The functions keep no state. muxPipeFromName and muxPipeName mirror
 * each other, so a new pipe needs an entry in both and must pass isValidMuxPipe.
 */
#include "mux/mux_protocol.h"

quint32 muxPipeFromName(const QString& name)
{
    if (name == QLatin1String("LOG"))
        return LOG;
    if (name == QLatin1String("CLI"))
        return CLI;
    if (name == QLatin1String("NMEA"))
        return NMEA;
    if (name == QLatin1String("FTP"))
        return FTP;
    if (name == QLatin1String("AUDIO"))
        return AUDIO;
    if (name == QLatin1String("AUTO_TESTS"))
        return AUTO_TESTS;
    if (name == QLatin1String("RAW"))
        return ROOT;
    // 0 is no pipe's number, so isValidMuxPipe turns unknown names down.
    return 0;
}

QString muxPipeName(quint32 pipe)
{
    switch (pipe) {
    case LOG: return QStringLiteral("LOG");
    case CLI: return QStringLiteral("CLI");
    case NMEA: return QStringLiteral("NMEA");
    case FTP: return QStringLiteral("FTP");
    case AUDIO: return QStringLiteral("AUDIO");
    case AUTO_TESTS: return QStringLiteral("AUTO_TESTS");
    case ROOT: return QStringLiteral("RAW");
    default: return QStringLiteral("?");
    }
}

bool isValidMuxPipe(quint32 pipe)
{
    // Relies on LOG to AUTO_TESTS being numbered without gaps.
    return (pipe >= LOG && pipe <= AUTO_TESTS) || pipe == ROOT;
}

bool isValidMuxPipeName(const QString& name)
{
    return isValidMuxPipe(muxPipeFromName(name));
}

QString muxCommandName(quint32 command)
{
    switch (command) {
    case DATA_TRANSFER: return QStringLiteral("DATA_TRANSFER");
    case WHO_IS_THERE: return QStringLiteral("WHO_IS_THERE");
    case I_AM_THERE: return QStringLiteral("I_AM_THERE");
    case I_AM_NOT_THERE: return QStringLiteral("I_AM_NOT_THERE");
    default: return QStringLiteral("?");
    }
}

QByteArray uint32ToLeBytes(quint32 value)
{
    QByteArray out(4, '\0');
    // Byte i takes bits 8*i and up: 0x50435331 becomes 31 53 43 50.
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFFu);
    return out;
}

quint32 leBytesToUint32(const QByteArray& bytes, int offset)
{
    quint32 value = 0;
    // From the most significant byte down. Without the quint8 cast, a signed char of 0xFF would
    // widen to 0xFFFFFFFF and overwrite the bytes already read.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

QString muxHexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
