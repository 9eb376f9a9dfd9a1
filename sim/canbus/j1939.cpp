/*
 * Converts J1939 messages to CAN frames and back. j1939Frames() puts up to 8 bytes into one frame
 * and splits longer data into an announcement and numbered packets; cJ1939Reassembler::feed()
 * joins them again, with one open transfer per source address. Both rely on the identifier
 * functions for the group and the addresses. The packets of a source must be fed in the order they
 * were made.
 */
#include "sim/canbus/j1939.h"

namespace simcan {

namespace {

constexpr uint8_t kBroadcastAnnounce = 32;

// Below 240 the identifier's second byte holds a destination address; from 240 on it is the low
// byte of the group. So 0xEC00 (236) is addressed and 0xFEF1 (254) is not.
bool isPdu1(uint32_t pgn)
{
    return ((pgn >> 8) & 0xFF) < 240;
}

} // namespace

uint32_t j1939Identifier(uint32_t pgn, uint8_t priority, uint8_t source, uint8_t destination)
{
    // Group 0xFEF1 with priority 6 and source 0 gives 0x18FEF100; the destination is not used
    // there.
    uint32_t id = (uint32_t(priority & 0x07) << 26) | ((pgn & 0x3FF00) << 8) | source;
    id |= isPdu1(pgn) ? (uint32_t(destination) << 8) : ((pgn & 0xFF) << 8);
    return id;
}

bool parseJ1939Identifier(const sFrame& frame, sJ1939Message& header)
{
    if (!frame.extended())
        return false;
    const uint32_t id = frame.identifier();
    header.priority = uint8_t((id >> 26) & 0x07);
    header.source = uint8_t(id & 0xFF);
    const uint32_t pf = (id >> 16) & 0xFF;
    const uint32_t ps = (id >> 8) & 0xFF;
    const uint32_t dp = (id >> 24) & 0x03;
    // The address is kept out of the group: 0x18EA1234 yields group 0xEA00, destination 0x12 and
    // source 0x34.
    if (pf < 240) {
        header.pgn = (dp << 16) | (pf << 8);
        header.destination = uint8_t(ps);
    } else {
        header.pgn = (dp << 16) | (pf << 8) | ps;
        header.destination = kGlobalAddress;
    }
    return true;
}

std::vector<sFrame> j1939Frames(const sJ1939Message& message)
{
    std::vector<sFrame> frames;
    const size_t size = message.data.size();
    if (size <= 8) {
        frames.push_back(makeFrame(j1939Identifier(message.pgn, message.priority, message.source, message.destination),
                                   true, message.data.data(), size));
        return frames;
    }
    if (size > kJ1939MaxData)
        return frames;
    // Rounds up: 9 bytes need 2 packets, and the limit of 1785 needs 255, the most that the
    // one-byte packet count can hold.
    const size_t packets = (size + 6) / 7;
    const uint8_t announce[8] = {kBroadcastAnnounce, uint8_t(size & 0xFF), uint8_t(size >> 8), uint8_t(packets), 0xFF,
                                 uint8_t(message.pgn & 0xFF), uint8_t((message.pgn >> 8) & 0xFF),
                                 uint8_t((message.pgn >> 16) & 0xFF)};
    frames.push_back(makeFrame(j1939Identifier(kPgnTransportControl, 7, message.source, message.destination), true,
                               announce, 8));
    for (size_t packet = 0; packet < packets; ++packet) {
        // Numbering starts at 1 and unused bytes stay 0xFF: for 9 bytes, the second packet carries
        // two data bytes and five fillers.
        uint8_t bytes[8] = {uint8_t(packet + 1), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (size_t i = 0; i < 7 && packet * 7 + i < size; ++i)
            bytes[1 + i] = message.data[packet * 7 + i];
        frames.push_back(makeFrame(j1939Identifier(kPgnTransportData, 7, message.source, message.destination), true,
                                   bytes, 8));
    }
    return frames;
}

bool cJ1939Reassembler::feed(const sFrame& frame, sJ1939Message& complete)
{
    sJ1939Message header;
    if (!parseJ1939Identifier(frame, header))
        return false;
    if (header.pgn == kPgnTransportControl) {
        if (frame.length < 8 || frame.data[0] != kBroadcastAnnounce)
            return false;
        sTransfer transfer;
        transfer.message = header;
        // The group of the joined message comes from the announcement's data, low byte first; its
        // priority and addresses come from the announcement's identifier.
        transfer.message.pgn = uint32_t(frame.data[5]) | (uint32_t(frame.data[6]) << 8) | (uint32_t(frame.data[7]) << 16);
        transfer.size = size_t(frame.data[1]) | (size_t(frame.data[2]) << 8);
        // A new announcement replaces an unfinished transfer from the same source.
        m_transfers[header.source] = transfer;
        return false;
    }
    if (header.pgn == kPgnTransportData) {
        auto it = m_transfers.find(header.source);
        if (it == m_transfers.end() || frame.length < 1)
            return false;
        sTransfer& transfer = it->second;
        // A lost or repeated packet drops the whole transfer; its remaining packets are then
        // ignored until the source announces again.
        if (frame.data[0] != transfer.nextSequence) {
            m_transfers.erase(it);
            return false;
        }
        ++transfer.nextSequence;
        // Stops at the announced size, so the fillers of the last packet do not get into the
        // message.
        for (int i = 1; i < frame.length && transfer.message.data.size() < transfer.size; ++i)
            transfer.message.data.push_back(frame.data[i]);
        if (transfer.message.data.size() < transfer.size)
            return false;
        complete = transfer.message;
        m_transfers.erase(it);
        return true;
    }
    header.data.assign(frame.data, frame.data + frame.length);
    complete = header;
    return true;
}

} // namespace simcan
