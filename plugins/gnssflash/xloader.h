#pragma once
// One session with the receiver's serial boot loader ("XLOADER"): the
// receiver is put into its boot loader by its BOOT and RESET lines, one
// loader image goes out in a frame guarded by a CRC-32, and the session
// waits for the two-byte answer.
#include "plugman/rt_plugin_api.h"

#include <cstdint>

enum xloader_result_t {
    XLOADER__ACK = 0,
    XLOADER__TERMINATED = 1,
    XLOADER__FLUSH_FAILED = -1,
    XLOADER__WRITE_FAILED = -2,
    XLOADER__READ_FAILED = -3,
    XLOADER__NACK = -4,
    XLOADER__TIMEOUT = -5,
    XLOADER__LINE_FAILED = -6
};

enum {
    XLOADER_FRAME_HEAD = 28,
    XLOADER_MAGIC_0 = 0xBCD501F4u,
    XLOADER_MAGIC_1 = 0x83984073u,
    XLOADER_MAGIC_2 = 0x00FF0101u,
    XLOADER_CRC_FROM = 20
};

// The BOOT and RESET line names of a device type.
void xloader__lines(const char* device_type, const char** boot_line, const char** reset_line);

// The frame of an image into `frame` (room for length + 28 bytes).
void xloader__frame__build(const uint8_t* image, uint32_t length, uint8_t* frame);

// Matches the boot loader's answer byte by byte: ACK 0x55 0xAA, NACK
// 0xAA 0x55. A byte that breaks a match starts it over and is not taken as
// a first byte.
struct xloader_answer_t {
    int ack;  // bytes of ACK matched
    int nack; // bytes of NACK matched
};
// XLOADER_ANSWER__NONE while no answer is complete, else XLOADER__ACK or
// XLOADER__NACK.
enum { XLOADER_ANSWER__NONE = 2 };
int xloader__answer__feed(xloader_answer_t* answer, uint8_t byte);

// Runs one session. `progress` is the run's percentage, moved towards
// min(progress + span, 100) while waiting.
int xloader__session(rt_handle_t port, const char* device_type, const uint8_t* image, uint32_t length,
                     rt_ctx_t flow_ctx, int* progress, int span, int timeout_s, bool dual_reset_allowed);
