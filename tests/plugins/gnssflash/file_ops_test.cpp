// gnssflash's file operations against the simulated unit: ZMODEM through
// the unit's CLI with lrzsz on the file pipe, the buffered pipe read, and
// parameter files with the unit's CRC-16 verify.
#include "plugins/framework/host_tables.h"
#include "plugins/framework/zmodem.h"
#include "plugins/gnssflash/gnss_device.h"
#include "tests/plugins/gnssflash/unit_fixture.h"
#include "tests/support/process_helpers.h"

#include <QRandomGenerator>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

using zantor::test::waitUntil;

QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

TEST(GnssCrc16, IsCcittFalseAsTheUnitChecksIt)
{
    EXPECT_EQ(gnss__crc16("123456789", 9), 0x29B1);
    EXPECT_EQ(sim::unitVerifyCrc16("123456789"), 0x29B1);
    const QByteArray data = randomBytes(777);
    EXPECT_EQ(gnss__crc16(data.constData(), data.size()), sim::unitVerifyCrc16(data));
}

class GnssFileOps : public GnssUnitFixture {
protected:
    void SetUp() override
    {
        GnssUnitFixture::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        serveZmodem();
        bindPlugin(nullptr);
    }
};

TEST_F(GnssFileOps, BufferedReadServesARefillInPieces)
{
    auto zm = std::make_unique<zm_context_t>();
    zm->read_count = 0;
    zm->read_position = 0;
    // Bytes that arrive on the file pipe without a unit behind it.
    m_ftpServer.reset();
    ASSERT_TRUE(m_ftpPty.write(QByteArray("0123456789abcdefghijKLMNO")));
    ASSERT_TRUE(waitUntil([] { return true; }, 10));
    uint8_t out[16];
    QByteArray all;
    for (int want : {10, 10, 5}) {
        int got = -1;
        ASSERT_TRUE(zm__read__buffered(zm.get(), m_dev.h_ftp, out, 10, &got));
        EXPECT_EQ(got, want);
        all += QByteArray(reinterpret_cast<const char*>(out), got);
    }
    EXPECT_EQ(all, QByteArray("0123456789abcdefghijKLMNO"));
    int got = -1;
    ASSERT_TRUE(zm__read__buffered(zm.get(), m_dev.h_ftp, out, 10, &got));
    EXPECT_EQ(got, 0) << "an empty buffer reads the pipe again";
}

TEST_F(GnssFileOps, PutSendsUnderTheLastPartOfThePathAndGetBringsItBack)
{
    const QByteArray data = randomBytes(5000);
    ASSERT_EQ(device()->fs__file__put(m_dev, ctx(), "/a/b/c.bin", data.constData(), data.size()), RT_TRUE)
        << gnsshost::logText();
    ASSERT_TRUE(waitUntil([this] { return m_cli.hasFile("/a/b/c.bin"); }, 20000));
    EXPECT_EQ(m_cli.uploadFolder(), QStringLiteral("/a/b"));
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE}));
    EXPECT_EQ(gnsshost::logCount("Get file time"), 1) << "the put owned the statistics";

    ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 20000));
    char* back = nullptr;
    int len = 0;
    ASSERT_EQ(device()->fs__file__get(m_dev, ctx(), "/a/b/c.bin", &back, &len), RT_TRUE) << gnsshost::logText();
    EXPECT_TRUE(QByteArray(back, len) == data);
    gnsshost::core()->free(back);
    EXPECT_EQ(gnsshost::logCount("Pull file /a/b/c.bin from device ok!"), 1);

    ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 20000));
    const QByteArray small("plain");
    ASSERT_EQ(device()->fs__file__put(m_dev, ctx(), "plain.txt", small.constData(), small.size()), RT_TRUE);
    ASSERT_TRUE(waitUntil([this] { return m_cli.hasFile("/plain.txt"); }, 20000));
}

// Only `ctx` has a registered flow, with nothing reported yet.
void flowOnlyFor(rt_ctx_t ctx)
{
    plughost::sState& s = plughost::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.flows = {ctx};
    s.progress.clear();
    s.finished.clear();
}

// A put and a get report their progress and outcome on the context they
// were called with, whichever it is, and not on one seen before.
TEST_F(GnssFileOps, TransfersReportOnTheCallersContext)
{
    int otherCtx = 0;
    const QByteArray data = randomBytes(3000);
    for (rt_ctx_t call : {ctx(), reinterpret_cast<rt_ctx_t>(&otherCtx)}) {
        flowOnlyFor(call);
        ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 20000));
        ASSERT_EQ(device()->fs__file__put(m_dev, call, "/t/ctx.bin", data.constData(), data.size()), RT_TRUE)
            << gnsshost::logText();
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE}));
        const std::vector<int> progress = gnsshost::progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);

        ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 20000));
        char* back = nullptr;
        int len = 0;
        ASSERT_EQ(device()->fs__file__get(m_dev, call, "/t/ctx.bin", &back, &len), RT_TRUE) << gnsshost::logText();
        gnsshost::core()->free(back);
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE, RT_FLOW_RESULT_DONE}));
    }
}

// A write of the file's frames that times out part-way fails the put with
// its outcome reported, and the unit's receiver is told the transfer ended:
// left alone it would wait here for the rest of the file for ever.
TEST_F(GnssFileOps, APutWhoseWriteComesBackShortFailsAndTheNextOneWorks)
{
    m_zmodem->setReceiverWaitsForever(true);
    const QByteArray data = randomBytes(5000);
    {
        std::lock_guard<std::mutex> lock(plughost::state().mutex);
        // The command on the CLI goes out whole; the file's frames do not.
        plughost::state().shortWriteFrom = 1;
        plughost::state().shortWriteMin = 200;
    }
    EXPECT_EQ(device()->fs__file__put(m_dev, ctx(), "/s/short.bin", data.constData(), data.size()), RT_FALSE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR})) << gnsshost::logText();
    {
        std::lock_guard<std::mutex> lock(plughost::state().mutex);
        plughost::state().shortWriteFrom = 0;
    }
    ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 120000)) << "the unit's receiver was not told";
    EXPECT_FALSE(m_cli.hasFile("/s/short.bin")) << "no file from a broken transfer";

    ASSERT_EQ(device()->fs__file__put(m_dev, ctx(), "/s/whole.bin", data.constData(), data.size()), RT_TRUE)
        << gnsshost::logText();
    EXPECT_TRUE(waitUntil([this] { return m_cli.hasFile("/s/whole.bin"); }, 20000));
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR, RT_FLOW_RESULT_DONE}));
}

// The framework's clock while it lives: real time while the plug-in talks
// to the unit, so that no answer is lost to a loaded machine, and a hundred
// times faster from each get command on until the plug-in tries again, so
// that a file that never comes is given up in a few real milliseconds.
class cGetPhaseClock {
public:
    cGetPhaseClock()
    {
        std::lock_guard<std::mutex> lock(plughost::state().mutex);
        plughost::state().logSink = [](int, rt_ctx_t, const std::string& text) {
            if (text.find("cli__fs__file__get") != std::string::npos)
                setFast(true);
            else if (text.find("Repeat get file...") != std::string::npos)
                setFast(false);
        };
        fw_clock__set(now);
    }
    ~cGetPhaseClock()
    {
        fw_clock__set(nullptr);
        std::lock_guard<std::mutex> lock(plughost::state().mutex);
        plughost::state().logSink = nullptr;
        setFast(false);
    }

private:
    static const uint64_t kFastFactor = 100;
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static uint64_t s_ahead;    // what the fast stretches before added
    static uint64_t s_fastFrom; // real time the current fast stretch began
    static bool s_fast;

    static uint64_t now()
    {
        std::lock_guard<std::mutex> lock(mutex());
        const uint64_t real = plughost::nowMs();
        return real + s_ahead + (s_fast ? (real - s_fastFrom) * (kFastFactor - 1) : 0);
    }
    static void setFast(bool fast)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (fast == s_fast)
            return;
        const uint64_t real = plughost::nowMs();
        if (fast)
            s_fastFrom = real;
        else
            s_ahead += (real - s_fastFrom) * (kFastFactor - 1);
        s_fast = fast;
    }
};
uint64_t cGetPhaseClock::s_ahead = 0;
uint64_t cGetPhaseClock::s_fastFrom = 0;
bool cGetPhaseClock::s_fast = false;

TEST_F(GnssFileOps, GetThatNeverArrivesIsTriedSevenTimes)
{
    gnsshost::reset(100, initCtx(), m_appDir.path().toStdString(), ctx());
    bindPlugin(nullptr);
    cGetPhaseClock clock;
    // The unit takes the command but never starts sending.
    m_cli.setFileTransferHook([](bool, const QString&, const QByteArray&) {});
    char* back = nullptr;
    int len = 0;
    EXPECT_EQ(device()->fs__file__get(m_dev, ctx(), "/no/such.bin", &back, &len), RT_FALSE);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(gnsshost::logCount("Repeat get file..."), 7);
    EXPECT_EQ(gnsshost::logCount("Pull file /no/such.bin from device error!"), 1) << gnsshost::logText();
    EXPECT_EQ(gnsshost::finished(), std::vector<int>(7, RT_FLOW_RESULT_ERROR)) << "one report per failed receive";
}

TEST_F(GnssFileOps, ParameterFileVerifiedWithCrc16)
{
    for (int version : {1, 2}) {
        m_cli.setCliVersion(version);
        m_cli.setSessionPath("/tmp/s");
        gnsshost::reset(1, initCtx(), m_appDir.path().toStdString(), ctx());
        bindPlugin(nullptr);
        // The unit's file pipe takes the next file into the session folder.
        m_zmodem->expectPut(version >= 2 ? "/tmp/s" : "/");
        QByteArray data = randomBytes(700);
        QByteArray name("cfg.bin");
        param_file_t file {name.data(), data.data(), data.size(), nullptr, nullptr};
        // lrzsz hands a file over only when it exits, after the unit was
        // asked to verify it; the unit already holds it under the name it
        // verifies.
        const QString verifyName = version >= 2 ? QStringLiteral("/tmp/s/cfg.bin") : QStringLiteral("cfg.bin");
        m_cli.addFile(verifyName, data);
        EXPECT_EQ(device()->parameter_files__put(m_dev, ctx(), &file), RT_TRUE) << version << gnsshost::logText();
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << version;
        const QString verify = version >= 2 ? QStringLiteral("FS FILE CRC CHECK /tmp/s/cfg.bin %1")
                                            : QStringLiteral("VERIFY cfg.bin %1");
        EXPECT_TRUE(m_cli.requests().contains(verify.arg(int(sim::unitVerifyCrc16(data))))) << version;
        ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 20000));
    }
    m_cli.addFile("cfg.bin", "other bytes");
    m_zmodem->expectPut("/");
    QByteArray data = randomBytes(100);
    QByteArray name("cfg.bin");
    param_file_t file {name.data(), data.data(), data.size(), nullptr, nullptr};
    gnsshost::reset(1, initCtx(), m_appDir.path().toStdString(), ctx());
    bindPlugin(nullptr);
    EXPECT_EQ(device()->parameter_files__put(m_dev, ctx(), &file), RT_FALSE);
    EXPECT_EQ(gnsshost::logCount("File verify error!"), 1);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
}

TEST_F(GnssFileOps, ParameterUploadStopsAtAnEmptyFile)
{
    m_cli.setCliVersion(2);
    m_cli.setSessionPath("/tmp/s");
    bindPlugin(nullptr);
    m_zmodem->expectPut("/tmp/s");
    QByteArray first = randomBytes(300);
    QByteArray n1("one.bin"), n2("two.bin");
    param_file_t second {n2.data(), nullptr, 0, nullptr, nullptr};
    param_file_t head {n1.data(), first.data(), first.size(), nullptr, &second};
    second.prev = &head;
    m_cli.addFile("/tmp/s/one.bin", first); // what the verify sees, see above
    EXPECT_EQ(device()->parameter_files__put(m_dev, ctx(), &head), RT_FALSE);
    EXPECT_EQ(gnsshost::logCount("Zero size!!!!"), 1);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(gnsshost::logCount("Upload file: one.bin "), 1);
    EXPECT_EQ(gnsshost::logCount("Upload file: two.bin "), 1);
    ASSERT_TRUE(waitUntil([this] { return !m_zmodem->busy(); }, 20000));
    EXPECT_EQ(m_zmodem->exitCodes(), QList<int>({0})) << "the first file went over";
    EXPECT_FALSE(m_cli.requests().contains("PARAMETER SESSION STOP")) << "the session stays open";
}

} // namespace
