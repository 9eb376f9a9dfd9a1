/*
 * Copies a small per-context record out of and back into the host's context store, so a setter
 * reads the record, changes one field and writes the whole of it back. The CLI version is served
 * from that record and fetched from the unit when the record does not hold it yet. The transfer
 * mode is picked by key words found in a text file under the application folder and is left in two
 * globals. Named timers share one static table, and an index from stat_timer__create is needed
 * before start, stop and accumulate have an effect. The remaining helpers cut CLI answers in place
 * or copy a piece out of them.
 */
#include "plugins/framework/plugin_state.h"

#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/nvbase_glue.h"
#include "plugins/framework/plugin_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// --- enumeration names -------------------------------------------------------

const char* device_init_type__name(int type)
{
    // Takes a plain int, so a number read back from a stored record still gets a printable name
    // when it lies outside the enumeration. The result is a string literal and must not be freed.
    switch (type) {
    case RT_DEVICE_INIT_TEST: return "TEST";
    case RT_DEVICE_INIT_WORK: return "WORK";
    case RT_DEVICE_INIT_AUTO: return "AUTO";
    default: return "UNKNOWN";
    }
}

const char* reset_mode__name(int mode)
{
    switch (mode) {
    case RESET_MODE__WORK: return "WORK";
    case RESET_MODE__TEST: return "TEST";
    case RESET_MODE__BOOT: return "BOOT";
    default: return "UNKNOWN";
    }
}

const char* cli_mode__name(int mode)
{
    switch (mode) {
    case CLI_MODE__WR_RD: return "WR_RD";
    case CLI_MODE__WR: return "WR";
    case CLI_MODE__RD: return "RD";
    default: return "UNKNOWN";
    }
}

// --- state record ------------------------------------------------------------

bool plugin__state__get(rt_ctx_t ctx, plugin_state_t* out)
{
    if (!out)
        return false;
    // Cleared before the host tables are looked at, so a caller that ignores a false result for a
    // missing store still reads zeros instead of stack contents.
    std::memset(out, 0, sizeof *out);
    if (!host_tables.ctx || !host_tables.ctx->get_data)
        return false;
    const bool ok = host_tables.ctx->get_data(ctx, PLUGIN_STATE__ID, out, sizeof *out) == RT_TRUE;
    // The record arrives as raw bytes, so the last byte (index 199) is forced to zero to keep
    // last_command usable as a C string whatever was stored.
    out->last_command[PLUGIN_STATE__LAST_COMMAND_SIZE - 1] = '\0';
    return ok;
}

// Overload for callers that also hold a device. The device plays no part, because the record
// belongs to the context alone.
bool plugin__state__get(rt_io_device_t, rt_ctx_t ctx, plugin_state_t* out)
{
    return out ? plugin__state__get(ctx, out) : false;
}

// Replaces the whole record. A caller that wants to change one field has to start from
// plugin__state__get, or the other fields are overwritten with whatever its buffer holds.
bool plugin__state__put(rt_ctx_t ctx, const plugin_state_t* state)
{
    if (!state || !host_tables.ctx || !host_tables.ctx->set_data)
        return false;
    return host_tables.ctx->set_data(ctx, PLUGIN_STATE__ID, state, sizeof *state) == RT_TRUE;
}

// Two reads surround the CLI call: cli_get__version hands back no number here, so its result is
// picked up from the context's record afterwards. On failure the contents of out are not a version
// to rely on.
rt_bool_t plugin__state__cli_version__get(rt_io_device_t dev, rt_ctx_t ctx, plugin_state_t* out)
{
    if (!out)
        return RT_FALSE;
    // The flag is tested besides the read itself, because a record can exist with just the init
    // type stored; cli_version is then 0 and means nothing.
    if (plugin__state__get(ctx, out) && out->cli_version_valid) {
        fw_log(RT_LOG_DEBUG, "plugin__state__cli_version__get. Done. Version: %u. Getted from context.",
               out->cli_version);
        return RT_TRUE;
    }
    if (cli_get__version(dev, ctx) != RT_TRUE) {
        fw_log(RT_LOG_DEBUG, "plugin__state__cli_version__get. Failed. Can`t get from cli_get__version.");
        return RT_FALSE;
    }
    if (!plugin__state__get(ctx, out)) {
        fw_log(RT_LOG_DEBUG, "plugin__state__cli_version__get. Failed. Can`t get from context after cli_get__version.");
        return RT_FALSE;
    }
    fw_log(RT_LOG_DEBUG, "plugin__state__cli_version__get. Done. Version: %u. Getted from cli_get__version.",
           out->cli_version);
    return RT_TRUE;
}

rt_bool_t plugin__state__device_init_type__set(rt_io_device_t, rt_ctx_t ctx, rt_device_init_type_t type)
{
    plugin_state_t state;
    // The result is not checked: without a stored record the buffer holds zeros, and the put below
    // then creates the record with the init type as its first content.
    plugin__state__get(ctx, &state);
    state.device_init_type = type;
    const bool ok = plugin__state__put(ctx, &state);
    if (ok)
        fw_log(RT_LOG_DEBUG, "plugin__state__device_init_type__set. Type: %s. Done.", device_init_type__name(type));
    else
        fw_log(RT_LOG_CRITICAL, "plugin__state__device_init_type__set. Type: %s. Failed.", device_init_type__name(type));
    return ok ? RT_TRUE : RT_FALSE;
}

// Writes *type on success alone, so a caller's preset value survives a failed read.
rt_bool_t plugin__state__device_init_type__get(rt_io_device_t, rt_ctx_t ctx, int* type)
{
    if (!type) {
        fw_log(RT_LOG_CRITICAL, "plugin__state__device_init_type__get. Failed. !p_device_init_type.");
        return RT_FALSE;
    }
    plugin_state_t state;
    if (!plugin__state__get(ctx, &state)) {
        fw_log(RT_LOG_CRITICAL, "plugin__state__device_init_type__get. Failed.");
        return RT_FALSE;
    }
    *type = state.device_init_type;
    fw_log(RT_LOG_DEBUG, "plugin__state__device_init_type__get. Type: %s. Done.", device_init_type__name(*type));
    return RT_TRUE;
}

// --- transfer road -------------------------------------------------------------

int transfer_mode = TRANSFER_MODE__NV_FTP;
// Goes with transfer_mode when that is TRANSFER_MODE__NV_FTP: 1 for the slave role, 0 for the
// master role.
int nv_ftp_as_slave = 1;

// Keys are tried in a fixed order and the first hit decides: the plug-in's own key, then the slave
// key, the master key, the bare NV_FTP key and at last the configured default. A file that names
// both roles therefore selects slave.
void transfer_mode__read(void)
{
    const plugin_config_t* cfg = plugin__config();
    char path[4096] = "";
    // Without a path from the host the file is looked for under the current directory, as
    // ./plugins/ftp_env.txt.
    const char* app = host_tables.env && host_tables.env->get_path ? host_tables.env->get_path(RT_PATH_APP) : nullptr;
    std::snprintf(path, sizeof path, "%s/plugins/ftp_env.txt", app ? app : ".");

    bool found = false;
    if (cfg->own_transfer_key && fw_file_text_find(path, cfg->own_transfer_key, &found) && found) {
        // The slave flag is left as it was, since the own key says nothing about the role.
        transfer_mode = cfg->own_transfer_mode;
    } else if (fw_file_text_find(path, "NV_FTP__AS_SLAVE", &found) && found) {
        transfer_mode = TRANSFER_MODE__NV_FTP;
        nv_ftp_as_slave = 1;
    } else if (fw_file_text_find(path, "NV_FTP__AS_MASTER", &found) && found) {
        transfer_mode = TRANSFER_MODE__NV_FTP;
        nv_ftp_as_slave = 0;
    } else if (fw_file_text_find(path, "NV_FTP", &found) && found && cfg->nv_ftp_key_selects) {
        // The bare key is the beginning of both longer ones, so it has to be tested after them;
        // tried earlier, a file holding NV_FTP__AS_MASTER could match here and end up as slave.
        transfer_mode = TRANSFER_MODE__NV_FTP;
        nv_ftp_as_slave = 1;
    } else {
        transfer_mode = cfg->default_transfer_mode;
        if (transfer_mode == TRANSFER_MODE__NV_FTP)
            nv_ftp_as_slave = cfg->default_nv_ftp_as_slave ? 1 : 0;
    }
    fw_log(RT_LOG_DEBUG, "Transfer mode: %d. NV_FTP as slave: %d.", transfer_mode, nv_ftp_as_slave);
}

// --- timing statistics -----------------------------------------------------------

namespace {

// One slot of the timer table. A slot is in use exactly while name is not null; the name is a copy
// owned by the slot and released with fw_free. start and stop are clock readings in milliseconds,
// total is the sum of the spans added so far.
struct stat_timer_t {
    uint64_t start;
    uint64_t stop;
    uint32_t total;
    char* name;
};

stat_timer_t stat_timers[STAT_TIMERS_COUNT];

// Common gate of the timer functions: null for an index out of range or a free slot. The -1 of a
// failed stat_timer__create can thus be passed on to them and simply does nothing.
stat_timer_t* stat_timer__named(int index)
{
    if (index < 0 || index >= STAT_TIMERS_COUNT || !stat_timers[index].name)
        return nullptr;
    return &stat_timers[index];
}

} // namespace

// Set by stat_timers__reset and cleared by stat_timers__free. The timer functions below do not
// consult it.
bool stat_timers_running = false;

void stat_timers__reset(void)
{
    // A reset starts a new set of timers: names still held are released.
    for (stat_timer_t& t : stat_timers) {
        t.start = t.stop = 0;
        t.total = 0;
        // Indexes handed out before the reset stop being valid here; after new creates the same
        // number may denote another timer.
        fw_free(t.name);
        t.name = nullptr;
    }
    stat_timers_running = true;
}

// Releases the names, which makes the indexes invalid, but leaves the figures alone. A new set of
// timers starts with stat_timers__reset, which zeroes them.
void stat_timers__free(void)
{
    for (stat_timer_t& t : stat_timers) {
        fw_free(t.name);
        t.name = nullptr;
    }
    stat_timers_running = false;
}

// Takes the lowest free slot and returns its index, or -1 when the slots are used up or the name
// cannot be copied.
int stat_timer__create(const char* name)
{
    for (int i = 0; i < STAT_TIMERS_COUNT; ++i) {
        if (stat_timers[i].name)
            continue;
        // A null name is stored as an empty string, because a null pointer in the slot would mark
        // it as free.
        stat_timers[i].name = fw_strdup(name ? name : "");
        if (!stat_timers[i].name) {
            fw_log(RT_LOG_CRITICAL, "Stat: Can't allocate memory!");
            return -1;
        }
        return i;
    }
    return -1;
}

void stat_timer__start(int index)
{
    if (stat_timer_t* t = stat_timer__named(index))
        t->start = fw_clock_ms();
}

void stat_timer__stop(int index)
{
    if (stat_timer_t* t = stat_timer__named(index))
        t->stop = fw_clock_ms();
}

// Adds the span between the last start and stop, so it belongs after stat_timer__stop, once per
// span. Start 1000 and stop 1250 add 250; a second span from 3000 to 3100 brings total to 350.
void stat_timer__accumulate(int index)
{
    if (stat_timer_t* t = stat_timer__named(index))
        t->total += uint32_t(t->stop - t->start);
}

void stat_timer__clear(int index)
{
    if (stat_timer_t* t = stat_timer__named(index)) {
        t->start = t->stop = 0;
        t->total = 0;
    }
}

// Returns 0 for an unknown index as well as for a timer with nothing added yet.
uint32_t stat_timer__total_get(int index)
{
    const stat_timer_t* t = stat_timer__named(index);
    return t ? t->total : 0;
}

void stat_timers__print(void)
{
    static const char dashes[] = "---------------------------------------------------------------------------------";
    // sizeof counts the terminator too: 81 dashes and one zero byte.
    static_assert(sizeof dashes == 82, "81 dashes");
    fw_log(RT_LOG_DEBUG, "Statistic:");
    fw_log(RT_LOG_DEBUG, "%s", dashes);
    for (const stat_timer_t& t : stat_timers) {
        if (t.name)
            fw_log(RT_LOG_DEBUG, "  %s: %d ms", t.name, int(t.total));
    }
    fw_log(RT_LOG_DEBUG, "%s", dashes);
}

// --- text helpers ------------------------------------------------------------------

bool str_trim__by_new_line(char* text)
{
    if (!text) {
        fw_log(RT_LOG_CRITICAL, "str_trim__by_new_line. Failed. !p_str.");
        return false;
    }
    // Stops at whichever of the two characters comes first, so a CR LF pair is cut at its CR and
    // no stray CR remains.
    char* end = std::strpbrk(text, "\r\n");
    if (!end) {
        fw_log(RT_LOG_CRITICAL, "str_trim__by_new_line. Failed. New line not found. Str: %s.", text);
        return false;
    }
    *end = '\0';
    return true;
}

// Drops the pattern and what follows it: "12 ms" cut by " ms" leaves "12". An empty pattern
// matches at the start and so empties the text.
bool str_trim__by_substr(char* text, const char* pattern)
{
    if (!text) {
        fw_log(RT_LOG_CRITICAL, "str_trim__by_substr. Failed. !p_str.");
        return false;
    }
    if (!pattern) {
        fw_log(RT_LOG_CRITICAL, "str_trim__by_substr. Failed. !p_substr. Str: %s.", text);
        return false;
    }
    char* at = std::strstr(text, pattern);
    if (!at) {
        fw_log(RT_LOG_CRITICAL, "str_trim__by_substr. Failed. Sub string not found. Str: %s.", text);
        return false;
    }
    *at = '\0';
    return true;
}

// Finds the piece after begin and before end: "Ver: 12;" with "Ver: " and ";" gives "12". A null
// end takes the rest of the text. With copy the text stays whole and *out is a new string for the
// caller; without it *out points into text, which is cut at the end marker. *out is null on
// failure once the arguments are accepted.
bool str_trim__between_substr(char* text, const char* begin, const char* end, char** out, bool copy)
{
    if (!text) {
        fw_log(RT_LOG_CRITICAL, "str_trim__between_substr. Failed. !p_str.");
        return false;
    }
    if (!begin) {
        fw_log(RT_LOG_CRITICAL, "str_trim__between_substr. Failed. !p_str_begin.");
        return false;
    }
    if (!out) {
        fw_log(RT_LOG_CRITICAL, "str_trim__between_substr. Failed. !pp_str_out.");
        return false;
    }
    *out = nullptr;
    char* from = std::strstr(text, begin);
    if (!from) {
        fw_log(RT_LOG_CRITICAL, "str_trim__between_substr. Failed. Begin string not found.");
        return false;
    }
    // Moving past begin before looking for end lets both markers be the same: 'abc' between two
    // quotes gives abc.
    from += std::strlen(begin);
    char* to = end ? std::strstr(from, end) : from + std::strlen(from);
    if (!to) {
        fw_log(RT_LOG_CRITICAL, "str_trim__between_substr. Failed. End string not found.");
        return false;
    }
    // The trace shows the whole text, so it is written before a reference
    // result cuts it.
    fw_log(RT_LOG_DEBUG, "str_trim__between_substr. Str begin: '%s'. Str end: '%s'.", begin, end ? end : "");
    fw_log(RT_LOG_DEBUG, "str_trim__between_substr. p_str: '%s'.", text);
    if (copy) {
        *out = fw_strndup(from, size_t(to - from));
        if (!*out) {
            fw_log(RT_LOG_CRITICAL, "str_trim__between_substr. Failed. Mem allocation.");
            return false;
        }
    } else {
        *to = '\0';
        *out = from;
    }
    fw_log(RT_LOG_DEBUG, "str_trim__between_substr. Str begin: '%s'. Str end: '%s'. Str result: '%s'. ", begin,
           end ? end : "", *out);
    return true;
}

// The result lives inside text, so it must not be freed by itself and ends with the life of text.
bool str_trim__between_substr__ref(char* text, const char* begin, const char* end, char** out)
{
    return str_trim__between_substr(text, begin, end, out, false);
}

// Leaves text unchanged; the result is a separate allocation that the caller has to release.
bool str_trim__between_substr__copy(char* text, const char* begin, const char* end, char** out)
{
    return str_trim__between_substr(text, begin, end, out, true);
}

// The range is half open: end points one past the last character, so no terminator is needed. out
// must not be null and is written on success alone.
bool str_to_u32__decimal(const char* begin, const char* end, uint32_t* out)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && blank(*begin))
        ++begin;
    while (end > begin && blank(end[-1]))
        --end;
    if (begin == end)
        return false;
    uint64_t value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // The sum is kept in 64 bits so that passing the 32-bit limit is seen before it wraps:
        // 4294967295 is accepted, 4294967296 is refused at its last digit.
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFu)
            return false;
    }
    *out = uint32_t(value);
    return true;
}
