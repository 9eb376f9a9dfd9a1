#pragma once
// The multiplexer wire protocol: pipe and command numbers with their names,
// and the little-endian field encoding. A packet on the wire is
//   "1SCP" | sz_packet | pipe_type | packet_number | command | sz_data |
//   data (sz_data bytes) | crc (CRC-16 of the 20 header bytes) | "1FCP"
// with every field a 32-bit little-endian word.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum eMuxPipeType : quint32 {
    ROOT = 0xFFFFFFFFu, // control pipe of the presence hand-shake, "RAW"
    LOG = 1,
    CLI = 2,
    NMEA = 3,
    FTP = 4,
    AUDIO = 5,
    AUTO_TESTS = 6,
};

enum eMuxCommand : quint32 {
    DATA_TRANSFER = 1,
    WHO_IS_THERE = 2,
    I_AM_THERE = 3,
    I_AM_NOT_THERE = 4,
};

namespace mux {
// The framing words, least significant byte first on the wire.
constexpr quint32 kPreambleWord = 0x50435331u; // "1SCP"
constexpr quint32 kTrailerWord = 0x50434631u;  // "1FCP"
constexpr int kFrameWordSize = 4;
constexpr int kHeaderSize = 20;       // sz_packet .. sz_data
constexpr int kControlPacketSize = 32; // a packet without data
} // namespace mux

// "LOG" 1 ... "AUTO_TESTS" 6, "RAW" 0xFFFFFFFF; anything else 0.
quint32 muxPipeFromName(const QString& name);
// The inverse of muxPipeFromName; "?" for a number that is no pipe.
QString muxPipeName(quint32 pipe);
bool isValidMuxPipe(quint32 pipe);
bool isValidMuxPipeName(const QString& name);
// "DATA_TRANSFER" ... "I_AM_NOT_THERE"; "?" for any other number.
QString muxCommandName(quint32 command);
// 4 bytes, least significant first.
QByteArray uint32ToLeBytes(quint32 value);
// Reads a little-endian word at `offset`; the caller checks the bounds.
quint32 leBytesToUint32(const QByteArray& bytes, int offset);
// Upper-case hexadecimal pairs separated by blanks, as the log lines show data.
QString muxHexText(const QByteArray& bytes);
