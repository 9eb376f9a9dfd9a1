#include "runtime/ini_reader.h"

#include <QDateTime>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QSizeF>
#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>

#include <sys/stat.h>

using inireader::cIniReader;

namespace {

const char kCodec[] = "Windows-1251";

// The store's own reading of a file, for the cases where both must agree:
// from a copy of the file, which the store has never seen (it answers from
// memory for a path it wrote itself).
QVariant storeValue(const QString& path, const char* codec, const QString& key)
{
    static int copies = 0;
    const QString copy = path + QStringLiteral(".copy%1").arg(++copies);
    EXPECT_TRUE(QFile::copy(path, copy));
    QSettings store(copy, QSettings::IniFormat);
    if (codec)
        store.setIniCodec(codec);
    return store.value(key);
}

QString describeText(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("<invalid>");
    if (value.type() == QVariant::StringList)
        return QStringLiteral("list[") + value.toStringList().join(QLatin1Char('|')) + QLatin1Char(']');
    // The pass tells a key given empty from one that is not there by this.
    if (value.type() == QVariant::String && value.isNull())
        return QStringLiteral("<null text>");
    if (value.type() == QVariant::ByteArray)
        return QStringLiteral("bytes[") + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char(']');
    return QString::number(value.type()) + QLatin1Char(':') + value.toString();
}

std::string describe(const QVariant& value)
{
    return describeText(value).toUtf8().toPercentEncoding(" :[]|").toStdString();
}

class IniReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Every file gets a name of its own: the store keeps what it read of a
    // path for the next reader of that path.
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("file%1.ini").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    int files = 0;
};

} // namespace

// Everything the store writes in its INI format, with the system's code page
// and without one, reads back as the store reads it: texts as texts, numbers
// and booleans as their text, lists of two or more items as lists.
TEST_F(IniReaderTest, ReadsBackWhatTheStoreWrites)
{
    struct sCase {
        QString key;
        QVariant written;
        QVariant read; // invalid: a typed value, never rebuilt
    };
    const QString nul = QString(QChar(0)) + QStringLiteral("12ab");
    const QStringList list = {QStringLiteral("internet"), QStringLiteral("ru, mts"), QString(),
                              QStringLiteral("@x"),       QStringLiteral("@@y"),     QStringLiteral(" blank ")};
    const QByteArray bytes("a\0b\xff)", 5);
    const sCase cases[] = {
        {"RESULTS/RunType", "TEST_AND_CFG", "TEST_AND_CFG"},
        {"RESULTS/Empty", QString(), QString(QLatin1String(""))},
        {"RESULTS/Blanks", "  padded  ", "  padded  "},
        {"RESULTS/Punctuation", "a;b,c=d \"q\" \\ [x] end", "a;b,c=d \"q\" \\ [x] end"},
        {"RESULTS/Controls", "line\nbreak\ttab\r\a\b\f\v\x01\x1f\x7f", "line\nbreak\ttab\r\a\b\f\v\x01\x1f\x7f"},
        {"RESULTS/Nul", nul, nul},
        {"RESULTS/Cyrillic", QStringLiteral("Не задан"), QStringLiteral("Не задан")},
        {"RESULTS/At", "@Variant(\x01)", "@Variant(\x01)"},
        {"RESULTS/AtAt", "@@twice", "@@twice"},
        {"RESULTS/Number", 42, "42"},
        {"RESULTS/Negative", -2, "-2"},
        {"RESULTS/Unsigned", 4294967295u, "4294967295"},
        {"RESULTS/Double", 2.5, "2.5"},
        {"RESULTS/Bool", true, "true"},
        {"FILES/File_01", "/tmp/a|/usr/|p|BOARD 1.2", "/tmp/a|/usr/|p|BOARD 1.2"},
        {"EXT_PARAMS/nad.apn", list, list},
        {"EXT_PARAMS/single", QStringList {"one"}, "one"},
        {"EXT_PARAMS/none", QStringList {}, QVariant()},
        {"Top", "in [General]", "in [General]"},
        {"General/x", "in [%General]", "in [%General]"},
        {"odd group/with space%and\\back", "v", "v"},
        {QStringLiteral("Группа/Ключ"), "v", "v"},
        {"bytes", bytes, bytes},
        {"geometry", QRect(1, 2, 3, 4), QVariant()},
        {"when", QDateTime::fromMSecsSinceEpoch(0), QVariant()},
        {"streamed", QSizeF(1.5, 2), QVariant()},
    };
    for (const char* codec : {kCodec, static_cast<const char*>(nullptr)}) {
        const QString path = dir.filePath(QStringLiteral("written-%1.ini").arg(codec ? codec : "latin1"));
        {
            QSettings store(path, QSettings::IniFormat);
            if (codec)
                store.setIniCodec(codec);
            for (const sCase& c : cases)
                store.setValue(c.key, c.written);
            store.sync();
            ASSERT_EQ(store.status(), QSettings::NoError);
        }
        const cIniReader reader(path, codec);
        EXPECT_EQ(reader.status(), cIniReader::eStatus::NoError);
        QStringList keys;
        for (const sCase& c : cases) {
            keys << c.key;
            const QVariant read = reader.value(c.key);
            EXPECT_EQ(describe(read), describe(c.read)) << c.key.toStdString() << " " << (codec ? codec : "");
            EXPECT_TRUE(reader.contains(c.key)) << c.key.toStdString();
            if (c.read.isValid()) {
                EXPECT_EQ(describe(read), describe(storeValue(path, codec, c.key))) << c.key.toStdString();
            }
        }
        keys.sort();
        EXPECT_EQ(reader.allKeys(), keys);
    }
}

// Hand-written files: the store's rules for sections, keys, quotes, escapes,
// comments and lists, checked against the store as well.
TEST_F(IniReaderTest, ReadsHandWrittenFilesAsTheStoreDoes)
{
    struct sCase {
        QByteArray file;
        const char* key;
        QVariant read;
    };
    const QStringList abc = {"a", "b", "c"};
    const sCase cases[] = {
        {"[INPUT]\nRunType=REBOOT\n", "INPUT/RunType", "REBOOT"},
        {"k=v\n[General]\nx=1\n", "x", "1"},
        {"k=v\n[General]\nx=1\n", "k", "v"},
        {"[general]\nx=1\n", "x", "1"},
        {"[%General]\nx=1\n", "General/x", "1"},
        {"[a%2Fb\\c]\nk=v\n", "a/b/c/k", "v"},
        {"[S]\n%U0416%41=v\n", "S/\xd0\x96" "A", "v"},
        {"[S]\nk%2Fsub=v\n", "S/k/sub", "v"},
        {"[S]\n  key \t=  value  \n", "S/key", "value"},
        // Given empty: an empty text, never a null one.
        {"[S]\nk=\n", "S/k", QString(QLatin1String(""))},
        {"[S]\nk=  \n", "S/k", QString(QLatin1String(""))},
        {"[S]\nk=\"\"\n", "S/k", QString(QLatin1String(""))},
        {"[S]\nk=\"  quoted  \"\n", "S/k", "  quoted  "},
        {"[S]\nk=\"a, b\"\n", "S/k", "a, b"},
        {"[S]\nk=a, b ,c\n", "S/k", abc},
        {"[S]\nk=\"a\",b,\"c\"\n", "S/k", abc},
        {"[S]\nk=a,\n", "S/k", QStringList({"a", ""})},
        {"[S]\nk=\\a\\b\\f\\n\\r\\t\\v\\\"\\\\\\?\\'|\n", "S/k", "\a\b\f\n\r\t\v\"\\?'|"},
        // An escape the store does not know stands for nothing.
        {"[S]\nk=a\\;b\\,c\\qd\n", "S/k", "abcd"},
        {"[S]\nk=\\x41\\x4a\\x0416\\101\\x4g\\xg\n", "S/k", "AJ\xd0\x96" "A\x04gg"},
        {"[S]\nk=\\0\n", "S/k", QString(QChar(0))},
        {"[S]\nk=line \\\ncontinued\n", "S/k", "line continued"},
        {"[S]\r\nk=v\r\nx=w\r\n", "S/x", "w"},
        {"[S]\nk=\"multi\nline\"\n", "S/k", "multi\nline"},
        {";comment\n[S]\n; another\n  k=v ; trailing\n", "S/k", "v"},
        // '#' opens no comment in this format.
        {"#k=v\n", "#k", "v"},
        {"k=@@at\n", "k", "@at"},
        {"k=@@a, @@b\n", "k", QStringList({"@a", "@b"})},
        {"k=v1\nk=v2\n", "k", "v2"},
        {"[S]\nk=1\n[T]\nx=2\n[S]\nk=3\n", "S/k", "3"},
        // A value ending inside an escape keeps its blanks.
        {"k=blanks  \\", "k", "blanks  "},
        {"k=\xcd\xe5 \xe7\xe0\xe4\xe0\xed\n", "k", QStringLiteral("Не задан")},
        // A header without "]" is a format error; its rest names the section.
        {"[broken\nk=v\n", "broken/k", "v"},
    };
    for (const sCase& c : cases) {
        const QString path = write(c.file);
        const QString key = QString::fromUtf8(c.key);
        const QVariant read = cIniReader(path, kCodec).value(key);
        EXPECT_EQ(describe(read), describe(c.read)) << c.file.toStdString();
        EXPECT_EQ(describe(read), describe(storeValue(path, kCodec, key))) << c.file.toStdString();
    }
}

TEST_F(IniReaderTest, DecodesValuesWithTheCodecAsked)
{
    const QString plain = write("k=\xd0\x96\n[%D0%96]\n%D0%96=\xc6\n");
    EXPECT_EQ(cIniReader(plain, kCodec).value("k").toString(), QStringLiteral("Р–"));
    EXPECT_EQ(cIniReader(plain, nullptr).value("k").toString(), QStringLiteral("Ð\u0096"));
    EXPECT_EQ(cIniReader(plain, "UTF-8").value("k").toString(), QStringLiteral("Ж"));
    // Names are never decoded: "%D0%96" is two Latin-1 characters.
    EXPECT_EQ(cIniReader(plain, kCodec).value(QStringLiteral("\u00d0\u0096/\u00d0\u0096")).toString(),
              QStringLiteral("Ж"));

    // A UTF-8 mark is passed over; it picks UTF-8 when no codec is asked
    // for, as the store does, while an asked codec still decides.
    const QString marked = write("\xef\xbb\xbfk=\xd0\x96\n[S]\nk=v\n");
    const cIniReader withoutCodec(marked, nullptr);
    EXPECT_EQ(withoutCodec.value("k").toString(), QStringLiteral("Ж"));
    EXPECT_EQ(withoutCodec.allKeys(), QStringList({"S/k", "k"}));
    EXPECT_EQ(cIniReader(marked, kCodec).value("k").toString(), QStringLiteral("Р–"));
}

// The issue's value: "\x40" unescapes to "@" before the typed form is
// recognised. The store would rebuild it and ask for 2 GiB; here it reads
// as an invalid value, and the rest of the file reads as ever.
TEST_F(IniReaderTest, NeverRebuildsTypedValues)
{
    const QString path = write("[INPUT]\n"
                               "RunType=\\x40Variant(\\0\\0\\0\\x0b\\x7f\\xff\\xff\\xff)\n"
                               "Plain=@Variant(\\0\\0\\0\\n\\0\\0\\0\\0\\x2)\n"
                               "When=@DateTime(\\0\\0\\0\\x10)\n"
                               "Rect=@Rect(1 2 3 4)\n"
                               "Size=@Size(1 2)\n"
                               "Point=@Point(1 2)\n"
                               "List=a, @Variant(\\0\\0\\0\\x0b\\x7f\\xff\\xff\\xff), c\n"
                               "Bytes=@ByteArray(ab\\0c)\n"
                               "Text=@String(a\\0b)\n"
                               "Invalid=@Invalid()\n"
                               "NotTyped=@Rect(1 2)\n"
                               "Open=@Variant(\\0\n"
                               "VIN=XTA21099043576182\n");
    cIniReader reader(path, kCodec);
    EXPECT_EQ(reader.status(), cIniReader::eStatus::NoError);
    reader.beginGroup(QStringLiteral("INPUT"));
    for (const char* key : {"RunType", "Plain", "When", "Rect", "Size", "Point", "Invalid"}) {
        EXPECT_TRUE(reader.contains(QLatin1String(key))) << key;
        EXPECT_FALSE(reader.value(QLatin1String(key), QStringLiteral("default")).isValid()) << key;
    }
    const QVariantList list = reader.value(QStringLiteral("List")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(list.at(1).isValid());
    EXPECT_EQ(list.at(2).toString(), QStringLiteral("c"));
    EXPECT_EQ(reader.value(QStringLiteral("Bytes")), QVariant(QByteArray("ab\0c", 4)));
    EXPECT_EQ(reader.value(QStringLiteral("Text")).toString(), QString::fromLatin1("a\0b", 3));
    EXPECT_EQ(reader.value(QStringLiteral("NotTyped")).toString(), QStringLiteral("@Rect(1 2)"));
    EXPECT_EQ(reader.value(QStringLiteral("Open")).toString(), QString::fromLatin1("@Variant(\0", 10));
    EXPECT_EQ(reader.value(QStringLiteral("VIN")).toString(), QStringLiteral("XTA21099043576182"));
}

TEST_F(IniReaderTest, ListsKeysAndGroupsAsTheStoreDoes)
{
    const QString path = write("top=1\n"
                               "[INPUT]\nRunType=REBOOT\nVIN=-1\n"
                               "[EXT_PARAMS]\nb.param=2\na.param=1\nnested\\deeper=3\n"
                               "[EMPTY]\n");
    cIniReader reader(path, kCodec);
    const QStringList all = {"EXT_PARAMS/a.param", "EXT_PARAMS/b.param", "EXT_PARAMS/nested/deeper",
                             "INPUT/RunType",      "INPUT/VIN",          "top"};
    EXPECT_EQ(reader.allKeys(), all);
    EXPECT_EQ(reader.childKeys(), QStringList({"top"}));
    EXPECT_EQ(reader.childGroups(), QStringList({"EXT_PARAMS", "INPUT"}));

    reader.beginGroup(QStringLiteral("/EXT_PARAMS/"));
    EXPECT_EQ(reader.group(), QStringLiteral("EXT_PARAMS"));
    EXPECT_EQ(reader.allKeys(), QStringList({"a.param", "b.param", "nested/deeper"}));
    EXPECT_EQ(reader.childKeys(), QStringList({"a.param", "b.param"}));
    EXPECT_EQ(reader.childGroups(), QStringList({"nested"}));
    reader.beginGroup(QStringLiteral("nested"));
    EXPECT_EQ(reader.value(QStringLiteral("deeper")).toString(), QStringLiteral("3"));
    reader.endGroup();
    EXPECT_EQ(reader.value(QStringLiteral("//nested//deeper/")).toString(), QStringLiteral("3"));
    EXPECT_FALSE(reader.contains(QStringLiteral("RunType")));
    reader.endGroup();

    EXPECT_EQ(reader.group(), QString());
    EXPECT_EQ(reader.value(QStringLiteral("INPUT/RunType")).toString(), QStringLiteral("REBOOT"));
    EXPECT_EQ(reader.value(QStringLiteral("INPUT/Color"), QStringLiteral("none")).toString(), QStringLiteral("none"));
    EXPECT_FALSE(reader.contains(QStringLiteral("EMPTY")));
    EXPECT_FALSE(reader.contains(QString()));
    // One end too many changes nothing.
    reader.endGroup();
    EXPECT_EQ(reader.childKeys(), QStringList({"top"}));
}

// The store keeps what it read of a path and trusts it while the file's
// size and time stay; a file rewritten in place must read as it is now.
TEST_F(IniReaderTest, ReadsTheCurrentContentOfARewrittenFile)
{
    const QString path = dir.filePath(QStringLiteral("rewritten.ini"));
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000000);
    for (const char* value : {"first", "secnd", "third"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[RESULTS]\nVINSaved=") + value + '\n');
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();
        EXPECT_EQ(cIniReader(path, kCodec).value(QStringLiteral("RESULTS/VINSaved")).toString(),
                  QString::fromLatin1(value));
    }
}

TEST_F(IniReaderTest, StatusOfFilesThatAreNotPlainIni)
{
    const cIniReader missing(dir.filePath(QStringLiteral("absent.ini")), kCodec);
    EXPECT_EQ(missing.status(), cIniReader::eStatus::NoError);
    EXPECT_TRUE(missing.allKeys().isEmpty());

    const cIniReader folder(dir.path(), kCodec);
    EXPECT_EQ(folder.status(), cIniReader::eStatus::AccessError);
    EXPECT_TRUE(folder.allKeys().isEmpty());

    // A pipe nobody writes to would block a reader that opens it.
    const QString pipe = dir.filePath(QStringLiteral("pipe.ini"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(cIniReader(pipe, kCodec).status(), cIniReader::eStatus::AccessError);

    // Unreadable only for an ordinary user; root reads it as any file.
    const QString locked = write("k=v\n");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    QFile probe(locked);
    const bool readable = probe.open(QIODevice::ReadOnly);
    const cIniReader lockedReader(locked, kCodec);
    EXPECT_EQ(lockedReader.status(), readable ? cIniReader::eStatus::NoError : cIniReader::eStatus::AccessError);
    EXPECT_EQ(lockedReader.value(QStringLiteral("k")).toString(), readable ? QStringLiteral("v") : QString());

    // Malformed lines are a format error; what can be read is read.
    for (const QByteArray& text : {QByteArray("[S\nk=v\n"), QByteArray("[S]\nno equals sign\nk=v\n")}) {
        const QString path = write(text);
        const cIniReader reader(path, kCodec);
        EXPECT_EQ(reader.status(), cIniReader::eStatus::FormatError) << text.toStdString();
        EXPECT_EQ(reader.value(QStringLiteral("S/k")).toString(), QStringLiteral("v")) << text.toStdString();
        QSettings store(path, QSettings::IniFormat);
        store.allKeys();
        EXPECT_EQ(store.status(), QSettings::FormatError) << text.toStdString();
    }
    EXPECT_EQ(cIniReader::statusText(cIniReader::eStatus::FormatError), QStringLiteral("FormatError"));
}

// A file far beyond any of ours is not read, and says so apart from a file
// with malformed lines, which is read; large or binary files within the
// limit take time in proportion to their size, whatever their lines.
TEST_F(IniReaderTest, LargeAndBinaryFilesAreBounded)
{
    struct sSize {
        const char* name;
        qint64 size;
        cIniReader::eStatus status;
        bool read;
    };
    const sSize sizes[] = {
        {"AtTheLimit", cIniReader::kMaxFileSize, cIniReader::eStatus::NoError, true},
        {"OneByteMore", cIniReader::kMaxFileSize + 1, cIniReader::eStatus::AccessError, false},
        {"FarBeyond", 2 * cIniReader::kMaxFileSize, cIniReader::eStatus::AccessError, false},
    };
    for (const sSize& row : sizes) {
        SCOPED_TRACE(row.name);
        QByteArray file("[INPUT]\nRunType=REBOOT\n");
        file += QByteArray(int(row.size) - file.size(), ';');
        ASSERT_EQ(file.size(), row.size);
        const cIniReader reader(write(file), kCodec);
        EXPECT_EQ(reader.status(), row.status);
        EXPECT_EQ(reader.value(QStringLiteral("INPUT/RunType")).toString(),
                  row.read ? QStringLiteral("REBOOT") : QString());
        EXPECT_EQ(reader.allKeys().isEmpty(), !row.read);
    }
    // A malformed line within the limit still reads the rest, and is no
    // refusal of the whole file.
    QByteArray malformed("[INPUT]\nno equals sign\nRunType=REBOOT\n");
    malformed += QByteArray(int(cIniReader::kMaxFileSize) - malformed.size(), ';');
    const cIniReader formatError(write(malformed), kCodec);
    EXPECT_EQ(formatError.status(), cIniReader::eStatus::FormatError);
    EXPECT_EQ(formatError.value(QStringLiteral("INPUT/RunType")).toString(), QStringLiteral("REBOOT"));

    // Headers without "]": the store searched the rest of the file for one
    // at every header.
    QByteArray headers;
    while (headers.size() < 2 * 1024 * 1024)
        headers += "[\n";
    EXPECT_EQ(cIniReader(write(headers), kCodec).status(), cIniReader::eStatus::FormatError);

    QByteArray noise(1024 * 1024, '\0');
    quint32 state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    const cIniReader binary(write(noise), kCodec);
    for (const QString& key : binary.allKeys())
        binary.value(key);
    SUCCEED();
}
