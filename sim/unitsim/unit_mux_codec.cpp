/*
 * Builds packets and recovers them from a stream that may arrive in pieces of any size. On the
 * wire a packet is a 4-byte preamble, five little-endian words (length, pipe, number, command,
 * data size), the data, a CRC word and a 4-byte trailer, 32 bytes plus the data. The builder and
 * the parser share these offsets and the CRC routine, so a change of layout must be made in both.
 */
#include "sim/unitsim/unit_mux_codec.h"

namespace sim {
namespace {

// Functions, not globals: packets may be built during static initialisation.
QByteArray preamble()
{
    return QByteArrayLiteral("1SCP");
}

QByteArray trailer()
{
    return QByteArrayLiteral("1FCP");
}
// Anything larger is taken for a corrupt header.
constexpr quint32 kMaxData = 1u << 24;

void putWord(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The casts to quint8 keep bytes of 0x80 and up from sign-extending; the caller makes sure four
// bytes exist at offset.
quint32 word(const QByteArray& bytes, int offset)
{
    return quint32(quint8(bytes[offset])) | quint32(quint8(bytes[offset + 1])) << 8
        | quint32(quint8(bytes[offset + 2])) << 16 | quint32(quint8(bytes[offset + 3])) << 24;
}

} // namespace

quint16 unitCrc16(const QByteArray& bytes)
{
    quint16 crc = 0xEF01;
    for (char c : bytes) {
        crc ^= quint16(quint8(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray buildUnitPacket(quint32 pipe, quint32 number, quint32 command, const QByteArray& data)
{
    QByteArray header;
    putWord(header, quint32(20 + data.size()));
    putWord(header, pipe);
    putWord(header, number);
    putWord(header, command);
    putWord(header, quint32(data.size()));
    QByteArray packet = preamble() + header + data;
    // The sum covers the 20 header bytes and not the data, and travels as a 32-bit word whose
    // upper half is zero.
    putWord(packet, unitCrc16(header));
    packet += trailer();
    return packet;
}

QList<sUnitPacket> cUnitStreamParser::feed(const QByteArray& bytes)
{
    m_buffer += bytes;
    QList<sUnitPacket> out;
    for (;;) {
        const int start = m_buffer.indexOf(preamble());
        if (start < 0) {
            // Keep what may be the beginning of a preamble.
            m_buffer = m_buffer.right(3);
            break;
        }
        m_buffer.remove(0, start);
        // Preamble and header take 24 bytes; the data size at offset 20 can't be read before they
        // are in.
        if (m_buffer.size() < 24)
            break;
        const quint32 size = word(m_buffer, 20);
        if (size > kMaxData) {
            ++m_bad;
            m_buffer.remove(0, 4);
            continue;
        }
        // With 3 data bytes the total is 35: CRC at 27, trailer at 31. The limit above keeps this
        // sum within int.
        const int total = int(32 + size);
        if (m_buffer.size() < total)
            break;
        const QByteArray header = m_buffer.mid(4, 20);
        const bool framed = m_buffer.mid(total - 4, 4) == trailer();
        const bool crcOk = word(m_buffer, 24 + int(size)) == unitCrc16(header);
        if (!framed || !crcOk) {
            ++m_bad;
            // Dropping just the preamble lets a real packet that begins inside the rejected span
            // still be found.
            m_buffer.remove(0, 4);
            continue;
        }
        sUnitPacket packet;
        packet.pipe = word(header, 4);
        packet.number = word(header, 8);
        packet.command = word(header, 12);
        packet.data = m_buffer.mid(24, int(size));
        out.append(packet);
        m_buffer.remove(0, total);
    }
    return out;
}

} // namespace sim
