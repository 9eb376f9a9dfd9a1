/*
 * Plays an ECU on a simulated CAN bus from one worker thread. The loop sends due traffic, receives
 * a frame, rebuilds the request over ISO-TP or J1939, has m_responder produce the answers, and
 * sends them now or queues them by due time. While a long ISO-TP answer waits for flow control, a
 * new request can arrive; it is parked in m_deferred and the answer is given up. start launches
 * the thread, and stop, also run by the destructor, ends it.
 */
#include "sim/ecu/ecu_node.h"

#include <algorithm>

namespace simecu {

namespace {

constexpr uint8_t kPadding = 0xAA;

// 0 to 0x7F are milliseconds and 0xF1 to 0xF9 steps of 100 microseconds, so 0xF3 pauses 300. Other
// values give no pause.
void pauseStMin(uint8_t stMin)
{
    if (stMin <= 0x7F)
        std::this_thread::sleep_for(std::chrono::milliseconds(stMin));
    else if (stMin >= 0xF1 && stMin <= 0xF9)
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (stMin - 0xF0)));
}

} // namespace

cEcuNode::cEcuNode(const sScenario& scenario)
    : m_s(scenario)
    , m_responder(scenario)
    , m_wrongSequencePending(scenario.wrongSequenceOnce)
{
}

cEcuNode::~cEcuNode()
{
    stop();
}

bool cEcuNode::start(uint16_t busPort)
{
    if (!m_port.open(busPort))
        return false;
    // Must be reset before the thread starts, or a restarted node would leave its loop at once.
    m_stop = false;
    m_nextForeign = std::chrono::steady_clock::now();
    m_thread = std::thread([this] { loop(); });
    return true;
}

void cEcuNode::stop()
{
    m_stop = true;
    // The thread is joined before the port closes because the loop still uses the port. Without a
    // running thread there is nothing to join.
    if (m_thread.joinable())
        m_thread.join();
    m_port.close();
}

// Returns once the loop has confirmed the hold at the top of a pass, so an answer being sent is
// finished first. Without a running thread it returns at once.
void cEcuNode::hold()
{
    m_held = true;
    while (m_thread.joinable() && !m_stop && !m_holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void cEcuNode::loop()
{
    while (!m_stop) {
        m_holding = m_held.load();
        if (m_holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        sendForeignFrames();
        sendDueAnswers();
        simcan::sFrame frame;
        if (!m_port.receive(frame, 10)) {
            // Keeps the loop from spinning when the port is closed.
            if (m_port.isClosed())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // A silent node still takes frames off the bus and sends its foreign frames; only the
        // requests are ignored.
        if (m_s.silent)
            continue;
        if (m_s.addressing == eAddressing::J1939) {
            onJ1939Frame(frame);
            continue;
        }
        if (isRequestFrame(frame))
            onIsoTpFrame(frame);
        while (m_hasDeferred) {
            // Cleared before the call, because answering the parked request may park another one,
            // which the while then picks up.
            m_hasDeferred = false;
            onIsoTpFrame(m_deferred);
        }
    }
}

void cEcuNode::sendForeignFrames()
{
    if (m_s.foreignPeriodMs <= 0 || m_s.foreignIds.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextForeign)
        return;
    // Counted from now, not from the missed time, so a delay does not cause a burst.
    m_nextForeign = now + std::chrono::milliseconds(m_s.foreignPeriodMs);
    const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const sScenario::sForeignId& foreign : m_s.foreignIds)
        m_port.send(simcan::makeFrame(foreign.id, foreign.extended, bytes, 8));
}

bool cEcuNode::isRequestFrame(const simcan::sFrame& frame) const
{
    if (m_s.addressing == eAddressing::Bit11)
        return !frame.extended() && frame.identifier() == m_s.requestId;
    // Target address first, then source: ECU 0x10 and tool 0xF1 give 0x18DA10F1, and the response
    // swaps them to 0x18DAF110.
    const uint32_t expected = 0x18DA0000u | (uint32_t(m_s.ecuAddress) << 8) | m_s.toolAddress;
    return frame.extended() && frame.identifier() == expected;
}

simcan::sFrame cEcuNode::responseFrame(const uint8_t* bytes) const
{
    if (m_s.addressing == eAddressing::Bit11)
        return simcan::makeFrame(m_s.responseId, false, bytes, 8);
    return simcan::makeFrame(0x18DA0000u | (uint32_t(m_s.toolAddress) << 8) | m_s.ecuAddress, true, bytes, 8);
}

// Status 0 lets the sender go on, 1 makes it wait and 2 reports overflow.
void cEcuNode::sendFlowControl(uint8_t status)
{
    const uint8_t bytes[8] = {uint8_t(0x30 | status), m_s.fcBlockSize, m_s.fcStMin, kPadding, kPadding, kPadding, kPadding, kPadding};
    m_port.send(responseFrame(bytes));
}

void cEcuNode::onIsoTpFrame(const simcan::sFrame& frame)
{
    if (frame.length < 1)
        return;
    const uint8_t type = frame.data[0] >> 4;
    if (type == 0) {
        const size_t size = frame.data[0] & 0x0F;
        // A single frame must carry 1 to 7 bytes, and the frame must be long enough to hold them.
        if (size == 0 || size > 7 || size + 1 > frame.length)
            return;
        m_collecting = false;
        answerRequest(Bytes(frame.data + 1, frame.data + 1 + size));
    } else if (type == 1) {
        if (frame.length < 8)
            return;
        // The length has 12 bits: 0x10 0x14 announces 20 bytes, 6 here and 7 in each of two
        // consecutive frames.
        m_total = (size_t(frame.data[0] & 0x0F) << 8) | frame.data[1];
        if (m_s.fcOverflow) {
            sendFlowControl(2);
            m_collecting = false;
            return;
        }
        for (int i = 0; i < m_s.fcWaitCount; ++i)
            sendFlowControl(1);
        m_request.assign(frame.data + 2, frame.data + 8);
        m_collecting = true;
        m_nextSequence = 1;
        m_framesInBlock = 0;
        sendFlowControl(0);
    } else if (type == 2 && m_collecting) {
        // Numbers start at 1 and wrap from 15 to 0. A gap or a repeat drops the whole request
        // without an answer.
        if ((frame.data[0] & 0x0F) != m_nextSequence) {
            m_collecting = false;
            return;
        }
        m_nextSequence = uint8_t((m_nextSequence + 1) & 0x0F);
        // Stopping at the announced length keeps padding out of the request.
        for (int i = 1; i < frame.length && m_request.size() < m_total; ++i)
            m_request.push_back(frame.data[i]);
        if (m_request.size() >= m_total) {
            m_collecting = false;
            answerRequest(m_request);
            return;
        }
        // Block size 0 asks for no further flow control. Otherwise one follows each full block,
        // except after the last frame, which has returned above.
        if (m_s.fcBlockSize && ++m_framesInBlock == m_s.fcBlockSize) {
            m_framesInBlock = 0;
            sendFlowControl(0);
        }
    }
}

void cEcuNode::onJ1939Frame(const simcan::sFrame& frame)
{
    simcan::sJ1939Message message;
    if (!m_j1939.feed(frame, message))
        return;
    if (message.pgn != 0xDA00 || message.destination != m_s.ecuAddress || message.source != m_s.toolAddress)
        return;
    answerRequest(message.data);
}

void cEcuNode::answerRequest(const Bytes& request)
{
    bool garbled = false;
    const std::vector<Bytes> answers = m_responder.answer(request, &garbled);
    if (garbled && m_s.addressing != eAddressing::J1939) {
        // A consecutive frame with no first frame before it.
        const uint8_t bytes[8] = {0x21, kPadding, kPadding, kPadding, kPadding, kPadding, kPadding, kPadding};
        m_port.send(responseFrame(bytes));
        return;
    }
    // With a delay of 500 and a gap of 100, three answers fall due after 500, 600 and 700 ms.
    const int late = m_responder.lateMs(request);
    if (late > 0 || m_s.pendingGapMs > 0) {
        // A late answer holds nothing else back: a repeat of its request is
        // answered first, the late answer follows when its time comes.
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(late);
        for (size_t i = 0; i < answers.size(); ++i) {
            if (i > 0)
                due += std::chrono::milliseconds(m_s.pendingGapMs);
            // Keeps the queue sorted by due time, with equal times in order of arrival, so
            // sendDueAnswers need only look at the front.
            const auto later = std::upper_bound(m_queued.begin(), m_queued.end(), due,
                                                [](const auto& when, const sTimedAnswer& queued) { return when < queued.due; });
            m_queued.insert(later, {due, answers[i]});
        }
        return;
    }
    for (const Bytes& answer : answers) {
        sendAnswer(answer);
        // A new request has interrupted this answer, so the remaining ones are dropped.
        if (m_hasDeferred)
            return;
    }
}

void cEcuNode::sendAnswer(const Bytes& answer)
{
    if (m_s.foreignBeforeAnswer) {
        // Makes the foreign frames due at once, whatever is left of their period.
        m_nextForeign = std::chrono::steady_clock::now();
        sendForeignFrames();
    }
    if (m_s.addressing != eAddressing::J1939) {
        sendIsoTp(answer);
        return;
    }
    simcan::sJ1939Message message;
    message.pgn = 0xDA00;
    message.priority = 6;
    message.source = m_s.ecuAddress;
    message.destination = m_s.toolAddress;
    message.data = answer;
    for (const simcan::sFrame& frame : simcan::j1939Frames(message))
        m_port.send(frame);
}

void cEcuNode::sendDueAnswers()
{
    while (!m_queued.empty() && !m_stop && m_queued.front().due <= std::chrono::steady_clock::now()) {
        // Copied before the pop, which destroys the queued element.
        const Bytes answer = m_queued.front().answer;
        m_queued.pop_front();
        sendAnswer(answer);
        // A request that came while a long answer waited for its flow
        // control is taken before anything else is sent.
        if (m_hasDeferred)
            return;
    }
}

// Returns true with the sender's limits once the tool says to go on. The two seconds cover the
// whole wait; "wait" frames do not extend them. Any other status gives up the answer.
bool cEcuNode::waitFlowControl(uint8_t* blockSize, uint8_t* stMin)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        simcan::sFrame frame;
        if (m_port.isClosed())
            return false;
        if (!m_port.receive(frame, 10) || !isRequestFrame(frame) || frame.length < 3)
            continue;
        if ((frame.data[0] >> 4) != 3) {
            m_deferred = frame;
            m_hasDeferred = true;
            return false;
        }
        if ((frame.data[0] & 0x0F) == 1)
            continue;
        if ((frame.data[0] & 0x0F) != 0)
            return false;
        *blockSize = frame.data[1];
        *stMin = frame.data[2];
        return true;
    }
    return false;
}

void cEcuNode::sendIsoTp(const Bytes& payload)
{
    uint8_t bytes[8];
    if (payload.size() <= 7) {
        std::fill(bytes, bytes + 8, kPadding);
        bytes[0] = uint8_t(payload.size());
        std::copy(payload.begin(), payload.end(), bytes + 1);
        m_port.send(responseFrame(bytes));
        return;
    }
    bytes[0] = uint8_t(0x10 | ((payload.size() >> 8) & 0x0F));
    bytes[1] = uint8_t(payload.size());
    std::copy(payload.begin(), payload.begin() + 6, bytes + 2);
    m_port.send(responseFrame(bytes));
    uint8_t blockSize = 0, stMin = 0;
    if (!waitFlowControl(&blockSize, &stMin))
        return;
    // Taken only once flow control has arrived, so a short answer does not use up the one-time
    // fault. The repeat needs a payload of more than 13 bytes; 27 bytes go out numbered 1, 1, 2,
    // 3.
    const bool corrupt = m_wrongSequencePending;
    m_wrongSequencePending = false;
    size_t offset = 6;
    uint8_t sequence = 1;
    int inBlock = 0;
    int sent = 0;
    while (offset < payload.size()) {
        // A corrupted answer repeats its first consecutive frame in place of
        // the second, as a sender that lost track would.
        if (corrupt && sent == 1) {
            // bytes still holds the previous frame, and neither offset nor sequence moves, so the
            // payload itself stays complete.
            m_port.send(responseFrame(bytes));
            ++sent;
            if (blockSize && ++inBlock == blockSize) {
                inBlock = 0;
                if (!waitFlowControl(&blockSize, &stMin))
                    return;
            }
            continue;
        }
        std::fill(bytes, bytes + 8, kPadding);
        bytes[0] = uint8_t(0x20 | sequence);
        for (int i = 0; i < 7 && offset < payload.size(); ++i)
            bytes[1 + i] = payload[offset++];
        m_port.send(responseFrame(bytes));
        ++sent;
        sequence = uint8_t((sequence + 1) & 0x0F);
        // Leaves before the block count, since no flow control follows the last frame.
        if (offset >= payload.size())
            break;
        if (blockSize && ++inBlock == blockSize) {
            inBlock = 0;
            if (!waitFlowControl(&blockSize, &stMin))
                return;
        } else {
            // Frames within a block are spaced by the pause; between blocks the flow control wait
            // takes its place.
            pauseStMin(stMin);
        }
    }
}

} // namespace simecu
