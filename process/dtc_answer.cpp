#include "process/dtc_answer.h"

namespace {

const QLatin1String kNvr("NVR: ");
const QLatin1String kOldHead("OK. CURRENT DTC: ");

bool isLineEnd(QChar ch)
{
    return ch == QLatin1Char('\r') || ch == QLatin1Char('\n');
}

// Where the line that holds `from` ends: its first line end, or the text's end.
int lineEndFrom(const QString& text, int from)
{
    const QChar* data = text.constData();
    int at = from;
    while (at < text.size() && !isLineEnd(data[at]))
        ++at;
    return at;
}

// Where the line that holds `to - 1` (or ends at `to`) starts.
int lineStartBefore(const QString& text, int to)
{
    const QChar* data = text.constData();
    int at = to;
    while (at > 0 && !isLineEnd(data[at - 1]))
        --at;
    return at;
}

// The last "." in [from, to); -1 when there is none.
int lastDotIn(const QString& text, int from, int to)
{
    const QChar* data = text.constData();
    for (int at = to - 1; at >= from; --at) {
        if (data[at] == QLatin1Char('.'))
            return at;
    }
    return -1;
}

// The text before `to` on its line, trimmed, or else the nearest line above
// it that is not blank.
QString lastLineBefore(const QString& text, int to)
{
    for (int end = to; end >= 0;) {
        const int start = lineStartBefore(text, end);
        const QString line = text.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            return line;
        end = start - 1;
    }
    return QString();
}

// An answer that mentions "CRC:" carries, right behind the status's "."
// and an LF, the line "CRC: VALUE.".
bool crcLineFollows(const QString& answer, int statusDot, int statusLineEnd)
{
    static const QLatin1String head("\nCRC: ");
    if (statusDot != statusLineEnd - 1 || answer.midRef(statusLineEnd, head.size()) != head)
        return false;
    const int from = statusLineEnd + head.size();
    return lastDotIn(answer, from + 1, lineEndFrom(answer, from)) >= 0;
}

sDtcListText newDialectList(const QString& answer)
{
    const bool withCrc = answer.contains(QLatin1String("CRC:"));
    // From the last line up: the status line is the last one that has the
    // status's form.
    for (int end = answer.size(); end >= 0;) {
        const int start = lineStartBefore(answer, end);
        const int dot = lastDotIn(answer, start, end);
        // The status needs one character between "NVR: " and its ".".
        const int lastNvr = dot - start - kNvr.size() - 1;
        if (dot >= 0 && lastNvr >= 0) {
            const int at = answer.midRef(start, dot - start).lastIndexOf(kNvr, lastNvr);
            if (at >= 0 && (!withCrc || crcLineFollows(answer, dot, end))) {
                const int nvr = start + at;
                sDtcListText out;
                out.formFound = true;
                out.status = answer.mid(nvr + kNvr.size(), dot - nvr - kNvr.size()).trimmed();
                out.list = lastLineBefore(answer, nvr);
                return out;
            }
        }
        end = start - 1;
    }
    return {};
}

sDtcListText oldDialectList(const QString& answer)
{
    sDtcListText out;
    for (int head = answer.indexOf(kOldHead); head >= 0;) {
        const int from = head + kOldHead.size();
        const int end = lineEndFrom(answer, from);
        // The list needs one character before its ".".
        const int dot = lastDotIn(answer, from + 1, end);
        if (dot >= 0) {
            out.formFound = true;
            out.list = answer.mid(from, dot - from).trimmed();
            if (!out.list.isEmpty())
                return out;
        }
        // A blank list: the next form may stand behind this one.
        head = answer.indexOf(kOldHead, dot >= 0 ? dot + 1 : end);
    }
    return out;
}

} // namespace

sDtcListText findDtcList(const QString& answer, bool newDialect)
{
    return newDialect ? newDialectList(answer) : oldDialectList(answer);
}
