// Vehicle and fuel names (translated, unknown codes returned unchanged)
// and file entries (folders expanded, the first bad entry stops).
#include "devicelib/file_entries.h"
#include "devicelib/vehicle_names.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace devicelib;
using devicelib::utils::sPathItem;
using zantor::test::LogCapture;

TEST(VehicleNames, CodesAndNumbersGiveTheSameText)
{
    const char* codes[] = {"M1", "M2", "M3", "N1", "N2", "N3", "L1e", "L2e", "L3e", "L4e", "L5e", "L6e", "L7e"};
    for (unsigned int n = 1; n <= 13; ++n) {
        // The number is a position counted from 1, so entry n pairs with codes[n - 1]: 1 is M1, 5
        // is N2 and 13 is L7e. A type put into the middle of the list would shift the number of
        // each type after it.
        EXPECT_EQ(vehicleTypeText(codes[n - 1]), vehicleTypeTextByIndex(n)) << n;
        EXPECT_TRUE(vehicleTypeTextByIndex(n).endsWith(codes[n - 1]));
    }
    EXPECT_EQ(vehicleTypeText("N2"), "Heavy duty class N2");
    EXPECT_EQ(vehicleTypeTextByIndex(1), "Passenger class M1");
    // 0 and 14 are the nearest values outside 1 to 13, so a range check that is off by one shows
    // here. A bad number gives "?", while an unknown code below comes back as it was passed.
    for (unsigned int bad : {0u, 14u, 1000u})
        EXPECT_EQ(vehicleTypeTextByIndex(bad), "?");
    for (const char* unknown : {"n2", " N2", "N2 ", "X9"})
        EXPECT_EQ(vehicleTypeText(unknown), unknown);
}

TEST(FuelNames, FifteenMasksAndTheirCodes)
{
    // Each mask is one bit or the sum of two, such as 20 = 16 + 4. The order of names inside a
    // pair belongs to the table and does not follow the bits: 5 puts GASOLINE (1) before CGAZ (4),
    // but 20 puts ELECTRIC (16) before CGAZ (4).
    const std::pair<unsigned int, const char*> table[] = {{1, "GASOLINE"}, {2, "DIESEL"}, {4, "CGAZ"}, {8, "LGAZ"},
        {16, "ELECTRIC"}, {32, "HYDROGEN"}, {5, "GASOLINE,CGAZ"}, {6, "DIESEL,CGAZ"}, {20, "ELECTRIC,CGAZ"},
        {9, "GASOLINE,LGAZ"}, {10, "DIESEL,LGAZ"}, {24, "ELECTRIC,LGAZ"}, {17, "GASOLINE,ELECTRIC"},
        {18, "DIESEL,ELECTRIC"}, {48, "HYDROGEN,ELECTRIC"}};
    for (const auto& [mask, code] : table) {
        EXPECT_EQ(fuelTypeCode(mask), code);
        EXPECT_EQ(fuelTypeText(code), code);
    }
    // A mask is looked up as a whole. 3 joins GASOLINE (1) and DIESEL (2), both known alone, but
    // the pair has no entry, so the answer is "?" and not one of the two names.
    for (unsigned int bad : {0u, 3u, 7u, 64u})
        EXPECT_EQ(fuelTypeCode(bad), "?");
    for (const char* unknown : {"CGAZ,GASOLINE", "ELECTRIC,GASOLINE", "diesel", "DIESEL, CGAZ"})
        EXPECT_EQ(fuelTypeText(unknown), unknown);
}

TEST(InitTypeNames, ThreeAndUnknown)
{
    EXPECT_EQ(initTypeName(RT_DEVICE_INIT_TEST), "INIT_TYPE__TEST_TREE");
    EXPECT_EQ(initTypeName(RT_DEVICE_INIT_WORK), "INIT_TYPE__WORK_TREE");
    EXPECT_EQ(initTypeName(RT_DEVICE_INIT_AUTO), "INIT_TYPE__AUTO");
    EXPECT_EQ(initTypeName(rt_device_init_type_t(3)), "?-UNKNOWN-?");
}

// An installed translation replaces the texts in the context QObject.
class cOneTextTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) == "QObject" && QByteArray(source) == "Heavy duty class N2")
            return QString::fromUtf8("Грузовой N2");
        if (QByteArray(context) == "QObject" && QByteArray(source) == "DIESEL,CGAZ")
            return QString::fromUtf8("ДИЗЕЛЬ,ГАЗ");
        // A null string tells Qt that this translator has no text, and Qt falls back to the source
        // text. An empty but non-null string would count as a translation and blank the name.
        return QString();
    }
    // The base class reports itself empty until a translation file is loaded. This one keeps its
    // texts in code, so it has to say that it holds some.
    bool isEmpty() const override { return false; }
};

TEST(VehicleNames, TranslatedThroughTheQObjectContext)
{
    cOneTextTranslator translator;
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(vehicleTypeText("N2"), QString::fromUtf8("Грузовой N2"));
    // Number 5 is N2, so the lookup by number goes through the same translation as the lookup by
    // code. The fuel functions below pair up the same way: mask 6 = 2 + 4 is DIESEL,CGAZ.
    EXPECT_EQ(vehicleTypeTextByIndex(5), QString::fromUtf8("Грузовой N2"));
    EXPECT_EQ(fuelTypeCode(6), QString::fromUtf8("ДИЗЕЛЬ,ГАЗ"));
    EXPECT_EQ(fuelTypeText("DIESEL,CGAZ"), QString::fromUtf8("ДИЗЕЛЬ,ГАЗ"));
    EXPECT_EQ(vehicleTypeTextByIndex(14), "?");
    // The translator is application-wide state. Left installed, it would change the N2 and
    // DIESEL,CGAZ texts that other tests in the same process compare in English.
    QCoreApplication::removeTranslator(&translator);
}

// ---- file entries ----------------------------------------------------------

class FileEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path());
        // The folders have to exist before the writes, because opening a QFile for writing does
        // not create missing parent folders.
        root.mkpath("folder/sub");
        write("single.bin");
        write("folder/b.lua");
        write("folder/A.lua");
        write("folder/.hidden");
        write("folder/sub/deep.lua");
    }
    void write(const QString& rel)
    {
        QFile f(root.filePath(rel));
        // A fatal assertion leaves only this helper, not the test that called it. The test goes on
        // without the file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QString path(const QString& rel) const { return root.filePath(rel); }

    QTemporaryDir dir;
    QDir root;
    LogCapture log;
};

TEST_F(FileEntries, EmptyListIsFine)
{
    QVector<sPathItem> out {{"stale", "", "", ""}};
    EXPECT_TRUE(utils::convertToFilesOnly({}, out));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(FileEntries, FoldersExpandToTheirFilesByNameIgnoringCase)
{
    QVector<sPathItem> out;
    ASSERT_TRUE(utils::convertToFilesOnly({{path("single.bin"), "/data/x.bin", "fw", ""},
                                              {path("folder"), "/data/lua", "script", "7.18.513"},
                                              {path("folder"), "/data/lua2/", "p", ""},
                                              {path("folder"), "C:\\unit\\", "p", ""}},
        out));
    // One plain file plus three passes over the folder with two visible files each: 1 + 3 * 2 = 7.
    // Index 0 is the file, then 1-2, 3-4 and 5-6 belong to the three destinations.
    ASSERT_EQ(out.size(), 7);
    EXPECT_EQ(out[0].source, QFileInfo(path("single.bin")).absoluteFilePath());
    EXPECT_EQ(out[0].dest, "/data/x.bin");
    EXPECT_EQ(out[1].source, QFileInfo(path("folder/A.lua")).absoluteFilePath());
    EXPECT_EQ(out[2].source, QFileInfo(path("folder/b.lua")).absoluteFilePath());
    EXPECT_EQ(out[1].dest, "/data/lua/");
    EXPECT_EQ(out[1].param, "script");
    EXPECT_EQ(out[1].board, "7.18.513");
    EXPECT_EQ(out[3].dest, "/data/lua2/");
    // A folder's destination gets a closing "/" only if it has no separator at its end.
    // "/data/lua" became "/data/lua/", while a closing "/" or backslash is kept as it is.
    EXPECT_EQ(out[5].dest, "C:\\unit\\");
    for (const sPathItem& item : out)
        EXPECT_FALSE(item.source.contains("deep") || item.source.contains("hidden")) << item.source.toStdString();
}

TEST_F(FileEntries, FirstBadEntryStopsWithItsLines)
{
    ASSERT_EQ(mkfifo(path("pipe").toLocal8Bit().constData(), 0600), 0);
    struct sCase {
        QString bad;
        const char* line;
    };
    const sCase cases[] = {
        {path("missing.bin"), "Entry not exists:"},
        {path("pipe"), "Entry is not file or directory:"},
    };
    for (const sCase& c : cases) {
        // The capture lives as long as the fixture, so without this the lines of the first case
        // could satisfy the checks of the second.
        log.clear();
        QVector<sPathItem> out;
        EXPECT_FALSE(utils::convertToFilesOnly(
            {{path("single.bin"), "/a", "", ""}, {c.bad, "/b", "", ""}, {path("folder"), "/c", "", ""}}, out));
        // What was converted before the bad entry stays in the output, and the good folder after
        // it is not reached. A caller has to judge by the return value, not by whether the list is
        // empty.
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(log.contains(QtCriticalMsg, c.line)) << log.dump().toStdString();
        EXPECT_TRUE(log.contains(QtCriticalMsg, QString("Entry is not ok: \"%1\"").arg(c.bad)));
    }
}

TEST_F(FileEntries, UnreadableFilesStop)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a mode-000 file; this case runs in the unprivileged suite run";
    write("locked.bin");
    write("folder/c_locked.lua");
    ASSERT_EQ(chmod(path("locked.bin").toLocal8Bit().constData(), 0), 0);
    QVector<sPathItem> out;
    EXPECT_FALSE(utils::convertToFilesOnly({{path("locked.bin"), "/a", "", ""}}, out));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "File is not readable:"));
    EXPECT_TRUE(out.isEmpty());

    ASSERT_EQ(chmod(path("folder/c_locked.lua").toLocal8Bit().constData(), 0), 0);
    log.clear();
    EXPECT_FALSE(utils::convertToFilesOnly({{path("folder"), "/c", "", ""}}, out));
    EXPECT_EQ(out.size(), 2); // A.lua and b.lua come before c_locked.lua
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Subdir file is not readable:"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QString("Entry is not ok: \"%1\"").arg(path("folder"))));
}

TEST_F(FileEntries, DebugFormHasNoStreamBlanks)
{
    QString text;
    // QDebug by default puts blanks between items and quotes around strings, so the operator has
    // to switch both off. The trim only forgives blanks at the two ends of the text.
    QDebug(&text) << sPathItem {"s", "d", "p", "b"};
    EXPECT_EQ(text.trimmed(), "( source: s, dest: d, param: p, board: b )");
}

} // namespace
