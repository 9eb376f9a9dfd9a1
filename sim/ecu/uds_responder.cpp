/*
 * Answers UDS requests from the scenario's data and keeps the state they change: the session, the
 * unlock and the stored values. A request is counted, then checked against the refusal rules, and
 * only then goes to the handler of its service, with any pending answers placed before the result.
 * Writes need the unlock, which normally takes a seed requested in session 0x03 and then the
 * matching key. Public methods lock the mutex, which is not recursive, so the private ones rely on
 * it being held and must not call the public ones.
 */
#include "sim/ecu/uds_responder.h"

#include "sim/ecu/ecu_keys.h"

#include <algorithm>

namespace simecu {

namespace {

constexpr uint8_t kNoSuchService = 0x11;
constexpr uint8_t kNoSuchSubFunction = 0x12;
constexpr uint8_t kBadLength = 0x13;
constexpr uint8_t kSequence = 0x24;
constexpr uint8_t kOutOfRange = 0x31;
constexpr uint8_t kInvalidKey = 0x35;
constexpr uint8_t kPending = 0x78;
// Besides a wrong session, this code also answers a write while locked, a gated read by name and a
// seed request the scenario refuses.
constexpr uint8_t kNotInSession = 0x7F;
// Requests for this identifier carry a length byte and a name, and work on the params map instead
// of the data map.
constexpr uint16_t kParamByNameId = 0xFD0F;
constexpr uint16_t kSelfTestBusyId = 0x5500;

Bytes negative(uint8_t service, uint8_t code)
{
    return {0x7F, service, code};
}

size_t seedSize(int mode)
{
    return mode == 1 ? 2 : mode == 2 ? 4 : 16;
}

} // namespace

cUdsResponder::cUdsResponder(const sScenario& scenario)
    : m_s(scenario)
    , m_seedRefusalsLeft(scenario.seedRefusals)
    , m_savedData(scenario.data)
    , m_savedParams(scenario.params)
{
}

// Asking has an effect, so call it once per request: the first late read of a name is noted in
// m_readLate. With lateByNameMs at 300 and no lateEveryRead, the first read of a listed name gives
// 300 and its repeat 0.
int cUdsResponder::lateMs(const Bytes& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_s.lateByNameMs <= 0 || request.size() < 4 || request[0] != 0x22
        || ((request[1] << 8) | request[2]) != kParamByNameId)
        return 0;
    if (m_s.lateEveryRead)
        return m_s.lateByNameMs;
    // The name follows the service, two identifier bytes and a length byte; the size check above
    // keeps begin() + 4 inside the request.
    const std::string name(request.begin() + 4, request.end());
    const auto& names = m_s.lateNames;
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end())
        return 0;
    if (std::find(m_readLate.begin(), m_readLate.end(), name) != m_readLate.end())
        return 0;
    m_readLate.push_back(name);
    return m_s.lateByNameMs;
}

int cUdsResponder::restartCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarts;
}

void cUdsResponder::restart()
{
    ++m_restarts;
    m_s.data = m_savedData;
    m_s.params = m_savedParams;
    m_session = 1;
    m_unlocked = false;
    m_seedGiven = false;
}

std::vector<Bytes> cUdsResponder::answer(const Bytes& request, bool* garbled)
{
    if (garbled)
        *garbled = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Bytes> answers;
    if (request.empty())
        return answers;
    // Counted before the refusal check, so refused and unanswered requests show up in
    // requestCount() too.
    ++m_counts[request[0]];
    if (const sScenario::sRefusal* refusal = takeRefusal(request)) {
        // Silence and a garbled frame both return an empty list; the flag alone tells them apart.
        if (refusal->code >= 0)
            answers.push_back(negative(request[0], uint8_t(refusal->code)));
        else if (refusal->code == sScenario::kGarbled && garbled)
            *garbled = true;
        return answers;
    }
    // With pendingCount 2, a 2E request yields 7F 2E 78 twice and then the real answer.
    const auto& services = m_s.pendingServices;
    if (services.empty() || std::find(services.begin(), services.end(), request[0]) != services.end())
        for (int i = 0; i < m_s.pendingCount; ++i)
            answers.push_back(negative(request[0], kPending));
    // The request takes effect here, before the caller has the pending answers to send.
    answers.push_back(respond(request));
    return answers;
}

const sScenario::sRefusal* cUdsResponder::takeRefusal(const Bytes& request)
{
    // For any service this is just the next two bytes: 19 02 09 gives 0x0209. A shorter request
    // gets -1, which no rule's identifier equals, so only rules for the whole service can match
    // it.
    const int identifier = request.size() >= 3 ? (request[1] << 8) | request[2] : -1;
    // The first matching rule wins. One that has counted down to 0 is passed over, so after the
    // eighth refusal of "7F*8" the ninth request falls through to a later rule or to the normal
    // answer.
    for (sScenario::sRefusal& refusal : m_s.refusals) {
        if (refusal.service != request[0] || refusal.times == 0)
            continue;
        if (refusal.identifier >= 0 && refusal.identifier != identifier)
            continue;
        if (refusal.times > 0)
            --refusal.times;
        return &refusal;
    }
    return nullptr;
}

int cUdsResponder::requestCount(uint8_t service) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counts.find(service);
    return it == m_counts.end() ? 0 : it->second;
}

int cUdsResponder::keyRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyCount;
}

std::map<std::string, std::string> cUdsResponder::params() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_s.params;
}

Bytes cUdsResponder::dataOf(uint16_t identifier) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_s.data.find(identifier);
    return it == m_s.data.end() ? Bytes() : it->second;
}

Bytes cUdsResponder::respond(const Bytes& request)
{
    switch (request[0]) {
    case 0x10:
        return session(request);
    case 0x27:
        return security(request);
    case 0x22:
        return readData(request);
    case 0x2E:
        return writeData(request);
    case 0x19:
        return trouble(request);
    case 0x11:
        if (request.size() == 2 && request[1] == 0x01) {
            // An orderly reset keeps what was written.
            m_savedData = m_s.data;
            m_savedParams = m_s.params;
            m_session = 1;
            m_unlocked = false;
            return {0x51, 0x01};
        }
        return negative(0x11, kNoSuchSubFunction);
    default:
        return negative(request[0], kNoSuchService);
    }
}

Bytes cUdsResponder::session(const Bytes& request)
{
    if (request.size() != 2)
        return negative(0x10, kBadLength);
    const uint8_t which = request[1];
    if (which != 0x01 && which != 0x03 && which != 0x04)
        return negative(0x10, kNoSuchSubFunction);
    m_session = which;
    // Any accepted session request locks the ECU again and voids an outstanding seed, even when it
    // names the session already active.
    m_unlocked = false;
    m_seedGiven = false;
    // Only the end time is kept, and reads of 0x5500 compare it with the clock. A later change of
    // session does not cut the self-test short.
    if (which == 0x04)
        m_selfTestEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_s.selfTestMs);
    // Session parameters: P2 50 ms, P2* 5000 ms.
    return {0x50, which, 0x00, 0x32, 0x01, 0xF4};
}

Bytes cUdsResponder::freshSeed()
{
    Bytes seed(seedSize(m_s.mode));
    for (size_t i = 0; i < seed.size(); ++i) {
        // The counter starts from a fixed value, so the same run of requests gets the same seeds.
        // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat
        // after few steps.
        m_seedCounter = m_seedCounter * 1103515245u + 12345u;
        seed[i] = uint8_t(m_seedCounter >> 16);
    }
    // Keeps the seed from being all zeros, which security() takes to mean that the ECU is open
    // already.
    seed.back() |= 0x01;
    return seed;
}

Bytes cUdsResponder::security(const Bytes& request)
{
    if (request.size() < 2)
        return negative(0x27, kBadLength);
    if (request[1] == m_s.seedSubFunction) {
        // Checked before the session, so these refusals are used up in whatever session the seed
        // is requested.
        if (m_seedRefusalsLeft > 0) {
            --m_seedRefusalsLeft;
            return negative(0x27, kNotInSession);
        }
        if (m_session != 0x03)
            return negative(0x27, kNotInSession);
        m_seed = m_s.seed.empty() ? freshSeed() : m_s.seed;
        m_seedGiven = true;
        Bytes answer {0x67, request[1]};
        answer.insert(answer.end(), m_seed.begin(), m_seed.end());
        // Only the answer is shortened; m_seed stays whole for working out the expected key.
        if (m_s.shortSeed)
            answer.pop_back();
        // A seed of zeros (modes 1 and 2) means the ECU is open already.
        if (m_s.mode != 3 && std::all_of(m_seed.begin(), m_seed.end(), [](uint8_t b) { return b == 0; }))
            m_unlocked = true;
        return answer;
    }
    if (request[1] == m_s.keySubFunction) {
        ++m_keyCount;
        if (!m_seedGiven)
            return negative(0x27, kSequence);
        // A seed serves one attempt, right or wrong. After a wrong key, another key without a new
        // seed gets 7F 27 24.
        m_seedGiven = false;
        const Bytes key(request.begin() + 2, request.end());
        const Bytes expected = expectedKey(m_s.mode, m_seed, m_s.constants);
        // Without the empty check, a key request with no key bytes would equal an empty expected
        // key and unlock the ECU.
        if (expected.empty() || key != expected)
            return negative(0x27, kInvalidKey);
        m_unlocked = true;
        return {0x67, request[1]};
    }
    return negative(0x27, kNoSuchSubFunction);
}

Bytes cUdsResponder::readData(const Bytes& request)
{
    if (request.size() < 3)
        return negative(0x22, kBadLength);
    const uint16_t id = uint16_t((request[1] << 8) | request[2]);
    Bytes answer {0x62, request[1], request[2]};
    if (id == kParamByNameId) {
        // The length byte must account for the whole rest: the 12-byte name vehicle.type needs a
        // request of exactly 16 bytes.
        if (request.size() < 4 || request.size() != size_t(4 + request[3]))
            return negative(0x22, kBadLength);
        if (m_s.gateReads && !m_unlocked)
            return negative(0x22, kNotInSession);
        const std::string name(request.begin() + 4, request.end());
        auto it = m_s.params.find(name);
        if (it == m_s.params.end())
            return negative(0x22, kOutOfRange);
        answer.insert(answer.end(), it->second.begin(), it->second.end());
        return answer;
    }
    // Tested ahead of the data map, so the clock decides this answer and not a stored value.
    if (id == kSelfTestBusyId) {
        answer.push_back(std::chrono::steady_clock::now() < m_selfTestEnd ? 0x01 : 0x00);
        return answer;
    }
    auto it = m_s.data.find(id);
    if (it == m_s.data.end())
        return negative(0x22, kOutOfRange);
    answer.insert(answer.end(), it->second.begin(), it->second.end());
    return answer;
}

Bytes cUdsResponder::writeData(const Bytes& request)
{
    if (request.size() < 4)
        return negative(0x2E, kBadLength);
    if (!m_unlocked)
        return negative(0x2E, kNotInSession);
    const uint16_t id = uint16_t((request[1] << 8) | request[2]);
    if (id == kParamByNameId) {
        const size_t nameSize = request[3];
        // The layout is name length, name, value length, value. The first comparison has to come
        // first, as it makes sure the value's length byte exists before it is read. A 12-byte name
        // with a 1-byte value takes 4 + 12 + 1 + 1 = 18 bytes.
        if (request.size() < 4 + nameSize + 1 || request.size() != 4 + nameSize + 1 + request[4 + nameSize])
            return negative(0x2E, kBadLength);
        const std::string name(request.begin() + 4, request.begin() + 4 + long(nameSize));
        m_s.params[name] = std::string(request.begin() + 5 + long(nameSize), request.end());
    } else if (std::find(m_s.writesNotKept.begin(), m_s.writesNotKept.end(), id) == m_s.writesNotKept.end()) {
        Bytes kept(request.begin() + 3, request.end());
        const auto pad = m_s.padWrites.find(id);
        // Only shorter values are padded: with a size of 4, a written 2D is kept as 2D 00 00 00,
        // while five bytes stay as they are.
        if (pad != m_s.padWrites.end() && kept.size() < pad->second)
            kept.resize(pad->second, 0x00);
        m_s.data[id] = kept;
        showByName(id);
    }
    // Runs after the write is stored, so the write that reaches the limit is rolled back as well,
    // though its positive answer still goes out. m_writes is not set back: with a limit of 3, the
    // third write restarts the ECU and the fourth does not.
    if (m_s.resetAfterWrites > 0 && ++m_writes == m_s.resetAfterWrites)
        restart();
    return {0x6E, request[1], request[2]};
}

void cUdsResponder::showByName(uint16_t id)
{
    // The values written as one byte by identifier are the ones the unit
    // shows by name, as a decimal number, under the names of its dialect.
    struct sShown {
        const char* idParam;
        uint16_t defaultId;
        const char* name;
        const char* oldName;
    };
    static const sShown kShown[] = {
        {"vehicle_bus_1.uds.data.overthrow_angle.id", 0xFD04, "accelerometer.overthrow.angle", "overthrow_angle_val"},
        {"vehicle_bus_1.uds.data.vehicle.type.id", 0xFD01, "vehicle.type", "eCall_vehicletype"},
        {"vehicle_bus_1.uds.data.vehicle.fuel_type.id", 0xFD02, "vehicle.fuel_type", "eCall_storage"},
    };
    // The old names apply only if factory_number is there and device.factory_number is not; with
    // both or neither, the new ones are used.
    const bool old = m_s.params.count("device.factory_number") == 0 && m_s.params.count("factory_number") != 0;
    for (const sShown& shown : kShown) {
        const auto configured = m_s.params.find(shown.idParam);
        // A parameter can move a value to another identifier and is read as decimal: "64772" means
        // 0xFD04. The "0" in front makes an empty or non-numeric text give 0 instead of an
        // exception.
        const uint16_t shownId =
            configured == m_s.params.end() ? shown.defaultId : uint16_t(std::stoul("0" + configured->second));
        if (shownId != id)
            continue;
        unsigned long number = 0;
        // The bytes are taken as big-endian: 2D is shown as "45", and 01 02 would be "258".
        for (uint8_t byte : m_s.data[id])
            number = (number << 8) | byte;
        m_s.params[old ? shown.oldName : shown.name] = std::to_string(number);
    }
}

Bytes cUdsResponder::trouble(const Bytes& request)
{
    if (request.size() != 3 || request[1] != 0x02)
        return negative(0x19, kNoSuchSubFunction);
    Bytes answer {0x59, 0x02, 0x09};
    // All records go out, whatever status mask the request carries in its third byte.
    answer.insert(answer.end(), m_s.dtcRecords.begin(), m_s.dtcRecords.end());
    return answer;
}

} // namespace simecu
