#pragma once
// The fuzz input read from the front, as the CAN road's harnesses read it:
// bytes, runs of bytes, and zeros once it is used up.
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzzcan {

class cInput {
public:
    cInput(const uint8_t* data, size_t size)
        : m_data(data)
        , m_left(size)
    {
    }
    bool empty() const { return m_left == 0; }
    uint8_t byte()
    {
        if (!m_left)
            return 0;
        --m_left;
        return *m_data++;
    }
    QByteArray take(size_t count)
    {
        count = std::min(count, m_left);
        QByteArray bytes(reinterpret_cast<const char*>(m_data), int(count));
        m_data += count;
        m_left -= count;
        return bytes;
    }
    QByteArray rest() { return take(m_left); }

private:
    const uint8_t* m_data;
    size_t m_left;
};

} // namespace fuzzcan
