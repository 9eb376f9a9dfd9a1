// The unit's new-dialect answer ("value NVR: STATUS."): whatever the unit
// sends, the split is true only for the status "OK" after "NVR:" and white
// space and before ".", with the text before that marker as the value; an
// answer without the marker leaves both outputs alone; the status and value
// it gives are pieces of the answer.
#include "devicelib/device_commands.h"
#include "fuzz/cli_answer/ok_answer.h"
#include "fuzz/support/fuzz_support.h"

#include <QString>

namespace {

// The plug-in's CLI engine hands back at most this many bytes per answer.
const size_t kAnswerMax = 19998;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kAnswerMax)
        return 0;
    const QString answer = QString::fromUtf8(fuzz::bytes(data, size));
    const QString untouched = QStringLiteral("\x01untouched");
    for (const bool hide : {false, true}) {
        QString status = untouched;
        QString value = untouched;
        const bool ok = devicelib::checkNewCLIAnswer(answer, status, value, hide);
        if (!answer.contains(QLatin1String("NVR:"))) {
            FUZZ_CHECK(!ok && status == untouched && value == untouched);
            continue;
        }
        if (ok) {
            FUZZ_CHECK(status == QLatin1String("OK"));
            FUZZ_CHECK(fuzz::isOkAnswerWithValue(answer, value));
        }
        if (status != untouched)
            FUZZ_CHECK(answer.contains(status) && answer.contains(value));
        else
            FUZZ_CHECK(!ok && value == untouched);
    }
    return 0;
}
