#pragma once
// The ECU as a member of the virtual CAN bus: ISO-TP framing (11-bit or
// 29-bit identifiers) or J1939 messages around the UDS responder, the
// foreign frames of its scenario, on a thread of its own.
#include "sim/canbus/can_bus.h"
#include "sim/canbus/j1939.h"
#include "sim/ecu/ecu_scenario.h"
#include "sim/ecu/uds_responder.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace simecu {

class cEcuNode {
public:
    explicit cEcuNode(const sScenario& scenario);
    ~cEcuNode();
    cEcuNode(const cEcuNode&) = delete;
    cEcuNode& operator=(const cEcuNode&) = delete;

    // Joins the bus on `busPort` and answers until stop().
    bool start(uint16_t busPort);
    void stop();
    // While held the ECU reads and sends nothing, as a unit whose program
    // stopped: requests wait on its port and are answered in order once it
    // is released. hold() returns once the ECU has stopped reading, so what
    // is sent after it waits.
    void hold();
    void release() { m_held = false; }
    cUdsResponder& responder() { return m_responder; }

private:
    void loop();
    void onIsoTpFrame(const simcan::sFrame& frame);
    void onJ1939Frame(const simcan::sFrame& frame);
    void answerRequest(const Bytes& request);
    // Sends one UDS answer in the ECU's framing.
    void sendAnswer(const Bytes& answer);
    // Sends the queued answers whose time has come, in order.
    void sendDueAnswers();
    void sendIsoTp(const Bytes& payload);
    bool waitFlowControl(uint8_t* blockSize, uint8_t* stMin);
    void sendFlowControl(uint8_t status);
    void sendForeignFrames();
    bool isRequestFrame(const simcan::sFrame& frame) const;
    simcan::sFrame responseFrame(const uint8_t* bytes) const;

    sScenario m_s;
    cUdsResponder m_responder;
    simcan::cBusPort m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_held {false};
    std::atomic<bool> m_holding {false};
    bool m_wrongSequencePending = false;
    std::chrono::steady_clock::time_point m_nextForeign;

    // A multi-frame request being collected.
    bool m_collecting = false;
    Bytes m_request;
    size_t m_total = 0;
    uint8_t m_nextSequence = 1;
    int m_framesInBlock = 0;

    simcan::cJ1939Reassembler m_j1939;

    // Answers held back by the scenario (late or spaced), in the order due.
    struct sTimedAnswer {
        std::chrono::steady_clock::time_point due;
        Bytes answer;
    };
    std::deque<sTimedAnswer> m_queued;

    // A request frame that arrived while an answer waited for flow control:
    // the tool gave up on that answer and asks anew.
    bool m_hasDeferred = false;
    simcan::sFrame m_deferred;
};

} // namespace simecu
