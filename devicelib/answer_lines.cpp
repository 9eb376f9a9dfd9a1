/*
 * Splits answers of the unit into lines and judges them by their exact form. findStatusLine cuts
 * the answer at CR or LF and lets statusOf decide on each piece; the start it returns lets a
 * caller take the text in front as the value, which isValueLine can then check.
 */
#include "devicelib/answer_lines.h"

namespace devicelib {

namespace {

bool isLineEnd(QChar ch)
{
    return ch == QLatin1Char('\r') || ch == QLatin1Char('\n');
}

bool isBlank(QChar ch)
{
    return ch == QLatin1Char(' ') || ch == QLatin1Char('\t');
}

bool isWordChar(QChar ch)
{
    // The ASCII limit comes first because isLetterOrNumber alone accepts letters of other scripts.
    return ch.unicode() < 128 && (ch.isLetterOrNumber() || ch == QLatin1Char('_'));
}

// The length of the line end at `at`: CR LF is one, as is a lone CR or LF.
int lineEndSize(const QString& text, int at)
{
    if (at >= text.size() || !isLineEnd(text.at(at)))
        return 0;
    if (text.at(at) == QLatin1Char('\r') && at + 1 < text.size() && text.at(at + 1) == QLatin1Char('\n'))
        return 2;
    return 1;
}

// The status a line states ("NVR: " status "."), or a null text.
QString statusOf(const QStringRef& line)
{
    static const QLatin1String tag("NVR:");
    // Blanks around the line only, as the plug-in reads it.
    QStringRef text = line;
    while (!text.isEmpty() && isBlank(text.at(0)))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.at(text.size() - 1)))
        text.chop(1);
    if (!text.startsWith(tag) || !text.endsWith(QLatin1Char('.')))
        return QString();
    // The status ends right at the "."; blanks stand only in front of it.
    QStringRef status = text.mid(tag.size(), text.size() - tag.size() - 1);
    // At least one blank must follow the tag: "NVR: OK." gives "OK", while "NVR:OK." is refused.
    if (status.isEmpty() || !isBlank(status.at(0)))
        return QString();
    while (!status.isEmpty() && isBlank(status.at(0)))
        status = status.mid(1);
    // A word character is needed at both ends, so "NVR: OK ." fails on the blank before the dot.
    // Inside, single words may be joined by spaces but not by tabs.
    if (status.isEmpty() || !isWordChar(status.at(0)) || !isWordChar(status.at(status.size() - 1)))
        return QString();
    for (const QChar ch : status) {
        if (!isWordChar(ch) && ch != QLatin1Char(' '))
            return QString();
    }
    return status.toString();
}

} // namespace

bool isOneLine(const QString& text)
{
    int lines = 0;
    bool blank = true;
    for (const QChar ch : text) {
        if (isLineEnd(ch)) {
            blank = true;
            continue;
        }
        // A line counts at its first visible character, so "\r\nA\r\n" holds one line and "A\nB"
        // fails at B. Empty text passes.
        if (blank && !ch.isSpace()) {
            blank = false;
            if (++lines > 1)
                return false;
        }
    }
    return true;
}

bool isValueLine(const QString& part)
{
    int at = 0;
    while (at < part.size() && !isLineEnd(part.at(at)))
        ++at;
    // The first line end must also finish the text: "12\r\n" gives 2 + 2 == 4 and passes,
    // "12\r\n\r\n" gives 4 against 6 and fails.
    return at + lineEndSize(part, at) == part.size();
}

sStatusLine findStatusLine(const QString& answer)
{
    sStatusLine out;
    for (int start = 0; start <= answer.size();) {
        int end = start;
        while (end < answer.size() && !isLineEnd(answer.at(end)))
            ++end;
        const QString status = statusOf(answer.midRef(start, end - start));
        if (!status.isNull()) {
            // The first status line fixes the start; repeating the same status changes nothing,
            // and a different one makes found() false.
            if (out.start < 0) {
                out.start = start;
                out.status = status;
            } else if (status != out.status) {
                out.conflict = true;
            }
        }
        if (end >= answer.size())
            break;
        // Steps over one character only, so CR LF yields an extra empty line, which statusOf
        // refuses.
        start = end + 1;
    }
    return out;
}

bool hasLineStarting(const QString& text, const QString& head)
{
    // Moves on by one character after a match inside a line, so a later match at a line start is
    // still found.
    for (int at = 0; (at = text.indexOf(head, at)) >= 0; ++at) {
        if (at == 0 || isLineEnd(text.at(at - 1)))
            return true;
    }
    return false;
}

} // namespace devicelib
