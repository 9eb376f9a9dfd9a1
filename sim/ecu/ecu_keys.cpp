/*
 * Computes the key that answers a seed, with one algorithm per mode: a 16-bit shift register,
 * 32-bit mirror-and-add arithmetic, or AES-CMAC. expectedKey picks the algorithm, and the masks,
 * register values and key come from the caller's constants. Nothing is kept between calls. An
 * empty result stands for an unknown mode, a seed of the wrong length or a failed computation
 * alike.
 */
#include "sim/ecu/ecu_keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace simecu {

namespace {

// The selector is read before the shift and matters only when a 1 leaves at the top. With selector
// bit 0, 0x8001 becomes 0x0002 ^ setValue, while 0x4000 just becomes 0x8000.
uint16_t shiftStep(uint16_t r, int selectorBit, uint16_t setValue, uint16_t clearValue)
{
    const bool selector = (r >> selectorBit) & 1;
    const bool out = (r & 0x8000) != 0;
    r = uint16_t(r << 1);
    if (out)
        r ^= selector ? setValue : clearValue;
    return r;
}

std::vector<uint8_t> mode1(const std::vector<uint8_t>& seedBytes, const sSecurityConstants& c)
{
    if (seedBytes.size() != 2)
        return {};
    const uint16_t seed = uint16_t((seedBytes[0] << 8) | seedBytes[1]);
    uint16_t r = uint16_t((seed & c.mode1Mask) ^ c.mode1Start);
    for (int i = 0; i < 8; ++i)
        r = shiftStep(r, c.mode1FirstSelectorBit, c.mode1FirstSetValue, c.mode1FirstClearValue);
    // Mixes in the low seed byte at the top between the two rounds: seed 0x1234 contributes
    // 0x3400.
    r ^= uint16_t(seed << 8);
    for (int i = 0; i < 8; ++i)
        r = shiftStep(r, c.mode1SecondSelectorBit, c.mode1SecondSetValue, c.mode1SecondClearValue);
    return {uint8_t(r >> 8), uint8_t(r)};
}

std::vector<uint8_t> mode2(const std::vector<uint8_t>& seedBytes, const sSecurityConstants& c)
{
    if (seedBytes.size() != 4)
        return {};
    uint32_t seed = 0;
    for (uint8_t b : seedBytes)
        seed = (seed << 8) | b;
    // Bit 0 goes to bit 31 and so on, so seed 0x00000001 mirrors to 0x80000000. With a zero mask
    // the key is then 0x80000001; the sum wraps at 32 bits.
    uint32_t mirrored = 0;
    for (int bit = 0; bit < 32; ++bit)
        mirrored |= ((seed >> bit) & 1u) << (31 - bit);
    const uint32_t key = (mirrored ^ c.mode2Mask) + (seed ^ c.mode2Mask);
    return {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
}

std::vector<uint8_t> mode3(const std::vector<uint8_t>& seed, const sSecurityConstants& c)
{
    if (seed.size() != 16 || c.mode3Key.size() != 16)
        return {};
    std::vector<uint8_t> mac(16);
    EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* context = algorithm ? EVP_MAC_CTX_new(algorithm) : nullptr;
    // A writable array, as the OpenSSL parameter takes a char pointer; it must outlive the init
    // call.
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_construct_end()};
    size_t written = 0;
    const bool ok = context && EVP_MAC_init(context, c.mode3Key.data(), c.mode3Key.size(), params)
        && EVP_MAC_update(context, seed.data(), seed.size()) && EVP_MAC_final(context, mac.data(), &written, mac.size())
        && written == 16;
    // Reached on failure as well; both frees accept null.
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(algorithm);
    return ok ? mac : std::vector<uint8_t>();
}

} // namespace

std::vector<uint8_t> expectedKey(int mode, const std::vector<uint8_t>& seed, const sSecurityConstants& constants)
{
    switch (mode) {
    case 1:
        return mode1(seed, constants);
    case 2:
        return mode2(seed, constants);
    case 3:
        return mode3(seed, constants);
    default:
        return {};
    }
}

} // namespace simecu
