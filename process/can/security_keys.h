#pragma once
// The keys of UDS security access, computed from the unit's seed with the
// unit maker's constants. The constants are settings without built-in
// values (group "Settings/SECURITY", hexadecimal texts) that only the run
// reads; nothing here writes them, or a key, to any log.
#include <QString>
#include <cstddef>
#include <cstdint>

struct sSecurityConstants {
    bool mode1Set = false;
    uint16_t mode1Mask = 0;
    uint16_t mode1Start = 0;
    uint8_t mode1FirstSelectorBit = 0;   // 0..15
    uint16_t mode1FirstSetValue = 0;     // XORed when the selector bit was 1
    uint16_t mode1FirstClearValue = 0;   // XORed when it was 0
    uint8_t mode1SecondSelectorBit = 0;  // 0..7
    uint16_t mode1SecondSetValue = 0;
    uint16_t mode1SecondClearValue = 0;

    bool mode2Set = false;
    uint32_t mode2Mask = 0;

    bool mode3Set = false;
    uint8_t mode3Key[16] = {};

    ~sSecurityConstants();
    bool isSet(int mode) const;
};

// Reads "Settings/SECURITY" from the program's settings store. A mode's
// constants count as set only when every one of them is there and valid.
void readSecurityConstants(sSecurityConstants* constants);

uint16_t seedToKeyMode1(uint16_t seed, const sSecurityConstants& constants);
uint32_t seedToKeyMode2(uint32_t seed, const sSecurityConstants& constants);
// AES-128-CMAC of a 16-byte seed under mode 3's key; `ok` false for any other
// seed length, a missing buffer or a missing key.
void cmacKeyMode3(size_t seedLength, const uint8_t* seed, uint8_t* key, bool* ok, const sSecurityConstants& constants);

// Setting names of the group "Settings/SECURITY".
namespace securitykeys {
extern const char* const kGroup;
extern const char* const kMode1Mask;
extern const char* const kMode1StartValue;
extern const char* const kMode1FirstSelectorBit;
extern const char* const kMode1FirstSetValue;
extern const char* const kMode1FirstClearValue;
extern const char* const kMode1SecondSelectorBit;
extern const char* const kMode1SecondSetValue;
extern const char* const kMode1SecondClearValue;
extern const char* const kMode2Mask;
extern const char* const kMode3Key;
} // namespace securitykeys
