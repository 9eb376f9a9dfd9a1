#pragma once
// Two NV_FTP engines in one process: an in-memory byte pipe per direction
// with faults on the packs each end writes (every write is one pack), an
// engine wrapper with its own port and flow tables, the unit's file area,
// and a tick that tests set or fast-forward.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

namespace nvtest {

using Bytes = std::vector<uint8_t>;

// The engines' tick: a manual value, or real time run `scale` times faster.
struct TestTick {
    static uint32_t now();
    static void manual(uint32_t value);
    static void advance(uint32_t ms);
    static void fast(uint32_t scale);
};

// A pack by hand from the layout, with its CRC (computed here, bit by bit).
Bytes makePack(uint16_t type, uint32_t id, const Bytes& body);
uint32_t crc32Bits(const uint8_t* p, size_t n);
void put32(Bytes& b, uint32_t v);
void put16(Bytes& b, uint16_t v);
uint32_t get32(const Bytes& b, size_t off);
uint16_t packType(const Bytes& pack);

class MemPipe {
public:
    void push(const uint8_t* p, size_t n);
    size_t pop(uint8_t* p, size_t n, int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<uint8_t> m_bytes;
};

// What an end does to the packs it writes.
struct Faults {
    double lossRate = 0;          // drop this share of the frame packs
    bool silent = false;          // drop everything
    int silentAfterFrames = -1;   // drop everything after this many FRM_DT
    int duplicateEvery = 0;       // write every n-th pack twice
    int reorderEvery = 0;         // hold every n-th frame pack behind the next
    int corruptEvery = 0;         // flip a bit in every n-th frame pack
    std::function<void(Bytes&)> mutate; // change a pack (its CRC is redone)
};

class MemEnd {
public:
    MemEnd(MemPipe& in, MemPipe& out) : m_in(in), m_out(out) {}
    void setFaults(const Faults& f);
    // Bytes written as they are, past the faults.
    void sendRaw(const Bytes& bytes);
    std::vector<Bytes> written() const;
    int writtenCount(uint16_t type) const;

    // Every read fails at once while `fail` holds, as on a pipe whose
    // device was closed or is gone; `onFailed` runs on each failed read
    // (a device's own line about it).
    void failReads(bool fail, std::function<void()> onFailed = {});
    // Reads asked of this end so far, failed ones included.
    int reads() const { return m_reads.load(); }
    // False when the read failed.
    bool read(uint8_t* p, size_t n, int timeoutMs, size_t* got);
    void write(const uint8_t* p, size_t n);
    rt_handle_t handle() { return reinterpret_cast<rt_handle_t>(this); }

private:
    MemPipe& m_in;
    MemPipe& m_out;
    mutable std::mutex m_mutex;
    Faults m_faults;
    std::mt19937 m_rng {12345};
    int m_count = 0;
    int m_frames = 0;
    Bytes m_held;
    std::vector<Bytes> m_written;
    std::atomic<int> m_reads {0};
    bool m_failReads = false;
    std::function<void()> m_onFailedRead;
};

// The unit's file area served to a peer. A file the engine was lent stays
// as it was until the area goes: its task may still read it after the
// peer's run has ended and the test has put a new file under its name.
class FileArea {
public:
    FileArea();
    void put(const std::string& name, const Bytes& data);
    bool get(const std::string& name, Bytes* out) const;
    const nv_ftp__callee_t* callee() const { return &m_callee; }

private:
    static nvr fileGet(void* user, const char* name, const uint8_t** pp, uint32_t* sz);
    static void filePut(void* user, const char* name, uint8_t* p, uint32_t sz);
    void store(const std::string& name, Bytes data);
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const Bytes>> m_files;
    std::vector<std::shared_ptr<const Bytes>> m_replaced;
    nv_ftp__callee_t m_callee {};
};

class Engine {
public:
    // `area` arms the engine as the unit's side.
    explicit Engine(MemEnd& end, const FileArea* area = nullptr, bool fastWaits = false);
    ~Engine();
    bool start();
    void stop();
    // One run as caller: a write sends `put`, a read fills `got`.
    nvr run(uint8_t type, const std::string& remote, const Bytes* put, Bytes* got);
    void terminateFlow(bool on = true) { m_terminated = on; }
    int progressCalls() const { return m_progress; }
    // How often the run asked its flow and heard that it was terminated.
    int terminatedAnswers() const { return m_terminatedAnswers; }
    nv_ftp__cfg_t cfg {};

private:
    static int isTerminated(rt_ctx_t ctx);
    static void progress(uint8_t percent, rt_ctx_t ctx);
    rt_port_api_t m_port {};
    rt_flow_api_t m_flow {};
    std::atomic<bool> m_terminated {false};
    std::atomic<int> m_progress {0};
    std::atomic<int> m_terminatedAnswers {0};
    MemEnd& m_end;
};

// The PC's engine and the unit's, each on its end of one in-memory pipe,
// with the unit's file area. The host is bound before the engines are made
// and unbound after they are gone.
struct EnginePair {
    FakeHost host;
    MemPipe toUnit, toPc;
    MemEnd pcEnd {toPc, toUnit};
    MemEnd unitEnd {toUnit, toPc};
    FileArea area;
    std::unique_ptr<Engine> pc;
    std::unique_ptr<Engine> unit;
};

Bytes randomBytes(size_t n, uint32_t seed);

// Waits for `done` (polled) far longer than any case needs; false when it
// never came, so that a broken engine fails its test instead of hanging.
bool waitFor(const std::function<bool()>& done);

} // namespace nvtest
