// The log pipeline end to end: messages from any thread through the installed
// handler and the relay into the log file; file naming, folders and clean-up.
#include "runtime/logger.h"
#include "runtime/regular_file.h"

#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

using zantor::test::TempHome;
using zantor::test::waitUntil;

namespace {

// Runs real loggers on temporary folders, sends them text through Qt's message calls or directly
// through log(), and judges them by the files and views they leave behind. Lines from the message
// calls are written once events are processed, so tests wait for a line on disk before they
// compare, or destroy the logger first, which writes what is still queued. Opening a file and
// cleaning a folder are finished when the constructor or setLogPath returns, so those results are
// checked at once. The application name is process-wide and forms the start of each file name, as
// in zantor__2020-01-01__10_00_00.log.
const QRegularExpression kLogFileName(QStringLiteral("^zantor__\\d{4}-\\d{2}-\\d{2}__\\d{2}_\\d{2}_\\d{2}\\.log$"));

QStringList logFilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order, so sorting keeps results and failure texts stable.
    files.sort();
    return files;
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty list, so a polling caller simply tries again.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A final newline yields one empty last element, so joining the list with newlines gives back
    // the exact text of the file.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// Waits until a line of the file ends with the text (the logger writes on
// the GUI thread once events are processed).
bool waitForLine(const QString& path, const QString& text)
{
    // The file is read afresh on each try. Comparing only the end of a line lets callers leave out
    // the time stamp, and text starting with the level word still pins the level.
    return waitUntil([&] {
        for (const QString& line : readLines(path))
            if (line.endsWith(text))
                return true;
        return false;
    }, 20000);
}

// Sets a file's or folder's modification time the given number of days back.
void makeOld(const QString& path, double days = 40)
{
    // The product is formed as a double before the cast, so fractions of a day count: 30.5 days
    // become 2635200 seconds.
    const qint64 when = QDateTime::currentDateTime().addSecs(-qint64(days * 24 * 3600)).toSecsSinceEpoch();
    utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
    // An ASSERT in a helper returns from the helper only; the failure is recorded, but the calling
    // test goes on.
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

void writeFile(const QString& path, const QByteArray& data = "x\n")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// Restores the application name a test changes.
struct AppNameGuard {
    // Read when the guard is built, so the guard has to be declared before the name is changed.
    QString saved = QCoreApplication::applicationName();
    ~AppNameGuard() { QCoreApplication::setApplicationName(saved); }
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString onlyLogFile(const QString& root)
    {
        const QStringList files = logFilesUnder(root);
        EXPECT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
        // value(0) gives an empty string when there is no file, where first() would be invalid;
        // callers can then stop on an empty path.
        return files.value(0);
    }

    TempHome home;
};

// Sends numbered lines of one level from its own thread. The thread id and the running number in
// the text let a test check both the level and the order of each sender's lines.
class MessageThread : public QThread {
public:
    MessageThread(int id, QtMsgType type, int count) : m_id(id), m_type(type), m_count(count) {}

protected:
    void run() override
    {
        for (int i = 0; i < m_count; ++i) {
            const QString text = QStringLiteral("thread %1 line %2").arg(m_id).arg(i);
            switch (m_type) {
            case QtInfoMsg: qInfo().noquote() << text; break;
            case QtWarningMsg: qWarning().noquote() << text; break;
            case QtCriticalMsg: qCritical().noquote() << text; break;
            default: qDebug().noquote() << text; break;
            }
        }
    }

private:
    int m_id;
    QtMsgType m_type;
    int m_count;
};

TEST_F(LoggerTest, MessagesOfFourThreadsReachOneFileInOrder)
{
    constexpr int kLines = 300;
    // Indexed by thread id: thread 2 sends warnings, so its lines must carry the third word.
    const std::vector<std::pair<QtMsgType, QString>> levels = {
        {QtDebugMsg, QStringLiteral("DEBUG")},
        {QtInfoMsg, QStringLiteral("INFO")},
        {QtWarningMsg, QStringLiteral("WARNING")},
        {QtCriticalMsg, QStringLiteral("ERROR")},
    };
    logger::cLogger log(nullptr, QString(), true);

    // The file lies in the day's folder under the application data's "logs".
    const QString dayFolder = home.dataHome() + QStringLiteral("/Kelvarin/zantor/logs/")
                              + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(QDir(logger::logFolderPath(true)).absolutePath(), dayFolder);
    const QString path = onlyLogFile(home.dataHome());
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), dayFolder);
    EXPECT_TRUE(kLogFileName.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();

    std::vector<std::unique_ptr<MessageThread>> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(std::make_unique<MessageThread>(t, levels[t].first, kLines));
    for (auto& t : threads)
        t->start();
    // wait() runs no event loop, so the workers' lines pile up for the GUI thread and are written
    // during the waitUntil below.
    for (auto& t : threads)
        ASSERT_TRUE(t->wait(60000));

    // Lines of another shape, such as the logger's own reports, do not match and are left out of
    // both the count and the order check.
    const QRegularExpression lineShape(
        QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3} (\\w+) thread (\\d) line (\\d+)$"));
    std::vector<int> next(4, 0);
    ASSERT_TRUE(waitUntil([&] {
        int total = 0;
        for (const QString& line : readLines(path))
            total += lineShape.match(line).hasMatch() ? 1 : 0;
        // Four threads with 300 lines each make 1200; waiting for the full count keeps the order
        // check from reading a half-written file.
        return total == 4 * kLines;
    }, 60000));
    for (const QString& line : readLines(path)) {
        const QRegularExpressionMatch m = lineShape.match(line);
        if (!m.hasMatch())
            continue;
        const int t = m.captured(2).toInt();
        EXPECT_EQ(m.captured(1), levels[t].second) << line.toStdString();
        // Order is promised per thread only; lines of different threads may interleave in any way.
        EXPECT_EQ(m.captured(3).toInt(), next[t]) << "out of order: " << line.toStdString();
        // Continues from the number found rather than the one expected, so a gap is reported once:
        // after 4, 6, 7 only the 6 fails.
        next[t] = m.captured(3).toInt() + 1;
    }
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST_F(LoggerTest, MessageTextIsWrittenAsReceived)
{
    logger::cLogger log(nullptr, QString(), false);
    const QString path = onlyLogFile(home.dataHome());
    ASSERT_FALSE(path.isEmpty());

    qDebug().noquote() << "placeholders %1 and %2 stay";
    qDebug().noquote() << "first\nsecond";
    qWarning().noquote() << "";
    // QtMsgType runs from 0 to 4, so 5 names no level. No message stream sends such a type, hence
    // the direct call.
    log.log(static_cast<QtMsgType>(5), QStringLiteral("unknown kind"));
    // Sent last, so once it is in the file the lines before it are there too and a single read is
    // enough.
    qDebug().noquote() << "end marker";
    ASSERT_TRUE(waitForLine(path, QStringLiteral(" DEBUG end marker")));

    const QStringList lines = readLines(path);
    const QRegularExpression stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
    // Finds a stamped line by what follows the stamp. HH:mm:ss.zzz and a space take 13 characters,
    // so "10:20:30.456 DEBUG first" is compared as "DEBUG first". The stamp check keeps
    // continuation lines from matching.
    auto indexOf = [&](const QString& tail) {
        for (int i = 0; i < lines.size(); ++i)
            if (stamp.match(lines[i]).hasMatch() && lines[i].mid(13) == tail)
                return i;
        return -1;
    };
    EXPECT_GE(indexOf(QStringLiteral("DEBUG placeholders %1 and %2 stay")), 0);
    const int multi = indexOf(QStringLiteral("DEBUG first"));
    ASSERT_GE(multi, 0);
    EXPECT_EQ(lines.value(multi + 1), QStringLiteral("second")); // continuation line, no stamp
    EXPECT_GE(indexOf(QStringLiteral("WARNING ")), 0);           // empty message
    // The space after the missing level word remains, so the text follows the time with two
    // spaces.
    EXPECT_GE(indexOf(QStringLiteral(" unknown kind")), 0);      // empty level word
}

TEST_F(LoggerTest, LogPathFolderGetsNamedFileAndReopenMovesLines)
{
    AppNameGuard guard;
    QCoreApplication::setApplicationName(QStringLiteral("My Tool"));
    QTemporaryDir first;
    QTemporaryDir second;

    logger::cLogger log(nullptr, first.path(), true);
    const QStringList firstFiles = QDir(first.path()).entryList(QDir::Files);
    ASSERT_EQ(firstFiles.size(), 1);
    // The application name is put in lower case and its space becomes an underscore: "My Tool"
    // gives my_tool. A chosen folder takes the file directly, without a day folder.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^my_tool__\\d{4}-\\d{2}-\\d{2}__\\d{2}_\\d{2}_\\d{2}\\.log$"))
                    .match(firstFiles.first()).hasMatch()) << firstFiles.first().toStdString();
    const QString firstFile = first.filePath(firstFiles.first());
    qDebug().noquote() << "before the move";
    ASSERT_TRUE(waitForLine(firstFile, QStringLiteral("DEBUG before the move")));

    log.setLogPath(second.path());
    qDebug().noquote() << "after the move";
    // Listed without waiting: the new file must exist as soon as setLogPath returns, while the
    // line itself arrives later.
    const QStringList secondFiles = QDir(second.path()).entryList(QDir::Files);
    ASSERT_EQ(secondFiles.size(), 1);
    const QString secondFile = second.filePath(secondFiles.first());
    ASSERT_TRUE(waitForLine(secondFile, QStringLiteral("DEBUG after the move")));
    // The re-open's own report travels through the relay into the new file.
    EXPECT_TRUE(waitForLine(secondFile, QStringLiteral("\"") + secondFile + QStringLiteral("\"")));
    EXPECT_FALSE(readLines(firstFile).join(QLatin1Char('\n')).contains(QStringLiteral("after the move")));
}

// The file is UTF-8 whatever the local 8-bit encoding (Windows-1251 on the
// target).
TEST_F(LoggerTest, CyrillicMessageIsUtf8InTheFile)
{
    QTextCodec* const localCodec = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    // Declared before the logger, so it runs after the logger is gone, and also when an ASSERT
    // leaves the test early. The codec is process-wide and would otherwise leak into later tests.
    const auto restore = qScopeGuard([&] { QTextCodec::setCodecForLocale(localCodec); });
    QTemporaryDir dir;
    logger::cLogger log(nullptr, dir.path(), false);
    const QString path = onlyLogFile(dir.path());
    ASSERT_FALSE(path.isEmpty());

    // Written as byte escapes and decoded with fromUtf8, so neither the encoding of the source nor
    // the codec set above affects the text.
    const QString privet = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    qInfo().noquote() << privet;
    // Without noquote() the stream puts quotes around a QString, which gives a second form to
    // check. As the last message sent, it is also the one to wait for.
    qWarning() << privet;
    ASSERT_TRUE(waitForLine(path, QStringLiteral("WARNING \"") + privet + QLatin1Char('"')));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are compared because a Cyrillic letter takes two bytes in UTF-8 and one in
    // Windows-1251, a difference that decoding would hide.
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains(" INFO " + privet.toUtf8() + "\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(" WARNING \"" + privet.toUtf8() + "\"\n")) << bytes.toStdString();
}

// A re-open that finds its file already there (a log path naming a file, or
// the same folder within one second) adds to it; the earlier lines stay.
TEST_F(LoggerTest, ReopeningAnExistingFileKeepsItsLines)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chosen.log"));
    writeFile(file, "earlier run\n");
    {
        logger::cLogger log(nullptr, file, false);
        qDebug().noquote() << "first open";
        ASSERT_TRUE(waitForLine(file, QStringLiteral("DEBUG first open")));
        // Opens the path that is already in use; an open that truncated would lose both the
        // earlier run and the first line.
        log.setLogPath(file);
        qDebug().noquote() << "second open";
        ASSERT_TRUE(waitForLine(file, QStringLiteral("DEBUG second open")));
    }
    const QString text = readLines(file).join(QLatin1Char('\n'));
    EXPECT_TRUE(text.startsWith(QStringLiteral("earlier run\n"))) << text.toStdString();
    EXPECT_LT(text.indexOf(QStringLiteral("DEBUG first open")), text.indexOf(QStringLiteral("DEBUG second open")));

    // The same folder twice; a try that crosses a second boundary gets two
    // files and is repeated.
    bool sameSecond = false;
    // Each try uses a fresh folder and logger, so files from a failed try cannot disturb the count
    // in the next.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        QTemporaryDir folder;
        logger::cLogger log(nullptr, folder.path(), false);
        const QString first = onlyLogFile(folder.path());
        qDebug().noquote() << "before the re-open";
        ASSERT_TRUE(waitForLine(first, QStringLiteral("DEBUG before the re-open")));
        log.setLogPath(folder.path());
        // File names carry whole seconds: 10_00_00 twice is one file, while 10_00_00 and then
        // 10_00_01 are two, and such a try proves nothing about appending.
        if (logFilesUnder(folder.path()).size() != 1)
            continue;
        sameSecond = true;
        qDebug().noquote() << "after the re-open";
        ASSERT_TRUE(waitForLine(first, QStringLiteral("DEBUG after the re-open")));
        EXPECT_TRUE(readLines(first).join(QLatin1Char('\n')).contains(QStringLiteral("DEBUG before the re-open")));
    }
    EXPECT_TRUE(sameSecond);
}

// Messages still queued for the logger when it goes are written first.
TEST_F(LoggerTest, QueuedLinesReachTheFileBeforeTheLoggerGoes)
{
    QTemporaryDir dir;
    QString path;
    {
        logger::cLogger log(nullptr, dir.path(), false);
        // Taken while the logger lives, since its file is already open; the lines are read only
        // after the scope has ended.
        path = onlyLogFile(dir.path());
        MessageThread thread(7, QtWarningMsg, 50);
        thread.start();
        // All 50 messages have been sent by now, and no events are processed before the closing
        // brace, so the logger's destruction has to write them.
        ASSERT_TRUE(thread.wait(60000));
        qCritical().noquote() << "last words";
    }
    // Read once without waiting, as nothing is left that could still add a line.
    const QStringList lines = readLines(path);
    const QString text = lines.join(QLatin1Char('\n'));
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("WARNING thread 7 line %1\n").arg(i))) << i;
    EXPECT_TRUE(text.contains(QStringLiteral(" ERROR last words"))) << text.toStdString();
}

TEST_F(LoggerTest, LogPathThatIsNoFolderIsTheFileItself)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chosen.txt"));
    logger::cLogger log(nullptr, QString(), false);

    // The file does not exist yet, so a path counts as a folder only if a folder is there; its
    // extension need not be .log either.
    log.setLogPath(file);
    qInfo().noquote() << "into the chosen file";
    ASSERT_TRUE(waitForLine(file, QStringLiteral("INFO into the chosen file")));
    const QString text = readLines(file).join(QLatin1Char('\n'));
    // Both reports were sent during the re-open, before the awaited line, so they are already in
    // the file. With a single file as target there is no folder to clean.
    EXPECT_TRUE(text.contains(QStringLiteral("DEBUG No cleanup for current dir")));
    EXPECT_TRUE(text.contains(QStringLiteral("DEBUG Logs: \"") + file + QStringLiteral("\"")));

    // A file in a folder that does not exist cannot be opened; lines still flow.
    log.setLogPath(dir.filePath(QStringLiteral("missing/x.log")));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(dir.filePath(QStringLiteral("missing"))); }));
}

TEST_F(LoggerTest, WritablePathsByTheRuleOfTheOpen)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    writeFile(plain);
    // The folder that holds the file must already exist: new.log in the temporary folder passes,
    // missing/x.log does not. An empty path stands for the default place and passes too.
    const struct {
        QString path;
        bool writable;
    } cases[] = {
        {QString(), true},
        {dir.path(), true},
        {dir.filePath(QStringLiteral("new.log")), true},
        {plain, true},
        {plain + QStringLiteral("/logs"), false},
        {dir.filePath(QStringLiteral("missing/x.log")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logger::logPathWritable(c.path), c.writable) << c.path.toStdString();
}

TEST_F(LoggerTest, ALogFileThatCannotBeOpenedIsAWarningInTheView)
{
    QTemporaryDir dir;
    // Under a regular file: no folder can be made there, by root either.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    writeFile(plain);
    // A named pipe nobody reads: an open that waits for a reader would hold
    // the program before its first window.
    const QString pipe = dir.filePath(QStringLiteral("pipe.log"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& blocked : {plain + QStringLiteral("/logs"), pipe}) {
        SCOPED_TRACE(blocked.toStdString());
        const QString warning = QStringLiteral("WARNING No logs to file: \"%1\"").arg(blocked);
        // Declared before the logger, so the view outlives it even when an ASSERT leaves the loop
        // early.
        auto view = std::make_unique<QPlainTextEdit>();
        // Counts the whole warning with its path, so a repeated report shows up as a number and
        // not just as present.
        const auto warnings = [&] { return view->toPlainText().count(warning); };

        // At start: the first open's own line goes to Qt's handler, yet the
        // view must tell it too.
        auto log = std::make_unique<logger::cLogger>(nullptr, blocked, false);
        log->setPlainTextEdit(view.get(), false);
        ASSERT_TRUE(waitUntil([&] { return warnings() == 1; })) << view->toPlainText().toStdString();

        // A writable folder, then the blocked one again: the second failure
        // is said once more, and the earlier file gets nothing after it.
        QTemporaryDir folder;
        log->setLogPath(folder.path());
        const QString written = onlyLogFile(folder.path());
        log->setLogPath(blocked);
        // Follows the second failure, so when this line is in the view the second warning must be
        // there too, and the count of 2 can be checked without another wait.
        qInfo().noquote() << "after the failed reopen";
        ASSERT_TRUE(
            waitUntil([&] { return view->toPlainText().contains(QStringLiteral("after the failed reopen")); }));
        EXPECT_EQ(warnings(), 2) << view->toPlainText().toStdString();
        EXPECT_FALSE(readLines(written).join(QLatin1Char('\n')).contains(QStringLiteral("after the failed reopen")));
        log.reset();
    }
    // The failed opens must leave the pipe a pipe and not put a regular file in its place.
    EXPECT_EQ(regularfile::kindOf(pipe), regularfile::eKind::Other);
}

TEST_F(LoggerTest, CleanupOfChosenFolderRemovesOnlyOldLoggerEntries)
{
    QTemporaryDir debugDir;  // the folder that the Debug setting names
    QTemporaryDir elsewhere; // targets of symbolic links
    const QString root = debugDir.path();
    auto at = [&](const QString& name) { return root + QLatin1Char('/') + name; };

    // What the logger made long ago: goes.
    writeFile(at("zantor__2020-01-01__10_00_00.log"));
    makeOld(at("zantor__2020-01-01__10_00_00.log"));
    QDir(root).mkdir(QStringLiteral("2020-01-02"));
    writeFile(at("2020-01-02/zantor__2020-01-02__08_00_00.log"));
    makeOld(at("2020-01-02/zantor__2020-01-02__08_00_00.log"));
    // Aged last, because creating a file in a folder sets the folder's modification time back to
    // now.
    makeOld(at("2020-01-02"));

    // Half a day past the thirty days: goes.
    writeFile(at("zantor__2020-01-06__10_00_00.log"));
    // Cut to whole days this age would be 30, so a test for more than thirty whole days would
    // wrongly keep the file.
    makeOld(at("zantor__2020-01-06__10_00_00.log"), 30.5);

    // Recent log file: stays; so do the logger's entries ten days old.
    writeFile(at("zantor__2099-01-01__10_00_00.log"));
    writeFile(at("zantor__2020-01-07__10_00_00.log"));
    // Age goes by modification time, not by the date in the name: this name says 2020, yet the
    // file counts as ten days old and stays.
    makeOld(at("zantor__2020-01-07__10_00_00.log"), 10);
    QDir(root).mkdir(QStringLiteral("2020-01-08"));
    writeFile(at("2020-01-08/zantor__2020-01-08__08_00_00.log"));
    makeOld(at("2020-01-08/zantor__2020-01-08__08_00_00.log"), 10);
    makeOld(at("2020-01-08"), 10);
    // Foreign content of the same age: stays.
    writeFile(at("notes.txt"));
    makeOld(at("notes.txt"));
    writeFile(at("other__2020-01-01__10_00_00.log"));
    makeOld(at("other__2020-01-01__10_00_00.log"));
    QDir(root).mkpath(QStringLiteral("archive/deep"));
    // Carries a logger name and is old enough, but lies in a folder the logger would not have
    // made, so the clean-up must not descend into it.
    writeFile(at("archive/deep/zantor__2020-01-01__10_00_00.log"));
    makeOld(at("archive/deep/zantor__2020-01-01__10_00_00.log"));
    makeOld(at("archive/deep"));
    makeOld(at("archive"));
    // A day folder holding something of the operator's: stays whole.
    QDir(root).mkdir(QStringLiteral("2020-01-03"));
    writeFile(at("2020-01-03/zantor__2020-01-03__08_00_00.log"));
    writeFile(at("2020-01-03/report.pdf"));
    makeOld(at("2020-01-03/zantor__2020-01-03__08_00_00.log"));
    // Everything in this folder is past the limit, so it is the foreign file and not its age that
    // saves the folder and the log beside it.
    makeOld(at("2020-01-03/report.pdf"));
    makeOld(at("2020-01-03"));
    // Symbolic links named like the logger's entries, pointing at old
    // entries elsewhere: neither the links nor their targets are touched.
    QDir(elsewhere.path()).mkdir(QStringLiteral("day"));
    const QString targetFile = elsewhere.filePath(QStringLiteral("day/zantor__2020-01-04__08_00_00.log"));
    writeFile(targetFile);
    // The targets are made old because a check that follows the links would then take them for
    // expired entries.
    makeOld(targetFile);
    makeOld(elsewhere.filePath(QStringLiteral("day")));
    ASSERT_TRUE(QFile::link(targetFile, at("zantor__2020-01-05__10_00_00.log")));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("day")), at("2020-01-04")));

    {
        // Construction alone does the clean-up, so the logger can go at once and the folder is
        // checked right after.
        logger::cLogger log(nullptr, root, false);
    }

    EXPECT_FALSE(QFileInfo::exists(at("zantor__2020-01-01__10_00_00.log")));
    EXPECT_FALSE(QFileInfo::exists(at("2020-01-02")));
    EXPECT_FALSE(QFileInfo::exists(at("zantor__2020-01-06__10_00_00.log")));
    for (const char* kept : {"zantor__2099-01-01__10_00_00.log", "zantor__2020-01-07__10_00_00.log",
                             "2020-01-08/zantor__2020-01-08__08_00_00.log", "notes.txt", "other__2020-01-01__10_00_00.log",
                             "archive/deep/zantor__2020-01-01__10_00_00.log",
                             "2020-01-03/zantor__2020-01-03__08_00_00.log", "2020-01-03/report.pdf"})
        EXPECT_TRUE(QFileInfo::exists(at(QString::fromLatin1(kept)))) << kept;
    // isSymLink() is also true for a link whose target is gone, so the target needs its own check
    // below.
    EXPECT_TRUE(QFileInfo(at("zantor__2020-01-05__10_00_00.log")).isSymLink());
    EXPECT_TRUE(QFileInfo(at("2020-01-04")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(targetFile));
}

TEST_F(LoggerTest, CleanupOfDefaultFolderRemovesOldDayFoldersKeepsToday)
{
    const QString logs = home.dataHome() + QStringLiteral("/Kelvarin/zantor/logs");
    ASSERT_TRUE(QDir().mkpath(logs + QStringLiteral("/2020-02-02")));
    writeFile(logs + QStringLiteral("/2020-02-02/zantor__2020-02-02__09_00_00.log"));
    makeOld(logs + QStringLiteral("/2020-02-02/zantor__2020-02-02__09_00_00.log"));
    makeOld(logs + QStringLiteral("/2020-02-02"));
    ASSERT_TRUE(QDir().mkpath(logs + QStringLiteral("/keep-me")));
    // As old as the day folder above, so only its name, which is no date, keeps it.
    makeOld(logs + QStringLiteral("/keep-me"));

    // Built after the old entries are in place, since the clean-up happens during construction.
    logger::cLogger first(nullptr, QString(), true);
    // A second start finds today's folder already there and leaves it.
    logger::cLogger second(nullptr, QString(), true);

    EXPECT_FALSE(QFileInfo::exists(logs + QStringLiteral("/2020-02-02")));
    EXPECT_TRUE(QFileInfo::exists(logs + QStringLiteral("/keep-me")));
    EXPECT_TRUE(QFileInfo::exists(logger::logFolderPath(true)));
    EXPECT_FALSE(logFilesUnder(logger::logFolderPath(true)).isEmpty());
}

// Makes the view append fail in the three ways the logger tells apart.
class ThrowingLogger : public logger::cLogger {
public:
    using logger::cLogger::cLogger;
    // Selects what is thrown: 0 gives std::bad_alloc, 1 a std::runtime_error and any other value a
    // plain int.
    int failure = 0;

protected:
    void appendToView(const QString& line) override
    {
        // Compares only the end, as the line arrives with stamp and level in front; all other
        // lines go on to the real view.
        if (line.endsWith(QLatin1String("fail here"))) {
            if (failure == 0)
                throw std::bad_alloc();
            if (failure == 1)
                throw std::runtime_error("view broke");
            // An int does not derive from std::exception, so only a catch-all handler can stop it.
            throw 42;
        }
        logger::cLogger::appendToView(line);
    }
};

TEST_F(LoggerTest, FailedViewAppendWritesLogHoleAndKeepsWorking)
{
    // Indexed by the failure number, so the order must match the cases in ThrowingLogger.
    const QStringList reasons = {QStringLiteral("Log hole detected, reason:\nstd::bad_alloc caught: std::bad_alloc, time: "),
                                 QStringLiteral("Log hole detected, reason:\nstd::exception caught: view broke, time: "),
                                 QStringLiteral("Log hole detected, reason:\nunknown exception caught, time: ")};
    for (int failure = 0; failure < reasons.size(); ++failure) {
        SCOPED_TRACE(failure);
        QTemporaryDir dir;
        ThrowingLogger log(nullptr, dir.path(), false);
        log.failure = failure;
        auto* view = new QPlainTextEdit;
        log.setPlainTextEdit(view, true);
        QSignalSpy errors(&log, &logger::cLogger::error);

        // Called on the logger directly and checked without waiting, so the file, the hole report
        // and the signal must all be done when log() returns.
        log.log(QtDebugMsg, QStringLiteral("fail here"));
        log.log(QtDebugMsg, QStringLiteral("next line"));

        const QStringList files = logFilesUnder(dir.path());
        ASSERT_EQ(files.size(), 1);
        const QString text = readLines(files.first()).join(QLatin1Char('\n'));
        const QString hyphens(67, QLatin1Char('-'));
        // The failed line itself comes before the report, so the file keeps the text that the view
        // lost.
        const int hole = text.indexOf(QStringLiteral(" DEBUG fail here\n\n") + hyphens + QLatin1Char('\n') + reasons[failure]);
        EXPECT_GE(hole, 0) << text.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("time: \\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\n")
                                       + hyphens + QStringLiteral("\n\n\\d{2}:\\d{2}:\\d{2}\\.\\d{3} DEBUG next line"))
                        .match(text).hasMatch()) << text.toStdString();
        // Two lines were logged and one append failed, so the signal must come once.
        EXPECT_EQ(errors.count(), 1);
        // Updates left switched off by the failed append would freeze the view for good.
        EXPECT_TRUE(view->updatesEnabled());
        EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("DEBUG next line")));
        EXPECT_FALSE(view->toPlainText().contains(QStringLiteral("fail here")));
        delete view;
    }
}

TEST_F(LoggerTest, ScreenshotPathLeavesPlaceholderForCaller)
{
    logger::cLogger log(nullptr, QString(), true);
    const QString path = log.screenshotPath();
    EXPECT_TRUE(path.startsWith(logger::logFolderPath(true)));
    // %1 stays in the path as literal text for the caller to fill in with arg(). Date and time are
    // joined differently from log file names, as in 2020-01-01_10-00-00.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/screenshot__zantor__\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}__%1\\.png$"))
                    .match(path).hasMatch()) << path.toStdString();
}

TEST(LoggerDeathTest, FatalMessageEndsTheProcess)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // plain fork, which matters when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler is called directly, without any logger alive, and must still end the process.
    // The empty pattern accepts any error output.
    EXPECT_DEATH(logger::messageHandler(QtFatalMsg, QMessageLogContext(), QStringLiteral("fatal")), "");
}

} // namespace
