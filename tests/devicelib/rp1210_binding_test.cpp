// Which file the adapter binding loads, and that a name which is not a plain
// library name is refused before anything is loaded.
#include "devicelib/rp1210_api.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

TEST(Rp1210Binding, LibraryFileComesFromTheProgramFolderOrTheSystemSearch)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The file stays empty because only the returned path is compared; nothing in this test loads
    // it.
    QFile present(folder.filePath(QStringLiteral("PEAKRP32.so")));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.close();
    EXPECT_EQ(devicelib::rp1210LibraryFile(QStringLiteral("PEAKRP32"), folder.path()),
              QDir(folder.path()).absoluteFilePath(QStringLiteral("PEAKRP32.so")));
    // No CMNSI632.so was created in the folder, so the bare file name comes back and the search is
    // left to the system.
    EXPECT_EQ(devicelib::rp1210LibraryFile(QStringLiteral("CMNSI632"), folder.path()), QStringLiteral("CMNSI632.so"));
    // An empty result means refused. The names cover the empty one, both kinds of separator, an
    // absolute path, and leading dots with no separator at all.
    for (const char* refused : {"", "../PEAKRP32", "sub/PEAKRP32", "sub\\PEAKRP32", "/tmp/PEAKRP32", "..PEAK"})
        EXPECT_TRUE(devicelib::rp1210LibraryFile(QString::fromLatin1(refused), folder.path()).isEmpty()) << refused;
}

TEST(Rp1210Binding, MissingLibraryLeavesEverySlotEmptyAndNamesEachEntryPoint)
{
    zantor::test::LogCapture log;
    sRP1210Api api;
    // One slot is filled beforehand, so the null check below shows that a failed load clears the
    // record.
    api.clientDisconnect = [](int16_t) -> int16_t { return 0; };
    EXPECT_FALSE(loadRP1210Api(QStringLiteral("ZANTOR_NO_SUCH_ADAPTER"), &api));
    EXPECT_EQ(api.clientDisconnect, nullptr);
    // One line for each of the eight entry points, then a single summary line for the whole
    // attempt.
    EXPECT_EQ(log.count(QStringLiteral("Failed to resolve:")), 8);
    EXPECT_EQ(log.count(QStringLiteral("API resolve result: false")), 1);
    EXPECT_FALSE(loadRP1210Api(QStringLiteral("../ZANTOR"), &api));
    EXPECT_EQ(log.count(QStringLiteral("Adapter library name refused:")), 1);
}

TEST(Rp1210Binding, ErrorTextIsTheAdaptersOwnOrEmptyWhenItCannotTranslate)
{
    zantor::test::LogCapture log;
    sRP1210Api api;
    api.getErrorMsg = [](int16_t code, char* message) -> int16_t {
        // Other codes return 1 and leave the buffer untouched. That 1 is the number expected in
        // the "Error translation failed: 1" line for code 999.
        if (code != 142)
            return 1;
        std::strcpy(message, "ERR_HARDWARE_NOT_RESPONDING");
        return 0;
    };
    EXPECT_EQ(rp1210ErrorString(142, api), QStringLiteral("ERR_HARDWARE_NOT_RESPONDING (142)"));
    EXPECT_FALSE(log.contains(QStringLiteral("Error translation failed:")));
    EXPECT_EQ(rp1210ErrorString(999, api), QString());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Error translation failed: 1")));
    EXPECT_EQ(rp1210ErrorString(142, sRP1210Api()), QString()) << "an unbound record translates nothing";
}
