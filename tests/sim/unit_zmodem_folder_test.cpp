// The simulated unit's ZMODEM side keeps every file of a transfer inside its
// own folder, whatever name the tool asks for. The transfers run deep inside
// a scratch folder of the test's own, below sentinel files: a name that got
// out would land beside them in the scratch and nowhere else.
#include "sim/unitzmodem/unit_zmodem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

TEST(UnitZmodemFolder, NamesAreJoinedBelowTheFolderOrRefused)
{
    const struct {
        const char* name;
        const char* path; // below the folder; null: refused
    } cases[] = {
        {"c.bin", "c.bin"},
        {"/a/b/c.bin", "a/b/c.bin"},
        {"a//b", "a/b"},
        {"./c", "c"},
        {"../unit/c", "c"},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"../unitx/c", nullptr},
        {"/../../x", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"a/..", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const char* folder : {"/scratch/unit", "/scratch/unit/", "/scratch//unit"}) {
        for (const auto& c : cases) {
            const QString got = sim::unitFileInFolder(QString::fromLatin1(folder), QString::fromLatin1(c.name));
            const QString want = c.path ? QStringLiteral("/scratch/unit/") + QLatin1String(c.path) : QString();
            EXPECT_EQ(got, want) << folder << " + '" << c.name << "'";
        }
    }
    EXPECT_TRUE(sim::unitFileInFolder(QString(), QStringLiteral("c.bin")).isEmpty());
}

class UnitZmodemGet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        ASSERT_TRUE(QDir().mkpath(unitRoot()));
        for (const QString& mark : sentinels()) {
            QFile file(mark);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write("keep"), 4);
        }
    }

    QString unitRoot() const { return m_scratch.path() + QStringLiteral("/outer/inner/units"); }
    QStringList sentinels() const
    {
        return {m_scratch.path() + QStringLiteral("/outer/sentinel"),
                m_scratch.path() + QStringLiteral("/outer/inner/sentinel")};
    }

    // Every file in the scratch but the sentinels, which must be untouched.
    QStringList filesBesideTheSentinels()
    {
        QStringList files;
        QDirIterator it(m_scratch.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (sentinels().contains(path)) {
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == "keep") << qPrintable(path);
                continue;
            }
            files << path;
        }
        return files;
    }

    QTemporaryDir m_scratch;
};

// A get starts lrzsz's sz on the unit's copy of the file; the copy is made
// in the transfer's folder under the last part of the unit's path, and a
// name with no file in it starts nothing.
TEST_F(UnitZmodemGet, TheFileToSendStaysInsideTheTransfersFolder)
{
    const struct {
        const char* unitPath;
        const char* file; // the copy's name; null: refused
    } cases[] = {
        {"/a/b/c.bin", "c.bin"},
        {"c.bin", "c.bin"},
        {"../x", "x"},
        {"a/../../x", "x"},
        {"../../sentinel", "sentinel"},
        {"..", nullptr},
        {".", nullptr},
        {"x/..", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    const QByteArray data("unit file bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitPath);
        auto zmodem = std::make_unique<sim::cUnitZmodem>();
        zmodem->setWorkRoot(unitRoot());
        zmodem->expectGet(QString::fromLatin1(c.unitPath), data);
        // The tool's first bytes start the armed transfer.
        zmodem->onData(QByteArray("rz\r"));
        const QStringList files = filesBesideTheSentinels();
        if (!c.file) {
            EXPECT_TRUE(files.isEmpty()) << qPrintable(files.join(QLatin1Char(' ')));
            EXPECT_FALSE(zmodem->busy()) << "no sender was started";
            continue;
        }
        ASSERT_EQ(files.size(), 1) << qPrintable(files.join(QLatin1Char(' ')));
        const QString copy = files.first();
        EXPECT_TRUE(copy.startsWith(unitRoot() + QLatin1Char('/'))) << qPrintable(copy);
        EXPECT_EQ(QFileInfo(copy).fileName(), QString::fromLatin1(c.file));
        EXPECT_EQ(QFileInfo(copy).dir().dirName().left(5), QStringLiteral("unit-")) << "the transfer's own folder";
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), data);
        EXPECT_TRUE(zmodem->busy()) << "the sender runs";
        // Ending the unit ends its sender and removes the transfer's folder.
        zmodem.reset();
        EXPECT_TRUE(filesBesideTheSentinels().isEmpty());
    }
}

} // namespace
