/*
 * Connects protocol engines in memory, so tests can spoil the traffic and steer the clock. An
 * engine's writes reach MemEnd::write through its port table; there each pack is logged, put
 * through the faults and pushed into a MemPipe, from which the other end pops plain bytes. The C
 * callbacks find their C++ object through a handle, context or user pointer, so those objects must
 * outlive the engine's threads. The tick is kept in atomics that all engines share.
 */
#include "nv_ftp_harness.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "plugins/Utils/ftp/nvftp/bdm/arch/nv_time.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

namespace nvtest {
namespace {

std::atomic<uint32_t> g_manual {0};
std::atomic<uint32_t> g_scale {0}; // 0: manual
std::atomic<uint32_t> g_base {0};

uint32_t tick_fn()
{
    return TestTick::now();
}

} // namespace

uint32_t TestTick::now()
{
    uint32_t scale = g_scale.load();
    if (scale == 0)
        return g_manual.load();
    // With scale 20, 50 ms of real time move the tick by 1000. The unsigned subtraction stays
    // right when the real tick wraps.
    return g_manual.load() + (nv_tick_ms() - g_base.load()) * scale;
}

void TestTick::manual(uint32_t value)
{
    g_scale = 0;
    g_manual = value;
}

void TestTick::advance(uint32_t ms)
{
    g_manual += ms;
}

void TestTick::fast(uint32_t scale)
{
    g_manual = 0x12340000u;
    g_base = nv_tick_ms();
    // Set last: coming from manual mode, a reader gets the plain manual value until the base is in
    // place, not time scaled from a stale base.
    g_scale = scale;
}

uint32_t crc32Bits(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Reflected CRC-32, low bit first: 0u - (crc & 1u) is all ones when the bit shifted out is
        // 1, so the polynomial is applied only then.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

uint32_t get32(const Bytes& b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

uint16_t packType(const Bytes& pack)
{
    return pack.size() >= 12 ? uint16_t(pack[10] | pack[11] << 8) : 0;
}

// The CRC covers byte 8 onwards and sits little-endian in bytes 4 to 7. A pack under 8 bytes would
// make the size subtraction wrap.
static void redoCrc(Bytes& p)
{
    uint32_t crc = crc32Bits(p.data() + 8, p.size() - 8);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = uint8_t(crc >> (8 * i));
}

Bytes makePack(uint16_t type, uint32_t id, const Bytes& body)
{
    Bytes p;
    put32(p, 0x4E564654u);
    put32(p, 0); // CRC, below
    // The length includes the 16 header bytes: a 36-byte body gives 52. The field has 16 bits, so
    // the body can be 65519 bytes at most.
    put16(p, uint16_t(16 + body.size()));
    put16(p, type);
    put32(p, id);
    p.insert(p.end(), body.begin(), body.end());
    redoCrc(p);
    return p;
}

void MemPipe::push(const uint8_t* p, size_t n)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    m_cv.notify_all();
}

size_t MemPipe::pop(uint8_t* p, size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A timeout is not an error: k becomes 0 and the caller sees a good read of no bytes.
    // Otherwise up to n bytes are taken, so reads need not match pack borders.
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_bytes.empty(); });
    size_t k = std::min(n, m_bytes.size());
    std::copy(m_bytes.begin(), m_bytes.begin() + long(k), p);
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(k));
    return k;
}

void MemEnd::setFaults(const Faults& f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = f;
}

void MemEnd::sendRaw(const Bytes& bytes)
{
    m_out.push(bytes.data(), bytes.size());
}

std::vector<Bytes> MemEnd::written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

int MemEnd::writtenCount(uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Bytes& p : m_written)
        n += packType(p) == type;
    return n;
}

void MemEnd::failReads(bool fail, std::function<void()> onFailed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failReads = fail;
    m_onFailedRead = std::move(onFailed);
}

bool MemEnd::read(uint8_t* p, size_t n, int timeoutMs, size_t* got)
{
    ++m_reads;
    std::function<void()> onFailed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty lambda stands in for a missing callback, so a non-empty onFailed marks the
        // failure. It runs after the lock is released and may therefore call this end's own
        // methods without deadlock.
        if (m_failReads)
            onFailed = m_onFailedRead ? m_onFailedRead : [] {};
    }
    if (onFailed) {
        onFailed();
        *got = 0;
        return false;
    }
    *got = m_in.pop(p, n, timeoutMs);
    return true;
}

void MemEnd::write(const uint8_t* p, size_t n)
{
    Bytes pack(p, p + n);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logged before any fault, so the log also holds packs that are then dropped, and shows them
    // unaltered. The lock is held to the end to keep concurrent writers in order, so a mutate
    // callback must not call this end's locking methods.
    m_written.push_back(pack);
    ++m_count;
    const uint16_t type = packType(pack);
    if (type == NV_FTP__PACK__FRM_DT)
        ++m_frames;
    // The counters run from construction; setFaults() does not reset them. With silentAfterFrames
    // 5, the sixth FRM_DT and all packs after it are dropped.
    const Faults& f = m_faults;
    if (f.silent || (f.silentAfterFrames >= 0 && m_frames > f.silentAfterFrames))
        return;
    // Only frame packs are repaired by resends: a lost confirmation races
    // the callee's own inactivity limit, a lost final DONE is never made
    // good. The random faults spare them.
    const bool spare = type != NV_FTP__PACK__FRM_RQST && type != NV_FTP__PACK__FRM_DT && type != NV_FTP__PACK__FRM_ACK;
    if (f.lossRate > 0 && !spare && std::uniform_real_distribution<double>(0, 1)(m_rng) < f.lossRate)
        return;
    if (f.mutate) {
        f.mutate(pack);
        redoCrc(pack);
    }
    // The CRC is not redone after this flip, so the receiver's check fails, whereas a mutated pack
    // carries a matching CRC.
    if (f.corruptEvery && !spare && m_count % f.corruptEvery == 0)
        pack[pack.size() / 2] ^= 0x10;
    // One pack is held at a time and goes out behind the next one that gets past the faults: with
    // reorderEvery 7, frame pack 7 follows pack 8. The return skips the duplication below, so a
    // held pack is sent once.
    if (f.reorderEvery && !spare && m_count % f.reorderEvery == 0 && m_held.empty()) {
        m_held = pack;
        return;
    }
    m_out.push(pack.data(), pack.size());
    if (f.duplicateEvery && m_count % f.duplicateEvery == 0)
        m_out.push(pack.data(), pack.size());
    if (!m_held.empty()) {
        m_out.push(m_held.data(), m_held.size());
        m_held.clear();
    }
}

FileArea::FileArea()
{
    m_callee.file_get = fileGet;
    m_callee.file_put = filePut;
    m_callee.p_user = this;
}

void FileArea::store(const std::string& name, Bytes data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_files[name];
    // fileGet() lends raw pointers into the old bytes; keeping this reference stops them from
    // dangling when the name is reused.
    if (slot)
        m_replaced.push_back(slot);
    slot = std::make_shared<const Bytes>(std::move(data));
}

void FileArea::put(const std::string& name, const Bytes& data)
{
    store(name, data);
}

bool FileArea::get(const std::string& name, Bytes* out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(name);
    if (it == m_files.end())
        return false;
    *out = *it->second;
    return true;
}

nvr FileArea::fileGet(void* user, const char* name, const uint8_t** pp, uint32_t* sz)
{
    auto* self = static_cast<FileArea*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    auto it = self->m_files.find(name);
    if (it == self->m_files.end() || it->second->empty())
        return NVR_NOT_FOUND;
    *pp = it->second->data();
    *sz = uint32_t(it->second->size());
    return NVR_OK;
}

// Takes over p: the bytes are copied into the area, then the engine's buffer is freed here.
void FileArea::filePut(void* user, const char* name, uint8_t* p, uint32_t sz)
{
    static_cast<FileArea*>(user)->store(name, Bytes(p, p + sz));
    nv_free(p);
}

namespace {

rt_bool_t mem_read_any(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    size_t n = 0;
    const bool ok = reinterpret_cast<MemEnd*>(h)->read(reinterpret_cast<uint8_t*>(dst), size_t(len), timeout_ms, &n);
    *got = int(n);
    return ok ? RT_TRUE : RT_FALSE;
}

rt_bool_t mem_write(rt_handle_t h, const char* data, int len, int* written)
{
    reinterpret_cast<MemEnd*>(h)->write(reinterpret_cast<const uint8_t*>(data), size_t(len));
    *written = len;
    return RT_TRUE;
}

} // namespace

Engine::Engine(MemEnd& end, const FileArea* area, bool fastWaits) : m_end(end)
{
    m_port.read_any = mem_read_any;
    m_port.write = mem_write;
    m_flow.is_terminated = isTerminated;
    m_flow.progress = progress;
    cfg.platform_specific.p_port = &m_port;
    cfg.platform_specific.p_flow = &m_flow;
    cfg.platform_specific.p_callee = area ? area->callee() : nullptr;
    cfg.fn_tick = tick_fn;
    if (fastWaits)
        cfg.tm_fsm_wait_max = 5;
    nv_ftp_platform__init(&cfg);
    cfg.platform_specific.h_pipe = end.handle();
    cfg.platform_specific.flow_ctx = reinterpret_cast<rt_ctx_t>(this);
}

Engine::~Engine()
{
    // Threads go first, so none can still use the buffer when it is freed. After a write
    // p_file_buff may point into the caller's vector, hence the ownership check.
    stop();
    if (cfg.platform_specific.is_file_buff_owned)
        nv_free(cfg.platform_specific.p_file_buff);
    nv_ftp_platform__deinit(&cfg);
}

bool Engine::start()
{
    return nv_ftp__threads__start(&cfg) == NVR_OK;
}

void Engine::stop()
{
    if (cfg.is_threads_running)
        nv_ftp__threads__stop(&cfg);
}

nvr Engine::run(uint8_t type, const std::string& remote, const Bytes* put, Bytes* got)
{
    nv_ftp__platform_t& ps = cfg.platform_specific;
    if (put) {
        ps.p_file_buff = const_cast<uint8_t*>(put->data());
        ps.sz_file_buff = ps.sz_file_data = uint32_t(put->size());
    } else {
        ps.p_file_buff = nullptr;
        ps.sz_file_buff = ps.sz_file_data = 0;
    }
    nvr rc = nv_ftp_platform__task__run(&cfg, type, NV_FTP__MODE__OVERWRITE, "local.bin", remote.c_str());
    if (got && rc == NVR_OK && ps.p_file_buff)
        got->assign(ps.p_file_buff, ps.p_file_buff + ps.sz_file_data);
    // The received file is the caller's now.
    if (!put && ps.p_file_buff) {
        // Runs after a failed read too. Clearing the fields keeps the destructor from freeing the
        // buffer again.
        nv_free(ps.p_file_buff);
        ps.p_file_buff = nullptr;
        ps.sz_file_buff = ps.sz_file_data = 0;
        ps.is_file_buff_owned = 0;
    }
    return rc;
}

int Engine::isTerminated(rt_ctx_t ctx)
{
    Engine* self = reinterpret_cast<Engine*>(ctx);
    if (!self->m_terminated.load())
        return 0;
    ++self->m_terminatedAnswers;
    return 1;
}

void Engine::progress(uint8_t, rt_ctx_t ctx)
{
    ++reinterpret_cast<Engine*>(ctx)->m_progress;
}

bool waitFor(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tried before the limit, so one that already holds returns without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

} // namespace nvtest
