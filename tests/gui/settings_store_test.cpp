// The settings store's files as the start-up finds them: a store that is no
// regular file, one far larger than any the dialog writes, or one that holds
// a value the store would rebuild from its binary form is set aside before
// the first reader, which then gets its defaults at once.
#include "gui/application_setup.h"
#include "gui/settings_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace {

enum class eStore { File, Pipe, Folder, Large, OrganisationPipe };

struct sStoreCase {
    const char* name;
    eStore store;
    // Whether the store's own values are read.
    bool read;
    // A line added to the store's own keys, in their section.
    const char* line = nullptr;
};

void PrintTo(const sStoreCase& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsStoreFiles : public ::testing::TestWithParam<sStoreCase> {};

const QByteArray kStoreText = "[Settings]\nZANTOR\\Lang=ru\nZANTOR\\AutoExit=0\nZANTOR\\Debug=/chosen/logs\n";

void makeStore(const zantor::test::TempHome& home, eStore store, const char* line)
{
    const QString path = home.settingsFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const QString organisation = home.configHome() + QStringLiteral("/Kelvarin.conf");
    switch (store) {
    case eStore::Pipe:
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return;
    case eStore::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        return;
    case eStore::OrganisationPipe:
        ASSERT_EQ(mkfifo(QFile::encodeName(organisation).constData(), 0600), 0);
        break;
    default:
        break;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kStoreText);
    if (line)
        file.write(line);
    if (store == eStore::Large) {
        // Its own keys come first: a reader that read any of it would see them.
        const QByteArray line = "[Filler]\nkey=padding padding padding padding padding\n";
        for (qint64 written = kStoreText.size(); written <= 4 * 1024 * 1024; written += line.size())
            file.write(line);
    }
}

TEST_P(SettingsStoreFiles, AreReadOnlyWhenRegularAndWithinTheBound)
{
    const sStoreCase& row = GetParam();
    zantor::test::TempHome home;
    makeStore(home, row.store, row.line);
    zantor::test::LogCapture log;
    prepareApplicationIdentity();

    EXPECT_EQ(settingsstore::startUpLanguageIsRussian(), row.read);
    const settingsstore::sMainWindowSettings s = settingsstore::readMainWindowSettings();
    EXPECT_EQ(s.autoExit, !row.read);
    EXPECT_EQ(s.logFolder, row.read ? QStringLiteral("/chosen/logs") : QString());
    EXPECT_EQ(log.contains(QtWarningMsg, "Settings store set aside"), !row.read) << log.dump().toStdString();

    // A write neither waits on the pipe nor replaces what stands there.
    settingsstore::writeLogVisible(true);
    const QFileInfo after(home.settingsFile());
    if (row.store == eStore::Pipe) {
        EXPECT_FALSE(after.isFile());
    }
    if (row.store == eStore::Large) {
        EXPECT_GT(after.size(), 4 * 1024 * 1024);
    }
}

const sStoreCase kStoreCases[] = {
    {"RegularFile", eStore::File, true},
    {"NamedPipe", eStore::Pipe, false},
    {"Folder", eStore::Folder, false},
    {"LargerThanAnInputFile", eStore::Large, false},
    {"OrganisationFileIsAPipe", eStore::OrganisationPipe, false},
    // A malformed binary value that asks the store for more memory than
    // there is: rebuilt, it ends the program at the first read of its section.
    {"BinaryValue", eStore::File, false, "ZANTOR\\Extra=@Variant(\\0\\0\\0\\0011QVariant)\n"},
    {"BinaryValueInAList", eStore::File, false, "ZANTOR\\Extra=a, @Variant(\\0\\0\\0\\0011QVariant)\n"},
    {"BinaryDateTime", eStore::File, false, "ZANTOR\\Extra=@DateTime(\\0\\0)\n"},
    // The forms the store reads as text or geometry stay readable.
    {"TypedTextAndGeometry", eStore::File, true,
     "ZANTOR\\Extra=@ByteArray(abc)\nZANTOR\\Place=@Rect(0 0 10 10)\nZANTOR\\Note=\"@@Variant(x)\"\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, SettingsStoreFiles, ::testing::ValuesIn(kStoreCases),
    [](const ::testing::TestParamInfo<sStoreCase>& info) { return std::string(info.param.name); });

} // namespace
