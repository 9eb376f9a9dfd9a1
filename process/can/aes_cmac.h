#pragma once
// AES-CMAC (RFC 4493) on AES-128, and the small block helpers it is made of.
#include <cstddef>
#include <cstdint>

// XOR of two 16-byte blocks into `out` (which may be either input).
void xorBlock128(const uint8_t* a, const uint8_t* b, uint8_t* out);
// A 16-byte big-endian block shifted left by one bit into `out`.
void shiftLeftBlock128(const uint8_t* in, uint8_t* out);
// Copies `size` (at most 16) bytes of a partial block and pads it with 0x80
// and zeros to 16 bytes.
void cmacPadBlock(const uint8_t* in, size_t size, uint8_t* out);
// The bit order of the value's low byte reversed.
uint8_t reverseBits8(uint8_t value);

// The two CMAC subkeys K1, K2 of an expanded AES-128 key.
void cmacSubkeys(const uint8_t* expandedKey, uint8_t* k1, uint8_t* k2);
// The 16-byte AES-CMAC of `size` message bytes under an expanded AES-128 key.
void aesCmac(const uint8_t* expandedKey, const uint8_t* message, size_t size, uint8_t* mac);
