// The slot layout of every table of the plug-in contract: each named slot
// at its place, counted in pointers, and each table exactly its slots long.
// A slot moved, inserted or removed breaks every plug-in built before.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "plugman/rt_plugin_api.h"

namespace {

// One expected slot. The offset is what the compiler gives in bytes, while the index is written by
// hand and counts in pointers. The test holds one against the other: index 3 belongs to offset 24
// where pointers take 8 bytes.
struct sSlot {
    const char* name;
    size_t offset;
    size_t index;
};

// One table of the contract with its real size in bytes and its slots, which must be listed in
// order without a gap.
struct sTable {
    const char* name;
    size_t size;
    std::vector<sSlot> entries;
};

// This has to be a macro, as a field can't be passed to a function. The field gives both the text
// for the failure message and the offset, so the two can't drift apart, and a slot that is renamed
// or removed stops the test from compiling.
#define SLOT(type, field, index) sSlot{#field, offsetof(type, field), index}

// The slots are measured by a function pointer instead of a fixed number, so the same lists hold
// for 32-bit and 64-bit builds.
const size_t kSlotSize = sizeof(void (*)(void));

} // namespace

// Three checks work together. The indexes must run 0, 1, 2 and so on, each slot must lie at its
// index times the pointer size, and the table must be as long as its list. With all three met, no
// unlisted slot can hide between the listed ones or behind them.
TEST(ContractLayout, EverySlotOfEveryTableSitsAtItsPlace)
{
    // The indexes are the contract itself. When a check fails, renumbering the entries to fit a
    // changed header would only hide that plug-ins already built look for their functions at the
    // old places.
    const sTable tables[] = {
        {"rt_core_api_t", sizeof(rt_core_api_t),
         {SLOT(rt_core_api_t, get_api, 0), SLOT(rt_core_api_t, log, 1), SLOT(rt_core_api_t, logf, 2),
          SLOT(rt_core_api_t, logv, 3), SLOT(rt_core_api_t, sleep, 4), SLOT(rt_core_api_t, is_expert_mode, 5),
          SLOT(rt_core_api_t, malloc, 6), SLOT(rt_core_api_t, mallocz, 7), SLOT(rt_core_api_t, free, 8),
          SLOT(rt_core_api_t, memcpy, 9), SLOT(rt_core_api_t, os_cmd, 10)}},
        {"rt_port_api_t", sizeof(rt_port_api_t),
         {SLOT(rt_port_api_t, is_open, 0), SLOT(rt_port_api_t, open, 1), SLOT(rt_port_api_t, close, 2),
          SLOT(rt_port_api_t, set_baud_rate, 3), SLOT(rt_port_api_t, flush, 4), SLOT(rt_port_api_t, read, 5),
          SLOT(rt_port_api_t, read_any, 6), SLOT(rt_port_api_t, write, 7)}},
        {"rt_flow_api_t", sizeof(rt_flow_api_t),
         {SLOT(rt_flow_api_t, progress, 0), SLOT(rt_flow_api_t, finished, 1), SLOT(rt_flow_api_t, is_terminated, 2)}},
        {"rt_env_api_t", sizeof(rt_env_api_t),
         {SLOT(rt_env_api_t, setting_size, 0), SLOT(rt_env_api_t, get_setting, 1), SLOT(rt_env_api_t, set_setting, 2),
          SLOT(rt_env_api_t, get_path, 3), SLOT(rt_env_api_t, arg_count, 4), SLOT(rt_env_api_t, get_arg, 5)}},
        {"rt_utils_api_t", sizeof(rt_utils_api_t),
         {SLOT(rt_utils_api_t, uuencode, 0), SLOT(rt_utils_api_t, uudecode, 1), SLOT(rt_utils_api_t, str_to_uint, 2),
          SLOT(rt_utils_api_t, crc16, 3), SLOT(rt_utils_api_t, crc16_table, 4)}},
        {"rt_ctx_api_t", sizeof(rt_ctx_api_t),
         {SLOT(rt_ctx_api_t, get_data_size, 0), SLOT(rt_ctx_api_t, get_data, 1), SLOT(rt_ctx_api_t, set_data, 2),
          SLOT(rt_ctx_api_t, clear, 3)}},
        {"rt_gpio_api_t", sizeof(rt_gpio_api_t), {SLOT(rt_gpio_api_t, get, 0), SLOT(rt_gpio_api_t, set, 1)}},
        {"rt_sync_api_t", sizeof(rt_sync_api_t), {SLOT(rt_sync_api_t, lock, 0), SLOT(rt_sync_api_t, unlock, 1)}},
        {"iPlugin", sizeof(iPlugin),
         {SLOT(iPlugin, get_interface, 0), SLOT(iPlugin, get_name, 1), SLOT(iPlugin, get_description, 2),
          SLOT(iPlugin, init, 3), SLOT(iPlugin, deinit, 4), SLOT(iPlugin, get_version, 5),
          SLOT(iPlugin, get_settings, 6), SLOT(iPlugin, get_build_info, 7)}},
        {"iFlasher", sizeof(iFlasher),
         {SLOT(iFlasher, start, 0), SLOT(iFlasher, reserved_1, 1), SLOT(iFlasher, reserved_2, 2),
          SLOT(iFlasher, reserved_3, 3)}},
        {"iLua", sizeof(iLua), {SLOT(iLua, get_functions, 0)}},
        {"iDevice", sizeof(iDevice),
         {SLOT(iDevice, dev__init, 0),
          SLOT(iDevice, dev__deinit, 1),
          SLOT(iDevice, cli_version__get, 2),
          SLOT(iDevice, cli__command, 3),
          SLOT(iDevice, log__get_next_chunk, 4),
          SLOT(iDevice, gsm__info__get, 5),
          SLOT(iDevice, gsm__sms__execute, 6),
          SLOT(iDevice, mqtt_token__set, 7),
          SLOT(iDevice, board__type_and_version__get, 8),
          SLOT(iDevice, board__run_state__get, 9),
          SLOT(iDevice, board__wait_start, 10),
          SLOT(iDevice, board__run_mode__get, 11),
          SLOT(iDevice, board__reset, 12),
          SLOT(iDevice, accel__3d_position__calculate, 13),
          SLOT(iDevice, accel__3d_position__clear, 14),
          SLOT(iDevice, fs__file__get, 15),
          SLOT(iDevice, fs__file__put, 16),
          SLOT(iDevice, fs__file__delete, 17),
          SLOT(iDevice, fs__folder__enum, 18),
          SLOT(iDevice, fs__folder__delete, 19),
          SLOT(iDevice, fs__folder__create, 20),
          SLOT(iDevice, parameter__get, 21),
          SLOT(iDevice, parameter__set, 22),
          SLOT(iDevice, parameter__check, 23),
          SLOT(iDevice, parameter__save, 24),
          SLOT(iDevice, parameter_files__put, 25),
          SLOT(iDevice, hw__check, 26)}},
    };
    // The checks don't stop at a failure, so one run names each table and slot that is off.
    for (const sTable& table : tables) {
        // Catches a slot added to a table but not to its list. With 8-byte pointers the 11 slots
        // of rt_core_api_t make 88 bytes and the 27 of iDevice make 216.
        EXPECT_EQ(table.size, table.entries.size() * kSlotSize) << table.name;
        for (size_t i = 0; i < table.entries.size(); ++i) {
            const sSlot& slot = table.entries[i];
            // Checks the list, not the table: a wrong number or a swapped pair in the entries
            // above is reported as such and not mistaken for a changed layout.
            EXPECT_EQ(slot.index, i) << table.name << "." << slot.name << ": listed out of order";
            // Checks the table. A slot inserted in the middle moves the ones behind it, so the
            // first failure reported for a table points to the place of the change.
            EXPECT_EQ(slot.offset, slot.index * kSlotSize) << table.name << "." << slot.name;
        }
    }
}
