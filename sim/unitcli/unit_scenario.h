#pragma once
// Scenario files of the simulated unit: an INI file that chooses what the
// unit holds and how it behaves, and the dump of what it holds after a run.
//
// Scenario groups and keys (every key optional):
//   [unit]   cli_version (1: old dialect, 2 and up: new), reports_version
//            (HELP carries "CLI_VERSION: "), board (type-and-version text),
//            run_states (comma list answered in order, the last repeats),
//            self_test_polls (state polls that show the self-test running),
//            sim_not_ready_polls (SIM queries before the ERA SIM shows),
//            help_lists_save (old dialect's HELP lists the save command),
//            save (ok, fail or silent: the answer to "PARAMETER SAVE"),
//            reset (ok, fail, silent or cut: the answer to the reset command),
//            current_angle (the tilt angle the unit reports),
//            trouble_codes (comma list of 8-digit records; empty: none),
//            trouble_status (status word of the new dialect's code answer),
//            restart_after_requests (the unit restarts by itself after
//            answering that many requests), restart_after_request (... after
//            answering the first request that begins with this text),
//            restart_downtime_ms (how long a restart hears nothing),
//            console_line (a message the unit prints inside its answers,
//            e.g. "[GNSS] fix lost"; empty: none), console_at (echo,
//            first_line or prompt: after the echo, after the answer's first
//            line, before the prompt), console_for (only answers to requests
//            that begin with this text), console_count (that many answers;
//            absent: every one)
//   [gsm]    imei, iccid_slot1 (telematics), iccid_slot2 (ERA),
//            slot2_present, flag_gprs, flag_voice_call
//   [params] parameter name = value (old and new names alike)
//
// Dump groups: [params] name = value (the working values); [saved] name =
// value (what a restart keeps); [files] an array of path and data (base64);
// [counters] saves, resets, self_restarts, position_calcs, self_test_starts.
#include <QString>

namespace sim {

class cUnitCli;

// Applies the scenario to the unit; false (with the reason) when the file
// cannot be read or a value is not understood.
bool applyUnitScenario(const QString& path, cUnitCli& cli, QString* error = nullptr);
// Writes the unit's store, file area and counters to `path` (replacing it).
bool dumpUnit(const cUnitCli& cli, const QString& path);

} // namespace sim
