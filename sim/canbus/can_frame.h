#pragma once
// One classic CAN frame in SocketCAN's `can_frame` layout: 32-bit identifier
// (bit 31 marks an extended 29-bit identifier), length, three reserved
// bytes, eight data bytes. This is the unit that travels on the virtual bus.
#include <cstddef>
#include <cstdint>

namespace simcan {

constexpr uint32_t kExtendedFlag = 0x80000000u;
constexpr uint32_t kExtendedMask = 0x1FFFFFFFu;
constexpr uint32_t kStandardMask = 0x7FFu;

struct sFrame {
    uint32_t id = 0;
    uint8_t length = 0;
    uint8_t pad = 0;
    uint8_t reserved0 = 0;
    uint8_t reserved1 = 0;
    uint8_t data[8] = {};

    bool extended() const { return (id & kExtendedFlag) != 0; }
    uint32_t identifier() const { return id & (extended() ? kExtendedMask : kStandardMask); }
};

static_assert(sizeof(sFrame) == 16, "can_frame layout");
static_assert(offsetof(sFrame, length) == 4, "can_frame layout");
static_assert(offsetof(sFrame, data) == 8, "can_frame layout");

inline sFrame makeFrame(uint32_t identifier, bool extended, const uint8_t* bytes, size_t size)
{
    sFrame frame;
    frame.id = extended ? ((identifier & kExtendedMask) | kExtendedFlag) : (identifier & kStandardMask);
    frame.length = uint8_t(size > 8 ? 8 : size);
    for (size_t i = 0; i < frame.length; ++i)
        frame.data[i] = bytes[i];
    return frame;
}

} // namespace simcan
