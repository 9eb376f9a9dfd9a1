#include "devicelib/lua_literals.h"

#include <QRegularExpression>

namespace devicelib::utils {

namespace {

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

// Every byte that is not plain printable ASCII (or UTF-8 text above it) is
// written as a three-digit decimal escape, so a following digit cannot
// join it.
QString escapedDoubleQuoted(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\%1").arg(int(c.unicode()), 3, 10, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

bool isLuaNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral(
        "\\A-?(?:(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|0[xX][0-9A-Fa-f]+)\\z"));
    return number.match(text).hasMatch();
}

QString luaLongString(const QString& value)
{
    // A long bracket drops a line break right after its opening and turns
    // CR and CR LF into LF: such values need the escaped form.
    bool plain = !value.startsWith(QLatin1Char('\n'));
    for (const QChar c : value)
        if (isControl(c) && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            plain = false;
    if (!plain)
        return escapedDoubleQuoted(value);
    for (int level = 0;; ++level) {
        const QString equals(level, QLatin1Char('='));
        const QString closer = QLatin1Char(']') + equals + QLatin1Char(']');
        // Lua 5.1 refuses "[[" nested in a level-0 string.
        if (level == 0 && value.contains(QLatin1String("[[")))
            continue;
        if ((value + closer).indexOf(closer) == value.size())
            return QLatin1Char('[') + equals + QLatin1Char('[') + value + closer;
    }
}

QString luaQuotedString(const QString& value)
{
    for (const QChar c : value)
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\') || isControl(c))
            return escapedDoubleQuoted(value);
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

bool isSafeLuaKey(const QString& id)
{
    for (const QChar c : id)
        if (isControl(c) || QStringLiteral("'\"[]\\").contains(c) || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return false;
    return !id.isEmpty();
}

} // namespace devicelib::utils
