/*
 * Keeps one static set of host tables that the rest of the layer reads through a getter. Binding
 * passes the core table on to the logger and the allocator as well, so it has to come before code
 * that logs or allocates.
 */
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_host.h"

#include <stddef.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

static nv_ftp__host_t g_host;

int nv_ftp__host_bind(const rt_core_api_t* p_core, rt_ctx_t log_ctx, const rt_port_api_t* p_port,
                      const rt_gpio_api_t* p_gpio, const rt_flow_api_t* p_flow, const rt_env_api_t* p_env,
                      const rt_ctx_api_t* p_ctx, const rt_sync_api_t* p_sync)
{
    /* Checked before the first store, so a refused call leaves an earlier binding whole. */
    if (p_core == NULL || log_ctx == NULL || p_port == NULL || p_gpio == NULL || p_flow == NULL || p_env == NULL ||
        p_ctx == NULL || p_sync == NULL)
        return 0;
    g_host.p_core = p_core;
    g_host.log_ctx = log_ctx;
    g_host.p_port = p_port;
    g_host.p_gpio = p_gpio;
    g_host.p_flow = p_flow;
    g_host.p_env = p_env;
    g_host.p_ctx = p_ctx;
    g_host.p_sync = p_sync;
    nv_log__bind(p_core, log_ctx);
    nv_memory__bind_host(p_core);
    return 1;
}

int nv_ftp__host_unbind(void)
{
    return 1;
}

const nv_ftp__host_t* nv_ftp__host(void)
{
    return &g_host;
}
