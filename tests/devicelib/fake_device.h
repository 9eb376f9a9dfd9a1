#pragma once
// A scripted iDevice table: every slot records its call and hands back the
// canned result and texts, each text in a fresh malloc'd buffer as a
// plug-in's host allocator would give it. Under AddressSanitizer a buffer
// the library does not release shows up as a leak.
#include "plugman/rt_plugin_api.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace zantor::test {

struct sFakeDeviceScript {
    rt_bool_t result = RT_TRUE;
    // Texts for the char** outputs in slot order; nullopt leaves it null.
    std::optional<QByteArray> texts[3];
    int version = 2;
    unsigned char flags[2] = {1, 0};
};

class cFakeDevice {
public:
    cFakeDevice();
    ~cFakeDevice();

    iDevice* table() { return &m_table; }
    sFakeDeviceScript script;
    // A queue of answers for cli__command, taken in order (then `script`).
    QList<std::optional<QByteArray>> cliAnswers;
    QList<rt_bool_t> cliResults;

    // "slot arg arg ..." per call, arguments as the slot received them.
    QStringList calls;
    rt_io_device_t lastDevice {};
    rt_ctx_t lastCtx = nullptr;

private:
    iDevice m_table {};
};

} // namespace zantor::test
