/*
 * Converts bytes to uuencoded text and back, parses decimal numbers, computes a CRC in two ways
 * and does a checked copy. Encoder and decoder share the 45-byte line size and build the whole
 * result in a QByteArray before copying it to a malloc block, so the output parameters are written
 * only on success. The CRC lookup tables are built at compile time with the same shift step as the
 * bitwise version.
 */
#include "plugman/host_utils.h"

#include <QByteArray>
#include <QDebug>
#include <array>
#include <cstdlib>
#include <cstring>

#include "runtime/log_prefix.h"

namespace {

constexpr int kLineBytes = 45;    // bytes carried by one full line
// 45 bytes are 15 groups of three, each written as four characters: 1 + 15 * 4 = 61, line end not
// counted.
constexpr int kFullLineChars = 61; // length character and 15 groups

// Only the low six bits count: 1 gives '!' (0x21) and 63 gives '_' (0x5F). Zero would come out as
// a space and is written as a grave accent instead.
char uuChar(unsigned value)
{
    value &= 0x3F;
    return value == 0 ? '`' : static_cast<char>(0x20 + value);
}

// Index of a character in the alphabet, or -1.
int uuValue(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0x60)
        return 0;
    // The range starts above the space, so text that writes zero as a space is rejected.
    if (u >= 0x21 && u <= 0x5F)
        return u - 0x20;
    return -1;
}

// The register the bitwise CRC leaves after one byte from a zero register.
constexpr uint16_t crcStep(uint16_t reg)
{
    // The register shifts right, low bit first, so the polynomial 0x8005 appears with its bits
    // reversed, as 0xA001.
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : static_cast<uint16_t>(reg >> 1);
    return reg;
}

struct sCrcTables {
    std::array<uint8_t, 256> high{}; // low byte of T(i)
    std::array<uint8_t, 256> low{};  // high byte of T(i)
};

constexpr sCrcTables makeCrcTables()
{
    sCrcTables t;
    for (int i = 0; i < 256; ++i) {
        const uint16_t reg = crcStep(static_cast<uint16_t>(i));
        t.high[static_cast<size_t>(i)] = static_cast<uint8_t>(reg & 0xFF);
        t.low[static_cast<size_t>(i)] = static_cast<uint8_t>(reg >> 8);
    }
    return t;
}

constexpr sCrcTables kCrcTables = makeCrcTables();

QString hexPointer(const void* p)
{
    return QString::number(reinterpret_cast<quintptr>(p), 16);
}

} // namespace

rt_bool_t rt_uuencode(const char* data, int len, void** out, int* out_len)
{
    if (!data || len <= 0 || !out || !out_len)
        return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    QByteArray text;
    // An upper bound that avoids regrowth: 100 bytes reserve (2 + 1) * 63 = 189 characters for
    // three lines.
    text.reserve((len / kLineBytes + 1) * (kFullLineChars + 2));
    for (int pos = 0; pos < len; pos += kLineBytes) {
        const int n = qMin(kLineBytes, len - pos);
        text.append(uuChar(static_cast<unsigned>(n)));
        // A short last group is padded with zero bytes, and the length character tells the decoder
        // how many bytes are real. The single byte 0x41 becomes "!00``": length 1, then the values
        // 16, 16, 0 and 0.
        for (int g = 0; g < n; g += 3) {
            const unsigned b0 = bytes[pos + g];
            const unsigned b1 = g + 1 < n ? bytes[pos + g + 1] : 0;
            const unsigned b2 = g + 2 < n ? bytes[pos + g + 2] : 0;
            text.append(uuChar(b0 >> 2));
            text.append(uuChar(((b0 & 3) << 4) | (b1 >> 4)));
            text.append(uuChar(((b1 & 15) << 2) | (b2 >> 6)));
            text.append(uuChar(b2 & 63));
        }
        text.append("\r\n", 2);
    }
    void* block = std::malloc(static_cast<size_t>(text.size()));
    if (!block)
        return 0;
    std::memcpy(block, text.constData(), static_cast<size_t>(text.size()));
    *out = block;
    *out_len = text.size();
    return RT_TRUE;
}

rt_bool_t rt_uudecode(const char* text, int len, void** out, int* out_len)
{
    if (!text || len <= 0 || !out || !out_len)
        return 0;
    QByteArray result;
    int pos = 0;
    while (pos < len) {
        if (text[pos] == '\r' || text[pos] == '\n') {
            ++pos;
            continue;
        }
        const char* line = text + pos;
        int lineLen;
        // Lines are cut by count, not by looking for a line end, so a shorter line can only be the
        // last one. Just that tail has its line breaks trimmed.
        if (len - pos >= kFullLineChars) {
            lineLen = kFullLineChars;
            pos += kFullLineChars;
        } else {
            lineLen = len - pos;
            while (lineLen > 0 && (line[lineLen - 1] == '\r' || line[lineLen - 1] == '\n'))
                --lineLen;
            pos = len;
        }
        const int n = uuValue(line[0]);
        if (n < 0)
            return 0;
        // A length character above 45 cannot come from our encoder; only the
        // 45 bytes a line can carry are taken.
        const int take = qMin(n, kLineBytes);
        // Zero-filled, so a line with fewer characters than its length promises is completed with
        // zero bytes.
        unsigned char buffer[kLineBytes] = {};
        int filled = 0;
        // Starts at 1 to pass over the length character. The values 16, 16, 0, 0 give (16 << 2) |
        // (16 >> 4) = 65, then 0 and 0.
        for (int g = 1; g < lineLen; g += 4) {
            int v[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                if (g + k < lineLen) {
                    v[k] = uuValue(line[g + k]);
                    if (v[k] < 0)
                        return 0;
                }
            }
            const unsigned char b[3] = {
                static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2)),
                static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]),
            };
            for (int k = 0; k < 3 && filled < kLineBytes; ++k)
                buffer[filled++] = b[k];
        }
        result.append(reinterpret_cast<const char*>(buffer), take);
    }
    if (result.isEmpty())
        return 0;
    void* block = std::malloc(static_cast<size_t>(result.size()));
    if (!block)
        return 0;
    std::memcpy(block, result.constData(), static_cast<size_t>(result.size()));
    *out = block;
    *out_len = result.size();
    return RT_TRUE;
}

rt_bool_t rt_str_to_uint(const char* text, int len, int* out)
{
    if (len <= 0 || !out || !text)
        return 0;
    bool ok = false;
    // The copy is limited to len bytes, so the text needs no closing zero.
    const uint value = QByteArray(text, len).toUInt(&ok, 10);
    if (!ok)
        return 0;
    // The bits are copied unchanged: 4294967295 arrives as -1, and the caller must view the int as
    // unsigned to get the number back.
    std::memcpy(out, &value, sizeof(value));
    return RT_TRUE;
}

uint16_t rt_crc16(const uint8_t* data, int len)
{
    // This start value is also the result for null or empty input.
    uint16_t reg = 0xFFFF;
    if (!data)
        return reg;
    for (int i = 0; i < len; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : static_cast<uint16_t>(reg >> 1);
    }
    return reg;
}

uint16_t rt_crc16_table(const uint8_t* data, int len)
{
    uint8_t a = 0xFF;
    uint8_t b = 0xFF;
    if (data) {
        for (int n = 0; n < len; ++n) {
            // Here a is the low byte of the register and b the high byte; one lookup replaces
            // eight shifts. The return value puts a on top, so where rt_crc16 gives 0x4B37 for
            // "123456789", this gives 0x374B.
            const uint8_t i = static_cast<uint8_t>(a ^ data[n]);
            a = static_cast<uint8_t>(b ^ kCrcTables.high[i]);
            b = kCrcTables.low[i];
        }
    }
    return static_cast<uint16_t>((a << 8) | b);
}

void rt_memcpy(void* dst, const void* src, unsigned int size)
{
    if (dst && src && size) {
        std::memcpy(dst, src, size);
        return;
    }
    qCritical() << RT_LOG_PREFIX
                << QStringLiteral("Bad arguments to memcpy - p_dest = %1, p_source = %2, size = %3")
                       .arg(hexPointer(dst), hexPointer(src), QString::number(size))
                       .toLocal8Bit()
                       .constData();
}
