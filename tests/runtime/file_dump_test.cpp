/*
 * Checks how a linked list of in-memory files is dumped to disk and how it is logged. FileList
 * builds the list, and the FileDump fixture supplies a temporary home, so the tests can read back
 * or list whatever the dump left there. File names and the sub-folder are handled differently:
 * separators in a name are replaced, while a sub-folder that climbs out is refused before any file
 * is stored. The dump stops at the first file that fails, returns false and leaves the earlier
 * files in place; its closing message is then missing from the log.
 */
#include "runtime/file_dump.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <deque>
#include <string>

using zantor::test::LogCapture;
using zantor::test::TempHome;

namespace {

// A list of in-memory files built the way a plug-in hands them over.
class FileList {
public:
    // The length is passed apart from the data, so a test can hand over one that differs from the
    // real size, such as -1. The nodes point into this object, so it has to outlive every use of
    // head().
    FileList& add(const char* name, const QByteArray& data, int length)
    {
        // A null name stores an empty string too, which keeps the three containers in step; the
        // node itself still gets the null.
        names.emplace_back(name ? name : "");
        datas.push_back(data);
        param_file_t node{};
        node.name = name ? names.back().data() : nullptr;
        node.data = datas.back().data();
        node.data_len = length;
        nodes.push_back(node);
        link();
        return *this;
    }
    FileList& add(const char* name, const QByteArray& data) { return add(name, data, data.size()); }
    const param_file_t* head() const { return nodes.empty() ? nullptr : &nodes.front(); }

private:
    // Sets all the links afresh after each add, as the former last node has to learn of its
    // successor. The first node's prev and the last node's next are null.
    void link()
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].prev = i ? &nodes[i - 1] : nullptr;
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
    }
    // Deques, because push_back leaves their existing elements where they are. A vector would move
    // them when it grows, and the pointers held in the nodes would dangle.
    std::deque<std::string> names;
    std::deque<QByteArray> datas;
    std::deque<param_file_t> nodes;
};

class FileDump : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString dumpRoot() const { return home.dataHome() + QStringLiteral("/Kelvarin/zantor/filedump"); }

    // The one dated folder the dump made.
    QString datedFolder() const
    {
        // Use this only after a single dump: folder names go down to the second, so two dumps can
        // make either one folder or two.
        const QStringList entries = QDir(dumpRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(entries.size(), 1) << entries.join(QLatin1Char(',')).toStdString();
        return entries.isEmpty() ? QString() : dumpRoot() + QLatin1Char('/') + entries.first();
    }

    // The marker text keeps a missing file apart from an empty one, which reads as no bytes.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Every file below the temporary home.
    QStringList allFiles() const
    {
        QStringList out;
        // Hidden files are included, so a stray file whose name starts with a dot is found as
        // well.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }

    TempHome home;
};

} // namespace

TEST_F(FileDump, WritesEachFileUnderTheDatedFolder)
{
    // The length is given because the first byte is zero and would end a C string at once. The
    // line break bytes would show any text-mode conversion.
    const QByteArray binary("\x00\x01\xff\r\n", 5);
    FileList list;
    list.add("manifest.txt", "a=1\n").add("cfg:main<1>", binary).add("empty.bin", QByteArray());

    // A second of margin on both sides of the call, so a stamp cut to whole seconds still falls
    // between the two times.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    LogCapture log;
    ASSERT_TRUE(dumpFileData(list.head(), QStringLiteral("params")));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QString dated = datedFolder();
    const QString stamp = QFileInfo(dated).fileName();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d__\\d\\d-\\d\\d-\\d\\d$")).match(stamp).hasMatch())
        << stamp.toStdString();
    const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd__hh-mm-ss"));
    // The stamp has no milliseconds, so the lower bound loses its own: a dump at 10:00:05.700 is
    // stamped 10:00:05 and compared with 10:00:04.000, not 10:00:04.700.
    EXPECT_TRUE(when >= before.addMSecs(-before.time().msec()) && when <= after) << stamp.toStdString();

    const QString folder = dated + QStringLiteral("/params");
    // The colon and the angle brackets each become one underscore, so cfg:main<1> is stored as
    // cfg_main_1_.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("cfg_main_1_"), QStringLiteral("empty.bin"), QStringLiteral("manifest.txt")}));
    EXPECT_EQ(read(folder + QStringLiteral("/manifest.txt")), QByteArray("a=1\n"));
    EXPECT_EQ(read(folder + QStringLiteral("/cfg_main_1_")), binary);
    EXPECT_EQ(read(folder + QStringLiteral("/empty.bin")), QByteArray());

    EXPECT_TRUE(log.contains(QStringLiteral("Making file_data dump to: \"%1/\"").arg(folder))) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Storing: cfg:main<1> to: \"%1/cfg_main_1_\"").arg(folder)));
    EXPECT_TRUE(log.contains(QStringLiteral("DIR create: true")));
    EXPECT_EQ(log.messages().last(), QStringLiteral("File data dump done"));
}

TEST_F(FileDump, NamesCannotLeaveTheDumpFolder)
{
    // The absolute name aims at a sentinel inside the temporary home, above
    // the dump folder: a name that got out would overwrite it and nothing
    // outside the test's own folder.
    const QString sentinel = home.filePath(QStringLiteral("sentinel"));
    {
        QFile mark(sentinel);
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        ASSERT_EQ(mark.write("keep"), 4);
    }
    const QByteArray absolute = sentinel.toLocal8Bit();
    FileList list;
    // Each slash or backslash becomes two underscores and the dots stay, so ../x is stored as
    // ..__x in the folder itself. The order of the last two matters: a/b and a\b both become a__b,
    // and the later one overwrites the earlier.
    list.add("../x", "up").add(absolute.constData(), "abs").add("a\\..\\..\\b", "win").add("a/b", "first").add("a\\b", "second");
    EXPECT_TRUE(dumpFileData(list.head(), QStringLiteral("s")));
    const QString folder = datedFolder() + QStringLiteral("/s");
    EXPECT_EQ(read(sentinel), QByteArray("keep"));
    EXPECT_EQ(read(folder + QStringLiteral("/..__x")), QByteArray("up"));
    EXPECT_EQ(read(folder + QLatin1Char('/') + QString(sentinel).replace(QLatin1Char('/'), QStringLiteral("__"))),
              QByteArray("abs"));
    EXPECT_EQ(read(folder + QStringLiteral("/a__..__..__b")), QByteArray("win"));
    // Names that differ only in replaced characters share one file.
    EXPECT_EQ(read(folder + QStringLiteral("/a__b")), QByteArray("second"));
    for (const QString& f : allFiles())
        EXPECT_TRUE(f == sentinel || f.startsWith(folder + QLatin1Char('/'))) << f.toStdString();
}

TEST_F(FileDump, SubFolderCannotLeaveTheDumpFolder)
{
    FileList list;
    list.add("escaped", "x");
    // The path counts as a whole and backslashes separate like slashes: a/../../x goes one level
    // down and two up, so it ends outside although it begins inside.
    for (const char* sub : {"..", "../..", "../../../..", "a/../../x", "..\\..", "a\\..\\..\\x"}) {
        SCOPED_TRACE(sub);
        LogCapture log;
        EXPECT_FALSE(dumpFileData(list.head(), QString::fromLatin1(sub)));
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Sub-folder leaves the dump folder: \"")))
            << log.dump().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Storing:")));
        EXPECT_TRUE(allFiles().isEmpty()) << allFiles().join(QLatin1Char(' ')).toStdString();
    }
    // Steps that stay inside are fine.
    ASSERT_TRUE(dumpFileData(list.head(), QStringLiteral("a/../b/./c")));
    const QStringList files = allFiles();
    ASSERT_EQ(files.size(), 1);
    // The steps are resolved before the folder is made: a/../b/./c ends up as b/c.
    EXPECT_EQ(QFileInfo(files.first()).absoluteFilePath(),
              QFileInfo(datedFolder() + QStringLiteral("/b/c/escaped")).absoluteFilePath());
}

TEST_F(FileDump, EmptyListMakesAnEmptyFolder)
{
    LogCapture log;
    // A null head is a valid empty list: the dump succeeds and still makes its folder.
    ASSERT_TRUE(dumpFileData(nullptr, QStringLiteral("none")));
    EXPECT_TRUE(QDir(datedFolder() + QStringLiteral("/none")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("File data dump done")));
}

TEST_F(FileDump, StopsAtAFileThatCannotBeOpened)
{
    FileList list;
    // Without a name the target path is the folder itself, which cannot be opened for writing.
    // That is why the message expected below names the folder and no file.
    list.add("first", "1").add(nullptr, "no name").add("third", "3");
    LogCapture log;
    EXPECT_FALSE(dumpFileData(list.head(), QStringLiteral("s")));
    const QString folder = datedFolder() + QStringLiteral("/s");
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Failed to open: \"%1\"").arg(folder))) << log.dump().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("File data dump done")));
    EXPECT_EQ(read(folder + QStringLiteral("/first")), QByteArray("1"));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/third")));
}

TEST_F(FileDump, StopsAtAFileTheDiskDoesNotTakeWhole)
{
    // Far past the limit: the disk takes the first part and refuses the rest.
    const QByteArray big(300000, 'z');
    FileList list;
    list.add("first", "1").add("big", big).add("third", "3");
    LogCapture log;
    // Starts as true, so the check after the block can only pass if the dump itself returned
    // false.
    bool result = true;
    {
        // Holds for this block only, so the second dump further down can store all 300000 bytes.
        zantor::test::FileSizeLimit full(65536);
        ASSERT_TRUE(full.ok());
        result = dumpFileData(list.head(), QStringLiteral("s"));
    }
    EXPECT_FALSE(result);
    const QString folder = datedFolder() + QStringLiteral("/s");
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Failed to write: \"%1/big\"").arg(folder)))
        << log.dump().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("File data dump done")));
    EXPECT_EQ(read(folder + QStringLiteral("/first")), QByteArray("1"));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/third")));

    // With room on the disk the same list is stored whole.
    // (The clock may have moved on to a second dated folder.)
    EXPECT_TRUE(dumpFileData(list.head(), QStringLiteral("again")));
    // Found by the end of its path and not through datedFolder(), which expects exactly one dated
    // folder.
    const QStringList stored = allFiles().filter(QRegularExpression(QStringLiteral("/again/big$")));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(read(stored.first()), big);
}

TEST_F(FileDump, FolderThatCannotBeMade)
{
    // A plain file where the dump folder has to go.
    ASSERT_TRUE(QDir().mkpath(home.dataHome() + QStringLiteral("/Kelvarin/zantor")));
    // The file takes the very name the dump folder needs, so no folder can be made below it. The
    // parent has to exist first, or the file itself could not be created.
    QFile blocker(dumpRoot());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    FileList list;
    list.add("a", "1");
    LogCapture log;
    EXPECT_FALSE(dumpFileData(list.head(), QStringLiteral("s")));
    EXPECT_TRUE(log.contains(QStringLiteral("DIR create: false")));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Directory doesn't exists")));
    EXPECT_FALSE(log.contains(QStringLiteral("Storing:")));
}

TEST(FileDataLog, OneMessagePerFile)
{
    FileList list;
    // A length of -1 means the data runs up to its first zero byte: of the five bytes ab\0cd two
    // are logged, shown as -1 (2). The name with %2 has to come through as it stands, and a null
    // name is logged as an empty one.
    list.add("a.txt", "hello")
        .add("until-nul", QByteArray("ab\0cd", 5), -1)
        .add("100%2.cfg", "x")
        .add(nullptr, QByteArray(), 0);
    LogCapture log;
    logFileData(list.head());
    // Both sides are joined into one string, so a failure prints all the messages next to the
    // expected ones.
    EXPECT_EQ(log.messages().join(QLatin1Char('|')).toStdString(), (QStringList{
        QStringLiteral("file: a.txt, size: 5 (5)\nhello"),
        QStringLiteral("file: until-nul, size: -1 (2)\nab"),
        QStringLiteral("file: 100%2.cfg, size: 1 (1)\nx"),
        QStringLiteral("file: , size: 0 (0)\n"),
    }).join(QLatin1Char('|')).toStdString());

    log.clear();
    // An empty list logs nothing at all, not even a heading.
    logFileData(nullptr);
    EXPECT_TRUE(log.messages().isEmpty());
}
