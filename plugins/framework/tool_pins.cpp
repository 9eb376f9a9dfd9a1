/*
 * Resets a unit and brings it into its CLI, through the BOOT and RESET lines where the adapter has
 * them and through CLI commands otherwise. Pin names are turned into line names by the plug-in
 * configuration, and the host's gpio table then switches them. cli__enter tries the CLI command
 * first and falls back to a pin reset with a second round of tries. The init type stored in the
 * context record has to be in place before that, since it decides the baud rate, the fallback and
 * the reset mode.
 */
#include "plugins/framework/tool_pins.h"

#include "plugins/framework/cli_commands.h"
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_config.h"

#include <cstring>

namespace {

bool device__has_pins(const char* device_id)
{
    return std::strcmp(device_id, "CP2103") == 0 || std::strcmp(device_id, "STPROG") == 0
        || std::strcmp(device_id, "RTMUX") == 0;
}

// A record's device_id is 32 bytes; keep a copy that is surely terminated.
void device_id__copy(const rt_io_device_t& dev, char (&out)[sizeof dev.device_id + 1])
{
    std::memcpy(out, dev.device_id, sizeof dev.device_id);
    out[sizeof dev.device_id] = '\0';
}

// The answer text is of no interest, just whether the command went through; it is released on
// failure as well.
bool cli__enter__send(rt_io_device_t dev, rt_ctx_t ctx, int tries, int timeout_ms)
{
    char* answer = nullptr;
    const bool ok = cli__command__execute(dev, "cli", &answer, CLI_MODE__WR_RD, tries, ctx, timeout_ms) == RT_TRUE;
    fw_free(answer);
    return ok;
}

} // namespace

// Succeeds when the pin name is known, the device is one with pins and the configuration names a
// line for it. line may be null, which lets tool_pins__present ask without taking the name.
bool tool_pin__name_get(const char* device_id, const char* pin, const char** line)
{
    if (!device_id) {
        fw_log(RT_LOG_CRITICAL, "Tool pin. p_device_id not assigned.");
        return false;
    }
    if (!pin) {
        fw_log(RT_LOG_CRITICAL, "Tool pin. Name: '%s'. Name not assigned.", "?");
        return false;
    }
    const plugin_config_t* cfg = plugin__config();
    const char* found = nullptr;
    if (std::strcmp(pin, "BOOT") == 0)
        found = cfg->pin_line_boot;
    else if (std::strcmp(pin, "RESET") == 0)
        found = cfg->pin_line_reset;
    else {
        fw_log(RT_LOG_CRITICAL, "Tool pin. Name: '%s'. Unknown pin name.", pin);
        return false;
    }
    if (!device__has_pins(device_id) || !found) {
        fw_log(RT_LOG_DEBUG, "Tool pin. Name: '%s'. Pins are not assigned for device: '%s'.", pin, device_id);
        return false;
    }
    if (line)
        *line = found;
    return true;
}

// The outputs count on true alone: boot_line may already be written when the RESET lookup fails.
bool tool_pins__get(const char* device_id, const char** boot_line, const char** reset_line)
{
    return tool_pin__name_get(device_id, "BOOT", boot_line) && tool_pin__name_get(device_id, "RESET", reset_line);
}

bool tool_pins__present(const char* device_id)
{
    return tool_pins__get(device_id, nullptr, nullptr);
}

bool tool_pin__set(rt_handle_t h, const char* device_id, const char* pin, bool on)
{
    if (!pin) {
        fw_log(RT_LOG_CRITICAL, "Tool pin. Name: '%s'. Name not assigned.", "?");
        return false;
    }
    const char* line = nullptr;
    if (tool_pin__name_get(device_id, pin, &line) && host_tables.gpio && host_tables.gpio->set
        && host_tables.gpio->set(h, line, on ? RT_TRUE : RT_FALSE) == RT_TRUE) {
        fw_log(RT_LOG_DEBUG, "Tool pin. Name: '%s'. State set: %s. Done.", pin, on ? "on" : "off");
        return true;
    }
    fw_log(RT_LOG_CRITICAL, "Tool pin. Name: '%s'. State set: %s. Failed.", pin, on ? "on" : "off");
    return false;
}

// Drives the pins with fixed pauses. WORK: BOOT off, 300 ms, RESET on, 300 ms, RESET off, 100 ms,
// about 700 ms together. BOOT differs in holding BOOT on and waiting 5000 ms at the end. TEST runs
// like WORK, then switches BOOT on and waits 2000 ms more. A failed step ends the sequence at once
// and leaves the pins as they stand.
bool device__reset_by_pins(rt_handle_t h, const char* device_id, rt_ctx_t, reset_mode_t mode)
{
    // The cast turns a negative mode into a large number, so one comparison covers both ends of
    // the range.
    if (unsigned(mode) > RESET_MODE__BOOT) {
        fw_log(RT_LOG_CRITICAL, "Device reset by pins. Unknown reset mode: %u.", unsigned(mode));
        return false;
    }
    const unsigned final_delay = mode == RESET_MODE__BOOT ? 5000u : 100u;
    fw_log(RT_LOG_DEBUG, "Device reset by pins. Mode: %s. Tm delays: %u/%u/%u. Try.", reset_mode__name(mode), 300u,
           300u, final_delay);
    // BOOT gets its level before RESET is touched, so it is steady when the unit comes out of
    // reset.
    if (!tool_pin__set(h, device_id, "BOOT", mode == RESET_MODE__BOOT))
        return false;
    fw_sleep(300);
    if (!tool_pin__set(h, device_id, "RESET", true))
        return false;
    fw_sleep(300);
    if (!tool_pin__set(h, device_id, "RESET", false))
        return false;
    fw_sleep(int(final_delay));
    if (mode == RESET_MODE__TEST) {
        if (!tool_pin__set(h, device_id, "BOOT", true))
            return false;
        fw_sleep(2000);
    }
    fw_log(RT_LOG_DEBUG, "Device reset by pins. Mode: %s. Tm delays: %u/%u/%u. Done.", reset_mode__name(mode), 300u,
           300u, final_delay);
    return true;
}

// Uses the pins when boot is wanted without a delay and the adapter has them, since the pin
// sequence carries no delay setting. Other cases go through the CLI reset command.
rt_bool_t device__reset(rt_io_device_t dev, rt_ctx_t ctx, bool with_boot, int delay)
{
    char device_id[sizeof dev.device_id + 1];
    device_id__copy(dev, device_id);
    if (with_boot && delay == 0 && tool_pins__present(device_id))
        return device__reset_by_pins(dev.h_raw, device_id, ctx, RESET_MODE__WORK) ? RT_TRUE : RT_FALSE;
    // The speed has to be set before the CLI command is sent, or the two sides would not talk at
    // the same rate.
    if (!host_tables.port || host_tables.port->set_baud_rate(dev.h_raw, CLI_ENTER_BAUD_RATE) != RT_TRUE)
        return RT_FALSE;
    if (!cli__enter__send(dev, ctx, 300, 1000)) {
        fw_log(RT_LOG_DEBUG, "Reseting device failed (can't enter in cli mode)...");
        // A last try by pins; on an adapter without them it fails at its first step. The caller
        // gets RT_FALSE either way.
        device__reset_by_pins(dev.h_raw, device_id, ctx, RESET_MODE__WORK);
        return RT_FALSE;
    }
    // The unit restarts while it answers, so silence or a cut answer still
    // counts as a reset; a stated refusal does not.
    bool refused = false;
    cli__board__reset(dev, ctx, with_boot, delay, &refused);
    if (refused) {
        fw_log(RT_LOG_CRITICAL, "Reseting device failed (the unit answered NVR: FAIL.)");
        return RT_FALSE;
    }
    return RT_TRUE;
}

// Needs a readable state record. AUTO tries the CLI at the port's present speed and stops there;
// TEST and WORK set the speed first and may go on to the pins.
bool cli__enter(rt_io_device_t dev, rt_ctx_t ctx, int tries_first, int tries_second, int timeout_ms)
{
    plugin_state_t state;
    if (!plugin__state__get(ctx, &state))
        return false;
    const int init_type = state.device_init_type;
    if (init_type == RT_DEVICE_INIT_TEST || init_type == RT_DEVICE_INIT_WORK) {
        if (!host_tables.port || host_tables.port->set_baud_rate(dev.h_raw, CLI_ENTER_BAUD_RATE) != RT_TRUE)
            return false;
    }
    if (cli__enter__send(dev, ctx, tries_first, timeout_ms))
        return true;
    if (init_type == RT_DEVICE_INIT_AUTO)
        return false;
    char device_id[sizeof dev.device_id + 1];
    device_id__copy(dev, device_id);
    if (!tool_pins__present(device_id))
        return false;
    // TEST ends its sequence with BOOT on; init types other than TEST that get here use the plain
    // restart.
    const reset_mode_t mode = init_type == RT_DEVICE_INIT_TEST ? RESET_MODE__TEST : RESET_MODE__WORK;
    if (!device__reset_by_pins(dev.h_raw, device_id, ctx, mode))
        return false;
    return cli__enter__send(dev, ctx, tries_second, timeout_ms);
}
