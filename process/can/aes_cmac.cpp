/*
 * Computes the AES-CMAC tag of a message from an already expanded AES-128 key. aesCmac derives two
 * subkeys, chains the blocks before the last through the cipher from a zero start, and mixes one
 * subkey into the last block before the final encryption. No state is kept between calls, and each
 * output block needs room for 16 bytes.
 */
#include "process/can/aes_cmac.h"

#include "process/can/aes128.h"

#include <cstring>

namespace {
constexpr uint8_t kRb = 0x87;
}

void xorBlock128(const uint8_t* a, const uint8_t* b, uint8_t* out)
{
    for (int i = 0; i < kAes128BlockSize; ++i)
        out[i] = uint8_t(a[i] ^ b[i]);
}

void shiftLeftBlock128(const uint8_t* in, uint8_t* out)
{
    uint8_t carry = 0;
    // Runs from the last byte, the least significant, so that each top bit carries into the byte
    // before it: 01 80 becomes 03 00.
    for (int i = kAes128BlockSize - 1; i >= 0; --i) {
        const uint8_t next = uint8_t(in[i] >> 7);
        out[i] = uint8_t((in[i] << 1) | carry);
        carry = next;
    }
}

void cmacPadBlock(const uint8_t* in, size_t size, uint8_t* out)
{
    if (size > size_t(kAes128BlockSize))
        size = kAes128BlockSize;
    uint8_t block[kAes128BlockSize] = {};
    if (size)
        std::memcpy(block, in, size);
    // A 3-byte tail gets 0x80 at index 3 and zeros after it; a full block gets no marker.
    if (size < size_t(kAes128BlockSize))
        block[size] = 0x80;
    std::memcpy(out, block, sizeof block);
}

uint8_t reverseBits8(uint8_t value)
{
    uint8_t reversed = 0;
    for (int i = 0; i < 8; ++i)
        if (value & (1u << i))
            reversed = uint8_t(reversed | (0x80u >> i));
    return reversed;
}

void cmacSubkeys(const uint8_t* expandedKey, uint8_t* k1, uint8_t* k2)
{
    const uint8_t zero[kAes128BlockSize] = {};
    uint8_t l[kAes128BlockSize];
    aes128EncryptBlock(expandedKey, zero, l);
    shiftLeftBlock128(l, k1);
    if (l[0] & 0x80)
        k1[kAes128BlockSize - 1] ^= kRb;
    shiftLeftBlock128(k1, k2);
    if (k1[0] & 0x80)
        k2[kAes128BlockSize - 1] ^= kRb;
}

void aesCmac(const uint8_t* expandedKey, const uint8_t* message, size_t size, uint8_t* mac)
{
    uint8_t k1[kAes128BlockSize], k2[kAes128BlockSize];
    cmacSubkeys(expandedKey, k1, k2);
    const size_t blockSize = size_t(kAes128BlockSize);
    // Rounds up, with an empty message counted as one block: 40 bytes give 3 blocks, the last
    // holding 8 bytes from offset 32.
    const size_t blocks = size == 0 ? 1 : (size + blockSize - 1) / blockSize;
    const bool lastComplete = size != 0 && size % blockSize == 0;

    uint8_t last[kAes128BlockSize];
    const size_t lastOffset = (blocks - 1) * blockSize;
    // Separate subkeys keep a padded tail apart from a full block that happens to hold the same
    // bytes.
    if (lastComplete) {
        xorBlock128(message + lastOffset, k1, last);
    } else {
        cmacPadBlock(size ? message + lastOffset : nullptr, size - lastOffset, last);
        xorBlock128(last, k2, last);
    }
    uint8_t x[kAes128BlockSize] = {};
    for (size_t i = 0; i + 1 < blocks; ++i) {
        xorBlock128(x, message + i * blockSize, x);
        aes128EncryptBlock(expandedKey, x, x);
    }
    xorBlock128(x, last, x);
    aes128EncryptBlock(expandedKey, x, mac);
}
