#pragma once
// A second reading of the new-dialect answer grammar for the harnesses that
// meet it, with another regular-expression engine than the library's.
#include <QRegularExpression>
#include <QString>

namespace fuzz {

// True when `answer` holds "NVR:", white space and "OK." at a place where
// the text before it, trimmed, is `value`.
inline bool isOkAnswerWithValue(const QString& answer, const QString& value)
{
    static const QRegularExpression okStatus(QStringLiteral("\\GNVR:\\s+OK\\."),
        QRegularExpression::UseUnicodePropertiesOption);
    for (int at = answer.indexOf(QLatin1String("NVR:")); at >= 0; at = answer.indexOf(QLatin1String("NVR:"), at + 1))
        if (answer.left(at).trimmed() == value && okStatus.match(answer, at).hasMatch())
            return true;
    return false;
}

} // namespace fuzz
