#pragma once
// The unit's own framing of the multiplexer protocol, written independently
// of the tool's code so that each side checks the other: packets are built
// and cut out of a byte stream here with a plain bitwise CRC-16.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace sim {

constexpr quint32 kPipeRoot = 0xFFFFFFFFu;
constexpr quint32 kPipeLog = 1;
constexpr quint32 kPipeCli = 2;
constexpr quint32 kPipeNmea = 3;
constexpr quint32 kPipeFtp = 4;
constexpr quint32 kPipeAudio = 5;
constexpr quint32 kPipeAutoTests = 6;

constexpr quint32 kCmdData = 1;
constexpr quint32 kCmdWhoIsThere = 2;
constexpr quint32 kCmdIAmThere = 3;
constexpr quint32 kCmdIAmNotThere = 4;

struct sUnitPacket {
    quint32 pipe = 0;
    quint32 number = 0;
    quint32 command = 0;
    QByteArray data;
};

// CRC-16, polynomial 0x1021, initial value 0xEF01, no reflection, no final XOR.
quint16 unitCrc16(const QByteArray& bytes);

// A whole packet on the wire.
QByteArray buildUnitPacket(quint32 pipe, quint32 number, quint32 command, const QByteArray& data = {});

// Cuts packets out of the stream from the tool. Bytes in front of a preamble
// are skipped; a packet is taken by its sz_data and must end in the trailer
// and carry a right CRC, else its preamble is skipped and the search goes on.
class cUnitStreamParser {
public:
    QList<sUnitPacket> feed(const QByteArray& bytes);
    int badPackets() const { return m_bad; }
    void reset() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
    int m_bad = 0;
};

} // namespace sim
