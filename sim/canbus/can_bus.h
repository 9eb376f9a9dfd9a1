#pragma once
// The virtual CAN bus: a hub that relays frames between its members over
// loopback TCP, and a member's port on it. The environment variable
// ZANTOR_CANBUS_PORT names the hub's port for members that are not told.
#include "sim/canbus/can_frame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace simcan {

// The hub's port from ZANTOR_CANBUS_PORT; 0 when unset or not a port.
uint16_t busPortFromEnvironment();

// A frame as the hub saw it: when it arrived, from which member, and what.
struct sRecordedFrame {
    std::chrono::steady_clock::time_point time;
    int member = 0;
    sFrame frame;
};

class cBusHub {
public:
    cBusHub() = default;
    ~cBusHub();
    cBusHub(const cBusHub&) = delete;
    cBusHub& operator=(const cBusHub&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port) and relays in a thread.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return m_port; }

    // Every relayed frame is kept while recording is on (the default).
    void setRecording(bool on) { m_recording = on; }
    std::vector<sRecordedFrame> recorded() const;
    void clearRecord();
    size_t memberCount() const { return m_members.load(); }

private:
    void loop();

    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<size_t> m_members {0};
    std::atomic<bool> m_recording {true};
    mutable std::mutex m_recordMutex;
    std::vector<sRecordedFrame> m_record;
};

// A member's connection to the hub. send and receive may run on different
// threads.
class cBusPort {
public:
    cBusPort() = default;
    ~cBusPort();
    cBusPort(const cBusPort&) = delete;
    cBusPort& operator=(const cBusPort&) = delete;

    bool open(uint16_t port);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The hub went away: receive() fails at once from then on.
    bool isClosed() const { return m_closed; }
    bool send(const sFrame& frame);
    // Waits up to `timeoutMs` for a frame; false on time-out or a closed bus.
    bool receive(sFrame& frame, int timeoutMs);

private:
    int m_fd = -1;
    std::atomic<bool> m_closed {false};
    std::mutex m_sendMutex;
};

} // namespace simcan
