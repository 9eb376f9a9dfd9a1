// The unit's new-dialect answer ("value NVR: STATUS."): whatever the unit
// sends, the split is true only for the status "OK", and the status and
// value it gives are pieces of the answer.
#include "devicelib/device_commands.h"
#include "fuzz/support/fuzz_support.h"

#include <QString>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString answer = QString::fromUtf8(fuzz::bytes(data, size));
    for (const bool hide : {false, true}) {
        QString status;
        QString value;
        const bool ok = devicelib::checkNewCLIAnswer(answer, status, value, hide);
        if (ok)
            FUZZ_CHECK(status == QLatin1String("OK"));
        FUZZ_CHECK(answer.contains(status) && answer.contains(value));
        if (ok)
            FUZZ_CHECK(answer.contains(QLatin1String("NVR:")));
    }
    return 0;
}
