#pragma once
// A fake plug-in host for the nv layer: a core table whose logv records
// every line (host level and formatted text) and whose allocator counts
// blocks, plus empty tables for the other slots of nv_ftp__host_bind.
#include <mutex>
#include <string>
#include <vector>

#include "plugman/rt_plugin_api.h"

namespace nvtest {

struct LogLine {
    int level;
    rt_ctx_t ctx;
    std::string text;
};

class FakeHost {
public:
    // Binds the nv layer to this host (logger and allocator).
    FakeHost();
    ~FakeHost();

    std::vector<LogLine> lines() const;
    bool contains(const std::string& text) const;
    // Lines holding `text`; with `level` >= 0 only those of that level.
    int count(const std::string& text, int level = -1) const;
    // A line of the host's own, as a device of the host logs it.
    void log(int level, const char* text);
    void clear();
    int liveBlocks() const;
    // The next allocation is refused.
    void refuseNextAllocation();

    static rt_ctx_t context();
    rt_core_api_t core{};
    rt_port_api_t port{};
    rt_gpio_api_t gpio{};
    rt_flow_api_t flow{};
    rt_env_api_t env{};
    rt_ctx_api_t ctx{};
    rt_sync_api_t sync{};
};

} // namespace nvtest
