/*
 * Runs the NV_FTP engine as the unit's end of a pipe and connects it to the simulator through
 * callbacks. Bytes from the tool wait in m_in until the engine's read callback takes them; packs
 * the engine writes go through writePack, which counts them, applies the faults, waits for room
 * and delivers them directly or through a relay object on another thread. m_mutex guards the
 * input, files, faults and counters, and is released before any sleep or send. The log is shared
 * by all endpoints of the process and has its own mutex.
 */
#include "sim/unitnvftp/unit_nv_ftp.h"

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace sim {

namespace {

QMutex g_logMutex;
QStringList g_log;
constexpr int kLogKeep = 20000;

// Engine log callback. A line longer than the buffer is cut by vsnprintf; at 40001 lines the
// oldest 20001 go and 20000 stay.
void sim_logv(int, rt_ctx_t, const char* format, va_list args)
{
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    QMutexLocker lock(&g_logMutex);
    g_log << QString::fromLatin1(text);
    // Trimmed in halves, not line by line: a long transfer logs much.
    if (g_log.size() > 2 * kLogKeep)
        g_log.erase(g_log.begin(), g_log.begin() + (g_log.size() - kLogKeep));
}

const rt_core_api_t* simCore()
{
    // Static, so the pointer given to the log binding stays valid for the whole process; every
    // entry but logv is zero.
    static rt_core_api_t core = [] {
        rt_core_api_t c {};
        c.logv = sim_logv;
        return c;
    }();
    return &core;
}

// Only the address serves, as a log context that is not null; the value is not read.
int g_logTag;

// Little-endian read. The casts through uint8_t keep bytes above 0x7F from being sign-extended;
// off + 3 must lie inside the array.
uint32_t u32(const QByteArray& b, int off)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
    return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 | uint32_t(p[off + 3]) << 24;
}

int typeOf(const QByteArray& pack)
{
    // The type is little-endian in bytes 10 and 11: 0x02 then 0x01 gives 0x0102, or 258. A pack
    // too short to hold it gives 0.
    return pack.size() >= 12 ? int(uint8_t(pack[10]) | uint8_t(pack[11]) << 8) : 0;
}

bool isFrame(int type)
{
    return type == NV_FTP__PACK__FRM_RQST || type == NV_FTP__PACK__FRM_DT || type == NV_FTP__PACK__FRM_ACK;
}

// The pack's CRC over bytes 8.. again, after a change.
void redoCrc(QByteArray& pack)
{
    // The first eight bytes are outside the sum, and the result goes into bytes 4 to 7, lowest
    // byte first.
    uint32_t crc = crc32__calc(pack.constData() + 8, uint32_t(pack.size() - 8));
    for (int i = 0; i < 4; ++i)
        pack[4 + i] = char(crc >> (8 * i));
}

} // namespace

struct sPortGlue {
    // The handle is the endpoint pointer the constructor stored in h_pipe. A timeout is reported
    // as success with *got at 0.
    static rt_bool_t readAny(rt_handle_t h, char* dst, int len, int* got, int timeoutMs)
    {
        *got = int(reinterpret_cast<cUnitNvFtp*>(h)->readInto(dst, size_t(len), timeoutMs));
        return RT_TRUE;
    }
    static rt_bool_t write(rt_handle_t h, const char* data, int len, int* written)
    {
        // The full length is reported even when a fault drops the pack, so the engine learns of a
        // loss only from the missing answer.
        reinterpret_cast<cUnitNvFtp*>(h)->writePack(QByteArray(data, len));
        *written = len;
        return RT_TRUE;
    }
    static nvr fileGet(void* user, const char* name, const uint8_t** pp, uint32_t* sz)
    {
        auto* self = static_cast<cUnitNvFtp*>(user);
        QMutexLocker lock(&self->m_mutex);
        // An empty file is reported as not found, just like an unknown name.
        auto it = self->m_files.find(QString::fromUtf8(name));
        if (it == self->m_files.end() || it->isEmpty())
            return NVR_NOT_FOUND;
        // The engine reads the bytes while the task runs: a test does not
        // replace a file while the tool reads it.
        *pp = reinterpret_cast<const uint8_t*>(it->constData());
        *sz = uint32_t(it->size());
        return NVR_OK;
    }
    static void filePut(void* user, const char* name, uint8_t* p, uint32_t sz)
    {
        auto* self = static_cast<cUnitNvFtp*>(user);
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_files.insert(QString::fromUtf8(name), QByteArray(reinterpret_cast<const char*>(p), int(sz)));
        }
        // The buffer is this callback's to free, and the bytes were copied into m_files above.
        nv_free(p);
    }
};

// The configuration points at the other three members, so they live together on the heap at a
// fixed address for as long as the engine uses them.
struct cUnitNvFtp::sEngine {
    nv_ftp__cfg_t cfg {};
    rt_port_api_t port {};
    rt_flow_api_t flow {};
    nv_ftp__callee_t callee {};
};

cUnitNvFtp::cUnitNvFtp() : m_engine(new sEngine), m_rng(1)
{
    // The memory binding is shared by the process, so a later endpoint leaves an existing one
    // alone.
    if (!nv_memory__is_bound())
        nv_memory__bind_process_heap();
    nv_log__bind(simCore(), reinterpret_cast<rt_ctx_t>(&g_logTag));
    sEngine& e = *m_engine;
    e.port.read_any = sPortGlue::readAny;
    e.port.write = sPortGlue::write;
    e.callee.file_get = sPortGlue::fileGet;
    e.callee.file_put = sPortGlue::filePut;
    e.callee.p_user = this;
    e.cfg.platform_specific.p_port = &e.port;
    e.cfg.platform_specific.p_flow = &e.flow;
    e.cfg.platform_specific.p_callee = &e.callee;
    nv_ftp_platform__init(&e.cfg);
    // The unit resends what is not acknowledged after 300 ms, and answers
    // with its own window as the tool asks.
    e.cfg.transfer_cfg.frm_tm_wait_ack = 300;
    e.cfg.platform_specific.h_pipe = reinterpret_cast<rt_handle_t>(this);
    // Last, because from here on the engine's threads may call back into this object.
    nv_ftp__threads__start(&e.cfg);
}

void cUnitNvFtp::stop()
{
    // Set before the threads are stopped, so that a write waiting for transmit room gives up at
    // once instead of using up its deadline.
    m_stopping = true;
    if (m_engine->cfg.is_threads_running)
        nv_ftp__threads__stop(&m_engine->cfg);
}

cUnitNvFtp::~cUnitNvFtp()
{
    stop();
    nv_ftp_platform__deinit(&m_engine->cfg);
    // Sends still queued on the transport's thread find the endpoint gone.
    {
        // Taking the mutex also waits for a queued send that is already running, so none is still
        // inside this object when it is destroyed.
        std::lock_guard<std::mutex> lock(m_alive->mutex);
        m_alive->alive = false;
    }
    if (m_relay)
        m_relay->deleteLater();
}

void cUnitNvFtp::setSendThread(QThread* thread, std::function<qint64()> backlog)
{
    QMutexLocker lock(&m_mutex);
    if (m_relay)
        m_relay->deleteLater();
    m_relay = nullptr;
    m_backlog = std::move(backlog);
    if (thread) {
        // The relay has no behaviour of its own; it only gives queued calls a thread to run on,
        // which therefore needs a running event loop.
        m_relay = new QObject;
        m_relay->moveToThread(thread);
    }
}

void cUnitNvFtp::onData(const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    m_in += data;
    m_hasData.wakeAll();
}

void cUnitNvFtp::onReset()
{
    QMutexLocker lock(&m_mutex);
    // Drops only the input not yet read; files, faults and a held pack stay.
    m_in.clear();
}

size_t cUnitNvFtp::readInto(char* dst, size_t len, int timeoutMs)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer deadline(timeoutMs);
    // The deadline covers the whole wait, so a wake-up without data only waits for the time that
    // is left.
    while (m_in.isEmpty() && !deadline.hasExpired())
        m_hasData.wait(&m_mutex, deadline);
    // Bytes beyond len stay for the next call: with 10 queued and len 4, this returns 4 and keeps
    // 6. After a timeout it returns 0.
    const size_t n = std::min(len, size_t(m_in.size()));
    std::memcpy(dst, m_in.constData(), n);
    m_in.remove(0, int(n));
    return n;
}

void cUnitNvFtp::putFile(const QString& name, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    m_files.insert(name, data);
}

bool cUnitNvFtp::file(const QString& name, QByteArray* data) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_files.find(name);
    if (it == m_files.end())
        return false;
    *data = *it;
    return true;
}

void cUnitNvFtp::setFaults(const sFaults& faults)
{
    QMutexLocker lock(&m_mutex);
    m_faults = faults;
    // Reseeding and zeroing the counters makes the same faults hit the same packs of a repeated
    // sequence; m_sent goes on counting.
    m_rng.seed(faults.seed);
    m_count = 0;
    m_frames = 0;
}

void cUnitNvFtp::sendRaw(const QByteArray& bytes)
{
    // Passes by the faults, the pack counts and the wait for transmit room.
    deliver(bytes);
}

QStringList cUnitNvFtp::log()
{
    QMutexLocker lock(&g_logMutex);
    return g_log;
}

bool cUnitNvFtp::logContains(const QString& text)
{
    QMutexLocker lock(&g_logMutex);
    for (const QString& line : qAsConst(g_log))
        if (line.contains(text))
            return true;
    return false;
}

void cUnitNvFtp::clearLog()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

int cUnitNvFtp::sentCount(int type) const
{
    QMutexLocker lock(&m_mutex);
    return m_sent.value(type);
}

void cUnitNvFtp::writePack(const QByteArray& packIn)
{
    QByteArray pack = packIn;
    QList<QByteArray> out;
    int delay = 0;
    {
        QMutexLocker lock(&m_mutex);
        const int type = typeOf(pack);
        m_sent[type] += 1;
        ++m_count;
        if (type == NV_FTP__PACK__FRM_DT)
            ++m_frames;
        const sFaults& f = m_faults;
        delay = f.delayMs;
        // With silentAfterFrames at 3, three FRM_DT packs pass; the fourth and everything after
        // it, of whatever type, is dropped.
        if (f.silent || (f.silentAfterFrames >= 0 && m_frames > f.silentAfterFrames))
            return;
        const bool frame = isFrame(type);
        if (frame && f.lossRate > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < f.lossRate)
            return;
        if (f.badFileCrc && type >= NV_FTP__PACK__CTRAM && type <= NV_FTP__PACK__CTWAS && u32(pack, 40) == 0) {
            pack[48] = char(pack[48] ^ 0x5A);
            // The pack's own CRC is made to fit again, so the pack still checks out and only the
            // changed field is wrong.
            redoCrc(pack);
        }
        // Here the CRC is left alone, so the flipped bit makes the pack fail its check. m_count
        // runs over all types: if the pack whose turn it is is no frame, none is corrupted in its
        // place.
        if (frame && f.corruptEvery && m_count % f.corruptEvery == 0)
            pack[pack.size() / 2] = char(pack[pack.size() / 2] ^ 0x10);
        // A held pack leaves after the next one that gets through: with reorderEvery at 1, frames
        // 1 2 3 4 go out as 2 1 4 3. If nothing follows, it stays held.
        if (frame && f.reorderEvery && m_count % f.reorderEvery == 0 && m_held.isEmpty()) {
            m_held = pack;
            return;
        }
        out << pack;
        if (f.duplicateEvery && m_count % f.duplicateEvery == 0)
            out << pack;
        if (!m_held.isEmpty()) {
            out << m_held;
            m_held.clear();
        }
    }
    // Sleeps without m_mutex, so incoming data can still be queued meanwhile.
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    for (const QByteArray& p : qAsConst(out)) {
        waitForTransmitRoom();
        deliver(p);
    }
}

// A unit's port write returns once its transmit buffer has room, so the
// time a frame counts as sent is close to when it leaves. A transport that
// takes every write at once would let the engine's resends pile up behind a
// slow reader until acknowledgements come later than the resend time and
// the link carries nothing but resends.
void cUnitNvFtp::waitForTransmitRoom()
{
    constexpr qint64 kTransmitRoom = 16 * 1024;
    // A link that takes nothing for this long does not hold the engine.
    constexpr int kLongestWaitMs = 2000;
    QDeadlineTimer deadline(kLongestWaitMs);
    for (;;) {
        std::function<qint64()> backlog;
        {
            QMutexLocker lock(&m_mutex);
            if (!m_relay)
                return;
            // Copied and called outside the lock. It runs on the writing thread, not the
            // transport's, so it must be callable from there.
            backlog = m_backlog;
        }
        // Bytes posted but not sent plus bytes the transport holds: 12000 and 5000 make 17000,
        // above 16384, so the write waits.
        const qint64 pending = m_alive->queued.load() + (backlog ? backlog() : 0);
        if (pending <= kTransmitRoom || m_stopping.load() || deadline.hasExpired())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void cUnitNvFtp::deliver(const QByteArray& bytes)
{
    QObject* relay = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        relay = m_relay;
    }
    if (relay) {
        std::shared_ptr<sAlive> alive = m_alive;
        // Added before posting, so the queued call cannot subtract first.
        alive->queued += bytes.size();
        QMetaObject::invokeMethod(
            relay,
            [this, alive, bytes] {
                // The call shares ownership of the flag and mutex, so it can check them after the
                // endpoint is gone and touches the endpoint only while alive is true. The mutex is
                // held during send(), so send() must not destroy the endpoint.
                std::lock_guard<std::mutex> lock(alive->mutex);
                if (alive->alive)
                    send(bytes);
                // Subtracted after send(), and also when nothing was sent, so the count returns to
                // zero.
                alive->queued -= bytes.size();
            },
            Qt::QueuedConnection);
    } else
        send(bytes);
}

} // namespace sim
