#include "process/can/security_keys.h"

#include "process/can/aes128.h"
#include "process/can/aes_cmac.h"

#include <QByteArray>
#include <QSettings>
#include <cctype>
#include <cstring>

namespace securitykeys {
const char* const kGroup = "Settings/SECURITY";
const char* const kMode1Mask = "Mode1Mask";
const char* const kMode1StartValue = "Mode1StartValue";
const char* const kMode1FirstSelectorBit = "Mode1FirstSelectorBit";
const char* const kMode1FirstSetValue = "Mode1FirstSetValue";
const char* const kMode1FirstClearValue = "Mode1FirstClearValue";
const char* const kMode1SecondSelectorBit = "Mode1SecondSelectorBit";
const char* const kMode1SecondSetValue = "Mode1SecondSetValue";
const char* const kMode1SecondClearValue = "Mode1SecondClearValue";
const char* const kMode2Mask = "Mode2Mask";
const char* const kMode3Key = "Mode3Key";
} // namespace securitykeys

namespace {

// Overwrites memory in a way the compiler may not drop.
void wipe(void* data, size_t size)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (size--)
        *p++ = 0;
}

bool hexValue(const QSettings& store, const char* key, uint32_t maximum, uint32_t* out)
{
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return false;
    bool ok = false;
    const uint32_t number = value.toString().trimmed().toUInt(&ok, 16);
    if (!ok || number > maximum)
        return false;
    *out = number;
    return true;
}

uint16_t shiftStep(uint16_t r, unsigned selectorBit, uint16_t setValue, uint16_t clearValue)
{
    const uint16_t chosen = (r & (1u << selectorBit)) ? setValue : clearValue;
    const bool carry = (r & 0x8000u) != 0;
    r = uint16_t(r << 1);
    return carry ? uint16_t(r ^ chosen) : r;
}

} // namespace

sSecurityConstants::~sSecurityConstants()
{
    wipe(this, sizeof *this);
}

bool sSecurityConstants::isSet(int mode) const
{
    switch (mode) {
    case 1:
        return mode1Set;
    case 2:
        return mode2Set;
    case 3:
        return mode3Set;
    default:
        return false;
    }
}

void readSecurityConstants(sSecurityConstants* constants)
{
    if (!constants)
        return;
    *constants = sSecurityConstants();
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    store.beginGroup(QLatin1String(securitykeys::kGroup));

    uint32_t v[8] = {};
    using namespace securitykeys;
    const bool mode1 = hexValue(store, kMode1Mask, 0xFFFF, &v[0]) && hexValue(store, kMode1StartValue, 0xFFFF, &v[1])
        && hexValue(store, kMode1FirstSelectorBit, 15, &v[2]) && hexValue(store, kMode1FirstSetValue, 0xFFFF, &v[3])
        && hexValue(store, kMode1FirstClearValue, 0xFFFF, &v[4]) && hexValue(store, kMode1SecondSelectorBit, 7, &v[5])
        && hexValue(store, kMode1SecondSetValue, 0xFFFF, &v[6]) && hexValue(store, kMode1SecondClearValue, 0xFFFF, &v[7]);
    if (mode1) {
        constants->mode1Set = true;
        constants->mode1Mask = uint16_t(v[0]);
        constants->mode1Start = uint16_t(v[1]);
        constants->mode1FirstSelectorBit = uint8_t(v[2]);
        constants->mode1FirstSetValue = uint16_t(v[3]);
        constants->mode1FirstClearValue = uint16_t(v[4]);
        constants->mode1SecondSelectorBit = uint8_t(v[5]);
        constants->mode1SecondSetValue = uint16_t(v[6]);
        constants->mode1SecondClearValue = uint16_t(v[7]);
    }
    wipe(v, sizeof v);

    uint32_t mask = 0;
    constants->mode2Set = hexValue(store, kMode2Mask, 0xFFFFFFFFu, &mask);
    constants->mode2Mask = mask;
    wipe(&mask, sizeof mask);

    QByteArray text = store.value(QLatin1String(kMode3Key)).toString().trimmed().toLatin1();
    bool hex = text.size() == 2 * kAes128KeySize;
    for (char c : text)
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) {
        QByteArray key = QByteArray::fromHex(text);
        std::memcpy(constants->mode3Key, key.constData(), kAes128KeySize);
        constants->mode3Set = true;
        wipe(key.data(), size_t(key.size()));
    }
    wipe(text.data(), size_t(text.size()));
}

uint16_t seedToKeyMode1(uint16_t seed, const sSecurityConstants& c)
{
    uint16_t r = uint16_t((seed & c.mode1Mask) ^ c.mode1Start);
    for (int i = 0; i < 8; ++i)
        r = shiftStep(r, c.mode1FirstSelectorBit, c.mode1FirstSetValue, c.mode1FirstClearValue);
    r = uint16_t(r ^ uint16_t(seed << 8));
    for (int i = 0; i < 8; ++i)
        r = shiftStep(r, c.mode1SecondSelectorBit & 7u, c.mode1SecondSetValue, c.mode1SecondClearValue);
    return r;
}

uint32_t seedToKeyMode2(uint32_t seed, const sSecurityConstants& c)
{
    uint32_t reversed = 0;
    for (int byte = 0; byte < 4; ++byte)
        reversed |= uint32_t(reverseBits8(uint8_t(seed >> (8 * byte)))) << (24 - 8 * byte);
    return (reversed ^ c.mode2Mask) + (seed ^ c.mode2Mask);
}

void cmacKeyMode3(size_t seedLength, const uint8_t* seed, uint8_t* key, bool* ok, const sSecurityConstants& c)
{
    if (!ok)
        return;
    *ok = false;
    if (seedLength != size_t(kAes128BlockSize) || !seed || !key || !c.mode3Set)
        return;
    uint8_t aesKey[kAes128KeySize];
    std::memcpy(aesKey, c.mode3Key, sizeof aesKey);
    uint8_t expanded[kAes128ExpandedKeySize];
    aes128ExpandKey(aesKey, expanded);
    aesCmac(expanded, seed, seedLength, key);
    wipe(aesKey, sizeof aesKey);
    wipe(expanded, sizeof expanded);
    *ok = true;
}
