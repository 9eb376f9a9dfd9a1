#include "process/dtc_answer.h"

#include "devicelib/answer_lines.h"

namespace {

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
    const devicelib::sStatusLine status = devicelib::findStatusLine(answer);
    if (!status.found())
        return {};
    if (answer.contains(QLatin1String("CRC:"))) {
        const int end = lineEndFrom(answer, status.start);
        if (!crcLineFollows(answer, lastDotIn(answer, status.start, end), end))
            return {};
    }
    sDtcListText out;
    out.formFound = true;
    out.status = status.status;
    const QString part = answer.left(status.start);
    out.oneLine = devicelib::isValueLine(part);
    out.list = part.trimmed();
    return out;
}

// The next head of the old dialect's list from `from` on that begins a line.
int headAtLineStart(const QString& answer, int from)
{
    for (int at = answer.indexOf(kOldHead, from); at >= 0; at = answer.indexOf(kOldHead, at + 1)) {
        if (at == 0 || isLineEnd(answer.at(at - 1)))
            return at;
    }
    return -1;
}

sDtcListText oldDialectList(const QString& answer)
{
    sDtcListText out;
    for (int head = headAtLineStart(answer, 0); head >= 0;) {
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
        head = headAtLineStart(answer, dot >= 0 ? dot + 1 : end);
    }
    return out;
}

} // namespace

sDtcListText findDtcList(const QString& answer, bool newDialect)
{
    return newDialect ? newDialectList(answer) : oldDialectList(answer);
}
