/*
 * Programs a receiver over a serial port by running a fixed chain of steps on the caller's linked
 * file list. teseo__start fills one run_t that the steps share, and the ZMODEM callbacks reach it
 * through the context's user pointer. Device types beginning with TB01W or CP210 first go through
 * erase, boot stages and a reset into the firmware loader; others start at the commands. Two image
 * uploads and the wait for an exit code follow. A step that stops the run has already told the
 * flow and set the result, so teseo__start just frees the context and returns it.
 */
#include "plugins/gnssflash/teseo_run.h"

#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/zmodem.h"
#include "plugins/gnssflash/gnss_device.h"
#include "plugins/gnssflash/loader_images.h"
#include "plugins/gnssflash/xloader.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"

#include <cstdio>
#include <cstring>
#include <ctime>

extern bool plugin_expert_mode;

namespace {

const int kPasses = 5;
const int kCommandWaitMs = 10000;
// Limits the time without a new highest progress value, not the length of the whole upload.
const uint64_t kUploadNoProgressMs = 20000;
const uint64_t kStartReportMs = 240000;
const int kStartReportReadMs = 200;
// A silent port is given up after 300 reads of 300 ms, about 90 s; a read that returns a byte uses
// up one of the 300 too.
const int kSdramReads = 300;
const int kSdramReadMs = 300;
const char kExitCode[] = "Exit code:";
// Four bytes of offset, four of length, one flag byte and four of CRC, as boot__stage lays them
// out.
const int kStageBlockHead = 13;

// Reads a little-endian word byte by byte, so the offset need not be aligned; the map version sits
// at offset 23. There is no bounds check here: the caller must know that offset + 4 bytes exist.
uint32_t word_at(const flash_file_t* f, uint32_t offset)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f->data) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_word(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A missing file, a null buffer and a zero or negative length all count as 0, so callers can test
// the length alone.
uint32_t length_of(const flash_file_t* f)
{
    return f && f->data && f->data_len > 0 ? uint32_t(f->data_len) : 0u;
}

// A timer name padded with blanks so that the printed statistics line up.
int timer__create(const char* name)
{
    char padded[32];
    std::snprintf(padded, sizeof padded, "%-23s", name);
    return stat_timer__create(padded);
}

void timer__finish(int index)
{
    stat_timer__stop(index);
    stat_timer__accumulate(index);
}

struct run_t {
    rt_handle_t port;
    const char* device_type;
    rt_ctx_t ctx;
    // Borrowed from the caller's list. Index 0 is the boot file, 1 and 2 the application and map
    // for older boot versions, 3 and 4 the pair for newer ones.
    flash_file_t* files[5];
    // Counts the whole list and so may exceed 5, while files holds just the first five.
    int count;
    bool stages;
    const char* boot_line;
    const char* reset_line;
    // Carried from one xloader session to the next, then used as the starting point of the
    // upload's progress.
    int progress;
    // Whether the next session may make the extra reset; cleared after a successful erase or a
    // failed boot pass.
    bool dual_reset;
    int boot_version; // the receiver's
    zm_context_t* zm;
    // Refilled for each image; its data pointer refers to the caller's file and is not owned by
    // the run.
    zm_file_t file;   // the image being sent
    uint32_t answer;
    bool answered;
    int timer_total;
    int timer_app;
    int timer_map;
    // Not a success flag: several failures return RT_TRUE after telling the flow
    // RT_FLOW_RESULT_ERROR. The flow result is what separates a finished run from a failed one.
    rt_bool_t result;
};

// Valid only for a context set up by zm__setup, which stores the run_t as the user pointer.
run_t* run_of(zm_context_t* zm)
{
    return static_cast<run_t*>(zm->user);
}

zm_file_t* cb_file_get(zm_context_t* zm)
{
    return &run_of(zm)->file;
}

uint32_t cb_file_size(zm_context_t* zm)
{
    return run_of(zm)->file.size;
}

// Copies at most max bytes from the given position and returns the count, 0 at the end of the
// image. With a size of 1000, position 900 and max 256 it returns 100. The first test also keeps
// the unsigned subtraction from wrapping.
int cb_tx_fetch(zm_context_t* zm, uint32_t position, uint8_t* dst, int max)
{
    const zm_file_t& f = run_of(zm)->file;
    if (position >= f.size || max <= 0)
        return 0;
    const uint32_t n = f.size - position < uint32_t(max) ? f.size - position : uint32_t(max);
    std::memcpy(dst, f.data + position, n);
    return int(n);
}

// Leaves the answer in the run, where the loop in zm__command__exchange looks after each engine
// step.
void cb_answer(zm_context_t* zm, uint32_t value)
{
    run_of(zm)->answer = value;
    run_of(zm)->answered = true;
}

void flow_progress(run_t& run, int value)
{
    if (host_tables.flow && host_tables.flow->progress)
        host_tables.flow->progress(uint8_t(value), run.ctx);
}

void flow_finished(run_t& run, int result)
{
    if (host_tables.flow && host_tables.flow->finished)
        host_tables.flow->finished(result, run.ctx);
}

bool flow_terminated(rt_ctx_t ctx)
{
    return host_tables.flow && host_tables.flow->is_terminated && host_tables.flow->is_terminated(ctx) != 0;
}

// The endings of a run: each tells the flow once and releases the
// statistics.
bool fail(run_t& run, const char* text, rt_bool_t result)
{
    fw_log(RT_LOG_CRITICAL, "%s", text);
    flow_finished(run, RT_FLOW_RESULT_ERROR);
    stat_timers__free();
    // The callers return fail() directly, so its false breaks the chain in teseo__start and no
    // later step reports a second ending.
    run.result = result;
    return false;
}

// Ends a run that the flow asked to stop. The result is RT_TRUE, as after a finished run; only the
// flow callback tells the two apart.
bool terminate(run_t& run)
{
    fw_log(RT_LOG_WARNING, "Terminated");
    flow_finished(run, RT_FLOW_RESULT_TERMINATED);
    stat_timers__free();
    run.result = RT_TRUE;
    return false;
}

bool set_line(run_t& run, const char* line, bool on)
{
    return host_tables.gpio->set(run.port, line, on ? RT_TRUE : RT_FALSE) == RT_TRUE;
}

// The list check: every file the run will read is there and long enough,
// before the port is touched.
bool list__check(run_t& run)
{
    if (run.count < 2)
        return fail(run, "Not found firmware file in package", RT_TRUE);
    // Four files are refused because the fourth is an application image whose map would be the
    // missing fifth.
    if (run.count < 3 || run.count == 4)
        return fail(run, "Not found map file in package", RT_TRUE);
    // Without the boot stages nothing reads the contents of file 0, so its length does not matter.
    if (!run.stages)
        return true;
    const uint32_t boot_len = length_of(run.files[0]);
    if (boot_len < TESEO_BOOT_VERSION_OFFSET + 4)
        return fail(run, "Boot file too short in package", RT_TRUE);
    const uint32_t version = word_at(run.files[0], TESEO_BOOT_VERSION_OFFSET);
    // Above version 4 the file must reach past the stage 2 offset, which keeps the length computed
    // for stage 2 at 1 or more. A version 6 file of exactly 131072 bytes is refused.
    if ((version > 8 && boot_len < TESEO_BOOT_ID_OFFSET + 4) || (version > 4 && boot_len <= TESEO_STAGE_2_OFFSET))
        return fail(run, "Boot file too short in package", RT_TRUE);
    return true;
}

// --- erase and boot stages -----------------------------------------------

bool erase(run_t& run)
{
    uint8_t nor_erase = 0;
    if (!host_tables.env || !host_tables.env->get_setting
        || host_tables.env->get_setting("Nor erase", &nor_erase, 1, nullptr, RT_SETTING_BOOL, host_tables.init_ctx)
            != RT_TRUE)
        return fail(run, "Can't get NOR_ERASE_FLAG", RT_FALSE);
    fw_log(RT_LOG_DEBUG, "Set serial speed 115200 ..");
    if (host_tables.port->set_baud_rate(run.port, 115200) != RT_TRUE)
        return fail(run, "Can't set speed 115200", RT_FALSE);
    // Set before the erase setting is looked at: when erasing is skipped, the first boot session
    // is the one that makes the extra reset.
    run.dual_reset = true;
    if (!nor_erase)
        return true;

    const int timer = timer__create("Erase time");
    stat_timer__start(timer);
    const loader_image_t& image = plugin_expert_mode ? erase_loader_expert : erase_loader_user;
    const int timeout_s = plugin_expert_mode ? 100 : 200;
    fw_log(RT_LOG_DEBUG, plugin_expert_mode ? "Erase flash in advanced mode..." : "Erase flash in user mode...");
    for (int pass = 1; pass <= kPasses; ++pass) {
        fw_log(RT_LOG_DEBUG, "Erase flash pass %d", pass);
        // Only the first pass may make the extra reset. A pass that ends in ACK, NACK or time-out
        // moves the progress on by 10, so a run starting at 0 stands at 50 after five such
        // failures.
        const int r = xloader__session(run.port, run.device_type, image.data, image.length, run.ctx, &run.progress,
                                       10, timeout_s, run.dual_reset && pass == 1);
        if (r == XLOADER__ACK) {
            fw_log(RT_LOG_DEBUG, "Flash erase: flash success erased! ");
            timer__finish(timer);
            run.dual_reset = false;
            return true;
        }
        // A stop request is the one failure that is not retried; line, write and read errors go on
        // to the next pass like a NACK.
        if (r == XLOADER__TERMINATED)
            return terminate(run);
        fw_log(RT_LOG_DEBUG, "Flash erase: fatal error ");
    }
    timer__finish(timer);
    return fail(run, "Flash erase fail!", RT_FALSE);
}

// One boot stage: the template, the stage block and the payload.
int boot__stage(run_t& run, const uint8_t* boot, uint32_t offset, uint32_t length, int timeout_s, bool dual)
{
    // For a 1024-byte first stage this is 19072 + 13 + 1024 = 20109 bytes.
    const uint32_t total = BOOT_LOADER_TEMPLATE_LENGTH + kStageBlockHead + length;
    void* p = nullptr;
    if (!fw_malloc(total, &p)) {
        fw_log(RT_LOG_CRITICAL, "Program BOOT: can't allocate the stage image of %u bytes", unsigned(total));
        // boot() sees this as an ordinary failed stage and tries another pass.
        return XLOADER__WRITE_FAILED;
    }
    uint8_t* image = static_cast<uint8_t*>(p);
    // Copies the template without the length word stored behind it; the stage block takes that
    // place.
    std::memcpy(image, boot_loader_template.data, BOOT_LOADER_TEMPLATE_LENGTH);
    uint8_t* block = image + BOOT_LOADER_TEMPLATE_LENGTH;
    put_word(block + 0, offset);
    put_word(block + 4, length);
    block[8] = 1;
    // The CRC covers the payload alone, not the offset, length and flag in front of it.
    put_word(block + 9, crc32__calc(boot + offset, length));
    std::memcpy(block + kStageBlockHead, boot + offset, length);
    const int r = xloader__session(run.port, run.device_type, image, total, run.ctx, &run.progress, 5, timeout_s, dual);
    fw_free(image);
    return r;
}

// One pass of the boot stages; the session result that ended it.
int boot__pass(run_t& run, uint8_t* boot, uint32_t boot_len, uint32_t version)
{
    fw_log(RT_LOG_DEBUG, "Program BOOT: stage 1");
    // Up to version 4 the whole boot file goes out as a single stage from offset 0.
    if (version <= 4) {
        const int r = boot__stage(run, boot, 0, boot_len, 20, run.dual_reset);
        if (r < 0)
            fw_log(RT_LOG_DEBUG, "Program BOOT: stage 1 fatal error ");
        return r;
    }
    if (version > 8) {
        const uint32_t id = uint32_t(std::time(nullptr));
        // The id lies at bytes 528 to 531, inside the 1024 bytes of stage 1, so it must be written
        // before boot__stage computes the CRC. Each pass stores a fresh time.
        put_word(boot + TESEO_BOOT_ID_OFFSET, id);
        fw_log(RT_LOG_DEBUG, "Program BOOT: boot id set to %x", unsigned(id));
    }
    int r = boot__stage(run, boot, 0, TESEO_STAGE_1_LENGTH, 20, run.dual_reset);
    if (r < 0)
        fw_log(RT_LOG_DEBUG, "Program BOOT: stage 1 fatal error ");
    // Stage 2 is sent only after stage 1 was acknowledged. Any other result goes back to boot(),
    // whose next pass begins again with stage 1.
    if (r != XLOADER__ACK)
        return r;
    fw_log(RT_LOG_DEBUG, "Program BOOT: stage 2");
    // Sends everything from 0x20000 to the end of the file; the bytes between 1024 and 0x20000 are
    // not sent. The extra reset is never asked for here.
    r = boot__stage(run, boot, TESEO_STAGE_2_OFFSET, boot_len - TESEO_STAGE_2_OFFSET, 40, false);
    if (r < 0)
        fw_log(RT_LOG_DEBUG, "Program BOOT: stage 2 fatal error ");
    return r;
}

// Writes the boot file in up to five full passes. It relies on list__check having proved the file
// long enough for its version, since the version word is read here without another test.
bool boot(run_t& run)
{
    fw_log(RT_LOG_DEBUG, "Programm Boot1");
    const int timer = timer__create("Program boot time");
    stat_timer__start(timer);
    const flash_file_t* file = run.files[0];
    const uint32_t boot_len = length_of(file);
    const uint32_t version = word_at(file, TESEO_BOOT_VERSION_OFFSET);
    // The boot id goes into a copy: the boot file is the caller's.
    void* copy = nullptr;
    if (!fw_malloc(boot_len, &copy))
        return fail(run, "Program BOOT: can't copy the boot file", RT_FALSE);
    std::memcpy(copy, file->data, boot_len);
    uint8_t* boot = static_cast<uint8_t*>(copy);
    for (int pass = 1; pass <= kPasses; ++pass) {
        fw_log(RT_LOG_DEBUG, "pass %d", pass);
        fw_log(RT_LOG_DEBUG, "Program BOOT: boot version %d", int(version));
        const int r = boot__pass(run, boot, boot_len, version);
        if (r == XLOADER__TERMINATED) {
            fw_free(boot);
            return terminate(run);
        }
        if (r == XLOADER__ACK) {
            fw_free(boot);
            fw_log(RT_LOG_DEBUG, "Program BOOT: boot programmed succesfuly ");
            timer__finish(timer);
            return true;
        }
        // Later passes go without the extra reset, whatever the reason this one failed.
        run.dual_reset = false;
    }
    fw_free(boot);
    timer__finish(timer);
    return fail(run, "MAXIMUM retry reached, boot not programmed", RT_TRUE);
}

// Restarts the receiver with the BOOT line released and waits until it prints SDRAM. The speed is
// raised and the port flushed before the reset, so that the text printed after it is read at
// 921600.
bool firmware_loader__reset(run_t& run)
{
    fw_log(RT_LOG_DEBUG, "Programm Firmware");
    fw_log(RT_LOG_DEBUG, "Set serial speed 921600 ..");
    if (host_tables.port->set_baud_rate(run.port, 921600) != RT_TRUE)
        return fail(run, "Can't set speed 921600", RT_FALSE);
    if (host_tables.port->flush(run.port) != RT_TRUE)
        return fail(run, "Can't flush uart", RT_FALSE);
    // The BOOT line must be off before RESET is pulsed; the xloader sessions pulse it with BOOT
    // on.
    if (!set_line(run, run.boot_line, false))
        return fail(run, "Can't set BOOT pin", RT_FALSE);
    fw_sleep(500);
    if (!set_line(run, run.reset_line, true))
        return fail(run, "Can't set RESET pin [1]", RT_FALSE);
    fw_sleep(500);
    if (!set_line(run, run.reset_line, false))
        return fail(run, "Can't set RESET pin [2]", RT_FALSE);
    fw_sleep(500);
    static const char kSdram[] = "SDRAM";
    size_t matched = 0;
    for (int i = 0; i < kSdramReads; ++i) {
        char byte = 0;
        int got = 0;
        if (host_tables.port->read_any(run.port, &byte, 1, &got, kSdramReadMs) != RT_TRUE)
            return fail(run, "Can't read uart", RT_FALSE);
        // matched moves on only for the next expected letter, and the fifth one ends the wait.
        if (got > 0 && byte == kSdram[matched] && ++matched == sizeof kSdram - 1)
            return true;
        if (flow_terminated(run.ctx))
            return terminate(run);
    }
    return fail(run, "Boot not started: timeout", RT_TRUE);
}

// --- commands ------------------------------------------------------------

bool commands(run_t& run)
{
    stat_timer__start(run.timer_app);
    fw_sleep(1000);
    int answer = 0;
    // Silence is tolerated here and merely logged, but an answer of 0 stops the run.
    int r = zm__command__exchange(run.ctx, run.zm, "WHO_IS_THERE", &answer);
    if (r == ZM_EXCHANGE__TERMINATED)
        return terminate(run);
    if (r == ZM_EXCHANGE__ANSWER && answer == 0)
        return fail(run, "Application mode need RESTART!", RT_TRUE);
    fw_log(RT_LOG_DEBUG, r == ZM_EXCHANGE__ANSWER ? "BOOT mode: ok" : "Mode unknown!");

    r = zm__command__exchange(run.ctx, run.zm, "BOOT_VER", &answer);
    if (r == ZM_EXCHANGE__TERMINATED)
        return terminate(run);
    // This query must be answered, because upload() picks the images to send by the boot version.
    if (r != ZM_EXCHANGE__ANSWER)
        return fail(run, "Boot unknown!", RT_TRUE);
    fw_log(RT_LOG_DEBUG, "Boot version:%d", answer);
    run.boot_version = answer;

    r = zm__command__exchange(run.ctx, run.zm, "HW_VER", &answer);
    if (r == ZM_EXCHANGE__TERMINATED)
        return terminate(run);
    if (r == ZM_EXCHANGE__ANSWER)
        fw_log(RT_LOG_DEBUG, "HW version:%x", unsigned(answer));
    else
        fw_log(RT_LOG_DEBUG, "HW verison unknown!");

    r = zm__command__exchange(run.ctx, run.zm, "FW_VER", &answer);
    if (r == ZM_EXCHANGE__TERMINATED)
        return terminate(run);
    if (r == ZM_EXCHANGE__ANSWER) {
        fw_log(RT_LOG_DEBUG, "Firmware version:%x", unsigned(answer));
        // A map image too short to hold its version word has none to show.
        if (run.count > 4 && length_of(run.files[4]) >= TESEO_MAP_VERSION_OFFSET + 4)
            fw_log(RT_LOG_DEBUG, "New firmware version:%x", unsigned(word_at(run.files[4], TESEO_MAP_VERSION_OFFSET)));
    } else {
        fw_log(RT_LOG_DEBUG, "Firmware version unknown!");
    }

    r = zm__command__exchange(run.ctx, run.zm, "START_ADDR", &answer);
    if (r == ZM_EXCHANGE__TERMINATED)
        return terminate(run);
    // The address is compared with the offset of file 1 only when the receiver answers; without an
    // answer the run goes on.
    if (r == ZM_EXCHANGE__ANSWER) {
        fw_log(RT_LOG_DEBUG, "Start addr:%d", answer);
        if (answer != run.files[1]->offset)
            return fail(run, "Start addr FW not compatible!", RT_TRUE);
    }
    return true;
}

// --- upload --------------------------------------------------------------

struct upload_t {
    int start;       // progress when the upload began
    uint64_t total;  // the lengths the progress divides by
    uint64_t before; // what counts as done before the current image
    int last;        // the value last reported
    int best;        // the highest value reported
};

// Sends one image and drives the engine until it is idle again, the flow asks to stop, or progress
// stalls. The caller's upload_t carries the progress over from the first image to the second.
bool image__send(run_t& run, upload_t& up, const flash_file_t* file, const char* remote)
{
    // Filled before the transfer starts, because the callbacks hand the engine this record, its
    // size and its data.
    run.file = zm_file_t {};
    std::snprintf(run.file.name, sizeof run.file.name, "%s", remote);
    run.file.data = reinterpret_cast<uint8_t*>(file->data);
    run.file.size = length_of(file);
    zm__file__send_start(run.zm, remote);
    if (host_tables.port->flush(run.port) != RT_TRUE)
        return fail(run, "Can't flush FTP uart", RT_FALSE);
    uint64_t last_change = fw_clock_ms();
    bool timed_out = false;
    // Reports p when it changed; true when it reached a value not reached
    // before. A receiver that keeps asking for the same data again moves p
    // back and forth, which must not hold the upload's time-out off for ever.
    const auto report = [&] {
        const int p = teseo__upload_progress(up.start, up.before + run.zm->position, up.total);
        if (p != up.last) {
            up.last = p;
            flow_progress(run, p);
        }
        if (p <= up.best)
            return false;
        up.best = p;
        return true;
    };
    // For the first image last and best are still -1, so this reports the starting value even
    // before a byte has moved.
    report();
    int result = ZM_RESULT__WORKING;
    while (run.zm->zm_transmit_state != ZM_TX__IDLE) {
        result = zm__engine(run.zm);
        if (flow_terminated(run.ctx))
            return terminate(run);
        const uint64_t now = fw_clock_ms();
        // Only a new highest whole percent restarts the 20 s. With a start of 20 and a total of
        // 1,000,000 bytes, one step takes 12,500 bytes, so at least that much must get through in
        // each such period.
        if (report())
            last_change = now;
        else if (now - last_change > kUploadNoProgressMs) {
            timed_out = true;
            break;
        }
    }
    if (!timed_out) {
        stat_timer__stop(run.timer_map);
        fw_log(RT_LOG_DEBUG, "Transmition ended.");
        fw_log(RT_LOG_DEBUG, "Last file offset = %d", int(run.zm->position));
        fw_log(RT_LOG_DEBUG, "File len = %d", int(run.file.size));
    }
    zm__statistic__log(run.zm);
    if (timed_out)
        return fail(run, "Timeout", RT_FALSE);
    // An engine back in idle has not necessarily delivered the image: it may
    // have given up, been aborted, or the receiver may have skipped it.
    char reason[64];
    if (!zm__file__sent(run.zm, result, reason, int(sizeof reason)))
        return fail(run, reason, RT_FALSE);
    return true;
}

// Sends the application image and then the map, chosen by the boot version that commands() stored.
bool upload(run_t& run)
{
    const bool new_boot = run.boot_version > 4 && run.boot_version != 255;
    upload_t up {run.progress, 0, 0, -1, -1};
    const uint64_t len1 = length_of(run.files[1]);
    up.total = len1 + length_of(run.files[2]);
    if (run.stages) {
        up.total += length_of(run.files[0]);
        // The boot file was written by the earlier stages and counts as done. With a start of 20,
        // a boot file of 200,000 bytes and a total of 800,000, the upload opens at 20 + 80 *
        // 200,000 / 800,000 = 40.
        up.before = length_of(run.files[0]);
    }

    fw_log(RT_LOG_DEBUG, "Send application image");
    // A list of three has no file 3 and ends at the next test. Since list__check refuses four
    // files, a present file 3 means that file 4 exists too.
    const flash_file_t* app = new_boot ? (run.count > 3 ? run.files[3] : nullptr) : run.files[1];
    if (new_boot && length_of(app) == 0)
        return fail(run, "Firmware not found", RT_TRUE);
    if (!image__send(run, up, app, "tst.bin"))
        return false;

    fw_log(RT_LOG_DEBUG, "Send map image");
    timer__finish(run.timer_app);
    stat_timer__start(run.timer_map);
    const flash_file_t* map = new_boot ? run.files[4] : run.files[2];
    if (new_boot && length_of(map) == 0)
        return fail(run, "Map not found", RT_TRUE);
    // Moves the base past the application, so that the map's own position, which counts from its
    // first byte, continues the same scale.
    up.before += len1;
    return image__send(run, up, map, "map.bin");
}

// --- start report --------------------------------------------------------

bool start_report(run_t& run)
{
    fw_log(RT_LOG_DEBUG, "Wait start application...");
    const uint64_t deadline = fw_clock_ms() + kStartReportMs;
    size_t matched = 0;
    while (fw_clock_ms() < deadline) {
        if (flow_terminated(run.ctx))
            return terminate(run);
        char c = 0;
        int got = 0;
        if (host_tables.port->read_any(run.port, &c, 1, &got, kStartReportReadMs) != RT_TRUE) {
            fw_log(RT_LOG_DEBUG, "finished");
            return fail(run, "Read error", RT_FALSE);
        }
        if (got <= 0)
            continue;
        // Until the whole marker has been seen each byte is only compared with it. Then matched
        // stays at its full length, and the next byte received falls through as the code.
        if (matched < sizeof kExitCode - 1) {
            matched = c == kExitCode[matched] ? matched + 1 : 0;
            continue;
        }
        // The code is the raw byte value, not a digit: character '3' would arrive as 51 and count
        // as unknown.
        const int code = int(uint8_t(c));
        fw_log(RT_LOG_DEBUG, "finished");
        if (code == 3) {
            stat_timer__stop(run.timer_total);
            stat_timer__accumulate(run.timer_total);
            stat_timer__accumulate(run.timer_map);
            stat_timers__print();
            stat_timers__free();
            flow_progress(run, 100);
            flow_finished(run, RT_FLOW_RESULT_DONE);
            run.result = RT_TRUE;
            return true;
        }
        // Used directly as the log format, so any text added here needs exactly one %d for the
        // code.
        const char* text = "Exit code:(%d) Unknown error case";
        switch (code) {
        case 0: text = "Exit code:(%d) Start application fail!"; break;
        case 1: text = "Exit code:(%d) Start active application"; break;
        case 2: text = "Exit code:(%d) Start backup application"; break;
        case 4: text = "Exit code:(%d) Quick start application"; break;
        default: break;
        }
        fw_log(RT_LOG_DEBUG, text, code);
        flow_finished(run, RT_FLOW_RESULT_ERROR);
        stat_timers__free();
        run.result = RT_TRUE;
        return false;
    }
    fw_log(RT_LOG_DEBUG, "finished");
    return fail(run, "Timeout", RT_TRUE);
}

// Creates the zeroed ZMODEM context and ties it to the run. The context keeps a pointer to run for
// the callbacks, so run must outlive it; teseo__start holds both until the end.
bool zm__setup(run_t& run)
{
    void* p = nullptr;
    if (!fw_mallocz(unsigned(sizeof(zm_context_t)), &p))
        return fail(run, "Can't allocate memory!", RT_FALSE);
    run.zm = static_cast<zm_context_t*>(p);
    zm_callbacks_t cb {};
    cb.read = zm__read__buffered;
    cb.file_get = cb_file_get;
    cb.tx_fetch = cb_tx_fetch;
    cb.file_size = cb_file_size;
    cb.answer = cb_answer;
    zm__context__init(run.zm, run.port, run.ctx, &cb, &run);
    return true;
}

} // namespace

int teseo__upload_progress(int start, uint64_t done, uint64_t total)
{
    // Keeps the division below from dividing by zero.
    if (total == 0)
        return 100;
    // Multiplies before dividing, in 64 bits, so small steps are not lost: start 20, done 50 and
    // total 100 give 20 + 80 * 50 / 100 = 60.
    const uint64_t p = uint64_t(start) + uint64_t(100 - start) * done / total;
    return p > 100 ? 100 : int(p);
}

int zm__command__exchange(rt_ctx_t ctx, zm_context_t* zm, const char* command, int* answer)
{
    run_t* run = run_of(zm);
    // Cleared before each command, so that the answer to an earlier one cannot end this wait.
    run->answered = false;
    fw_log(RT_LOG_DEBUG, "Send %s", command);
    if (!host_tables.port || host_tables.port->flush(zm->port) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't FTP uart");
        *answer = 0;
        return ZM_EXCHANGE__NONE;
    }
    if (zm__command__send_start(zm, command) != 0)
        return ZM_EXCHANGE__NONE;
    const uint64_t deadline = fw_clock_ms() + kCommandWaitMs;
    for (;;) {
        // The engine runs before the tests, and an answer is looked for first, so one that arrives
        // in the last step still wins over a stop request or the deadline.
        zm__engine(zm);
        if (run->answered) {
            *answer = int(run->answer);
            return ZM_EXCHANGE__ANSWER;
        }
        if (flow_terminated(ctx))
            return ZM_EXCHANGE__TERMINATED;
        if (fw_clock_ms() >= deadline) {
            fw_log(RT_LOG_DEBUG, "Answer not received!");
            *answer = 0;
            return ZM_EXCHANGE__NONE;
        }
    }
}

rt_bool_t teseo__start(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx)
{
    run_t run {};
    run.port = port;
    run.device_type = device_type ? device_type : "";
    run.ctx = ctx;
    run.result = RT_FALSE;

    // Must come before the timers are created; the endings of the run free them again.
    stat_timers__reset();
    run.timer_total = timer__create("Total time");
    run.timer_app = timer__create("Program app image time");
    run.timer_map = timer__create("Program map image time");
    stat_timer__start(run.timer_total);
    fw_log(RT_LOG_DEBUG, "start() function called");
    fw_log(RT_LOG_DEBUG, "Data for flash:");
    for (flash_file_t* f = list; f; f = f->next) {
        fw_log(RT_LOG_DEBUG, "  File: %s, size: %d", f->name ? f->name : "", f->data_len);
        // Files past the fifth are logged and counted but not kept, which keeps the array within
        // bounds.
        if (run.count < 5)
            run.files[run.count] = f;
        ++run.count;
    }
    // Only the first five characters are compared, so a type such as CP2102 takes this path too.
    run.stages = std::strncmp(run.device_type, "TB01W", 5) == 0 || std::strncmp(run.device_type, "CP210", 5) == 0;
    xloader__lines(run.device_type, &run.boot_line, &run.reset_line);

    if (!host_tables.port || !host_tables.gpio) {
        fail(run, "start. No port or line table.", RT_FALSE);
        return run.result;
    }
    if (!list__check(run) || !zm__setup(run)) {
        fw_free(run.zm);
        return run.result;
    }
    fw_log(RT_LOG_DEBUG, "Using device of type: %s", run.device_type);
    // The order matters: the short circuit stops at the first step that returns false, and
    // upload() depends on the boot version read by commands(). A device without the boot stages
    // skips straight to the commands.
    const bool ok = (!run.stages || (erase(run) && boot(run) && firmware_loader__reset(run))) && commands(run)
        && upload(run) && start_report(run);
    (void)ok;
    fw_free(run.zm);
    return run.result;
}
