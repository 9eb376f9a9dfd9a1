#pragma once
// The programming run of the Teseo receiver (iFlasher::start): erase, boot
// stages, the firmware loader's reset, its ZMODEM commands, the application
// and map images, and the start report. Runs on the caller's thread and
// tells its outcome through the flow callbacks of the context it is given.
#include "plugman/rt_plugin_api.h"

#include <cstdint>

struct zm_context_t;

rt_bool_t teseo__start(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx);

enum zm_exchange_result_t {
    ZM_EXCHANGE__TERMINATED = 0,
    ZM_EXCHANGE__ANSWER = 1,
    ZM_EXCHANGE__NONE = -1
};

// Sends one command frame and waits up to 10 s for its numeric answer.
int zm__command__exchange(rt_ctx_t ctx, zm_context_t* zm, const char* command, int* answer);

// Offsets the run reads in the files of the list.
enum {
    TESEO_BOOT_VERSION_OFFSET = 516,
    TESEO_BOOT_ID_OFFSET = 528,
    TESEO_STAGE_2_OFFSET = 0x20000,
    TESEO_STAGE_1_LENGTH = 1024,
    TESEO_MAP_VERSION_OFFSET = 23
};

// The upload's progress: g + (100 - g) * done / total, 100 for an empty
// total, never above 100.
int teseo__upload_progress(int start, uint64_t done, uint64_t total);
