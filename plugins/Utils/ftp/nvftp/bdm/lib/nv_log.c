/*
 * Passes leveled log lines to the host's log entry and formats failure reports and byte dumps. The
 * helpers all end in one function, which maps the level and calls the host with the bound context.
 * The core table and context are shared by all threads through atomics, and while no table is
 * bound, lines are dropped.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"

#include <stdio.h>
#include <string.h>

/* Written before any thread of the library starts; atomics keep late
 * rebinding (deinit) well-defined for readers on other threads. */
static const rt_core_api_t* g_core;
static rt_ctx_t g_log_ctx;

void nv_log__bind(const rt_core_api_t* p_core, rt_ctx_t log_ctx)
{
    /* Unbinds first and publishes the table last, so a reader that loads the new table also sees
       the context stored before it. */
    __atomic_store_n(&g_core, NULL, __ATOMIC_RELEASE);
    __atomic_store_n(&g_log_ctx, log_ctx, __ATOMIC_RELEASE);
    __atomic_store_n(&g_core, p_core, __ATOMIC_RELEASE);
}

const char* nv_log_level__name(int level)
{
    static const char* const names[] = {" ASSERT", "  ERROR", "WARNING", "SUCCESS",
                                        " NOTIFY", "  TRACE", "  DEBUG", "   PING"};
    /* NV_LOG_FATAL lies outside the table's range and gives "?". Inside it, the level minus
       NV_LOG_ASSERT is the index: NV_LOG_ERROR gives -1 + 2 = 1. */
    if (level < NV_LOG_ASSERT || level > NV_LOG_PING)
        return "?";
    return names[level - NV_LOG_ASSERT];
}

int nv_log_level__to_host(int level)
{
    switch (level) {
    case NV_LOG_FATAL:
    case NV_LOG_ASSERT:
    case NV_LOG_ERROR:
        return RT_LOG_CRITICAL;
    case NV_LOG_WARNING:
        return RT_LOG_WARNING;
    case NV_LOG_SUCCESS:
        return RT_LOG_INFO;
    case NV_LOG_NOTIFY:
    case NV_LOG_TRACE:
        return 1;
    /* NV_LOG_DEBUG, NV_LOG_PING and unknown levels end up here. */
    default:
        return RT_LOG_DEBUG;
    }
}

void nv_log_v(nv_log_ctx_t ctx, int level, const char* fmt, va_list args)
{
    (void)ctx;
    const rt_core_api_t* p_core = __atomic_load_n(&g_core, __ATOMIC_ACQUIRE);
    /* Loaded once into a local, so an unbind between this test and the call cannot turn the
       pointer null. */
    if (p_core == NULL || p_core->logv == NULL || fmt == NULL)
        return;
    rt_ctx_t log_ctx = __atomic_load_n(&g_log_ctx, __ATOMIC_ACQUIRE);
    p_core->logv(nv_log_level__to_host(level), log_ctx, fmt, args);
}

void nv_log(nv_log_ctx_t ctx, int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    nv_log_v(ctx, level, fmt, args);
    va_end(args);
}

const char* nv_log__file_short(const char* p_file)
{
    if (p_file == NULL)
        return "";
    /* Takes the first "src" anywhere in the path, even inside a longer name, and keeps the slash
       after it: "/a/src/lib/x.c" gives "/lib/x.c". */
    const char* p_src = strstr(p_file, "src");
    return p_src != NULL ? p_src + 3 : p_file;
}

void nv_log__cond_false(nv_log_ctx_t ctx, const char* p_file, uint32_t line, const char* p_cond)
{
    nv_log(ctx, NV_LOG_ERROR, NV_LOG__COND_FALSE_FMT, nv_log__file_short(p_file), line, p_cond ? p_cond : "");
}

void nv_log__cond_true(nv_log_ctx_t ctx, const char* p_file, uint32_t line, const char* p_cond)
{
    nv_log(ctx, NV_LOG_ERROR, NV_LOG__COND_TRUE_FMT, nv_log__file_short(p_file), line, p_cond ? p_cond : "");
}

void nv_log__api_fail(nv_log_ctx_t ctx, const char* fmt, nvr code, const char* p_file, uint32_t line,
                      const char* p_call)
{
    /* A caller's own fmt must take the same arguments in this order: string, string, unsigned,
       string. */
    nv_log(ctx, NV_LOG_ERROR, fmt ? fmt : NV_LOG__API_FAIL_FMT, nvr__name(code), nv_log__file_short(p_file), line,
           p_call ? p_call : "");
}

#define NV_LOG__DUMP_MAX 4096 /* 4095 characters and the terminator */

void nv_log__dump(nv_log_ctx_t ctx, int level, const void* p_data, uint32_t sz_data, int with_0x, uint32_t group,
                  const char* p_sep, const char* fmt, ...)
{
    char msg[NV_LOG__DUMP_MAX];
    char dump[NV_LOG__DUMP_MAX];
    msg[0] = '\0';
    dump[0] = '\0';
    if (fmt != NULL) {
        va_list args;
        va_start(args, fmt);
        vsnprintf(msg, sizeof msg, fmt, args);
        va_end(args);
    }
    const uint8_t* p_bytes = (const uint8_t*)p_data;
    const char* sep = p_sep ? p_sep : "";
    size_t used = 0;
    /* Stops when the buffer is full. With two digits and a one-character separator per byte, that
       is after 1365 bytes. */
    for (uint32_t i = 0; p_bytes != NULL && i < sz_data && used < sizeof dump - 1; ++i) {
        int n = snprintf(dump + used, sizeof dump - used, with_0x ? "0x%02X" : "%02X", p_bytes[i]);
        if (n < 0)
            break;
        /* snprintf returns the length it wanted, not what fitted, so used can pass the end. The
           test must come before the next subtraction, which would otherwise wrap. */
        used += (size_t)n;
        if (used >= sizeof dump - 1)
            break;
        /* A group end wins over the last byte. Five bytes with group 2 and a space give "01 02",
           "03 04" and "05" on three lines, while four bytes end with a newline. */
        const int is_last = (i + 1 == sz_data);
        const int group_end = (group != 0 && (i + 1) % group == 0);
        if (!is_last && !group_end)
            n = snprintf(dump + used, sizeof dump - used, "%s", sep);
        else if (group_end)
            n = snprintf(dump + used, sizeof dump - used, "\n");
        else
            n = 0;
        if (n < 0)
            break;
        used += (size_t)n;
    }
    if (used > sizeof dump - 1)
        used = sizeof dump - 1;
    dump[used] = '\0';
    /* Passed as arguments, so a percent sign in the message is not read as a format again. */
    nv_log(ctx, level, "%s%s", msg, dump);
}
