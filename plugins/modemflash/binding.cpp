/*
 * Prepares a unit for work in a fixed order: the module must be listed on the debug bridge, then
 * the command line is entered, the file threads are started if they are used, and last the work
 * mode is compared and changed if needed. A mode change reboots the module, which is passed back
 * through a flag so that the command line is entered again. The hardware check stands apart: it
 * fetches the kernel log into the work folder and looks there for a chip that did not answer.
 */
#include "plugins/modemflash/binding.h"

#include "plugins/framework/cli_commands.h"
#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/nv_ftp_glue.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/tool_pins.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/work_tree.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Written with sizeof - 1, so 16 bytes go out and the closing NUL stays behind.
const char kMarker[] = "mode_is_test=1\r\n";

struct chip_t {
    const char* address;
    const char* message;
};

// The first entry found in the log wins, so the order here decides which chip is named when
// several did not answer.
const chip_t kChips[] = {
    {"mode:FIFO slv_addr:0x6c MSTR_STS:", "TAS5411 not respond"},
    {"mode:FIFO slv_addr:0x4c MSTR_STS:", "TAS2562 not respond"},
    {"mode:FIFO slv_addr:0x19 MSTR_STS:", "AK7758 not respond"},
    {"mode:FIFO slv_addr:0x3e MSTR_STS:", "SX1509 not respond"},
    {"mode:FIFO slv_addr:0x48 MSTR_STS:", "TLA2024 not respond"},
};

} // namespace

// True means the mode already fits, AUTO asked for no change, or a reboot was issued; the new mode
// is not read back. `restarted` may be null, and it is set true only after the reboot command, so
// a caller knows its command line session is gone.
bool set_work_mode(rt_io_device_t dev, rt_ctx_t ctx, int init_type, bool* restarted)
{
    const char* name = device_init_type__name(init_type);
    if (restarted)
        *restarted = false;
    fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Try.", name);
    if (init_type == RT_DEVICE_INIT_AUTO) {
        fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Skipped due to AUTO mode.", name);
        return true;
    }
    int mode = -1;
    if (cli__board__run_mode__get(dev, ctx, &mode) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "set_work_mode. Mode: %s. cli__board__run_mode__get fault.", name);
        return false;
    }
    if (mode == init_type) {
        fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Done. Don`t need to change.", name);
        return true;
    }
    fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Need to change.", name);
    if (!adb__work_dir__create()) {
        fw_log(RT_LOG_CRITICAL, "set_work_mode. Mode: %s. Failed. ADB temporary directory not exist.", name);
        return false;
    }
    // The marker has to be on the module before the reboot below. For a target other than test
    // mode the reboot alone is issued.
    if (init_type == RT_DEVICE_INIT_TEST) {
        fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Write mode_is_test.inf.", name);
        const std::string marker = std::string(MODULE_YAFFS) + "/mode_is_test.inf";
        // Reporting is off because this write is one step of a longer run, whose success must not
        // be announced yet; the remount bracket is on because the target may be read-only.
        if (transfer__file_put(dev, ctx, marker.c_str(), kMarker, int(sizeof kMarker - 1), false, true) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "set_work_mode. Mode: %s. Failed. Can`t write mode_is_test.inf.", name);
            return false;
        }
    }
    fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Try restart.", name);
    adb__shell("reboot", "");
    if (restarted)
        *restarted = true;
    fw_sleep(20000);
    fw_log(RT_LOG_DEBUG, "set_work_mode. Mode: %s. Done. Restarted.", name);
    return true;
}

rt_bool_t mf__dev__init(rt_io_device_t dev, rt_ctx_t ctx, int init_type)
{
    fw_log(RT_LOG_DEBUG, "dev__init. Try. Called for device '%.32s'.", dev.device_id);
    if (!adb__device__wait(30))
        return RT_FALSE;
    if (plugin__state__device_init_type__set(dev, ctx, rt_device_init_type_t(init_type)) != RT_TRUE)
        return RT_FALSE;
    if (!cli__enter(dev, ctx, 5, 40, 3000))
        return RT_FALSE;
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return RT_FALSE;
    // The threads run on this unit's pipe from here until dev__deinit, also
    // when an earlier transfer outside a binding used another pipe.
    if (transfer_mode == TRANSFER_MODE__NV_FTP && dev.h_ftp && fw_nv_ftp__start(dev) != RT_TRUE)
        return RT_FALSE;
    bool restarted = false;
    if (!set_work_mode(dev, ctx, init_type, &restarted))
        return RT_FALSE;
    // The reboot ended the session entered above, so it is entered anew before the unit counts as
    // ready.
    if (restarted && !cli__enter(dev, ctx, 40, 40, 3000))
        return RT_FALSE;
    fw_log(RT_LOG_DEBUG, "dev__init. Done.");
    return RT_TRUE;
}

rt_bool_t mf__dev__deinit(rt_io_device_t dev, rt_ctx_t ctx)
{
    return device__deinit(dev, ctx);
}

// Both texts must be in the log, though not on one line: a log with the NACK text and
// "slv_addr:0x4c" gives "TAS2562 not respond", while the address without the NACK text gives null,
// as does a NACK from an address outside the table.
const char* hw__check__verdict(const std::string& dmesg)
{
    if (!output__text_has(dmesg, ".i2c: NACK: slave not responding, ensure its powered: msgs"))
        return nullptr;
    for (const auto& chip : kChips)
        if (output__text_has(dmesg, chip.address))
            return chip.message;
    return nullptr;
}

// The return value tells whether the check could be carried out, `failed` what it found. A silent
// chip therefore gives RT_TRUE with `failed` true and a newly allocated message that passes to the
// caller.
rt_bool_t mf__hw__check(rt_io_device_t, rt_ctx_t ctx, bool* failed, char** message)
{
    if (!failed || !message)
        return RT_FALSE;
    *failed = false;
    *message = nullptr;
    if (!adb__work_dir__create()) {
        fw_log(RT_LOG_CRITICAL, "ADB temporary directory not exist");
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
        return RT_FALSE;
    }
    adb__shell("dmesg | grep i2c", "dmesg.out");
    std::string dmesg;
    // Cleared so that the log line below cannot show an error left over from an earlier call.
    errno = 0;
    if (!output__read(work__path("dmesg.out"), dmesg)) {
        fw_log(RT_LOG_CRITICAL, "Error: %d : %s", errno, std::strerror(errno));
        fw_log(RT_LOG_CRITICAL, "Dmesg.out not exist...");
        return RT_FALSE;
    }
    const char* chip = hw__check__verdict(dmesg);
    if (chip) {
        *failed = true;
        fw_log(RT_LOG_CRITICAL, "%s ...", chip);
        char* text = fw_strdup(chip);
        if (!text) {
            fw_log(RT_LOG_CRITICAL, "Can't allocate memory!");
            return RT_FALSE;
        }
        *message = text;
        return RT_TRUE;
    }
    *failed = false;
    fw_log(RT_LOG_DEBUG, "HW check passed!");
    return RT_TRUE;
}
