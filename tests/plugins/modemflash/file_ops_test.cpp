// File operations over the stand-in debug bridge: the remount bracket, the
// listing form, deletes, reads and the failure reports.
#include "plugins/modemflash/file_ops.h"
#include "tests/plugins/modemflash/modem_fixture.h"

#include <mutex>

#include <QDir>

namespace {

// This is the module folder behind the unit's /yaffs: a put to /yaffs/u.txt lands in u.txt here.
const QString kYaffs = QStringLiteral("/cache/taven_navi/fs_image_yaffs");

class MfFileOps : public ModemFixture {
protected:
    void SetUp() override
    {
        ModemFixture::SetUp();
        bind("ADB");
        m_module->setMounts({QStringLiteral("/cache ro"), QStringLiteral("/data rw")});
        QDir().mkpath(m_module->hostPath(kYaffs));
        QDir().mkpath(m_module->hostPath(QStringLiteral("/data")));
    }

    // The remount operations the module saw, in order.
    QStringList remounts() const
    {
        QStringList out;
        // A remount is recognised as a command of exactly four words that starts with "mount". The
        // third and fourth words are kept, giving for example "remount,rw,sync,dirsync /cache".
        // value(0) yields an empty string for an empty record, where operator[] would be out of
        // range.
        for (const auto& w : m_module->shellWords())
            if (w.value(0) == QLatin1String("mount") && w.size() == 4)
                out << w[2] + " " + w[3];
        return out;
    }
};

TEST_F(MfFileOps, PutToReadOnlyFileSystemIsBracketedAndReadWriteIsLeftAlone)
{
    ASSERT_EQ(device()->fs__file__put(m_dev, context(0), "/cache/taven_navi/fs_image_yaffs/a.txt", "abc", 3),
              RT_TRUE);
    EXPECT_EQ(m_module->file(kYaffs + "/a.txt"), QByteArray("abc"));
    EXPECT_EQ(remounts(), (QStringList {QStringLiteral("remount,rw,sync,dirsync /cache"),
                                        QStringLiteral("remount,ro,sync,dirsync /cache")}));
    EXPECT_TRUE(m_module->mounts().contains(QStringLiteral("/cache ro")));
    // The whole list is compared: one put gives one outcome, and the two remounts around it add
    // none.
    EXPECT_EQ(mfhost::flow().finished, std::vector<int> {RT_FLOW_RESULT_DONE});

    // The records of the first put go, so that remounts() below speaks of the second one alone.
    m_module->clearRecords();
    ASSERT_EQ(device()->fs__file__put(m_dev, context(0), "/data/b.txt", "xy", 2), RT_TRUE);
    EXPECT_TRUE(remounts().isEmpty());
    EXPECT_EQ(m_module->file(QStringLiteral("/data/b.txt")), QByteArray("xy"));

    // A unit path lands at the module path; the mount lookup sees the
    // caller's path, which names no module mount.
    m_module->setMounts({QStringLiteral("/cache rw")});
    m_module->clearRecords();
    // No bracket can open the file system for a path the lookup does not match, which is why
    // /cache has been made writable beforehand.
    ASSERT_EQ(device()->fs__file__put(m_dev, context(0), "/yaffs/u.txt", "u", 1), RT_TRUE);
    EXPECT_EQ(m_module->file(kYaffs + "/u.txt"), QByteArray("u"));
    EXPECT_TRUE(remounts().isEmpty());
}

// Each outcome goes to the context of the call, whichever it is, and not to
// one an earlier call used.
TEST_F(MfFileOps, OutcomesAreReportedOnTheCallersContext)
{
    m_module->putFile(kYaffs + "/c.txt", QByteArray("ctx"));
    // A second context that is not the first of the fixture's shows that the argument itself is
    // used and not a fixed or remembered one.
    for (rt_ctx_t call : {context(0), context(3)}) {
        {
            // The list of flows is shared state guarded by this mutex. The inner block gives the
            // lock back before the plug-in is called.
            std::lock_guard<std::mutex> lock(fakehost::state().mutex);
            fakehost::state().flows = {call};
        }
        // Starting from an empty record, the four expected outcomes come from this round: one from
        // the put, two from the good get and one from the get of the missing file.
        mfhost::flow() = mfhost::sFlow();
        EXPECT_EQ(device()->fs__file__put(m_dev, call, "/data/p.txt", "p", 1), RT_TRUE);
        char* data = nullptr;
        int len = 0;
        EXPECT_EQ(device()->fs__file__get(m_dev, call, "/yaffs/c.txt", &data, &len), RT_TRUE);
        // The next get receives the same variable, so the first buffer has to be released before
        // it.
        fakehost::core()->free(data);
        EXPECT_EQ(device()->fs__file__get(m_dev, call, "/yaffs/none", &data, &len), RT_FALSE);
        // A successful get is reported by the pull and by the get itself.
        EXPECT_EQ(mfhost::flow().finished, (std::vector<int> {RT_FLOW_RESULT_DONE, RT_FLOW_RESULT_DONE,
                                                               RT_FLOW_RESULT_DONE, RT_FLOW_RESULT_ERROR}));
    }
}

TEST_F(MfFileOps, FailedPushStillRemountsBackAndReports)
{
    m_module->setText(QStringLiteral("fail/push"), "1");
    EXPECT_EQ(device()->fs__file__put(m_dev, context(0), "/cache/taven_navi/fs_image_yaffs/a.txt", "abc", 3),
              RT_FALSE);
    // One remount opens /cache and the second closes it although the push failed. Without the
    // second the module would be left with a writable /cache.
    EXPECT_EQ(remounts().size(), 2);
    EXPECT_TRUE(m_module->mounts().contains(QStringLiteral("/cache ro")));
    EXPECT_TRUE(fakehost::logContains("Push file to device error!"));
    EXPECT_TRUE(fakehost::logContains("Push file /cache/taven_navi/fs_image_yaffs/a.txt to device error!"));
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);
}

TEST_F(MfFileOps, GetReadsTheModuleFileAndRefusesEmptyOrMissingOnes)
{
    // The content starts with a NUL, so it survives only if it is handled by length. The path also
    // shows the second mapping: /statfs stands for /run/taven_navi/fs_image_statfs on the module.
    m_module->putFile(QStringLiteral("/run/taven_navi/fs_image_statfs/s.bin"), QByteArray("\0\1\2", 3));
    char* data = nullptr;
    int len = 0;
    ASSERT_EQ(device()->fs__file__get(m_dev, context(0), "/statfs/s.bin", &data, &len), RT_TRUE);
    EXPECT_EQ(QByteArray(data, len), QByteArray("\0\1\2", 3));
    fakehost::core()->free(data);

    // An empty file does exist and can be pulled; it is refused for its size. The missing one
    // below fails earlier, with no temporary file to open.
    m_module->putFile(kYaffs + "/empty", QByteArray());
    data = nullptr;
    EXPECT_EQ(device()->fs__file__get(m_dev, context(0), "/yaffs/empty", &data, &len), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("File size 0 !!!"));
    EXPECT_EQ(device()->fs__file__get(m_dev, context(0), "/yaffs/none", &data, &len), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Can't open temp file!"));
    EXPECT_TRUE(fakehost::logContains("Pull file /yaffs/none to device error!"));
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);
}

TEST_F(MfFileOps, ListingGivesFileAndFolderRecords)
{
    m_module->putFile(QStringLiteral("/data/d/a"), QByteArray(10, 'z'));
    QDir().mkpath(m_module->hostPath(QStringLiteral("/data/d/b")));
    // A fixed time makes the listing predictable, so the records can be compared as a whole.
    m_module->setText(QStringLiteral("ctime"), "7");
    char* listing = nullptr;
    ASSERT_EQ(device()->fs__folder__enum(m_dev, context(0), "/data/d", &listing), RT_TRUE);
    // A file's record holds name, flags, time and size: a with time 7 and 10 bytes becomes
    // "|a*---*7*10". A folder has the flag d and a single 0 after it, with no time field. Each
    // record ends in LF CR, in that order.
    EXPECT_STREQ(listing, "|a*---*7*10\n\r|b*d--*0\n\r");
    fakehost::core()->free(listing);

    listing = nullptr;
    // A missing folder is no failure: the caller gets RT_TRUE and an empty string, which is a real
    // buffer and has to be freed like a full one.
    ASSERT_EQ(device()->fs__folder__enum(m_dev, context(0), "/data/missing", &listing), RT_TRUE);
    EXPECT_STREQ(listing, "");
    fakehost::core()->free(listing);
}

TEST_F(MfFileOps, DeleteOfMissingFileWarnsAndRefusedDeleteFails)
{
    // The wanted state already holds when the file is missing, so the call succeeds and leaves
    // only a warning in the log.
    EXPECT_EQ(device()->fs__file__delete(m_dev, context(0), "/data/none"), RT_TRUE);
    EXPECT_TRUE(fakehost::logContains("Can't remove file: file not exist"));
    m_module->putFile(QStringLiteral("/data/f"), "x");
    m_module->setText(QStringLiteral("fail/rm"), "1");
    EXPECT_EQ(device()->fs__file__delete(m_dev, context(0), "/data/f"), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Delete file error!"));
    m_module->remove(QStringLiteral("fail/rm"));
    m_module->putFile(kYaffs + "/g", "x");
    // The deletes above have left their own records. From here on the two remounts counted below
    // belong to the delete on the read-only /cache.
    m_module->clearRecords();
    // The temporary byte array lives until the end of the full expression, so the pointer is valid
    // throughout the call.
    EXPECT_EQ(device()->fs__file__delete(m_dev, context(0), (kYaffs + "/g").toUtf8().constData()), RT_TRUE);
    EXPECT_FALSE(m_module->exists(kYaffs + "/g"));
    EXPECT_EQ(remounts().size(), 2);
}

TEST_F(MfFileOps, FoldersAreMadeAndRemovedInsideTheBracket)
{
    // The space in the name checks that the path reaches the module's shell as one word; split, it
    // would make a folder named "new".
    EXPECT_EQ(device()->fs__folder__create(m_dev, context(0), (kYaffs + "/new dir").toUtf8().constData()), RT_TRUE);
    EXPECT_TRUE(QDir(m_module->hostPath(kYaffs + "/new dir")).exists());
    EXPECT_EQ(device()->fs__folder__delete(m_dev, context(0), (kYaffs + "/new dir").toUtf8().constData()), RT_TRUE);
    EXPECT_FALSE(QDir(m_module->hostPath(kYaffs + "/new dir")).exists());
    // Creating and deleting each open and close the bracket on their own: two operations, four
    // remounts.
    EXPECT_EQ(remounts().size(), 4);
    EXPECT_TRUE(m_module->mounts().contains(QStringLiteral("/cache ro")));
}

TEST_F(MfFileOps, MountLookupIsASubstringMatch)
{
    std::vector<mount_point_t> list {{"/", false}, {"/store_a", true}, {"/cache", false}};
    bool ro = false;
    std::string point;
    // The mount point may sit anywhere in the path: "/store_a" is found in the middle of
    // "/x/store_a/y". The entry "/" comes first and is part of the path too, yet it is passed
    // over.
    EXPECT_TRUE(list__find_by_substr(list, "/x/store_a/y", &ro, &point));
    EXPECT_TRUE(ro);
    EXPECT_EQ(point, "/store_a");
    // "/" would match this path as well. The lookup still finds nothing, so the root entry never
    // counts as a match here.
    EXPECT_FALSE(list__find_by_substr(list, "/data/z", &ro, &point));
    EXPECT_FALSE(list__find_by_substr({}, "/cache", &ro, &point));
}

} // namespace
