#pragma once
// Small byte-array pieces the CAN road's transport and services share.
#include <QByteArray>
#include <cstdint>
#include <initializer_list>

namespace canbytes {

inline QByteArray make(std::initializer_list<uint8_t> list)
{
    QByteArray array;
    for (uint8_t b : list)
        array.append(char(b));
    return array;
}

// The byte at `index`, 0 past the end.
inline uint8_t at(const QByteArray& array, int index)
{
    return index >= 0 && index < array.size() ? uint8_t(array.at(index)) : uint8_t(0);
}

inline bool beginsWith(const QByteArray& answer, std::initializer_list<uint8_t> head)
{
    return answer.startsWith(make(head));
}

} // namespace canbytes
