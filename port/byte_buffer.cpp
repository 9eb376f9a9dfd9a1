/*
 * Holds unread bytes at the start of one malloc'ed block, so a take from the front slides the rest
 * down and later appends go on at `used`. init() must come first: until then, or after a failed
 * allocation, append() and find() do nothing.
 */
#include "port/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace port {

void cByteBuffer::init(int newCapacity)
{
    capacity = std::max(0, newCapacity);
    data = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!data)
        capacity = 0;
    used = 0;
}

void cByteBuffer::destroy()
{
    std::free(data);
    data = nullptr;
    used = 0;
    capacity = 0;
}

// A length of zero also means "measure the text". With capacity 8 and used 5, two more bytes fit,
// but three are refused because 5 + 3 reaches the capacity.
void cByteBuffer::append(const char* text, int length)
{
    if (!text || !data)
        return;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (static_cast<size_t>(used) + n >= static_cast<size_t>(capacity))
        return;
    std::memcpy(data + used, text, n);
    used += static_cast<int>(n);
}

char* cByteBuffer::take(int wanted, int* taken)
{
    const int n = std::max(0, std::min(wanted, used));
    // One byte at least, so that an empty take still gives a block to free.
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(std::max(n, 1))));
    if (!block) {
        if (taken)
            *taken = 0;
        return nullptr;
    }
    if (n > 0) {
        std::memcpy(block, data, static_cast<size_t>(n));
        std::memmove(data, data + n, static_cast<size_t>(used - n));
        used -= n;
    }
    if (taken)
        *taken = n;
    return block;
}

int cByteBuffer::find(const char* text) const
{
    if (!text || !data || used <= 0)
        return -1;
    // The text and its terminator must lie within the held bytes.
    const size_t needed = std::strlen(text) + 1;
    // For "ab", needed is 3; with 5 bytes held, offset 2 is the last one compared.
    for (int offset = 0; offset < used; ++offset) {
        if (static_cast<size_t>(used - offset) < needed)
            break;
        if (std::memcmp(data + offset, text, needed) == 0)
            return offset;
    }
    return -1;
}

} // namespace port
