#include "runtime/ini_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace inireader {

namespace {

// The store compares keys without regard to case on Windows, exactly
// elsewhere; it lists them as the file spells them.
QString lookupForm(const QString& key)
{
#ifdef Q_OS_WIN
    return key.toLower();
#else
    return key;
#endif
}

// "/a//b/" is "a/b", as the store takes the keys and groups it is asked for.
QString normalizedKey(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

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

struct sLine {
    int start = 0;
    int length = 0;
    int equals = -1; // the first '=' outside quotes, -1 when none
};

// The next logical line from `pos` on. Quotes and an escaped line break carry
// a line over line breaks; a ';' at its start makes a comment that is passed
// over, a later one outside quotes ends the line. False when nothing but
// blanks and comments is left.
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

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for the
// character of that hexadecimal code, every other byte for itself (Latin-1).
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

// The store's typed forms: a text that begins with "@". Texts, byte arrays
// and "@Invalid()" read as the store reads them; the forms it would rebuild
// through its binary stream or as geometry read as invalid, never rebuilt.
QVariant storedValue(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(text.midRef(11, text.size() - 12).toLatin1());
        // How the store writes a text that holds a NUL character.
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime(")))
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

// The section a header line opens: its name as a key prefix ("name/"), or
// the empty text for "[General]". False when the ']' is missing. Builds no
// temporary text: a file of nothing but headers costs no more than any other.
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
    // The store compares the name with these two as a C string, up to a NUL.
    const int nameLength = int(qstrnlen(d + from, uint(to - from)));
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

} // namespace

cIniReader::cIniReader(const QString& path, const char* codecName) : m_path(path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // A folder, a pipe or a device is no file of ours; a pipe would block.
    if (!info.isFile()) {
        m_status = eStatus::AccessError;
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_status = eStatus::AccessError;
        return;
    }
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (data.size() > kMaxFileSize) {
        m_status = eStatus::FormatError;
        return;
    }
    read(data, codecName);
}

QString cIniReader::statusText(eStatus status)
{
    switch (status) {
    case eStatus::NoError:
        return QStringLiteral("NoError");
    case eStatus::AccessError:
        return QStringLiteral("AccessError");
    case eStatus::FormatError:
        return QStringLiteral("FormatError");
    }
    return QString();
}

void cIniReader::read(const QByteArray& data, const char* codecName)
{
    QTextCodec* codec = codecName ? QTextCodec::codecForName(codecName) : nullptr;
    int pos = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        pos = 3;
        // The store's own choice for a file with a UTF-8 mark; a codec the
        // caller names still decides, as it does after setIniCodec.
        if (!codecName)
            codec = QTextCodec::codecForName("UTF-8");
    }

    // The store gathers the lines section by section and reads the sections
    // in the order of their names; a key met twice keeps its last value.
    struct sSection {
        QString name;
        QVector<sLine> lines;
    };
    QMap<QString, sSection> sections;
    QString current;
    sLine line;
    while (nextLine(data, pos, line)) {
        if (data.at(line.start) == '[') {
            if (!sectionOf(data, line, current))
                m_status = eStatus::FormatError;
            continue;
        }
        auto section = sections.find(lookupForm(current));
        if (section == sections.end())
            section = sections.insert(lookupForm(current), sSection {current, {}});
        section->lines.append(line);
    }

    for (const sSection& section : qAsConst(sections)) {
        for (const sLine& l : section.lines) {
            if (l.equals < 0) {
                m_status = eStatus::FormatError;
                continue;
            }
            int keyEnd = l.equals;
            while (keyEnd > l.start && isBlank(data.at(keyEnd - 1)))
                --keyEnd;
            QString key = section.name;
            appendUnescapedKey(data, l.start, keyEnd, key);
            QString text;
            QStringList items;
            const bool isList = cValueParser(data, l.equals + 1, l.start + l.length, codec).parse(text, items);
            const QVariant value = isList ? storedList(items) : storedValue(text);
            const QString lookup = lookupForm(key);
            auto entry = m_entries.find(lookup);
            if (entry == m_entries.end())
                m_entries.insert(lookup, sEntry {key, value});
            else
                entry->value = value;
        }
    }
}

void cIniReader::beginGroup(const QString& prefix)
{
    const QString name = normalizedKey(prefix);
    m_groups.append(name);
    if (!name.isEmpty())
        m_groupPrefix += name + QLatin1Char('/');
}

void cIniReader::endGroup()
{
    if (m_groups.isEmpty())
        return;
    const QString name = m_groups.takeLast();
    if (!name.isEmpty())
        m_groupPrefix.chop(name.size() + 1);
}

QString cIniReader::group() const
{
    return m_groupPrefix.left(m_groupPrefix.size() - 1);
}

bool cIniReader::contains(const QString& key) const
{
    const QString name = normalizedKey(key);
    return !name.isEmpty() && m_entries.contains(lookupForm(m_groupPrefix + name));
}

QVariant cIniReader::value(const QString& key, const QVariant& defaultValue) const
{
    const QString name = normalizedKey(key);
    if (name.isEmpty())
        return defaultValue;
    const auto entry = m_entries.constFind(lookupForm(m_groupPrefix + name));
    return entry == m_entries.constEnd() ? defaultValue : entry->value;
}

QStringList cIniReader::allKeys() const
{
    return children(eChildren::All);
}

QStringList cIniReader::childKeys() const
{
    return children(eChildren::Keys);
}

QStringList cIniReader::childGroups() const
{
    return children(eChildren::Groups);
}

QStringList cIniReader::children(eChildren which) const
{
    const QString prefix = lookupForm(m_groupPrefix);
    QStringList result;
    for (auto entry = m_entries.lowerBound(prefix); entry != m_entries.end() && entry.key().startsWith(prefix);
         ++entry) {
        QString rest = entry->key.mid(prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        if (which == eChildren::Keys && slash >= 0)
            continue;
        if (which == eChildren::Groups) {
            if (slash < 0)
                continue;
            rest.truncate(slash);
        }
        result.append(rest);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

} // namespace inireader
