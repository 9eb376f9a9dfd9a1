#pragma once
// A small reader and writer of ZMODEM frames for the unit's side and for
// tests that look at what the tool sent: headers (hex, binary with CRC-16)
// and data subpackets, taken apart byte by byte. Written on its own from
// the protocol's description, so it checks the tool's engine rather than
// repeating it.
#include <QByteArray>
#include <QList>

namespace sim {

namespace zm {
constexpr quint8 ZRQINIT = 0, ZRINIT = 1, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7, ZFIN = 8,
                 ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZCOMPL = 15, ZCOMMAND = 18;
constexpr quint8 ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
constexpr char ZDLE = 0x18;
} // namespace zm

struct sZmFrame {
    bool isHeader = true;
    char form = 0;        // header: 'A' binary, 'B' hex
    quint8 type = 0;      // header type
    quint8 bytes[4] = {}; // header data bytes (position little-endian)
    QByteArray data;      // subpacket data
    quint8 end = 0;       // subpacket end (ZCRCE...)
    bool crcOk = false;

    quint32 position() const
    {
        return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
    }
};

// CRC-16/XMODEM.
quint16 zmCrc16(const QByteArray& data, quint16 crc = 0);
// A hex header with the four data bytes as given (position little-endian).
QByteArray zmHexHeader(quint8 type, quint32 position);
QByteArray zmHexHeaderBytes(quint8 type, quint8 b0, quint8 b1, quint8 b2, quint8 b3);
// A binary header (CRC-16) and a subpacket, escaped as the protocol allows.
QByteArray zmBinHeader(quint8 type, quint32 position);
QByteArray zmSubpacket(const QByteArray& data, quint8 end);

class cZmFrameReader {
public:
    // Takes bytes in any pieces; frames become available through take().
    void feed(const QByteArray& bytes);
    QList<sZmFrame> take();
    // Bytes outside any frame (e.g. "rz\r", "OO").
    QByteArray loose() const { return m_loose; }

private:
    enum class eState { Outside, Pad, PadDle, Binary, Hex, Data, DataCrc };
    void closeHeader(const QByteArray& raw);
    void closeSubpacket();
    int unescaped(quint8 byte, bool* frameEnd);

    eState m_state = eState::Outside;
    bool m_dle = false;
    QByteArray m_collect;
    QByteArray m_crc;
    quint8 m_end = 0;
    bool m_dataFollows = false;
    QList<sZmFrame> m_frames;
    QByteArray m_loose;
};

} // namespace sim
