/*
 * Sends one program image to a receiver through its boot loader and waits for a two-byte answer. A
 * session pulses the BOOT and RESET lines, wraps the image in a header with a checksum, writes the
 * frame in one call and then polls the port byte by byte. Progress is spread over the wait, and
 * the flow can stop the session between reads. Nothing is retried here: the result code leaves
 * that to the caller.
 */
#include "plugins/gnssflash/xloader.h"

#include "plugins/framework/host_tables.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"

#include <cstring>

namespace {

// ACK and NACK are the same two bytes in opposite order, so the order alone tells them apart.
const uint8_t kAck[2] = {0x55, 0xAA};
const uint8_t kNack[2] = {0xAA, 0x55};
const int kReadWaitMs = 500;

void put_word(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

bool set_line(rt_handle_t port, const char* line, bool on)
{
    return host_tables.gpio && host_tables.gpio->set
        && host_tables.gpio->set(port, line, on ? RT_TRUE : RT_FALSE) == RT_TRUE;
}

// One line step of a reset: its log line, the change, the wait.
bool line_step(rt_handle_t port, const char* text, const char* line, bool on, int wait_ms)
{
    fw_log(RT_LOG_DEBUG, "%s", text);
    // A failed change returns at once, without the wait, and ends the session.
    if (!set_line(port, line, on))
        return false;
    fw_sleep(wait_ms);
    return true;
}

// The setting "Dual reset"; taken as set when it cannot be read.
bool dual_reset__setting(void)
{
    uint8_t value = 1;
    if (!host_tables.env || !host_tables.env->get_setting
        || host_tables.env->get_setting("Dual reset", &value, 1, nullptr, RT_SETTING_BOOL, host_tables.init_ctx)
            != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't get DUAL RESET FLAG");
        return true;
    }
    return value != 0;
}

// Returns the new match count, 0 after a wrong byte. matched must be below 2, so an answer that is
// already complete must not be fed again.
int advance(const uint8_t* expect, int matched, uint8_t byte)
{
    return byte == expect[matched] ? matched + 1 : 0;
}

void report_progress(int value, rt_ctx_t ctx)
{
    if (host_tables.flow && host_tables.flow->progress)
        host_tables.flow->progress(uint8_t(value), ctx);
}

bool terminated(rt_ctx_t ctx)
{
    return host_tables.flow && host_tables.flow->is_terminated && host_tables.flow->is_terminated(ctx) != 0;
}

} // namespace

// A null device type gets the RTS and DTR pair. The names are string literals, so callers may keep
// the pointers.
void xloader__lines(const char* device_type, const char** boot_line, const char** reset_line)
{
    const bool own_lines = device_type && std::strncmp(device_type, "TB01W", 5) == 0;
    *boot_line = own_lines ? "BOOT" : "RTS";
    *reset_line = own_lines ? "RESET" : "DTR";
}

void xloader__frame__build(const uint8_t* image, uint32_t length, uint8_t* frame)
{
    put_word(frame + 0, XLOADER_MAGIC_0);
    put_word(frame + 4, XLOADER_MAGIC_1);
    put_word(frame + 8, XLOADER_MAGIC_2);
    put_word(frame + 12, 0);
    put_word(frame + 20, length);
    put_word(frame + 24, 0);
    if (length)
        std::memcpy(frame + XLOADER_FRAME_HEAD, image, length);
    // Written last, because the checksum is taken over length + 8 bytes already placed in the
    // frame.
    put_word(frame + 16, crc32__calc(frame + XLOADER_CRC_FROM, length + 8));
}

int xloader__answer__feed(xloader_answer_t* answer, uint8_t byte)
{
    // Both matchers see each byte, since AA can end an ACK or begin a NACK. For 55 AA the ack
    // count goes 1, 2 and the result is ACK.
    answer->ack = advance(kAck, answer->ack, byte);
    answer->nack = advance(kNack, answer->nack, byte);
    if (answer->ack == 2)
        return XLOADER__ACK;
    if (answer->nack == 2)
        return XLOADER__NACK;
    return XLOADER_ANSWER__NONE;
}

int xloader__session(rt_handle_t port, const char* device_type, const uint8_t* image, uint32_t length,
                     rt_ctx_t flow_ctx, int* progress, int span, int timeout_s, bool dual_reset_allowed)
{
    fw_log(RT_LOG_DEBUG, "XLOADER: start session");
    const char* boot = nullptr;
    const char* reset = nullptr;
    xloader__lines(device_type, &boot, &reset);

    // The extra reset runs with BOOT off and adds about 7 s of waiting. It needs both the setting
    // and the caller's permission.
    if (dual_reset__setting() && dual_reset_allowed) {
        fw_log(RT_LOG_DEBUG, "Reset for 4.11...");
        if (!line_step(port, "XLOADER: unset BOOT_PIN", boot, false, 500)
            || !line_step(port, "XLOADER: set RESET_PIN", reset, true, 500)
            || !line_step(port, "XLOADER: unset RESET_PIN", reset, false, 6000))
            return XLOADER__LINE_FAILED;
    }
    // BOOT is raised before RESET is pulsed and stays on when the session ends; these steps take
    // about 5 s.
    if (!line_step(port, "XLOADER: set BOOT_PIN", boot, true, 500)
        || !line_step(port, "XLOADER: set RESET_PIN", reset, true, 1500)
        || !line_step(port, "XLOADER: unset RESET_PIN", reset, false, 3000))
        return XLOADER__LINE_FAILED;

    const uint32_t frame_length = length + XLOADER_FRAME_HEAD;
    void* buffer = nullptr;
    // The limit keeps the frame length within an int, which the port's write takes, and rules out
    // a wrapped sum.
    if (length > 0x7FFFFFFFu - XLOADER_FRAME_HEAD || !fw_malloc(frame_length, &buffer)) {
        fw_log(RT_LOG_CRITICAL, "XLOADER: can't allocate the frame of %u bytes", unsigned(frame_length));
        return XLOADER__WRITE_FAILED;
    }
    uint8_t* frame = static_cast<uint8_t*>(buffer);
    xloader__frame__build(image, length, frame);

    const bool flushed = host_tables.port && host_tables.port->flush && host_tables.port->flush(port) == RT_TRUE;
    fw_log(RT_LOG_DEBUG, "XLOADER: flush result = %d", flushed ? 1 : 0);
    if (!flushed) {
        fw_free(frame);
        return XLOADER__FLUSH_FAILED;
    }
    fw_log(RT_LOG_DEBUG, "XLOADER: write image");
    int written = 0;
    const bool wrote = host_tables.port->write(port, reinterpret_cast<const char*>(frame), int(frame_length), &written)
        == RT_TRUE;
    fw_free(frame);
    fw_log(RT_LOG_DEBUG, "XLOADER: write result = %d written = %d", wrote ? 1 : 0, written);
    // A short write counts as failed even when the call itself reported success.
    if (!wrote || uint32_t(written) != frame_length)
        return XLOADER__WRITE_FAILED;

    fw_log(RT_LOG_DEBUG, "XLOADER: wait acknowlege ...");
    const int start = *progress;
    const int target = start + span < 100 ? start + span : 100;
    // Each read waits up to 500 ms, hence two polls per second of time-out. A byte that arrives
    // uses up a poll as well.
    const int polls = 2 * timeout_s;
    xloader_answer_t answer {0, 0};
    // ACK, NACK and time-out all move the caller's progress to the target. A stop request or a
    // read error leaves *progress as it was.
    auto end = [&](const char* text, int result) {
        report_progress(target, flow_ctx);
        *progress = target;
        fw_log(RT_LOG_DEBUG, "%s", text);
        return result;
    };
    int last_reported = -1;
    for (int i = 0;; ++i) {
        // With start 10, target 15 and 40 polls, poll 8 gives 10 + 5 * 8 / 40 = 11. Zero polls
        // would divide by zero, hence the test.
        const int value = polls > 0 ? start + (target - start) * i / polls : start;
        if (value != last_reported) {
            report_progress(value, flow_ctx);
            last_reported = value;
        }
        if (terminated(flow_ctx)) {
            fw_log(RT_LOG_DEBUG, "XLOADER:terminated");
            return XLOADER__TERMINATED;
        }
        char byte = 0;
        int got = 0;
        if (host_tables.port->read_any(port, &byte, 1, &got, kReadWaitMs) != RT_TRUE)
            return XLOADER__READ_FAILED;
        if (got > 0) {
            fw_log(RT_LOG_DEBUG, "XLOADER: read = %x", unsigned(uint8_t(byte)));
            const int result = xloader__answer__feed(&answer, uint8_t(byte));
            if (result == XLOADER__ACK)
                return end("XLOADER: received ACK", XLOADER__ACK);
            if (result == XLOADER__NACK)
                return end("XLOADER: received NACK", XLOADER__NACK);
        }
        // Tested after the read, so even a time-out of 0 reads once; 20 s gives 41 reads.
        if (i >= polls)
            return end("XLOADER: timeout", XLOADER__TIMEOUT);
    }
}
