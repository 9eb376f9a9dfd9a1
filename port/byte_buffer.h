#pragma once
// A small fixed-capacity byte buffer with plain memory management: bytes are
// appended at the end, taken from the front into a fresh malloc'ed block and
// searched for a zero-terminated text. The buffer never fills its last
// byte: `used` stays below `capacity`.
namespace port {

struct cByteBuffer {
    char* data = nullptr;
    int used = 0;
    int capacity = 0;

    // Allocates `capacity` bytes; an earlier block is not freed.
    void init(int capacity);
    void destroy();
    // length <= 0: the length of the zero-terminated text. Bytes that would
    // fill the buffer are refused as a whole, silently.
    void append(const char* text, int length);
    // Moves up to `wanted` bytes from the front into a new block that the
    // caller releases with free(); `taken` receives the count.
    char* take(int wanted, int* taken);
    // Offset of the first place holding `text` followed by a zero byte, or -1.
    int find(const char* text) const;
};

} // namespace port
