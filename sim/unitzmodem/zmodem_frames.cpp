/*
 * Builds and parses ZMODEM headers and data subpackets with 16-bit CRCs. The writers compute the
 * CRC over plain bytes and then encode them as hex digits or ZDLE escapes; the reader undoes the
 * encoding before it checks. feed drives a state machine whose state lives in members, so a frame
 * may be split anywhere between calls. Completed headers and subpackets join one list in arrival
 * order, which take hands out and empties. A CRC mismatch does not drop a frame but shows in its
 * crcOk, which callers have to test.
 */
#include "sim/unitzmodem/zmodem_frames.h"

namespace sim {

namespace {

// Table of the bytes a sender may not put on the line bare.
bool escaped(quint8 b)
{
    // Dropping the top bit makes one test cover both forms of a control byte: 0x11 and 0x91 are
    // both escaped.
    const quint8 low = b & 0x7F;
    return low == 0x0D || low == 0x10 || low == 0x11 || low == 0x13 || low == 0x18;
}

void putEscaped(QByteArray& out, quint8 b)
{
    if (escaped(b)) {
        out.append(zm::ZDLE);
        // 0x11 goes out as 0x18 0x51; the reader applies the same XOR to get 0x11 back.
        out.append(char(b ^ 0x40));
    } else {
        out.append(char(b));
    }
}

bool carriesData(quint8 type)
{
    return type == zm::ZFILE || type == zm::ZDATA || type == zm::ZCOMMAND || type == 2;
}

} // namespace

// Passing an earlier result as crc continues the sum, so data and end marker can be checked
// without joining them. Each byte enters at the high end and is shifted out bit by bit: for a
// single 0x01 the value starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth gives
// 0x1021.
quint16 zmCrc16(const QByteArray& data, quint16 crc)
{
    for (const char c : data) {
        crc = quint16(crc ^ (quint16(quint8(c)) << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? quint16((crc << 1) ^ 0x1021u) : quint16(crc << 1);
    }
    return crc;
}

QByteArray zmHexHeaderBytes(quint8 type, quint8 b0, quint8 b1, quint8 b2, quint8 b3)
{
    QByteArray body;
    body.append(char(type)).append(char(b0)).append(char(b1)).append(char(b2)).append(char(b3));
    // Taken over the five raw bytes, before hex encoding. With its two bytes the body is seven
    // bytes, or the fourteen digits that feed counts; type 0 at position 0 gives fourteen '0'
    // characters.
    const quint16 crc = zmCrc16(body);
    body.append(char(crc >> 8)).append(char(crc & 0xFF));
    QByteArray out("**");
    out.append(zm::ZDLE).append('B').append(body.toHex());
    out.append('\r').append(char(0x8A));
    if (type != zm::ZFIN && type != zm::ZACK)
        out.append(char(0x11));
    return out;
}

QByteArray zmHexHeader(quint8 type, quint32 position)
{
    // The lowest byte goes first: 0x01020304 is sent as 04 03 02 01, the order sZmFrame::position
    // reads back.
    return zmHexHeaderBytes(type, quint8(position), quint8(position >> 8), quint8(position >> 16),
                            quint8(position >> 24));
}

QByteArray zmBinHeader(quint8 type, quint32 position)
{
    QByteArray body;
    body.append(char(type)).append(char(position)).append(char(position >> 8)).append(char(position >> 16)).append(
        char(position >> 24));
    const quint16 crc = zmCrc16(body);
    body.append(char(crc >> 8)).append(char(crc & 0xFF));
    QByteArray out("*");
    out.append(zm::ZDLE).append('A');
    // The CRC bytes are escaped as well, so the seven bytes can take up to fourteen on the line.
    for (const char c : body)
        putEscaped(out, quint8(c));
    return out;
}

QByteArray zmSubpacket(const QByteArray& data, quint8 end)
{
    QByteArray out;
    for (const char c : data)
        putEscaped(out, quint8(c));
    out.append(zm::ZDLE).append(char(end));
    // The CRC covers the data and the end marker, but not the ZDLE between them.
    const quint16 crc = zmCrc16(QByteArray(1, char(end)), zmCrc16(data));
    putEscaped(out, quint8(crc >> 8));
    putEscaped(out, quint8(crc & 0xFF));
    return out;
}

// Returns the decoded byte, or -1 when this byte yields none: a ZDLE, or the marker after it that
// ends a subpacket. m_dle is a member, so a ZDLE at the end of one feed call still applies to the
// first byte of the next.
int cZmFrameReader::unescaped(quint8 byte, bool* frameEnd)
{
    *frameEnd = false;
    if (m_dle) {
        m_dle = false;
        // The range test relies on the four end markers having consecutive values.
        if (byte >= zm::ZCRCE && byte <= zm::ZCRCW) {
            *frameEnd = true;
            m_end = byte;
            return -1;
        }
        // 'l' and 'm' have to be caught before the XOR, which would turn 'l' (0x6C) into 0x2C.
        if (byte == 'l')
            return 0x7F;
        if (byte == 'm')
            return 0xFF;
        return byte ^ 0x40;
    }
    if (byte == quint8(zm::ZDLE)) {
        m_dle = true;
        return -1;
    }
    return byte;
}

void cZmFrameReader::closeHeader(const QByteArray& raw)
{
    sZmFrame f;
    f.isHeader = true;
    // Reads m_state, so it must run before the state changes below.
    f.form = m_state == eState::Hex ? 'B' : 'A';
    f.type = quint8(raw.at(0));
    for (int i = 0; i < 4; ++i)
        f.bytes[i] = quint8(raw.at(1 + i));
    const quint16 crc = quint16(quint8(raw.at(5)) << 8 | quint8(raw.at(6)));
    f.crcOk = zmCrc16(raw.left(5)) == crc;
    m_frames.append(f);
    // After a bad CRC the type cannot be relied on, so no subpacket is expected. Hex headers go
    // back to Outside too, whatever their type.
    m_dataFollows = f.crcOk && f.form == 'A' && carriesData(f.type);
    m_state = m_dataFollows ? eState::Data : eState::Outside;
    // For a binary header raw refers to m_collect itself, so clearing has to come last.
    m_collect.clear();
}

void cZmFrameReader::closeSubpacket()
{
    sZmFrame f;
    f.isHeader = false;
    f.data = m_collect;
    f.end = m_end;
    const quint16 crc = quint16(quint8(m_crc.at(0)) << 8 | quint8(m_crc.at(1)));
    f.crcOk = zmCrc16(QByteArray(1, char(m_end)), zmCrc16(m_collect)) == crc;
    m_frames.append(f);
    m_collect.clear();
    m_crc.clear();
    // ZCRCG and ZCRCQ announce another subpacket of the same frame; ZCRCE and ZCRCW end it.
    m_state = (m_end == zm::ZCRCG || m_end == zm::ZCRCQ) ? eState::Data : eState::Outside;
}

void cZmFrameReader::feed(const QByteArray& bytes)
{
    for (const char ch : bytes) {
        const quint8 b = quint8(ch);
        switch (m_state) {
        case eState::Outside:
            if (b == '*') {
                m_state = eState::Pad;
            } else {
                // The CR, 0x8A and 0x11 that trail a hex header land here as well.
                m_loose.append(ch);
            }
            break;
        case eState::Pad:
            // Further '*' bytes keep the state, so one or several pad characters may precede ZDLE.
            if (b == quint8(zm::ZDLE))
                m_state = eState::PadDle;
            else if (b != '*')
                m_state = eState::Outside;
            break;
        case eState::PadDle:
            m_collect.clear();
            m_dle = false;
            m_state = b == 'A' ? eState::Binary : b == 'B' ? eState::Hex : eState::Outside;
            break;
        case eState::Binary: {
            bool end = false;
            const int v = unescaped(b, &end);
            // An end marker has no place inside a header, so the partial header is abandoned.
            if (end) {
                m_state = eState::Outside;
                break;
            }
            if (v >= 0)
                m_collect.append(char(v));
            if (m_collect.size() == 7)
                closeHeader(m_collect);
            break;
        }
        case eState::Hex:
            m_collect.append(ch);
            if (m_collect.size() == 14) {
                const QByteArray raw = QByteArray::fromHex(m_collect);
                // fromHex skips characters that are not hex digits. Two or more bad ones leave at
                // most six bytes and the header is dropped; a single one still yields seven, and
                // the CRC decides.
                if (raw.size() == 7) {
                    closeHeader(raw);
                } else {
                    m_state = eState::Outside;
                }
            }
            break;
        case eState::Data: {
            bool end = false;
            const int v = unescaped(b, &end);
            if (end) {
                m_state = eState::DataCrc;
                m_crc.clear();
            } else if (v >= 0) {
                m_collect.append(char(v));
            }
            break;
        }
        case eState::DataCrc: {
            bool end = false;
            // CRC bytes may be escaped too, so the count of two is of decoded bytes.
            const int v = unescaped(b, &end);
            if (v >= 0)
                m_crc.append(char(v));
            if (m_crc.size() == 2)
                closeSubpacket();
            break;
        }
        }
    }
}

QList<sZmFrame> cZmFrameReader::take()
{
    QList<sZmFrame> out;
    out.swap(m_frames);
    return out;
}

} // namespace sim
