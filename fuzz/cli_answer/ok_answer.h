#pragma once
// A second reading of the new-dialect answer grammar for the harnesses that
// meet it, with another regular-expression engine than the library's.
#include <QRegularExpression>
#include <QString>

namespace fuzz {

// True when `answer` holds the status line "NVR: OK." (white space around
// it, and any between "NVR:" and "OK"), no status line that names another
// status, and `value` is the text in front of the first status line,
// trimmed.
inline bool isOkAnswerWithValue(const QString& answer, const QString& value)
{
    static const QRegularExpression statusLine(
        QStringLiteral("^[ \\t]*NVR:[ \\t]+([A-Za-z0-9_](?:[A-Za-z0-9_ ]*[A-Za-z0-9_])?)\\.[ \\t]*$"),
        QRegularExpression::MultilineOption);
    QString lines = answer;
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    int first = -1;
    for (auto it = statusLine.globalMatch(lines); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) != QLatin1String("OK"))
            return false;
        if (first < 0)
            first = m.capturedStart();
    }
    return first >= 0 && answer.left(first).trimmed() == value;
}

} // namespace fuzz
