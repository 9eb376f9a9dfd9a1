#pragma once
// J1939 on the virtual bus: identifiers from parameter group, priority and
// addresses, and whole messages of any length carried as one frame or as a
// transport-protocol broadcast (connection management, then numbered data
// packets of seven bytes), the same on the adapter's side and the ECU's.
#include "sim/canbus/can_frame.h"

#include <cstdint>
#include <map>
#include <vector>

namespace simcan {

constexpr uint32_t kPgnTransportControl = 0xEC00;
constexpr uint32_t kPgnTransportData = 0xEB00;
constexpr uint32_t kPgnAddressClaim = 0xEE00;
constexpr uint8_t kGlobalAddress = 0xFF;
constexpr size_t kJ1939MaxData = 1785;

struct sJ1939Message {
    uint32_t pgn = 0;
    uint8_t priority = 6;
    uint8_t source = 0;
    uint8_t destination = kGlobalAddress;
    std::vector<uint8_t> data;
};

uint32_t j1939Identifier(uint32_t pgn, uint8_t priority, uint8_t source, uint8_t destination);
// False for a standard identifier.
bool parseJ1939Identifier(const sFrame& frame, sJ1939Message& header);

// The frames that carry `message`; empty when it is too long.
std::vector<sFrame> j1939Frames(const sJ1939Message& message);

// Joins frames into messages: true when `frame` completes one.
class cJ1939Reassembler {
public:
    bool feed(const sFrame& frame, sJ1939Message& complete);

private:
    struct sTransfer {
        sJ1939Message message;
        size_t size = 0;
        uint8_t nextSequence = 1;
    };
    std::map<uint8_t, sTransfer> m_transfers;
};

} // namespace simcan
