/*
 * Checks the AES-128 block functions and the CMAC built on them against published vectors, then
 * the small bit and padding helpers one by one. A key is first expanded with aes128ExpandKey, and
 * the cipher and CMAC calls take that expanded form, never the raw key. Most results are compared
 * as hex text, so a mismatch prints readable bytes.
 */
#include "process/can/aes128.h"
#include "process/can/aes_cmac.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The pointer borrows the array's memory. A temporary passed here lives until the end of the full
// expression, which is enough for a call that uses it at once.
const uint8_t* u8(const QByteArray& array)
{
    return reinterpret_cast<const uint8_t*>(array.constData());
}

// Copies exactly 16 bytes, so the data must hold a whole block.
QByteArray block(const uint8_t* data)
{
    return QByteArray(reinterpret_cast<const char*>(data), 16);
}

TEST(Aes128, Fips197AppendixC1EncryptsAndDecrypts)
{
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    const QByteArray cipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    uint8_t expanded[kAes128ExpandedKeySize];
    // AES-128 has 11 round keys of 16 bytes, 176 in all, so the last one starts at offset 160.
    aes128ExpandKey(u8(key), expanded);
    // The last round key of the standard's expansion.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(expanded + 160), 16).toHex(),
              QByteArray("13111d7fe3944a17f307a78b4d2b30c5"));

    uint8_t out[16];
    aes128EncryptBlock(expanded, u8(plain), out);
    EXPECT_EQ(block(out).toHex(), cipher.toHex());
    aes128DecryptBlock(expanded, u8(cipher), out);
    EXPECT_EQ(block(out).toHex(), plain.toHex());
}

TEST(Aes128, InPlaceEqualsOutOfPlaceAndNullLeavesOutputAlone)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    uint8_t expanded[kAes128ExpandedKeySize];
    aes128ExpandKey(u8(key), expanded);
    uint8_t separate[16];
    uint8_t inPlace[16];
    for (int i = 0; i < 16; ++i)
        inPlace[i] = uint8_t(0xA5 ^ i);
    // The separate output has to come first: the in-place call after it overwrites the plain text
    // both start from.
    aes128EncryptBlock(expanded, inPlace, separate);
    aes128EncryptBlock(expanded, inPlace, inPlace);
    EXPECT_EQ(block(inPlace), block(separate));
    aes128DecryptBlock(expanded, inPlace, inPlace);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inPlace[i], uint8_t(0xA5 ^ i));

    uint8_t untouched[16];
    // A known fill makes a stray write visible. Each call below gets one null argument and
    // otherwise valid ones, so only the null can be what stops it.
    std::fill(untouched, untouched + 16, 0x5A);
    aes128EncryptBlock(nullptr, separate, untouched);
    aes128EncryptBlock(expanded, nullptr, untouched);
    aes128DecryptBlock(nullptr, separate, untouched);
    for (uint8_t b : untouched)
        EXPECT_EQ(b, 0x5A);
}

TEST(AesCmac, Rfc4493SubkeysAndVectors)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    uint8_t expanded[kAes128ExpandedKeySize];
    aes128ExpandKey(u8(key), expanded);
    uint8_t k1[16], k2[16];
    // The second subkey is the first shifted left by one bit, with 0x87 mixed into the last byte
    // when the top bit was set. Here k1 starts with 0xfb, so that bit is set, and its last byte
    // 0xde becomes 0xbc, then 0xbc ^ 0x87 = 0x3b, the end of k2.
    cmacSubkeys(expanded, k1, k2);
    EXPECT_EQ(block(k1).toHex(), QByteArray("fbeed618357133667c85e08f7236a8de"));
    EXPECT_EQ(block(k2).toHex(), QByteArray("f7ddac306ae266ccf90bc11ee46d513b"));

    const QByteArray message = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // Each length takes a prefix of the 64-byte message. 16 and 64 end on a full block and use k1;
    // 0 and 40 (two blocks and 8 bytes) need padding and use k2.
    const struct {
        int length;
        const char* mac;
    } vectors[] = {
        {0, "bb1d6929e95937287fa37d129b756746"},
        {16, "070a16b46b4d4144f79bdd9dd04a287c"},
        {40, "dfa66747de9ae63030ca32611497c827"},
        {64, "51f0bebf7e3b9d92fc49741779363cfe"},
    };
    for (const auto& v : vectors) {
        uint8_t mac[16];
        aesCmac(expanded, u8(message), size_t(v.length), mac);
        EXPECT_EQ(block(mac).toHex(), QByteArray(v.mac)) << "length " << v.length;
    }
}

TEST(AesCmac, BlockHelpers)
{
    EXPECT_EQ(reverseBits8(0x01), 0x80);
    // 0xB4 is 10110100, read backwards 00101101, which is 0x2D.
    EXPECT_EQ(reverseBits8(0xB4), 0x2D);
    // The top bit falls out and the last byte goes from 01 to 02: the plain shift mixes in no
    // 0x87.
    const QByteArray a = hex("80000000000000000000000000000001");
    uint8_t shifted[16];
    shiftLeftBlock128(u8(a), shifted);
    EXPECT_EQ(block(shifted).toHex(), QByteArray("00000000000000000000000000000002"));
    uint8_t padded[16];
    cmacPadBlock(u8(hex("aabb")), 2, padded);
    EXPECT_EQ(block(padded).toHex(), QByteArray("aabb8000000000000000000000000000"));
}

} // namespace
