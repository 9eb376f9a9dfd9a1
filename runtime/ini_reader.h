#pragma once
// Reads an INI file as Qt's settings store reads its INI format: sections
// ("[General]" is the top level), %-escaped keys, quoted values, the
// backslash escapes, lists from unquoted commas and "@@" for a text that
// begins with "@". Two things it never does: rebuild a typed value from its
// "@Variant(...)" form (a malformed one can ask for any amount of memory),
// and serve a file from the store's per-path cache, which keeps the old
// content of a file rewritten with the same size and modification time.
// Every read of a file the system exchanges goes through here; writing stays
// with QSettings.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace inireader {

class cIniReader {
public:
    // The store's status words, as the report view logs them.
    enum class eStatus {
        NoError,     // also for a missing file, which reads as empty
        AccessError, // there, but not read: not a regular file, not one this
                     // process may read, or too large to be one of ours
        FormatError, // a malformed line or header; the rest is read, as the
                     // store reads it, so the file is still usable
    };

    // The largest file read; a larger one reads as empty, with AccessError.
    // Our files are a few kilobytes; this keeps a stray huge file from
    // exhausting memory, and a caller from taking it for a file without keys.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    // Reads the whole file now. Values are decoded with `codecName`, as
    // QSettings::setIniCodec would; null reads them as Latin-1 (or UTF-8
    // after a UTF-8 byte-order mark), as the store does without a codec.
    explicit cIniReader(const QString& path, const char* codecName = "Windows-1251");

    QString fileName() const { return m_path; }
    eStatus status() const { return m_status; }
    // Whether a line's value has a form the store rebuilds through its
    // binary stream ("@Variant(...)", "@DateTime(...)"), also one a later
    // line of the same key replaces. A malformed one can ask the store for
    // any amount of memory, and the store rebuilds every value of a section
    // as soon as any key of it is read.
    bool holdsStreamedValues() const { return m_holdsStreamedValues; }
    // "NoError", "AccessError" or "FormatError".
    static QString statusText(eStatus status);

    // As QSettings: keys and groups are relative to the current group.
    void beginGroup(const QString& prefix);
    void endGroup();
    QString group() const;

    bool contains(const QString& key) const;
    // The text of the key (also from "@String(...)"), a QStringList for a
    // value with unquoted commas, a QByteArray for "@ByteArray(...)", or an
    // invalid value for "@Invalid()" and for the typed forms it does not
    // rebuild ("@Variant", "@DateTime", "@Rect", "@Size", "@Point");
    // `defaultValue` only when the key is absent.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Sorted as text, as the store lists them.
    QStringList allKeys() const;
    QStringList childKeys() const;
    QStringList childGroups() const;

private:
    struct sEntry {
        QString key; // as the file spells it, with its section
        QVariant value;
    };
    enum class eChildren { All, Keys, Groups };

    void read(const QByteArray& data, const char* codecName);
    QStringList children(eChildren which) const;

    QString m_path;
    eStatus m_status = eStatus::NoError;
    bool m_holdsStreamedValues = false;
    QMap<QString, sEntry> m_entries; // by the key as looked up
    QVector<QString> m_groups;
    QString m_groupPrefix; // the groups joined, each followed by "/"
};

} // namespace inireader
