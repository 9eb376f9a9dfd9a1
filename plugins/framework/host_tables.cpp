/*
 * Wraps the host's log, memory and sleep calls so that the rest of the framework need not check
 * the tables for null. Without a core table, logging does nothing, allocations fail and sleeping
 * falls back to the system. The clock and the sleep share a time scale, so waits and the deadlines
 * measured against them shrink together.
 */
#include "plugins/framework/host_tables.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

host_tables_t host_tables = {};

void fw_log(int level, const char* format, ...)
{
    if (!host_tables.core)
        return;
    va_list args;
    va_start(args, format);
    if (host_tables.core->logv) {
        host_tables.core->logv(level, host_tables.init_ctx, format, args);
    } else if (host_tables.core->logf) {
        // A host without logv gets the line formatted here, cut to 4095 characters. It is passed
        // through "%s" so that a percent sign in it is not read as a format again.
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        host_tables.core->logf(level, host_tables.init_ctx, "%s", text);
    }
    va_end(args);
}

bool fw_malloc(unsigned size, void** pp)
{
    return host_tables.core && host_tables.core->malloc && host_tables.core->malloc(size, pp) == RT_TRUE;
}

bool fw_mallocz(unsigned size, void** pp)
{
    return host_tables.core && host_tables.core->mallocz && host_tables.core->mallocz(size, pp) == RT_TRUE;
}

void fw_free(const void* p)
{
    if (p && host_tables.core && host_tables.core->free)
        host_tables.core->free(p);
}

char* fw_strndup(const char* text, size_t len)
{
    void* p = nullptr;
    // The limit keeps len + 1 within unsigned. All `len` bytes are copied, even past a NUL, so
    // they must be readable.
    if (!text || len >= 0xFFFFFFFFu || !fw_malloc(unsigned(len + 1), &p))
        return nullptr;
    std::memcpy(p, text, len);
    static_cast<char*>(p)[len] = '\0';
    return static_cast<char*>(p);
}

char* fw_strdup(const char* text)
{
    return text ? fw_strndup(text, std::strlen(text)) : nullptr;
}

namespace {

// Test seam: how many times faster than real time the framework's clock
// runs and how much shorter its sleeps are. The scaled clock continues from
// where it stood when the scale changed, so it never runs backwards.
std::atomic<unsigned> g_time_scale {1};
// Stays true once a scale was set, even for factor 1: going back to the real clock would make time
// jump backwards.
std::atomic<bool> g_time_scaled {false};
std::atomic<uint64_t (*)(void)> g_clock_source {nullptr};
std::mutex g_clock_mutex;
uint64_t g_clock_base_real = 0;
uint64_t g_clock_base_scaled = 0;

uint64_t real_clock_ms(void)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

} // namespace

uint64_t fw_clock_ms(void)
{
    if (uint64_t (*clock)(void) = g_clock_source.load())
        return clock();
    const uint64_t real = real_clock_ms();
    if (!g_time_scaled.load())
        return real;
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // With both bases at 1000 and a factor of 10, a real time of 1050 reads as 1000 + 50 * 10 =
    // 1500.
    return g_clock_base_scaled + (real - g_clock_base_real) * g_time_scale.load();
}

void fw_time_scale__set(unsigned factor)
{
    // Read before the mutex is taken, because fw_clock_ms may lock it too and it is not recursive.
    const uint64_t scaled_now = fw_clock_ms();
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    g_clock_base_real = real_clock_ms();
    g_clock_base_scaled = scaled_now;
    g_time_scale.store(factor ? factor : 1);
    g_time_scaled.store(true);
}

void fw_clock__set(uint64_t (*clock)(void))
{
    g_clock_source.store(clock);
}

void fw_sleep(int ms)
{
    if (ms <= 0)
        return;
    const unsigned scale = g_time_scale.load();
    // At scale 10, 25 ms become 2, and 5 ms become 1 rather than 0.
    if (scale > 1)
        ms = ms / int(scale) > 0 ? ms / int(scale) : 1;
    if (host_tables.core && host_tables.core->sleep) {
        host_tables.core->sleep(ms);
        return;
    }
    timespec ts {ms / 1000, long(ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
