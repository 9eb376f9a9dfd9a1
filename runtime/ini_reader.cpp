#include "runtime/ini_reader.h"

#include "runtime/ini_syntax.h"
#include "runtime/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>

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

} // namespace

cIniReader::cIniReader(const QString& path, const char* codecName) : m_path(path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // A folder, a pipe or a device is no file of ours; a pipe would block.
    QFile file;
    if (!regularfile::openForReading(file, path)) {
        m_status = eStatus::AccessError;
        return;
    }
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (data.size() > kMaxFileSize) {
        m_status = eStatus::AccessError;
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
        QVector<syntax::sLine> lines;
    };
    QMap<QString, sSection> sections;
    QString current;
    syntax::sLine line;
    while (syntax::nextLine(data, pos, line)) {
        if (data.at(line.start) == '[') {
            if (!syntax::sectionOf(data, line, current))
                m_status = eStatus::FormatError;
            continue;
        }
        auto section = sections.find(lookupForm(current));
        if (section == sections.end())
            section = sections.insert(lookupForm(current), sSection {current, {}});
        section->lines.append(line);
    }

    for (const sSection& section : qAsConst(sections)) {
        for (const syntax::sLine& l : section.lines) {
            if (l.equals < 0) {
                m_status = eStatus::FormatError;
                continue;
            }
            int keyEnd = l.equals;
            while (keyEnd > l.start && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
                --keyEnd;
            QString key = section.name;
            syntax::appendUnescapedKey(data, l.start, keyEnd, key);
            bool streamed = false;
            const QVariant value = syntax::lineValue(data, l.equals + 1, l.start + l.length, codec, &streamed);
            m_holdsStreamedValues = m_holdsStreamedValues || streamed;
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
