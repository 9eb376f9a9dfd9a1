#include "runtime/ini_syntax.h"

#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace inireader::syntax {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isSpace(char c)
{
    return isBlank(c) || c == '\n' || c == '\r';
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return isLineBreak(c) || c == '"' || c == ';' || c == '=' || c == '\\';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

bool nextLine(const QByteArray& data, int& pos, sLine& line)
{
    const char* const d = data.constData();
    const int size = data.size();
    bool inQuotes = false;
    int start = pos;
    while (start < size && isSpace(d[start]))
        ++start;
    line.equals = -1;
    int i = start;
    while (i < size) {
        const char c = d[i++];
        if (!isSpecial(c))
            continue;
        if (c == '=') {
            if (!inQuotes && line.equals < 0)
                line.equals = i - 1;
        } else if (isLineBreak(c)) {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = d[i++];
                // A CR LF or LF CR pair after the backslash is one break.
                if (i < size && isLineBreak(escaped) && isLineBreak(d[i]) && d[i] != escaped)
                    ++i;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) { // ';' opening a comment line
            while (i < size && !isLineBreak(d[i]))
                ++i;
            while (i < size && isSpace(d[i]))
                ++i;
            start = i;
        } else if (!inQuotes) {
            --i;
            break;
        }
    }
    pos = i;
    line.start = start;
    line.length = i - start;
    return line.length > 0;
}

void appendUnescapedKey(const QByteArray& data, int from, int to, QString& out)
{
    int i = from;
    while (i < to) {
        const uchar c = uchar(data.at(i));
        if (c == '\\') {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == to - 1) {
            out += QLatin1Char(char(c));
            ++i;
            continue;
        }
        int digitsAt = i + 1;
        int digits = 2;
        if (data.at(digitsAt) == 'U') {
            ++digitsAt;
            digits = 4;
        }
        bool ok = false;
        const int code = digitsAt + digits > to ? 0 : data.mid(digitsAt, digits).toInt(&ok, 16);
        if (!ok) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(code);
        i = digitsAt + digits;
    }
}

namespace {

char simpleEscape(char c)
{
    switch (c) {
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    case '"':
    case '?':
    case '\'':
    case '\\':
        return c;
    default:
        return 0;
    }
}

// The text of a value, or its items when unquoted commas make it a list.
// Blanks around the value and its items go, except inside quotes or where an
// escape made them; bytes outside escapes are decoded with `codec`
// (Latin-1 without one); escapes give the character of their code.
class cValueParser {
public:
    cValueParser(const QByteArray& data, int from, int to, QTextCodec* codec)
        : m_data(data.constData()), m_at(from), m_to(to), m_codec(codec)
    {
    }

    // True for a list, whose items are then in `items`.
    bool parse(QString& text, QStringList& items)
    {
        m_text = &text;
        skipBlanks();
        bool ended = false; // an escape ran to the end: no blanks are dropped
        while (m_at < m_to && !ended) {
            const char c = m_data[m_at];
            if (c == '\\') {
                ended = !escape();
            } else if (c == '"') {
                ++m_at;
                m_itemQuoted = true;
                m_inQuotes = !m_inQuotes;
                if (!m_inQuotes)
                    skipBlanks();
            } else if (c == ',' && !m_inQuotes) {
                if (!m_itemQuoted)
                    chopBlanks();
                m_isList = true;
                items.append(text);
                text.clear();
                m_itemQuoted = false;
                ++m_at;
                skipBlanks();
            } else {
                plainRun();
            }
        }
        if (!ended && !m_itemQuoted)
            chopBlanks();
        if (m_isList)
            items.append(text);
        return m_isList;
    }

private:
    void skipBlanks()
    {
        while (m_at < m_to && isBlank(m_data[m_at]))
            ++m_at;
        m_keepFrom = m_text->size();
    }

    void chopBlanks()
    {
        int n = m_text->size();
        while (n > m_keepFrom && (m_text->at(n - 1) == QLatin1Char(' ') || m_text->at(n - 1) == QLatin1Char('\t')))
            --n;
        m_text->truncate(n);
    }

    // Up to the next backslash, quote or comma, the first byte always.
    void plainRun()
    {
        int end = m_at + 1;
        while (end < m_to && m_data[end] != '\\' && m_data[end] != '"' && m_data[end] != ',')
            ++end;
        *m_text += m_codec ? m_codec->toUnicode(m_data + m_at, end - m_at) : QString::fromLatin1(m_data + m_at, end - m_at);
        m_at = end;
    }

    // At a backslash. False when the value ends inside the escape.
    bool escape()
    {
        ++m_at;
        if (m_at >= m_to)
            return false;
        const char c = m_data[m_at++];
        if (const char plain = simpleEscape(c)) {
            *m_text += QLatin1Char(plain);
        } else if (c == 'x') {
            if (m_at >= m_to)
                return false;
            if (isHexDigit(m_data[m_at]))
                return number(4, isHexDigit);
            // "\x" without a digit stands for nothing.
        } else if (isOctalDigit(c)) {
            --m_at;
            return number(3, isOctalDigit);
        } else if (isLineBreak(c)) {
            if (m_at < m_to && isLineBreak(m_data[m_at]) && m_data[m_at] != c)
                ++m_at;
        }
        // Any other escaped byte is dropped with its backslash.
        m_keepFrom = m_text->size();
        return true;
    }

    // The digits from here on, as many as follow, each `bits` wide; the
    // character is the code's low 16 bits. False when the digits end the
    // value.
    bool number(int bits, bool (*isDigit)(char))
    {
        quint32 code = 0;
        while (m_at < m_to && isDigit(m_data[m_at])) {
            code = (code << bits) + quint32(bits == 4 ? hexValue(m_data[m_at]) : m_data[m_at] - '0');
            ++m_at;
        }
        *m_text += QChar(ushort(code & 0xFFFFu));
        m_keepFrom = m_text->size();
        return m_at < m_to;
    }

    const char* const m_data;
    int m_at;
    const int m_to;
    QTextCodec* const m_codec;
    QString* m_text = nullptr;
    int m_keepFrom = 0; // blanks before this stay when blanks are dropped
    bool m_isList = false;
    bool m_inQuotes = false;
    bool m_itemQuoted = false;
};

// How many arguments the store would find in "@Type(a b c)": the text after
// the parenthesis, split at blanks and at the closing parenthesis.
int argumentCount(const QString& text, int open)
{
    int count = 0;
    for (int i = open + 1; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(')') || text.at(i) == QLatin1Char(' '))
            ++count;
    }
    return count;
}

bool isStreamedForm(const QString& text)
{
    return (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime(")))
        && text.endsWith(QLatin1Char(')'));
}

// The store's typed forms: a text that begins with "@". Texts, byte arrays
// and "@Invalid()" read as the store reads them; the forms it would rebuild
// through its binary stream or as geometry read as invalid, never rebuilt.
QVariant storedValue(const QString& text)
{
    // A key given empty reads as an empty text, as the store reads it: a
    // null one would stand for a key that is not there.
    if (text.isNull())
        return QString(QLatin1String(""));
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(text.midRef(11, text.size() - 12).toLatin1());
        // How the store writes a text that holds a NUL character.
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (isStreamedForm(text))
            return QVariant();
        if ((text.startsWith(QLatin1String("@Rect(")) && argumentCount(text, 5) == 4)
            || (text.startsWith(QLatin1String("@Size(")) && argumentCount(text, 5) == 2)
            || (text.startsWith(QLatin1String("@Point(")) && argumentCount(text, 6) == 2))
            return QVariant();
        if (text == QLatin1String("@Invalid()"))
            return QVariant();
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

// A list of texts, or of values when an item has a typed form.
QVariant storedList(const QStringList& items)
{
    QStringList texts = items;
    for (QString& item : texts) {
        if (!item.startsWith(QLatin1Char('@')))
            continue;
        if (item.size() >= 2 && item.at(1) == QLatin1Char('@')) {
            item.remove(0, 1);
            continue;
        }
        QVariantList values;
        for (const QString& original : items)
            values.append(storedValue(original));
        return values;
    }
    return texts;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

// Builds no temporary text: a file of nothing but headers costs no more
// than any other.
bool sectionOf(const QByteArray& data, const sLine& line, QString& section)
{
    const char* const d = data.constData();
    const void* const close = std::memchr(d + line.start, ']', size_t(line.length));
    int from = line.start + 1;
    int to = close ? int(static_cast<const char*>(close) - d) : line.start + line.length;
    while (from < to && isAsciiSpace(d[from]))
        ++from;
    while (to > from && isAsciiSpace(d[to - 1]))
        --to;
    section.resize(0);
    const int nameLength = to - from;
    const auto named = [&](const char* word) {
        return nameLength == int(qstrlen(word)) && qstrnicmp(d + from, word, uint(nameLength)) == 0;
    };
    if (named("general"))
        return close != nullptr;
    if (named("%general"))
        section = QLatin1String(d + from + 1, nameLength - 1);
    else
        appendUnescapedKey(data, from, to, section);
    section += QLatin1Char('/');
    return close != nullptr;
}

QVariant lineValue(const QByteArray& data, int from, int to, QTextCodec* codec, bool* streamed)
{
    QString text;
    QStringList items;
    const bool isList = cValueParser(data, from, to, codec).parse(text, items);
    if (streamed)
        *streamed = isList ? std::any_of(items.cbegin(), items.cend(), isStreamedForm) : isStreamedForm(text);
    return isList ? storedList(items) : storedValue(text);
}

} // namespace inireader::syntax
