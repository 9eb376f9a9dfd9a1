#include "process/dtc_answer.h"

namespace {

const QLatin1String kNvr("NVR: ");
const QLatin1String kCrcLine(".\nCRC: ");
const QLatin1String kOldHead("OK. CURRENT DTC: ");

// The last occurrence of `needle` that starts at or before `last`; -1 when
// `last` is before the text (QString would count a negative start from the
// end).
int lastStartAtOrBefore(const QString& text, QLatin1String needle, int last)
{
    return last < 0 ? -1 : text.lastIndexOf(needle, last);
}

sDtcListText pieces(const QString& answer, int listFrom, int listEnd, int statusFrom, int statusEnd)
{
    sDtcListText out;
    out.formFound = true;
    out.list = answer.mid(listFrom, listEnd - listFrom).trimmed();
    if (statusFrom >= 0)
        out.status = answer.mid(statusFrom, statusEnd - statusFrom).trimmed();
    return out;
}

} // namespace

sDtcListText findDtcList(const QString& answer, bool newDialect)
{
    // Every form ends in a piece of at least one character and the
    // answer's last "."; nothing behind that dot can start another form.
    const int end = answer.lastIndexOf(QLatin1Char('.'));
    if (end < 0)
        return {};
    if (!newDialect) {
        const int head = answer.indexOf(kOldHead);
        if (head < 0 || end < head + kOldHead.size() + 1)
            return {};
        return pieces(answer, head + kOldHead.size(), end, -1, -1);
    }
    int statusEnd = end;
    if (answer.contains(QLatin1String("CRC:"))) {
        // The CRC value needs one character before the final dot.
        statusEnd = lastStartAtOrBefore(answer, kCrcLine, end - kCrcLine.size() - 1);
        if (statusEnd < 0)
            return {};
    }
    // The list and the status each need one character.
    const int nvr = lastStartAtOrBefore(answer, kNvr, statusEnd - kNvr.size() - 1);
    if (nvr < 1)
        return {};
    return pieces(answer, 0, nvr, nvr + kNvr.size(), statusEnd);
}
