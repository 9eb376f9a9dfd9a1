// "cmd_param.xml": any bytes may stand under that name in the program's
// folder. Reading one never crashes however deep it nests, ends in one of
// the failures a pass reports or a set, and the failure depends on the mode
// only where a set's id is read: a file that is no document, or has no root
// "cmd_params", fails the same for every mode.
//
// Input: one byte for the pass's mode (0 to 7, 255 as -1), then the file.
#include "devicelib/bounded_xml.h"
#include "devicelib/cmd_param_sets.h"
#include "fuzz/support/fuzz_support.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace {

using namespace devicelib::utils;

const QStringList kFailures {QStringLiteral("Template is incorrect"), QStringLiteral("Template is incorrect (cmd_params)"),
                             QStringLiteral("Template is incorrect (cmd_param id)")};

int modeOf(uint8_t byte)
{
    return byte == 255 ? -1 : byte % 8;
}

// Counted apart from the reader: a file deeper than the bound is refused.
bool deeperThanTheBound(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxXmlDepth)
            return true;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = modeOf(data[0]);
    const QByteArray xml = fuzz::bytes(data + 1, size - 1);
    sCmdParamSet set;
    const QString failure = readCmdParamSet(xml, mode, &set);
    FUZZ_CHECK(failure.isEmpty() || kFailures.contains(failure));
    if (!failure.isEmpty())
        FUZZ_CHECK(!set.found && set.params.isEmpty());
    if (!set.found)
        FUZZ_CHECK(set.params.isEmpty());
    if (deeperThanTheBound(xml))
        FUZZ_CHECK(failure == kFailures[0]);

    // Another mode: the same document, so the same answer unless an id
    // decides it.
    sCmdParamSet other;
    const QString otherFailure = readCmdParamSet(xml, mode + 1, &other);
    if (failure == kFailures[0] || failure == kFailures[1])
        FUZZ_CHECK(otherFailure == failure);
    else
        FUZZ_CHECK(otherFailure.isEmpty() || otherFailure == kFailures[2]);
    // The same bytes read again give the same set.
    sCmdParamSet again;
    FUZZ_CHECK(readCmdParamSet(xml, mode, &again) == failure);
    FUZZ_CHECK(again.found == set.found && again.params == set.params);
    return 0;
}
