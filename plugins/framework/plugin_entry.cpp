// The plug-in's export and its base table: get_interface, the descriptive
// entries, and init/deinit binding the plug-in to the host.
#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/nv_ftp_glue.h"
#include "plugins/framework/nvbase_glue.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"

#include <cstdio>
#include <cstring>

#ifndef FW_BUILD_BRANCH
#define FW_BUILD_BRANCH "unknown"
#endif
#ifndef FW_BUILD_REVISION
#define FW_BUILD_REVISION "0"
#endif
#ifndef FW_BUILD_KIND
#define FW_BUILD_KIND "build"
#endif
#ifndef FW_BUILD_HOST
#define FW_BUILD_HOST "unknown"
#endif

// Declared ahead because plugin_table holds its address, while the body needs the tables and so
// comes last.
RT_PLUGIN_EXPORT const void* get_interface(unsigned int id);

bool plugin_expert_mode = false;

namespace {

const char* plugin__get_name(void)
{
    return plugin__config()->name;
}

const char* plugin__get_description(void)
{
    return plugin__config()->description;
}

uint32_t plugin__get_version(void)
{
    return plugin__config()->version;
}

// Hands out the config's own array, not a copy; a null `out` gives a count of 0.
int plugin__get_settings(const rt_setting_t** out)
{
    if (!out)
        return 0;
    *out = plugin__config()->settings;
    return plugin__config()->settings_count;
}

rt_bool_t plugin__deinit(void)
{
    // NV_FTP goes first, the plug-in's part before the framework's, while the host tables are
    // still bound. A null core means nothing is bound, so a second deinit skips this block.
    if (transfer_mode == TRANSFER_MODE__NV_FTP && host_tables.core) {
        if (plugin__config()->nv_ftp__release)
            plugin__config()->nv_ftp__release();
        fw_nv_ftp__release();
        fw_nv_ftp__host_unbind();
    }
    fw_nv_base__unbind();
    // Cleared last, since the release steps above may still need the host.
    host_tables = host_tables_t {};
    return RT_TRUE;
}

// "Mmm dd yyyy" and "hh:mm:ss" of the compiler as "dd.mm.yyyy" and "hh:mm".
void build_date_time(char* date, size_t date_size, char* time, size_t time_size)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* d = __DATE__;
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(d, months + 3 * i, 3) == 0)
            month = i + 1;
    }
    // __DATE__ pads a one-digit day with a space: "Mar  5 2024" has a space at d[4], so the day is
    // 0 * 10 + 5, the month found is 3 and the text becomes "05.03.2024".
    const int day = (d[4] == ' ' ? 0 : d[4] - '0') * 10 + (d[5] - '0');
    std::snprintf(date, date_size, "%02d.%02d.%.4s", day, month, d + 7);
    std::snprintf(time, time_size, "%.5s", __TIME__);
}

void plugin__get_build_info(rt_build_info_t* out)
{
    if (!out) {
        fw_log(RT_LOG_CRITICAL, "No build_info pointer");
        return;
    }
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->branch, sizeof out->branch, "%s", FW_BUILD_BRANCH);
    std::snprintf(out->revision, sizeof out->revision, "%s", FW_BUILD_REVISION);
    std::snprintf(out->kind, sizeof out->kind, "%s", FW_BUILD_KIND);
    std::snprintf(out->host, sizeof out->host, "%s", FW_BUILD_HOST);
    build_date_time(out->date, sizeof out->date, out->time, sizeof out->time);
}

// True when the mask does not ask for the table or the table is there. With PORT and ENV required
// the mask is 0x9: a null flow table (bit 0x2) passes, a null env table (bit 0x8) fails.
bool required(unsigned mask, unsigned bit, const void* table)
{
    return !(mask & bit) || table != nullptr;
}

rt_bool_t plugin__init(rt_core_api_t* host, rt_ctx_t ctx)
{
    // A null host undoes an earlier binding and reports failure.
    if (!host) {
        plugin__deinit();
        return RT_FALSE;
    }
    const plugin_config_t* cfg = plugin__config();
    // Stored before the first log line and before fw_nv_base__bind, which reads both fields.
    host_tables.core = host;
    host_tables.init_ctx = ctx;
    if (!host->logf)
        return RT_FALSE;
    fw_log(RT_LOG_DEBUG, "'%s' plugin init called...", cfg->name);
    fw_log(RT_LOG_DEBUG, "Build date: %s, %s", __DATE__, __TIME__);
    // The entry is optional; a host without it counts as not being in expert mode.
    plugin_expert_mode = host->is_expert_mode && host->is_expert_mode() == RT_TRUE;
    if (plugin_expert_mode)
        fw_log(RT_LOG_DEBUG, "running in expert mode");
    if (!host->get_api) {
        plugin__deinit();
        return RT_FALSE;
    }
    // Any of these may come back null; that fails init only if the plug-in's required_tables names
    // the table, which is checked at the end.
    host_tables.port = static_cast<const rt_port_api_t*>(host->get_api(RT_IFACE_PORT));
    host_tables.flow = static_cast<const rt_flow_api_t*>(host->get_api(RT_IFACE_FLOW));
    host_tables.gpio = static_cast<const rt_gpio_api_t*>(host->get_api(RT_IFACE_GPIO));
    host_tables.env = static_cast<const rt_env_api_t*>(host->get_api(RT_IFACE_ENV));
    host_tables.ctx = static_cast<const rt_ctx_api_t*>(host->get_api(RT_IFACE_CTX));
    host_tables.sync = static_cast<const rt_sync_api_t*>(host->get_api(RT_IFACE_SYNC));
    fw_nv_base__bind();

    plugin_state_t empty;
    std::memset(&empty, 0, sizeof empty);
    // The context starts from an all-zero state, so nothing from an earlier binding carries over.
    plugin__state__put(ctx, &empty);

    // Must run before the test below, which relies on transfer_mode, as does plugin__deinit later.
    transfer_mode__read();

    bool nv_ftp_ok = true;
    if (transfer_mode == TRANSFER_MODE__NV_FTP) {
        // The order matters: host tables first, then the framework's instance, then the plug-in's
        // own hook, which runs only if both succeeded.
        nv_ftp_ok = fw_nv_ftp__host_bind() && fw_nv_ftp__setup();
        if (nv_ftp_ok && cfg->nv_ftp__setup)
            nv_ftp_ok = cfg->nv_ftp__setup();
        if (!nv_ftp_ok)
            fw_log(RT_LOG_CRITICAL, "NV_FTP set-up failed.");
        // The transfers report their own failures; binding still succeeds.
        nv_ftp_ok = true;
    }

    if (cfg->log_arguments && host_tables.env && host_tables.env->arg_count && host_tables.env->get_arg) {
        fw_log(RT_LOG_DEBUG, "Command line arguments:");
        const int count = host_tables.env->arg_count();
        for (int i = 0; i < count; ++i) {
            const char* arg = host_tables.env->get_arg(i);
            fw_log(RT_LOG_DEBUG, "  arg[ %d ]: %s", i, arg ? arg : "");
        }
    }

    const unsigned need = cfg->required_tables;
    const bool tables_ok = required(need, PLUGIN_REQUIRES__PORT, host_tables.port)
        && required(need, PLUGIN_REQUIRES__FLOW, host_tables.flow)
        && required(need, PLUGIN_REQUIRES__GPIO, host_tables.gpio)
        && required(need, PLUGIN_REQUIRES__ENV, host_tables.env)
        && required(need, PLUGIN_REQUIRES__CTX, host_tables.ctx)
        && required(need, PLUGIN_REQUIRES__SYNC, host_tables.sync);
    return tables_ok && nv_ftp_ok ? RT_TRUE : RT_FALSE;
}

const luaL_Reg* plugin__lua_functions(void)
{
    return plugin__config()->lua_functions;
}

// Filled by position, so the entries must keep the field order of iPlugin.
const iPlugin plugin_table = {
    get_interface,
    plugin__get_name,
    plugin__get_description,
    plugin__init,
    plugin__deinit,
    plugin__get_version,
    plugin__get_settings,
    plugin__get_build_info,
};

const iLua lua_table = {plugin__lua_functions};

} // namespace

RT_PLUGIN_EXPORT const void* get_interface(unsigned int id)
{
    // The caller must cast the result to the table type that belongs to `id`; an unknown id gives
    // null. The flasher table lies inside the plug-in's config, so that pointer is valid only as
    // long as the config is.
    switch (id) {
    case RT_IFACE_PLUGIN: return &plugin_table;
    case RT_IFACE_FLASHER: return &plugin__config()->flasher;
    case RT_IFACE_LUA: return &lua_table;
    case RT_IFACE_DEVICE: return device__table();
    default: return nullptr;
    }
}
