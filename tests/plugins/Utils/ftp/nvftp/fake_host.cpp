/*
 * Keeps the recorded lines, the count of live blocks and the one-shot refusal in file-wide state,
 * because the core table's entries are plain functions that receive no host object. The
 * constructor resets that state, fills four core entries and binds the tables; from then on
 * logging and allocation by the nv layer land here, and the query methods read the results back.
 * Two hosts alive at once would share one record, so tests keep to one at a time.
 */
#include "fake_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_host.h"

namespace nvtest {
namespace {

std::mutex g_mutex;
std::vector<LogLine> g_lines;
std::atomic<int> g_blocks{0};
std::atomic<bool> g_refuse{false};

void fake_logv(int level, rt_ctx_t ctx, const char* format, va_list args)
{
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, ctx, text});
}

rt_bool_t fake_alloc(unsigned int size, void** pp, bool zero)
{
    // A target already set fails before the flag is read, so a pending refusal survives that call.
    // Otherwise the exchange reads and clears it in one step, and just one allocation fails.
    if (*pp != nullptr || g_refuse.exchange(false))
        return RT_FALSE;
    *pp = zero ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    // A size of 0 was raised to 1, so null here means a failed allocation, not an empty request.
    if (*pp == nullptr)
        return RT_FALSE;
    ++g_blocks;
    return RT_TRUE;
}

rt_bool_t fake_malloc(unsigned int size, void** pp) { return fake_alloc(size, pp, false); }
rt_bool_t fake_mallocz(unsigned int size, void** pp) { return fake_alloc(size, pp, true); }

void fake_free(const void* p)
{
    if (p == nullptr)
        return;
    --g_blocks;
    free(const_cast<void*>(p));
}

} // namespace

rt_ctx_t FakeHost::context()
{
    static int marker;
    return reinterpret_cast<rt_ctx_t>(&marker);
}

FakeHost::FakeHost()
{
    clear();
    g_blocks = 0;
    g_refuse = false;
    core.logv = fake_logv;
    core.malloc = fake_malloc;
    core.mallocz = fake_mallocz;
    core.free = fake_free;
    nv_ftp__host_bind(&core, context(), &port, &gpio, &flow, &env, &ctx, &sync);
}

FakeHost::~FakeHost()
{
    // The bound core table is a member of this object and dies with it.
    nv_log__bind(nullptr, nullptr);
    nv_memory__unbind();
}

std::vector<LogLine> FakeHost::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

bool FakeHost::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& l : g_lines)
        if (l.text.find(text) != std::string::npos)
            return true;
    return false;
}

int FakeHost::count(const std::string& text, int level) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const auto& l : g_lines)
        n += (level < 0 || l.level == level) && l.text.find(text) != std::string::npos;
    return n;
}

void FakeHost::log(int level, const char* text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, context(), text});
}

void FakeHost::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

int FakeHost::liveBlocks() const { return g_blocks; }

void FakeHost::refuseNextAllocation() { g_refuse = true; }

} // namespace nvtest
