// One file sent from memory or received into memory by ZMODEM over the
// unit's file-transfer pipe, under the pipe's handle lock, with progress,
// no-progress limits, flow reports and the transfer statistics.
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/zmodem.h"

#include <cstdio>
#include <cstring>

namespace {

// Passed to the handle lock as the longest wait; when the lock is not granted, begin fails before
// the engine record is allocated.
const int kLockTimeoutMs = 30000;
// The no-progress limits count from the last time the position passed its highest value so far, so
// a long transfer may run far beyond them as long as it keeps gaining ground.
const uint64_t kSendNoProgressMs = 20000;
const uint64_t kReceiveNoProgressMs = 15000;

// Depends on the user pointer being the zm_file_t that begin hands to zm__context__init; each file
// callback reaches its data through this cast.
zm_file_t* file_of(zm_context_t* zm)
{
    return static_cast<zm_file_t*>(zm->user);
}

zm_file_t* file_get(zm_context_t* zm)
{
    return file_of(zm);
}

uint32_t file_size(zm_context_t* zm)
{
    return file_of(zm)->size;
}

// Returns a short count for the last piece and 0 at or past the end. With a size of 2500, position
// 2048 and max 1024, it copies 452 bytes. The position test must come first, or the unsigned
// subtraction would wrap.
int tx_fetch(zm_context_t* zm, uint32_t position, uint8_t* dst, int max)
{
    const zm_file_t* f = file_of(zm);
    if (position >= f->size || max <= 0)
        return 0;
    const uint32_t n = f->size - position < uint32_t(max) ? f->size - position : uint32_t(max);
    std::memcpy(dst, f->data + position, n);
    return int(n);
}

// Replaces whatever buffer the record held, so a repeated call does not leak the earlier one. It
// leaves the received count alone; rx_reset clears that.
bool rx_prepare(zm_context_t* zm, uint32_t size)
{
    zm_file_t* f = file_of(zm);
    fw_free(f->data);
    // Cleared before the new allocation, so that if it fails rx_store refuses data and the guard
    // in zm__receive does not free the old pointer again.
    f->data = nullptr;
    f->capacity = 0;
    void* p = nullptr;
    if (!fw_mallocz(size + 1024u, &p))
        return false;
    f->data = static_cast<uint8_t*>(p);
    f->capacity = size + 1024u;
    f->size = size;
    std::snprintf(f->name, sizeof f->name, "%s", zm->file_name);
    return true;
}

void rx_reset(zm_context_t* zm)
{
    file_of(zm)->received = 0;
}

bool rx_store(zm_context_t* zm, uint32_t position, const uint8_t* data, int len)
{
    zm_file_t* f = file_of(zm);
    // The position is compared before the subtraction, which would otherwise wrap. For a size of
    // 100 the capacity is 1124: 24 bytes at position 1100 fit, 25 are refused and nothing is
    // written.
    if (!f->data || len < 0 || position > f->capacity || uint32_t(len) > f->capacity - position)
        return false;
    std::memcpy(f->data + position, data, size_t(len));
    // Keeps the highest end reached, so storing an earlier block again does not lower the count.
    if (position + uint32_t(len) > f->received)
        f->received = position + uint32_t(len);
    return true;
}

// Entries not assigned here stay null, which selects the framework's own clock and write. The read
// callback may come from the plugin configuration.
zm_callbacks_t memory_file_callbacks()
{
    zm_callbacks_t cb {};
    const plugin_config_t* config = plugin__config();
    cb.read = config && config->zm_read ? config->zm_read : zm__read__direct;
    cb.rx_prepare = rx_prepare;
    cb.rx_reset = rx_reset;
    cb.file_get = file_get;
    cb.rx_store = rx_store;
    cb.tx_fetch = tx_fetch;
    cb.file_size = file_size;
    return cb;
}

void flow_finished(int result, rt_ctx_t ctx)
{
    if (host_tables.flow && host_tables.flow->finished)
        host_tables.flow->finished(result, ctx);
}

void flow_progress(uint32_t done, uint32_t total, rt_ctx_t ctx)
{
    if (!host_tables.flow || !host_tables.flow->progress)
        return;
    // Widened to 64 bits because done * 100 overflows 32 bits above 42,949,672 bytes. A zero total
    // reports 100, and a position beyond the total is capped at 100.
    const uint64_t percent = total ? uint64_t(done) * 100u / total : 100u;
    host_tables.flow->progress(uint8_t(percent > 100 ? 100 : percent), ctx);
}

bool flow_terminated(rt_ctx_t ctx)
{
    return host_tables.flow && host_tables.flow->is_terminated && host_tables.flow->is_terminated(ctx) != 0;
}


// The pipe's handle lock and an engine record for one transfer.
class cTransfer {
public:
    cTransfer(rt_io_device_t dev, rt_ctx_t ctx) : m_dev(dev), m_ctx(ctx) {}
    ~cTransfer()
    {
        fw_free(m_zm);
        // The lock is released only if begin obtained it, so a failed lock attempt never unlocks a
        // handle held by someone else.
        if (m_locked && host_tables.sync->unlock(m_dev.h_ftp, m_ctx) != RT_TRUE)
            fw_log(RT_LOG_CRITICAL, "Can't unlock semaphore!");
    }

    // Takes the lock, sets the engine up on the memory file and flushes
    // the pipe; false (logged, flow told) on failure.
    bool begin(zm_file_t* file)
    {
        if (!host_tables.sync || !host_tables.port
            || host_tables.sync->lock(m_dev.h_ftp, m_ctx, kLockTimeoutMs) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "Can't lock semaphore!");
            flow_finished(RT_FLOW_RESULT_ERROR, m_ctx);
            return false;
        }
        // Set right after the lock is granted, so that the failure returns below leave the
        // unlocking to the destructor.
        m_locked = true;
        void* p = nullptr;
        if (!fw_mallocz(unsigned(sizeof(zm_context_t)), &p)) {
            fw_log(RT_LOG_CRITICAL, "Can't allocate memory!");
            flow_finished(RT_FLOW_RESULT_ERROR, m_ctx);
            return false;
        }
        m_zm = static_cast<zm_context_t*>(p);
        const zm_callbacks_t cb = memory_file_callbacks();
        // The engine record keeps a pointer to the caller's file, so that file must outlive the
        // engine's last step.
        zm__context__init(m_zm, m_dev.h_ftp, m_ctx, &cb, file);
        if (!host_tables.port->flush || host_tables.port->flush(m_dev.h_ftp) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "Can't FTP uart");
            flow_finished(RT_FLOW_RESULT_ERROR, m_ctx);
            return false;
        }
        return true;
    }

    // Steps the engine until `done` holds, the position stands still for
    // `limit_ms`, or the caller terminates the flow (finished 3).
    template <typename Done>
    int run(uint64_t limit_ms, uint32_t total, Done done)
    {
        uint64_t last_move = fw_clock_ms();
        uint32_t last_position = 0;
        uint32_t furthest = 0;
        int result = ZM_RESULT__WORKING;
        for (;;) {
            result = zm__engine(m_zm);
            // Tested before the time limit and termination, so a step that completes the transfer
            // counts even if the limit has just passed.
            if (done(result))
                break;
            const uint64_t now = fw_clock_ms();
            // Any move is reported, backwards too, so the percentage can drop when data is asked
            // for again. A receiver passes a total of 0 and relies on the size held in the engine
            // record.
            if (m_zm->position != last_position) {
                last_position = m_zm->position;
                flow_progress(last_position, total ? total : m_zm->file_size, m_ctx);
            }
            // Only new ground counts as progress: a peer that keeps asking
            // for the same data again moves the position back and forth
            // without end.
            if (m_zm->position > furthest) {
                // If the position falls from 5000 to 4096 and climbs back to 5000, the timer keeps
                // running; only 5001 or more restarts it.
                furthest = m_zm->position;
                last_move = now;
            } else if (now - last_move > limit_ms) {
                timed_out = true;
                break;
            }
            if (flow_terminated(m_ctx)) {
                fw_log(RT_LOG_WARNING, "Terminated");
                // The flow is told here, so callers that see the terminated flag return without a
                // second finished report.
                flow_finished(RT_FLOW_RESULT_TERMINATED, m_ctx);
                terminated = true;
                break;
            }
        }
        return result;
    }

    zm_context_t* zm() const { return m_zm; }

    // At most one of these flags is set per run, since each ends the loop. Check them as well as
    // the result, which may still be ZM_RESULT__WORKING.
    bool timed_out = false;
    bool terminated = false;

private:
    rt_io_device_t m_dev;
    rt_ctx_t m_ctx;
    bool m_locked = false;
    zm_context_t* m_zm = nullptr;
};

} // namespace

rt_bool_t zm__send(rt_io_device_t dev, rt_ctx_t ctx, const char* remote_name, const char* data, int len)
{
    // Null data with a length of 0 is accepted and sends an empty file.
    if (!remote_name || len < 0 || (!data && len > 0)) {
        fw_log(RT_LOG_CRITICAL, "zm__send. Failed. No file to send.");
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    zm_file_t file {};
    std::snprintf(file.name, sizeof file.name, "%s", remote_name);
    // The cast is sound only because sending merely reads these bytes through tx_fetch. The record
    // must not reach rx_prepare, which would free the caller's memory.
    file.data = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    file.size = uint32_t(len);

    cTransfer transfer(dev, ctx);
    if (!transfer.begin(&file))
        return RT_FALSE;
    zm_context_t* zm = transfer.zm();
    if (zm__file__send_start(zm, remote_name) != 0) {
        fw_log(RT_LOG_CRITICAL, "zm__send. Failed. Remote name too long: '%.64s...'.", remote_name);
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    // Ends on the transmit state rather than the step result, so the result has to be judged
    // afterwards by zm__file__sent.
    const int result = transfer.run(kSendNoProgressMs, file.size,
                                    [zm](int) { return zm->zm_transmit_state == ZM_TX__IDLE; });
    zm__statistic__log(zm);
    // A cancelled transfer is not a success, even though the flow was told
    // it was terminated.
    if (transfer.terminated)
        return RT_FALSE;
    char reason[64];
    if (transfer.timed_out)
        std::snprintf(reason, sizeof reason, "Timeout");
    // The timeout is tested first, so zm__file__sent is not called then and cannot overwrite the
    // reason.
    if (transfer.timed_out || !zm__file__sent(zm, result, reason, int(sizeof reason))) {
        fw_log(RT_LOG_CRITICAL, "%s", reason);
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    flow_progress(1, 1, ctx);
    return RT_TRUE;
}

// A null record counts as not skipped, and the reason is left untouched when the answer is true.
bool zm__file__sent(const zm_context_t* zm, int result, char* reason, int reason_size)
{
    const bool skipped = zm && zm->file_skipped;
    if (result == ZM_RESULT__DONE && !skipped)
        return true;
    if (reason && reason_size > 0) {
        if (result == ZM_RESULT__DONE)
            std::snprintf(reason, size_t(reason_size), "File skipped by the receiver");
        else
            std::snprintf(reason, size_t(reason_size), "ZMODEM error res: %d", result);
    }
    return false;
}

rt_bool_t zm__receive(rt_io_device_t dev, rt_ctx_t ctx, char** data, int* len)
{
    if (!data || !len) {
        fw_log(RT_LOG_CRITICAL, "zm__receive. Failed. No place for the file.");
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    *data = nullptr;
    *len = 0;
    zm_file_t file {};
    // Frees the receive buffer on every return. Declared before the transfer, it is destroyed
    // after it, once the engine record is gone and the lock released.
    struct FileGuard {
        zm_file_t& f;
        ~FileGuard() { fw_free(f.data); }
    } guard {file};

    cTransfer transfer(dev, ctx);
    if (!transfer.begin(&file))
        return RT_FALSE;
    zm_context_t* zm = transfer.zm();
    zm__receive_start(zm);
    const int result = transfer.run(kReceiveNoProgressMs, 0, [](int r) { return r != ZM_RESULT__WORKING; });
    // A timeout needs no test of its own: the loop then stopped with the result still
    // ZM_RESULT__WORKING, which fails this condition.
    const bool received = !transfer.terminated && result == ZM_RESULT__RECEIVED && zm->file_received;
    if (received) {
        fw_log(RT_LOG_DEBUG, "Transmition complete.");
        flow_progress(1, 1, ctx);
    }
    zm__statistic__log(zm);
    if (transfer.terminated)
        return RT_FALSE;
    if (!received) {
        fw_log(RT_LOG_CRITICAL, "File not received");
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    // The length comes from the engine's final position, not from the announced size or the
    // buffer's capacity, which has 1024 spare bytes.
    const uint32_t size = zm->position;
    void* out = nullptr;
    // An empty file still gets a one-byte buffer, so success always yields a non-null pointer with
    // length 0. This copy passes to the caller, while the guard frees the working buffer.
    if (!fw_mallocz(size ? size : 1u, &out)) {
        fw_log(RT_LOG_CRITICAL, "Can't allocate memory!");
        flow_finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    if (size)
        std::memcpy(out, file.data, size);
    fw_log(RT_LOG_DEBUG, "Received: %d bytes", int(size));
    fw_log(RT_LOG_DEBUG, "CRC: %X", unsigned(zm__crc16__calc(static_cast<const uint8_t*>(out), size)));
    *data = static_cast<char*>(out);
    *len = int(size);
    return RT_TRUE;
}

// Needs a non-null record, and must run while the transfer object still exists, because its
// destructor frees that record.
void zm__statistic__log(const zm_context_t* zm)
{
    const zm_statistic_t& s = zm->stat;
    fw_log(RT_LOG_DEBUG, "Transmit statistic:");
    fw_log(RT_LOG_DEBUG, "Retrys:        %d", s.retries);
    fw_log(RT_LOG_DEBUG, "CRC errors:    %d", s.crc_errors);
    // The average is the summed wait time over the number of waits: 900 ms over 4 waits logs 225.
    // With no waits measured it logs 0 instead of dividing by zero.
    fw_log(RT_LOG_DEBUG, "Timeout (AVR): %d ms", s.timeouts ? int(s.timeout_sum / uint32_t(s.timeouts)) : 0);
    fw_log(RT_LOG_DEBUG, "Timeout (MAX): %d ms", int(s.timeout_max));
    fw_log(RT_LOG_DEBUG, "Timeout (MIN): %d ms", int(s.timeout_min));
    fw_log(RT_LOG_DEBUG, "_____________________________");
    fw_log(RT_LOG_DEBUG, "zm_state:               %d", zm->zm_state);
    fw_log(RT_LOG_DEBUG, "zm_transmit_state:      %d", zm->zm_transmit_state);
}
