/* Leveled logging of the nv layer on top of the host's log entry. Every line
 * goes to rt_core_api_t::logv with the plug-in's init context once the host
 * is bound (nv_log__bind, done by nv_ftp__host_bind); before that nothing is
 * logged. The logger keeps no lock: the host serialises its output. */
#ifndef NV_BDM_LIB_NV_LOG_H
#define NV_BDM_LIB_NV_LOG_H

#include <stdarg.h>
#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"
#include "plugman/rt_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    NV_LOG_ASSERT = -2,
    NV_LOG_ERROR = -1,
    NV_LOG_WARNING = 0,
    NV_LOG_SUCCESS = 1,
    NV_LOG_NOTIFY = 2,
    NV_LOG_TRACE = 3,
    NV_LOG_DEBUG = 4,
    NV_LOG_PING = 5,
    /* Reaches the host as critical, like ASSERT and ERROR. */
    NV_LOG_FATAL = -127
};

/* The caller's log context: a tag of the calling module. The host always
 * sees the plug-in's init context bound with nv_log__bind. */
typedef const void* nv_log_ctx_t;

#define NV_LOG__COND_FALSE_FMT "In '%s'(%u). Condition false: '%s'."
#define NV_LOG__COND_TRUE_FMT "In '%s'(%u). Condition true: '%s'."
#define NV_LOG__API_FAIL_FMT "%s. In '%s'(%u). Api: '%s'."

/* Binds the host's core table and the context every line is logged with;
 * a null table unbinds. */
void nv_log__bind(const rt_core_api_t* p_core, rt_ctx_t log_ctx);

/* The level padded to seven characters ("  ERROR"), "?" when unknown. */
const char* nv_log_level__name(int level);
/* The host level (4 critical, 3 warning, 2 info, 1 and 0 debug). */
int nv_log_level__to_host(int level);

void nv_log(nv_log_ctx_t ctx, int level, const char* fmt, ...) RT_PRINTF_FORMAT(3, 4);
void nv_log_v(nv_log_ctx_t ctx, int level, const char* fmt, va_list args) RT_PRINTF_FORMAT(3, 0);

/* The file part printed by the failure forms: what follows the first "src"
 * of the path, or the whole path. */
const char* nv_log__file_short(const char* p_file);

void nv_log__cond_false(nv_log_ctx_t ctx, const char* p_file, uint32_t line, const char* p_cond);
void nv_log__cond_true(nv_log_ctx_t ctx, const char* p_file, uint32_t line, const char* p_cond);
/* fmt receives the code's name, the file, the line and the call text. */
void nv_log__api_fail(nv_log_ctx_t ctx, const char* fmt, nvr code, const char* p_file, uint32_t line,
                      const char* p_call);

/* The message, then the bytes ("%02X" or "0x%02X") joined by p_sep with a
 * newline after every `group` bytes (0: none), cut at 4095 characters. */
void nv_log__dump(nv_log_ctx_t ctx, int level, const void* p_data, uint32_t sz_data, int with_0x, uint32_t group,
                  const char* p_sep, const char* fmt, ...) RT_PRINTF_FORMAT(8, 9);

#define NV_LOG__COND_FALSE(ctx, cond) nv_log__cond_false((ctx), __FILE__, __LINE__, #cond)
#define NV_LOG__COND_TRUE(ctx, cond) nv_log__cond_true((ctx), __FILE__, __LINE__, #cond)
#define NV_LOG__API_FAIL(ctx, code, call) \
    nv_log__api_fail((ctx), NV_LOG__API_FAIL_FMT, (code), __FILE__, __LINE__, #call)

/* Checks a precondition; a false one is logged and `ret` returned. */
#define NV_CHECK(ctx, cond, ret)               \
    do {                                       \
        if (!(cond)) {                         \
            nv_log__cond_false((ctx), __FILE__, __LINE__, #cond); \
            return (ret);                      \
        }                                      \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
