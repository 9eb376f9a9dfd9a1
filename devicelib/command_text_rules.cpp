/*
 * Checks text by character category or by a pattern that must cover all of it.
 */
#include "devicelib/command_text_rules.h"

#include <QRegularExpression>

namespace devicelib {

bool holdsControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

bool isBleMac(const QString& text)
{
    // \A and \z bind the whole text; a closing $ would also accept a line feed after the last
    // digit.
    static const QRegularExpression mac(QStringLiteral("\\A[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}\\z"));
    return mac.match(text).hasMatch();
}

bool isDecimalInteger(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("\\A-?[0-9]+\\z"));
    return number.match(text).hasMatch();
}

} // namespace devicelib
