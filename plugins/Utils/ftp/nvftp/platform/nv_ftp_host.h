/* The host tables of the plug-in, handed to the nv layer once at init: the
 * logger logs through the core table with the init context, memory comes
 * from the host allocator, and the NV_FTP engine reaches the pipe, lines,
 * flow, settings, context store and handle locks through the others. */
#ifndef NV_FTP_PLATFORM_NV_FTP_HOST_H
#define NV_FTP_PLATFORM_NV_FTP_HOST_H

#include "plugman/rt_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nv_ftp__host_t {
    const rt_core_api_t* p_core;
    rt_ctx_t log_ctx;
    const rt_port_api_t* p_port;
    const rt_gpio_api_t* p_gpio;
    const rt_flow_api_t* p_flow;
    const rt_env_api_t* p_env;
    const rt_ctx_api_t* p_ctx;
    const rt_sync_api_t* p_sync;
} nv_ftp__host_t;

/* Stores all eight and binds the logger and the allocator: 1 when all are
 * non-null, else 0 and nothing stored. */
int nv_ftp__host_bind(const rt_core_api_t* p_core, rt_ctx_t log_ctx, const rt_port_api_t* p_port,
                      const rt_gpio_api_t* p_gpio, const rt_flow_api_t* p_flow, const rt_env_api_t* p_env,
                      const rt_ctx_api_t* p_ctx, const rt_sync_api_t* p_sync);
/* The plug-in's deinit counterpart: returns 1 and keeps the binding, since
 * blocks and lines may still be in flight. */
int nv_ftp__host_unbind(void);
/* The bound tables (all null before binding). */
const nv_ftp__host_t* nv_ftp__host(void);

#ifdef __cplusplus
}
#endif

#endif
