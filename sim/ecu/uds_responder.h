#pragma once
// The ECU's UDS side, free of any framing: one request in, the answers out
// (response-pending answers first when the scenario asks for them).
#include "sim/ecu/ecu_scenario.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace simecu {

using Bytes = std::vector<uint8_t>;

class cUdsResponder {
public:
    explicit cUdsResponder(const sScenario& scenario);

    // `garbled` (when given) tells that the scenario wants a frame that
    // belongs to no answer sent in place of any.
    std::vector<Bytes> answer(const Bytes& request, bool* garbled = nullptr);
    // How late (ms) the answers to `request` come, taking up the scenario's
    // first late read of a name.
    int lateMs(const Bytes& request);

    // The restarts the ECU made by itself.
    int restartCount() const;

    // How many requests of each service arrived, and the parameters written
    // by name, for tests that look inside.
    int requestCount(uint8_t service) const;
    int keyRequestCount() const;
    std::map<std::string, std::string> params() const;
    Bytes dataOf(uint16_t identifier) const;

private:
    Bytes respond(const Bytes& request);
    Bytes session(const Bytes& request);
    Bytes security(const Bytes& request);
    Bytes readData(const Bytes& request);
    Bytes writeData(const Bytes& request);
    Bytes trouble(const Bytes& request);
    // Shows a value written by identifier under its name as well.
    void showByName(uint16_t id);
    Bytes freshSeed();
    // A restart by itself: back to the saved store, default session, locked.
    void restart();
    // The refusal the scenario holds for this request, used up once; null: none.
    const sScenario::sRefusal* takeRefusal(const Bytes& request);

    sScenario m_s;
    mutable std::mutex m_mutex;
    uint8_t m_session = 1;
    bool m_unlocked = false;
    Bytes m_seed;
    bool m_seedGiven = false;
    int m_seedRefusalsLeft = 0;
    uint32_t m_seedCounter = 0x1357;
    std::chrono::steady_clock::time_point m_selfTestEnd;
    std::map<uint8_t, int> m_counts;
    int m_keyCount = 0;
    // What a restart goes back to: the data as they were at the start or at
    // the last reset on request.
    std::map<uint16_t, Bytes> m_savedData;
    std::map<std::string, std::string> m_savedParams;
    int m_writes = 0;
    int m_restarts = 0;
    std::vector<std::string> m_readLate;
};

} // namespace simecu
