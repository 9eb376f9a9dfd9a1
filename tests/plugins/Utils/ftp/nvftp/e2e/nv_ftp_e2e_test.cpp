// NV_FTP end to end: the test plug-in built on the framework, loaded by
// zantor's own host, binds a simulated unit and gets and puts files through
// the unit's NV_FTP side, on a plain pseudo-terminal and on pipe 4 of the
// multiplexer, as master and as slave, with faults on the unit's packs.
#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/plug_man.h"
#include "port/custom_io_device.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitnvftp/unit_nv_ftp.h"
#include "sim/unitsim/unit_sim.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"
#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"
#include "tests/support/mux_unit_description.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

using zantor::test::waitUntil;

constexpr int kWait = 30000;
constexpr int kFileSize = 1500 * 1000;

enum class Road { Pty, Mux };
struct sCase {
    Road road;
    bool slave;
};

void PrintTo(const sCase& c, std::ostream* os)
{
    *os << (c.road == Road::Pty ? "pty" : "mux") << (c.slave ? " slave" : " master");
}

QByteArray randomData(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(rng());
    return b;
}

// A flow whose terminate answer the test switches.
std::atomic<bool> g_terminate {false};
int flowIsTerminated(rt_ctx_t)
{
    return g_terminate.load() ? 1 : 0;
}

void putU32(QByteArray& b, int off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = char(v >> (8 * i));
}

// A transfer request of the given type for a file, id 0x55550000, offering
// frames of frmSz bytes, window frames at once (0: nothing offered).
QByteArray requestPack(int type, const char* name, uint32_t frmSz = 0, uint32_t window = 0)
{
    QByteArray body(36, '\0');
    putU32(body, 0, frmSz);
    putU32(body, 4, window);
    body[32] = 1; // overwrite
    const QByteArray fileName = QByteArray(name) + '\0';
    QByteArray nameSz(4, '\0');
    putU32(nameSz, 0, uint32_t(fileName.size()));
    body += nameSz + fileName;
    QByteArray pack(16, '\0');
    putU32(pack, 0, 0x4E564654u);
    const uint16_t sz = uint16_t(16 + body.size());
    pack[8] = char(sz & 0xFF);
    pack[9] = char(sz >> 8);
    pack[10] = char(type);
    putU32(pack, 12, 0x55550000u);
    pack += body;
    putU32(pack, 4, crc32__calc(pack.constData() + 8, uint32_t(pack.size() - 8)));
    return pack;
}

struct PluginData {
    char* p = nullptr;
    int len = 0;
    ~PluginData() { std::free(p); }
    QByteArray bytes() const { return p ? QByteArray(p, len) : QByteArray(); }
};

class NvFtpE2eTest : public ::testing::TestWithParam<sCase> {
protected:
    void SetUp() override
    {
        g_terminate = false;
        sim::cUnitNvFtp::clearLog();
        // An application folder of this test's own: tests of other roles
        // run at the same time with another "ftp_env.txt".
        ASSERT_TRUE(appDir.isValid());
        const QString plugins = appDir.path() + QStringLiteral("/plugins");
        ASSERT_TRUE(QDir().mkpath(plugins));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZANTOR_NVFTP_HOST_APP_DIR "/plugins/zantortest.so"),
                                plugins + QStringLiteral("/zantortest.so")));
        QFile env(plugins + QStringLiteral("/ftp_env.txt"));
        ASSERT_TRUE(env.open(QIODevice::WriteOnly | QIODevice::Truncate));
        env.write(GetParam().slave ? "NV_FTP__AS_SLAVE\n" : "NV_FTP__AS_MASTER\n");
        env.close();

        cli = new sim::cUnitCli;
        cli->setCliVersion(2);
        nvftp = new sim::cUnitNvFtp;
        if (GetParam().road == Road::Pty)
            openPty();
        else
            openMux();
        cPlugMan::setTestEnvironment(appDir.path(), std::nullopt);
        man = getPlugMan();
        ASSERT_NE(man, nullptr);
        dev = man->getDeviceInterface(QStringLiteral("zantortest"));
        ASSERT_NE(dev, nullptr);
        ctx = std::make_unique<cContext>(QStringLiteral("nvftp_e2e"));
        man->registerFlow(ctx.get(), nullptr, nullptr, flowIsTerminated);
    }

    void TearDown() override
    {
        if (man) {
            man->unregisterFlow(ctx.get());
            ctx.reset();
            destroyPlugMan();
            cPlugMan::clearTestEnvironment();
        }
        nvftp->stop();
        if (GetParam().road == Road::Pty) {
            ftpServer.reset();
            cliServer.reset();
            delete cliPort;
            delete ftpPort;
            delete nvftp;
            delete cli;
        } else if (opened) {
            port::close_port(described, 0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The CLI and the FTP pipe on two plain pseudo-terminals.
    void openPty()
    {
        ASSERT_TRUE(cliPty.isValid() && ftpPty.isValid());
        cliServer = std::make_unique<sim::cFdServer>(cliPty.masterFd(), *cli, cli);
        ftpServer = std::make_unique<sim::cFdServer>(ftpPty.masterFd(), *nvftp);
        cliPort = new CustomIODevice(comDir.add(cliPty), QStringLiteral("CLI"));
        ftpPort = new CustomIODevice(comDir.add(ftpPty), QStringLiteral("FTP"));
        ASSERT_TRUE(cliPort->open());
        ASSERT_TRUE(ftpPort->open());
        std::strcpy(record.device_id, "TESEO");
        record.h_cli = cliPort;
        record.h_raw = cliPort;
        record.h_ftp = ftpPort;
    }

    // Every pipe multiplexed on one pseudo-terminal, the FTP pipe being 4.
    void openMux()
    {
        ASSERT_TRUE(muxPty.isValid());
        const QString com = comDir.add(muxPty);
        unit.setEndpoint(sim::kPipeCli, cli);
        nvftp->setSendThread(unit.thread(), [this] { return unit.outBacklog(); });
        unit.setEndpoint(sim::kPipeFtp, nvftp);
        ASSERT_TRUE(unit.attachFd(muxPty.masterFd()));
        described = zantor::test::describedMuxUnit(com);
        ASSERT_TRUE(port::open_port(described, QStringLiteral("UNIT")));
        opened = true;
        auto* mux = qobject_cast<cBufIODeviceContainer*>(described.controllers.value(QStringLiteral("RTMUX"))->toQObject());
        ASSERT_NE(mux, nullptr);
        ASSERT_TRUE(waitUntil([&] { return mux->isConnected() && unit.toolListens(sim::kPipeFtp); }, kWait));
        ASSERT_TRUE(port::fill_io_device(&described, record));
        ASSERT_NE(record.h_ftp, nullptr);
    }

    // A get on a thread of its own.
    struct BackgroundGet {
        std::thread thread;
        std::atomic<bool> done {false};
        bool ok = false;
        PluginData got;
    };
    void startGet(BackgroundGet& run, const char* path)
    {
        run.thread = std::thread([this, &run, path] {
            run.ok = get(path, run.got);
            run.done = true;
        });
    }

    bool bind() { return dev->dev__init(record, ctx.get(), RT_DEVICE_INIT_TEST) == RT_TRUE; }
    bool unbind() { return dev->dev__deinit(record, ctx.get()) == RT_TRUE; }
    bool get(const char* path, PluginData& out)
    {
        return dev->fs__file__get(record, ctx.get(), path, &out.p, &out.len) == RT_TRUE;
    }
    bool put(const char* path, const QByteArray& data)
    {
        return dev->fs__file__put(record, ctx.get(), path, data.constData(), data.size()) == RT_TRUE;
    }
    // The unit stores a written file when its side of the task ends.
    QByteArray unitFile(const QString& name)
    {
        QByteArray data;
        waitUntil([&] { return nvftp->file(name, &data); }, kWait);
        return data;
    }
    void putAndCheck(const char* path, const QByteArray& data)
    {
        ASSERT_TRUE(put(path, data)) << path;
        EXPECT_TRUE(unitFile(QString::fromLatin1(path)) == data) << path;
    }
    void getAndCheck(const char* path, const QByteArray& data)
    {
        nvftp->putFile(QString::fromLatin1(path), data);
        PluginData got;
        ASSERT_TRUE(get(path, got)) << path;
        EXPECT_TRUE(got.bytes() == data) << path;
    }

    zantor::test::TempHome home;
    QTemporaryDir appDir;
    zantor::test::ComDir comDir;
    zantor::test::PtyPair cliPty, ftpPty, secondFtpPty, muxPty;
    sim::cUnitCli* cli = nullptr;
    sim::cUnitNvFtp* nvftp = nullptr;
    std::unique_ptr<sim::cFdServer> cliServer, ftpServer;
    CustomIODevice* cliPort = nullptr;
    CustomIODevice* ftpPort = nullptr;
    sim::cUnitSim unit;
    port::sIODevice described;
    bool opened = false;
    rt_io_device_t record {};
    iPlugMan* man = nullptr;
    iDevice* dev = nullptr;
    std::unique_ptr<cContext> ctx;
};

TEST_P(NvFtpE2eTest, GetsAndPutsAFileByteEqual)
{
    ASSERT_TRUE(bind());
    getAndCheck("/yaffs/read.bin", randomData(kFileSize, 1));
    putAndCheck("/yaffs/written.bin", randomData(kFileSize, 2));
    EXPECT_TRUE(unbind());
    // The unit confirmed each task in the role asked of the tool: counted as
    // it sends them, not looked up in its log, which is written at the
    // engine's own pace and trimmed when a slow transfer logs much.
    const bool slave = GetParam().slave;
    EXPECT_EQ(nvftp->sentCount(NV_FTP__PACK__CTRAS) > 0, slave);
    EXPECT_EQ(nvftp->sentCount(NV_FTP__PACK__CTWAS) > 0, slave);
    EXPECT_EQ(nvftp->sentCount(NV_FTP__PACK__CTRAM) > 0, !slave);
    EXPECT_EQ(nvftp->sentCount(NV_FTP__PACK__CTWAM) > 0, !slave);
}

// 10 % of the frame packs lost; or repeated, reordered, corrupted and
// every pack a little late: the transfers still end byte-equal.
TEST_P(NvFtpE2eTest, FaultyLinkStillMovesTheFile)
{
    sim::cUnitNvFtp::sFaults lossy;
    lossy.lossRate = 0.10;
    lossy.seed = 7;
    sim::cUnitNvFtp::sFaults messy;
    messy.duplicateEvery = 5;
    messy.reorderEvery = 7;
    messy.corruptEvery = 11;
    messy.delayMs = 1;
    const struct {
        const char* name;
        sim::cUnitNvFtp::sFaults faults;
    } links[] = {{"lossy", lossy}, {"messy", messy}};
    ASSERT_TRUE(bind());
    unsigned seed = 20;
    for (const auto& link : links) {
        nvftp->setFaults(link.faults);
        const std::string base = std::string("/") + link.name;
        getAndCheck((base + "/read.bin").c_str(), randomData(300 * 1000, ++seed));
        putAndCheck((base + "/written.bin").c_str(), randomData(300 * 1000, ++seed));
    }
    EXPECT_TRUE(unbind());
}

// A unit that stops answering mid-transfer: the get fails by the
// inactivity limit (10 s) with an ABORT to the unit and no data.
TEST_P(NvFtpE2eTest, UnitStoppingMidTransferFailsCleanly)
{
    sim::cUnitNvFtp::sFaults stops;
    stops.silentAfterFrames = 4;
    nvftp->setFaults(stops);
    ASSERT_TRUE(bind());
    nvftp->putFile(QStringLiteral("/big"), randomData(kFileSize, 16));
    zantor::test::LogCapture log;
    PluginData got;
    EXPECT_FALSE(get("/big", got));
    EXPECT_TRUE(log.contains(QStringLiteral("Map. Transfer is not active for too long."))) << log.dump().toStdString();
    EXPECT_EQ(got.p, nullptr);
    EXPECT_TRUE(waitUntil([] { return sim::cUnitNvFtp::logContains(QStringLiteral("Dscr: 'By task terminate.'. Rcv.")); }, 5000));
    nvftp->setFaults({});
    getAndCheck("/after", randomData(20 * 1000, 17));
    EXPECT_TRUE(unbind());
}

// A read whose confirmation announces another CRC: "Bad CRC.", no data.
TEST_P(NvFtpE2eTest, BadFileCrcGivesNoFile)
{
    sim::cUnitNvFtp::sFaults bad;
    bad.badFileCrc = true;
    nvftp->setFaults(bad);
    ASSERT_TRUE(bind());
    nvftp->putFile(QStringLiteral("/f"), randomData(50 * 1000, 5));
    PluginData got;
    EXPECT_FALSE(get("/f", got));
    EXPECT_EQ(got.p, nullptr);
    EXPECT_EQ(got.len, 0);
    ASSERT_TRUE(waitUntil([] { return sim::cUnitNvFtp::logContains(QStringLiteral("Dscr: 'Bad CRC.'. Rcv.")); }, 5000));
    EXPECT_TRUE(unbind());
}

// The flow terminated while the unit hangs mid-transfer: the get ends at
// the next look at the flow, with an ABORT to the unit.
TEST_P(NvFtpE2eTest, FlowTerminatedMidTransferEndsSoon)
{
    sim::cUnitNvFtp::sFaults hangs;
    hangs.silentAfterFrames = 3;
    nvftp->setFaults(hangs);
    ASSERT_TRUE(bind());
    nvftp->putFile(QStringLiteral("/big"), randomData(kFileSize, 6));
    zantor::test::LogCapture log;
    BackgroundGet run;
    startGet(run, "/big");
    ASSERT_TRUE(waitUntil([&] { return nvftp->sentCount(10) > 3; }, kWait));
    g_terminate = true;
    run.thread.join();
    // Ended by the termination, not by the inactivity limit behind it.
    EXPECT_FALSE(log.contains(QStringLiteral("Map. Transfer is not active for too long."))) << log.dump().toStdString();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.got.p, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Result: TIMEOUT(13)."))) << log.dump().toStdString();
    EXPECT_TRUE(waitUntil([] { return sim::cUnitNvFtp::logContains(QStringLiteral("Dscr: 'By task terminate.'. Rcv.")); }, 5000));
    g_terminate = false;
    EXPECT_TRUE(unbind());
}

// A second get while one runs waits a while and fails, and leaves the
// running one alone: that one still ends byte-equal once the unit, silent
// for a time, answers again.
TEST_P(NvFtpE2eTest, SecondGetWhileOneRunsFailsAndLeavesItAlone)
{
    sim::cUnitNvFtp::sFaults hangs;
    hangs.silentAfterFrames = 3;
    nvftp->setFaults(hangs);
    ASSERT_TRUE(bind());
    const QByteArray original = randomData(kFileSize, 40);
    nvftp->putFile(QStringLiteral("/big"), original);
    zantor::test::LogCapture log;
    BackgroundGet first;
    startGet(first, "/big");
    ASSERT_TRUE(waitUntil([&] { return nvftp->sentCount(NV_FTP__PACK__FRM_DT) > 3; }, kWait));
    PluginData second;
    EXPECT_FALSE(get("/other", second));
    EXPECT_EQ(second.p, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("NV_FTP file get. File: '/other'. Result: TIMEOUT(13).")))
        << log.dump().toStdString();
    EXPECT_FALSE(first.done.load());
    nvftp->setFaults({});
    first.thread.join();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.got.bytes() == original);
    EXPECT_TRUE(unbind());
}

// The unit's FTP port closed while the unit is bound: every read of it
// fails at once, with the port's critical line. The parser thread waits
// after each failed read; it does not read in a loop and flood the log.
TEST_P(NvFtpE2eTest, ClosedFtpPortIsNotReadInALoop)
{
    if (GetParam().road != Road::Pty)
        GTEST_SKIP() << "a closed port is the plain FTP port's case";
    ASSERT_TRUE(bind());
    zantor::test::LogCapture log;
    ftpPort->close();
    const QString closedRead = QStringLiteral("reading on a closed device");
    ASSERT_TRUE(waitUntil([&] { return log.count(closedRead) >= 2; }, kWait));
    const int closedReads = log.count(closedRead);
    // Counted after the reads, the waits are never behind them.
    const int waits = log.count(QStringLiteral("thread_func__parser. Pipe read failed. Wait 1000 ms."));
    EXPECT_LE(closedReads, waits + 1) << "reads " << closedReads << ", waits " << waits;
    EXPECT_TRUE(unbind());
}

// A request the unit starts is refused; the data the caller holds stays as
// it was and the next transfer works.
TEST_P(NvFtpE2eTest, UnsolicitedUnitRequestIsRefused)
{
    ASSERT_TRUE(bind());
    const QByteArray original = randomData(40 * 1000, 8);
    nvftp->putFile(QStringLiteral("/f"), original);
    PluginData held;
    ASSERT_TRUE(get("/f", held));
    for (int type : {1, 3})
        nvftp->sendRaw(requestPack(type, "/pc/x"));
    ASSERT_TRUE(waitUntil(
        [] { return sim::cUnitNvFtp::log().filter(QStringLiteral("ABORT. Id_task: 0x55550000")).size() >= 2; }, 5000));
    EXPECT_TRUE(held.bytes() == original);
    getAndCheck("/g", randomData(20 * 1000, 9));
    EXPECT_TRUE(unbind());
}

// Unbinding forgets the pipe: a second binding on a new FTP device still
// transfers, and so does a third on the same one.
TEST_P(NvFtpE2eTest, SecondBindCycleStillTransfers)
{
    ASSERT_TRUE(bind());
    getAndCheck("/a", randomData(30 * 1000, 10));
    ASSERT_TRUE(unbind());
    if (GetParam().road == Road::Pty) {
        // Another port for the unit's FTP pipe; the old device is gone.
        ftpServer.reset();
        delete ftpPort;
        ASSERT_TRUE(secondFtpPty.isValid());
        ftpServer = std::make_unique<sim::cFdServer>(secondFtpPty.masterFd(), *nvftp);
        ftpPort = new CustomIODevice(comDir.add(secondFtpPty), QStringLiteral("FTP"));
        ASSERT_TRUE(ftpPort->open());
        record.h_ftp = ftpPort;
    }
    ASSERT_TRUE(bind());
    getAndCheck("/b", randomData(30 * 1000, 11));
    putAndCheck("/c", randomData(30 * 1000, 12));
    ASSERT_TRUE(unbind());
    ASSERT_TRUE(bind());
    getAndCheck("/d", randomData(30 * 1000, 13));
    EXPECT_TRUE(unbind());
}

// A unit whose link takes nothing (the tool does not read): its writes wait
// for room like a port's, so the multiplexer unit does not pile up the
// window and its resends unsent. Piled up, acknowledgements come later than
// the unit's resend time and a loaded tool gets nothing but resends.
TEST(NvFtpUnitSide, WritesWaitWhileTheLinkHoldsUnsentBytes)
{
    zantor::test::PtyPair pty; // the tool's side is never read
    ASSERT_TRUE(pty.isValid());
    sim::cUnitSim unit;
    auto* nvftp = new sim::cUnitNvFtp; // the unit takes it over
    nvftp->setSendThread(unit.thread(), [&unit] { return unit.outBacklog(); });
    unit.setEndpoint(sim::kPipeFtp, nvftp);
    ASSERT_TRUE(unit.attachFd(pty.masterFd()));
    nvftp->putFile(QStringLiteral("/big"), randomData(kFileSize, 30));
    nvftp->onData(requestPack(NV_FTP__PACK__RTRAS, "/big", 16000, 20));
    // 20 frames of 16000 bytes go at once, then resends every 300 ms;
    // a port holds about one frame more than its transmit room.
    qint64 most = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1500) {
        most = std::max(most, unit.outBacklog());
        QThread::msleep(5);
    }
    EXPECT_GT(nvftp->sentCount(NV_FTP__PACK__FRM_DT), 0);
    EXPECT_LT(most, 64 * 1024);
    nvftp->stop();
}

INSTANTIATE_TEST_SUITE_P(Roads, NvFtpE2eTest,
                         ::testing::Values(sCase {Road::Pty, false}, sCase {Road::Pty, true}, sCase {Road::Mux, false},
                                           sCase {Road::Mux, true}),
                         [](const ::testing::TestParamInfo<sCase>& info) {
                             return std::string(info.param.road == Road::Pty ? "Pty" : "Mux")
                                 + (info.param.slave ? "Slave" : "Master");
                         });

} // namespace
