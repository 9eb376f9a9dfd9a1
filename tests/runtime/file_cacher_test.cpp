/*
 * Checks a cache that hands out file contents by name, from disk on the first request and from
 * memory after that. The tests tell the two apart by counting the "Caching file" messages in the
 * log, or by changing or removing the file between requests. The cache is one shared instance that
 * the fixture destroys after each test, so every test fetches it anew through instance().
 */
#include "runtime/file_cacher.h"
#include "tests/support/log_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using filecacher::cFileCacher;
using zantor::test::LogCapture;

namespace {

class FileCacher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Every test starts with an empty cache.
    void TearDown() override { cFileCacher::destroy(); }

    // A second call with the same name replaces the contents. The file is closed on return, so the
    // data has left Qt's buffer before the caller reads it by path.
    QString write(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        return path;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(FileCacher, SecondReadComesFromMemory)
{
    const QString path = write(QStringLiteral("profile.xml"), "<profile/>");
    LogCapture log;
    cFileCacher* cache = cFileCacher::instance();
    EXPECT_EQ(cache->getFileData(path), QByteArray("<profile/>"));
    EXPECT_TRUE(cache->contains(path));
    // Gone from disk: only memory can answer now.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(cache->getFileData(path), QByteArray("<profile/>"));
    EXPECT_EQ(log.count(QStringLiteral("Caching file")), 1) << log.dump().toStdString();
    EXPECT_EQ(cFileCacher::instance(), cache);
}

TEST_F(FileCacher, ChangedFileKeepsOldContentsUntilCachedAgain)
{
    const QString path = write(QStringLiteral("a.xml"), "old");
    cFileCacher* cache = cFileCacher::instance();
    ASSERT_EQ(cache->getFileData(path), QByteArray("old"));
    write(QStringLiteral("a.xml"), "new contents");
    EXPECT_EQ(cache->getFileData(path), QByteArray("old"));
    // An explicit cacheFile reads the file again and replaces the entry.
    EXPECT_TRUE(cache->cacheFile(path));
    EXPECT_EQ(cache->getFileData(path), QByteArray("new contents"));
}

TEST_F(FileCacher, NamesAreKeysExactlyAsGiven)
{
    const QString path = write(QStringLiteral("b.xml"), "b");
    // The same file spelt another way. Names are not normalised, so it is loaded a second time
    // under its own key, which makes two loads in the log.
    const QString other = dir.path() + QStringLiteral("/./b.xml");
    LogCapture log;
    cFileCacher* cache = cFileCacher::instance();
    EXPECT_EQ(cache->getFileData(path), QByteArray("b"));
    EXPECT_FALSE(cache->contains(other));
    EXPECT_EQ(cache->getFileData(other), QByteArray("b"));
    EXPECT_EQ(log.count(QStringLiteral("Caching file")), 2);
}

TEST_F(FileCacher, UnreadableFilesAreReportedAndNotCached)
{
    const QString empty = write(QStringLiteral("empty.xml"), QByteArray());
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    // Three ways to fail: a file that opens but holds no bytes, a name that does not exist, and a
    // folder, which exists but cannot be opened as a file. An empty file thus counts as a failed
    // read and not as empty contents.
    struct Case {
        QString name;
        const char* message;
    } cases[] = {
        {empty, "Failed to read file"},
        {missing, "File not exists:"},
        {dir.path(), "Failed to open file"},
    };
    cFileCacher* cache = cFileCacher::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_TRUE(cache->getFileData(c.name).isNull());
        // Not cached: the next request tries the disk again.
        EXPECT_TRUE(cache->getFileData(c.name).isNull());
        // The message comes with each attempt, also a failing one, so two of them prove that the
        // second request went to the disk again.
        EXPECT_EQ(log.count(QStringLiteral("Caching file")), 2);
        EXPECT_TRUE(log.contains(QtCriticalMsg,
                                 QStringLiteral("[bool filecacher::cFileCacher::cacheFile(const QString&) : ")))
            << log.dump().toStdString();
        EXPECT_TRUE(log.contains(QtCriticalMsg, QLatin1String(c.message))) << log.dump().toStdString();
        EXPECT_FALSE(cache->contains(c.name));
    }
}

TEST_F(FileCacher, EmptyName)
{
    LogCapture log;
    cFileCacher* cache = cFileCacher::instance();
    // getFileData() turns an empty name away itself with a warning, before any load starts.
    // cacheFile(), called directly below, reports the same text as critical.
    EXPECT_TRUE(cache->getFileData(QString()).isNull());
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral(
        "[QByteArray filecacher::cFileCacher::getFileData(const QString&) : ")));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("Filename is empty")));
    EXPECT_FALSE(log.contains(QStringLiteral("Caching file")));

    // Both messages share their text, so the log is emptied to make sure the next one comes from
    // cacheFile().
    log.clear();
    EXPECT_FALSE(cache->cacheFile(QString()));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Filename is empty")));
}

TEST_F(FileCacher, CacheFilesGoesOnAfterAFailure)
{
    const QString a = write(QStringLiteral("a"), "1");
    const QString b = write(QStringLiteral("b"), "2");
    cFileCacher* cache = cFileCacher::instance();
    // The missing name stands in the middle: b can only be cached if the loop goes on past it. One
    // failure is enough to make the whole result false.
    EXPECT_FALSE(cache->cacheFiles({a, dir.filePath(QStringLiteral("none")), b}));
    EXPECT_TRUE(cache->contains(a));
    EXPECT_TRUE(cache->contains(b));
    EXPECT_TRUE(cache->cacheFiles({a, b}));
}

TEST_F(FileCacher, ThreadsShareOneLoad)
{
    const QByteArray data(64 * 1024, 'x');
    const QString path = write(QStringLiteral("big"), data);
    // Fetched before the threads start, so they compete for the load and not for the creation of
    // the instance.
    cFileCacher* cache = cFileCacher::instance();
    LogCapture log;
    // Sized up front and never resized, so each thread writes its own slot without a lock. The
    // slots are read only after all threads have been waited for.
    std::vector<QByteArray> results(4);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(QThread::create([&, i] { results[i] = cache->getFileData(path); }));
    for (auto& t : threads)
        t->start();
    for (auto& t : threads)
        ASSERT_TRUE(t->wait(60000));
    for (const QByteArray& r : results)
        EXPECT_EQ(r, data);
    // Four requests but one load: the threads that did not load the file got the entry the first
    // one made.
    EXPECT_EQ(log.count(QStringLiteral("Caching file")), 1);
}
