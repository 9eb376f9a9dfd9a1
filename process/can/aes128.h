#pragma once
// AES-128 block cipher (the FIPS-197 cipher with a 128-bit key, 10 rounds).
// Plain functions without state; callers chain blocks themselves. A null
// pointer argument makes a function do nothing. Input and output blocks may
// be the same buffer.
#include <cstdint>

constexpr int kAes128KeySize = 16;
constexpr int kAes128BlockSize = 16;
constexpr int kAes128ExpandedKeySize = 176;

// The 11 round keys of `key`, in round order.
void aes128ExpandKey(const uint8_t* key, uint8_t* expandedKey);
void aes128EncryptBlock(const uint8_t* expandedKey, const uint8_t* input, uint8_t* output);
void aes128DecryptBlock(const uint8_t* expandedKey, const uint8_t* input, uint8_t* output);
