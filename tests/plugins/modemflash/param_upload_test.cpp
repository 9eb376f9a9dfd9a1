// Parameter sets with their manifest over the stand-in debug bridge.
#include "plugins/framework/manifest.h"
#include "plugins/modemflash/param_upload.h"
#include "tests/plugins/modemflash/modem_fixture.h"

#include <QDir>

namespace {

const QString kSerial = QStringLiteral("/cache/taven_navi/fs_image_yaffs/serial_param");

// The three list nodes are members, so the addresses they hold of each other stay valid for the
// whole test.
class MfParamUpload : public ModemFixture {
protected:
    void SetUp() override
    {
        ModemFixture::SetUp();
        bind("ADB");
        m_module->setMounts({QStringLiteral("/cache rw")});
        // Each node gives name, text, length, previous and next. The length 3 leaves out the
        // terminating zero. The chain runs values, shared, third, with null at both ends.
        m_values = {const_cast<char*>("param/values.lua"), const_cast<char*>("v=1"), 3, nullptr, &m_shared};
        m_shared = {const_cast<char*>("param/shared.lua"), const_cast<char*>("s=2"), 3, &m_values, &m_third};
        m_third = {const_cast<char*>("param/third.lua"), const_cast<char*>("t=3"), 3, &m_shared, nullptr};
    }

    param_file_t m_values {};
    param_file_t m_shared {};
    param_file_t m_third {};
};

TEST_F(MfParamUpload, StagedBesideTheCurrentSetWithTheNextId)
{
    m_module->putFile(kSerial + "/current/manifest.dat", "Manifest\nold 0x1\nend\n3\n7\n");
    m_module->putFile(kSerial + "/ftp/stale.lua", "old");
    // m_third.prev is m_shared, so this cuts the third node off and leaves a list of two files.
    m_third.prev->next = nullptr;
    ASSERT_EQ(device()->parameter_files__put(m_dev, context(0), &m_values), RT_TRUE);
    EXPECT_EQ(m_module->file(kSerial + "/ftp/param/values.lua"), QByteArray("v=1"));
    EXPECT_EQ(m_module->file(kSerial + "/ftp/param/shared.lua"), QByteArray("s=2"));
    EXPECT_FALSE(m_module->exists(kSerial + "/ftp/stale.lua"));
    const QByteArray manifest = m_module->file(kSerial + "/ftp/manifest.dat");
    EXPECT_TRUE(manifest.startsWith("Manifest\nparam/values.lua 0x"));
    // Six line ends for a list of two: the heading, one line per file, "end", the version 3 and
    // the id. The id is the current one plus one, here 7 + 1 = 8.
    EXPECT_EQ(manifest.count('\n'), 6);
    EXPECT_TRUE(manifest.endsWith("end\n3\n8\n"));
    EXPECT_EQ(m_module->file(kSerial + "/current/manifest.dat"), QByteArray("Manifest\nold 0x1\nend\n3\n7\n"));
    // Five reports in all: two for reading the current manifest, then one each for values.lua,
    // shared.lua and the new manifest.
    EXPECT_TRUE(fakehost::logContains("Manifest id found! New param version/id: 3/8."));
    // The read reports its end twice (the pull and the transfer), each write once.
    EXPECT_EQ(mfhost::flow().finished, (std::vector<int> {0, 0, 0, 0, 0}));
}

TEST_F(MfParamUpload, WithoutACurrentManifestTheSetGoesToCurrent)
{
    m_third.prev->next = nullptr;
    ASSERT_EQ(device()->parameter_files__put(m_dev, context(0), &m_values), RT_TRUE);
    EXPECT_EQ(m_module->file(kSerial + "/current/param/values.lua"), QByteArray("v=1"));
    // With no manifest to count on from, the set gets version 3 and id 2.
    EXPECT_TRUE(m_module->file(kSerial + "/current/manifest.dat").endsWith("end\n3\n2\n"));
    EXPECT_TRUE(fakehost::logContains("file: /yaffs/serial_param/current/manifest.dat not found!"));
    EXPECT_TRUE(fakehost::logContains("Set current params!"));
    // The failed read of the manifest is reported first, as an error, yet the upload as a whole
    // still succeeds.
    EXPECT_EQ(mfhost::flow().finished.front(), RT_FLOW_RESULT_ERROR);
}

TEST_F(MfParamUpload, FailureOnTheSecondFileLeavesTheFirstAndNoManifest)
{
    // A folder standing where shared.lua should go makes the push of that second file fail.
    QDir().mkpath(m_module->hostPath(kSerial + "/current/param/shared.lua"));
    EXPECT_FALSE(parameter_files__upload(m_dev, context(0), &m_values, false, true));
    EXPECT_EQ(m_module->file(kSerial + "/current/param/values.lua"), QByteArray("v=1"));
    // The list is not cut here, so the missing third.lua shows that the upload stops at the first
    // failure. The manifest is missing too, so a half-written set never looks complete.
    EXPECT_FALSE(m_module->exists(kSerial + "/current/param/third.lua"));
    EXPECT_FALSE(m_module->exists(kSerial + "/current/manifest.dat"));
    EXPECT_TRUE(fakehost::logContains("Push file to device error!"));
}

TEST_F(MfParamUpload, EmptyListAndBrokenManifestFail)
{
    EXPECT_EQ(device()->parameter_files__put(m_dev, context(0), nullptr), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Internal error: incorrect arg p_list null"));
    // A manifest that is there but can't be parsed ends the upload before a file is staged, unlike
    // a missing one, which lets the set go to "current".
    m_module->putFile(kSerial + "/current/manifest.dat", "no manifest here");
    EXPECT_EQ(device()->parameter_files__put(m_dev, context(0), &m_values), RT_FALSE);
    EXPECT_FALSE(m_module->exists(kSerial + "/ftp/param/values.lua"));
}

} // namespace
