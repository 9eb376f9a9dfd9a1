// The ZMODEM engine: its wire forms checked by an independent frame reader,
// and whole transfers against lrzsz's rz and sz on a pseudo-terminal that
// the tool side opens through the port layer (a COM port of our Win32
// stand-in).
#include "plugins/framework/host_tables.h"
#include "plugins/framework/zmodem.h"
#include "port/custom_io_device.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitzmodem/zmodem_frames.h"
#include "tests/plugins/framework/fake_host.h"
#include "tests/plugins/framework/test_config.h"
#include "tests/plugins/framework/zmodem_host.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" const void* get_interface(unsigned int id);

namespace {

using sim::sZmFrame;
namespace zmf = sim::zm;

// --- lrzsz on the master side of the pair ---------------------------

class cPeer {
public:
    // Runs `argv` in `dir` with the pair's master as its standard input and
    // output.
    bool start(const zantor::test::PtyPair& pty, const QString& dir, const QStringList& args)
    {
        const int fd = pty.masterFd();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const QByteArray cwd = dir.toLocal8Bit();
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
        std::vector<QByteArray> store;
        for (const QString& a : args)
            store.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }

    // The exit code, or -1 when it had to be killed after `timeoutMs`.
    int wait(int timeoutMs)
    {
        for (int waited = 0; m_pid > 0; waited += 20) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (waited >= timeoutMs)
                break;
            ::usleep(20000);
        }
        kill();
        return -1;
    }

    ~cPeer() { kill(); }

private:
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t m_pid = -1;
};

QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    auto* gen = QRandomGenerator::global();
    for (int i = 0; i < size; ++i)
        data[i] = char(gen->bounded(256));
    // Every byte that must be escaped, and its high twin, at the start.
    const char special[] = {0x0D, 0x10, 0x11, 0x13, 0x18, char(0x8D), char(0x90), char(0x91), char(0x93), char(0x98)};
    for (size_t i = 0; i < sizeof special && int(i) < size; ++i)
        data[int(i)] = special[i];
    return data;
}

uint16_t crcIbm3740(const QByteArray& data)
{
    uint16_t crc = 0xFFFF;
    for (const char c : data) {
        crc ^= uint16_t(uint8_t(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// How many headers of each type the bytes hold.
std::map<quint8, int> headersOf(const QByteArray& bytes)
{
    sim::cZmFrameReader reader;
    reader.feed(bytes);
    std::map<quint8, int> count;
    for (const sZmFrame& f : reader.take()) {
        if (f.isHeader)
            ++count[f.type];
    }
    return count;
}

int countOf(const std::map<quint8, int>& count, quint8 type)
{
    const auto it = count.find(type);
    return it == count.end() ? 0 : it->second;
}

struct TimeScale {
    explicit TimeScale(unsigned factor) { fw_time_scale__set(factor); }
    ~TimeScale() { fw_time_scale__set(1); }
};

// The framework bound to the fake host, a COM port of the port layer on a
// pseudo-terminal, and a unit record whose transfer pipe is that port.
class ZmodemPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zmhost::prepare(initCtx(), callCtx());
        ASSERT_TRUE(pty.isValid());
        const QString com = comDir.add(pty);
        device = std::make_unique<CustomIODevice>(com, QStringLiteral("FTP"));
        ASSERT_TRUE(device->open());
        std::memset(&dev, 0, sizeof dev);
        std::strcpy(dev.device_id, "TESEO");
        dev.h_ftp = device.get();
        ASSERT_EQ(plugin()->init(zmhost::core(), initCtx()), RT_TRUE);
    }

    void TearDown() override
    {
        plugin()->deinit();
        if (device)
            device->close();
    }

    static const iPlugin* plugin() { return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN)); }
    rt_ctx_t initCtx() { return reinterpret_cast<rt_ctx_t>(&m_init); }
    rt_ctx_t callCtx() { return reinterpret_cast<rt_ctx_t>(&m_call); }

    static std::vector<int> finished() { return zmhost::finished(); }
    static std::vector<int> progress() { return zmhost::progress(); }

    // Runs "sz -q <options> <name>" on `data` stored as `name` and receives
    // it through zm__receive; false when that fails. sz's exit code goes to
    // *szExit.
    bool receiveFromSz(const QString& name, const QByteArray& data, const QStringList& options, QByteArray* got,
                       int* szExit)
    {
        QFile file(QDir(peerDir.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
        file.close();
        cPeer sz;
        if (!sz.start(pty, peerDir.path(), QStringList({"sz", "-q"}) + options + QStringList({name})))
            return false;
        char* out = nullptr;
        int len = 0;
        const bool ok = zm__receive(dev, callCtx(), &out, &len) == RT_TRUE;
        if (ok) {
            *got = QByteArray(out, len);
            fakehost::core()->free(out);
        }
        *szExit = sz.wait(20000);
        return ok;
    }

    zantor::test::TempHome home;
    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    std::unique_ptr<CustomIODevice> device;
    rt_io_device_t dev {};
    QTemporaryDir peerDir;
    int m_init = 0;
    int m_call = 0;
};

TEST_F(ZmodemPortTest, SendsAFileThatRzStoresByteEqual)
{
    const QByteArray data = randomBytes(100 * 1024);
    cPeer rz;
    ASSERT_TRUE(rz.start(pty, peerDir.path(), {"rz", "-y", "-q"}));
    EXPECT_EQ(zm__send(dev, callCtx(), "payload.bin", data.constData(), data.size()), RT_TRUE) << qPrintable(fakehost::logText());
    EXPECT_EQ(rz.wait(20000), 0);
    QFile file(QDir(peerDir.path()).filePath(QStringLiteral("payload.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == data);
    // Progress climbed to 100; nothing was reported finished by the send itself.
    const std::vector<int> p = progress();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 100);
    EXPECT_TRUE(finished().empty());
    EXPECT_TRUE(fakehost::logContains("Transmit statistic:"));
    EXPECT_TRUE(fakehost::logContains("zm_transmit_state:      12"));
    EXPECT_FALSE(fakehost::logContains("ZMODEM error res"));
}

TEST_F(ZmodemPortTest, ReceivesAFileThatSzSendsByteEqual)
{
    const QByteArray data = randomBytes(300 * 1024);
    QByteArray got;
    int szExit = -1;
    ASSERT_TRUE(receiveFromSz(QStringLiteral("image.bin"), data, {}, &got, &szExit)) << qPrintable(fakehost::logText());
    EXPECT_EQ(szExit, 0);
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(fakehost::logContains("Transmition complete."));
    EXPECT_TRUE(fakehost::logContains("Received: 307200 bytes"));
    const QString crcLine = QStringLiteral("CRC: %1").arg(QString::number(crcIbm3740(data), 16).toUpper());
    EXPECT_TRUE(fakehost::logContains(crcLine.toStdString())) << qPrintable(fakehost::logText());
    EXPECT_EQ(progress().back(), 100);
}

// sz -e announces with ZSINIT that it escapes every control character and
// sends no file until the receiver acknowledges that.
TEST_F(ZmodemPortTest, ReceivesFromAnSzThatEscapesEveryControlCharacter)
{
    QByteArray data = randomBytes(20 * 1024);
    for (int i = 0; i < 256; ++i)
        data[100 + i] = char(i);
    QByteArray got;
    int szExit = -1;
    ASSERT_TRUE(receiveFromSz(QStringLiteral("escaped.bin"), data, {QStringLiteral("-e")}, &got, &szExit))
        << qPrintable(fakehost::logText());
    EXPECT_EQ(szExit, 0);
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(finished().empty());
}

TEST_F(ZmodemPortTest, RefusesAFileAnnouncedAboveTheCap)
{
    // A sparse file: sz announces its size, the receiver never asks for data.
    const QString path = QDir(peerDir.path()).filePath(QStringLiteral("huge.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(ZM_RECEIVE_SIZE_MAX) + 1));
    }
    cPeer sz;
    ASSERT_TRUE(sz.start(pty, peerDir.path(), {"sz", "-q", "huge.bin"}));
    char* out = nullptr;
    int len = 0;
    EXPECT_EQ(zm__receive(dev, callCtx(), &out, &len), RT_FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(fakehost::logContains("File 'huge.bin' refused: announced size 67108865 is not accepted"))
        << qPrintable(fakehost::logText());
    EXPECT_TRUE(fakehost::logContains("File not received"));
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    sz.wait(20000);
}

TEST_F(ZmodemPortTest, TerminatedSendFails)
{
    zmhost::terminateAfterProgress(3);
    const QByteArray data = randomBytes(64 * 1024);
    cPeer rz;
    ASSERT_TRUE(rz.start(pty, peerDir.path(), {"rz", "-y", "-q"}));
    EXPECT_EQ(zm__send(dev, callCtx(), "cut.bin", data.constData(), data.size()), RT_FALSE);
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_TERMINATED}));
    EXPECT_TRUE(fakehost::logContains("Transmit statistic:"));
}

TEST_F(ZmodemPortTest, SilentReceiverGetsSevenResendsThenTheEngineGivesUp)
{
    TimeScale fast(50);
    zm_context_t* zm = static_cast<zm_context_t*>(std::calloc(1, sizeof(zm_context_t)));
    ASSERT_NE(zm, nullptr);
    std::unique_ptr<zm_context_t, void (*)(void*)> owner(zm, std::free);
    const QByteArray data = randomBytes(2000);
    zm_file_t file {};
    file.data = reinterpret_cast<uint8_t*>(const_cast<char*>(data.constData()));
    file.size = uint32_t(data.size());
    zm_callbacks_t cb {};
    cb.file_size = [](zm_context_t* z) { return static_cast<zm_file_t*>(z->user)->size; };
    zm__context__init(zm, dev.h_ftp, callCtx(), &cb, &file);
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__IDLE);
    EXPECT_EQ(zm->block_size, 1024u);
    ASSERT_EQ(zm__file__send_start(zm, "quiet.bin"), 0);
    int result = ZM_RESULT__WORKING;
    const uint64_t start = fakehost::nowMs();
    while (zm->zm_transmit_state != ZM_TX__IDLE && fakehost::nowMs() - start < 20000)
        result = zm__engine(zm);
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__IDLE);
    EXPECT_EQ(result, ZM_RESULT__GAVE_UP);
    EXPECT_EQ(zm->stat.retries, 7);

    const std::map<quint8, int> sent = headersOf(pty.read(-1, 500));
    EXPECT_EQ(countOf(sent, zmf::ZRQINIT), 1 + 7);
    EXPECT_EQ(countOf(sent, zmf::ZFIN), 1);
}

TEST_F(ZmodemPortTest, SilentReceiverEndsASendInTimeout)
{
    TimeScale fast(50);
    const QByteArray data = randomBytes(4096);
    EXPECT_EQ(zm__send(dev, callCtx(), "quiet.bin", data.constData(), data.size()), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Timeout")) << qPrintable(fakehost::logText());
    EXPECT_FALSE(fakehost::logContains("ZMODEM error res"));
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
}

int logLevelOf(const std::string& text)
{
    std::lock_guard<std::mutex> lock(fakehost::state().mutex);
    for (const fakehost::sLogLine& line : fakehost::state().log) {
        if (line.text.find(text) != std::string::npos)
            return line.level;
    }
    return -1;
}

// rz keeps a file it already holds unless told to overwrite it, and answers
// the file header with ZSKIP. The session still closes properly, but the
// send fails; the pipe is free for the next send, which overwrites.
TEST_F(ZmodemPortTest, FileThatRzSkipsFailsTheSend)
{
    const QByteArray old("old content!");
    const QString path = QDir(peerDir.path()).filePath(QStringLiteral("kept.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(old), old.size());
    }
    const QByteArray data = randomBytes(10240);
    {
        cPeer rz;
        ASSERT_TRUE(rz.start(pty, peerDir.path(), {"rz", "-q"}));
        EXPECT_EQ(zm__send(dev, callCtx(), "kept.bin", data.constData(), data.size()), RT_FALSE);
        // rz ended by itself: the session was closed, not abandoned.
        EXPECT_GE(rz.wait(20000), 0);
    }
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == old);
    kept.close();
    EXPECT_EQ(fakehost::logCount("File skipped by the receiver"), 1) << qPrintable(fakehost::logText());
    EXPECT_EQ(logLevelOf("File skipped by the receiver"), RT_LOG_CRITICAL);
    EXPECT_FALSE(fakehost::logContains("ZMODEM error res"));
    // The session was closed with ZFIN and "OO", not abandoned.
    EXPECT_TRUE(fakehost::logContains("zm_transmit_state:      12"));
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    const std::vector<int> p = progress();
    EXPECT_TRUE(std::find(p.begin(), p.end(), 100) == p.end());

    zmhost::resetFlow();
    cPeer overwriting;
    ASSERT_TRUE(overwriting.start(pty, peerDir.path(), {"rz", "-y", "-q"}));
    EXPECT_EQ(zm__send(dev, callCtx(), "kept.bin", data.constData(), data.size()), RT_TRUE)
        << qPrintable(fakehost::logText());
    EXPECT_EQ(overwriting.wait(20000), 0);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == data);
    EXPECT_TRUE(finished().empty());
    EXPECT_EQ(progress().back(), 100);
}

// The test's own clock, moved on by one second at every read of the pipe, so
// that only the number of engine steps decides which limit ends a wait.
std::atomic<uint64_t> g_stepClock {0};

uint64_t stepClock()
{
    return g_stepClock.load();
}

bool readOneSecond(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got)
{
    g_stepClock += 1000;
    return zm__read__direct(zm, h, dst, size, got);
}

// The framework runs on the test's clock while this lives.
struct StepClock {
    StepClock()
    {
        g_stepClock = 1000000;
        fw_clock__set(stepClock);
    }
    ~StepClock() { fw_clock__set(nullptr); }
};

// A sender that never speaks: the receive ends after 15 s without progress,
// long before the engine's seven ZRINIT repeats would make it give up.
TEST_F(ZmodemPortTest, SilentSenderEndsAReceiveAfterFifteenSeconds)
{
    StepClock clock;
    testcfg::config().zm_read = readOneSecond;
    const uint64_t start = stepClock();
    char* out = nullptr;
    int len = 0;
    EXPECT_EQ(zm__receive(dev, callCtx(), &out, &len), RT_FALSE);
    const uint64_t took = stepClock() - start;
    EXPECT_GT(took, 15000u);
    EXPECT_LE(took, 16000u);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(fakehost::logContains("File not received"));
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));

    // The ZRINIT of the start and one repeat after 10 s; no ZFIN of an
    // engine that gave up.
    const std::map<quint8, int> sent = headersOf(pty.read(-1, 500));
    EXPECT_EQ(countOf(sent, zmf::ZRINIT), 2);
    EXPECT_EQ(countOf(sent, zmf::ZFIN), 0);
}

// A receiver that never keeps the end of the file: it answers every ZEOF
// with ZRPOS 0, moving the test's clock on by a second each time. After
// `rewinds` of them it falls silent and moves the clock past every limit.
class cRewindingReceiver : public sim::cPipeEndpoint {
public:
    explicit cRewindingReceiver(int rewinds) : m_left(rewinds) {}

    void onData(const QByteArray& data) override
    {
        m_reader.feed(data);
        for (const sZmFrame& f : m_reader.take()) {
            if (!f.isHeader) {
                if (m_header == zmf::ZFILE)
                    send(sim::zmHexHeader(zmf::ZRPOS, 0));
                continue;
            }
            m_header = f.type;
            if (f.type == zmf::ZRQINIT) {
                send(sim::zmHexHeaderBytes(zmf::ZRINIT, 0, 0, 0, 0x23));
            } else if (f.type == zmf::ZEOF && m_left > 0) {
                ++m_rewinds;
                if (--m_left == 0) {
                    g_stepClock += 60000;
                    continue;
                }
                g_stepClock += 1000;
                send(sim::zmHexHeader(zmf::ZRPOS, 0));
            }
        }
    }

    int rewinds() const { return m_rewinds.load(); }

private:
    sim::cZmFrameReader m_reader;
    quint8 m_header = 0;
    int m_left;
    std::atomic<int> m_rewinds {0};
};

// The position of a receiver that keeps asking for the same data again
// moves back and forth, but that is no progress: the send ends after 20 s
// without new ground instead of running as long as the receiver insists.
TEST_F(ZmodemPortTest, ReceiverThatAlwaysRewindsEndsTheSendInTimeout)
{
    StepClock clock;
    const int kRewinds = 200;
    cRewindingReceiver receiver(kRewinds);
    sim::cFdServer server(pty.masterFd(), receiver);
    const QByteArray data = randomBytes(1000);
    EXPECT_EQ(zm__send(dev, callCtx(), "again.bin", data.constData(), data.size()), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("Timeout")) << qPrintable(fakehost::logText());
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_GE(receiver.rewinds(), 20);
    EXPECT_LT(receiver.rewinds(), kRewinds);
}

TEST(FrameworkClock, ScaleSpeedsTheClockAndShortensSleepsTogether)
{
    const uint64_t before = fw_clock_ms();
    {
        TimeScale fast(20);
        const uint64_t realStart = fakehost::nowMs();
        const uint64_t start = fw_clock_ms();
        EXPECT_GE(start, before); // never backwards when the scale changes
        fw_sleep(2000);
        const uint64_t realTook = fakehost::nowMs() - realStart;
        const uint64_t took = fw_clock_ms() - start;
        EXPECT_GE(realTook, 90u);
        EXPECT_LT(realTook, 1000u);
        EXPECT_GE(took, 1900u);
    }
    const uint64_t realStart = fakehost::nowMs();
    const uint64_t start = fw_clock_ms();
    fw_sleep(100);
    EXPECT_GE(fakehost::nowMs() - realStart, 100u);
    EXPECT_LT(fw_clock_ms() - start, 1000u);
}

std::atomic<int> g_pluginReads {0};

bool countingRead(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got)
{
    ++g_pluginReads;
    return zm__read__direct(zm, h, dst, size, got);
}

TEST_F(ZmodemPortTest, TransfersUseTheReadThePluginNames)
{
    testcfg::config().zm_read = countingRead;
    g_pluginReads = 0;
    const QByteArray data = randomBytes(5000);
    cPeer rz;
    ASSERT_TRUE(rz.start(pty, peerDir.path(), {"rz", "-y", "-q"}));
    EXPECT_EQ(zm__send(dev, callCtx(), "named.bin", data.constData(), data.size()), RT_TRUE);
    EXPECT_EQ(rz.wait(20000), 0);
    const int afterSend = g_pluginReads.load();
    EXPECT_GT(afterSend, 0);

    cPeer sz;
    ASSERT_TRUE(sz.start(pty, peerDir.path(), {"sz", "-q", "named.bin"}));
    char* out = nullptr;
    int len = 0;
    ASSERT_EQ(zm__receive(dev, callCtx(), &out, &len), RT_TRUE);
    EXPECT_TRUE(QByteArray(out, len) == data);
    fakehost::core()->free(out);
    EXPECT_GT(g_pluginReads.load(), afterSend);
    sz.wait(20000);
}

struct sSetUpFailure {
    const char* name;
    bool refuseLock;
    bool failFlush;
    const char* line;
};

void PrintTo(const sSetUpFailure& f, std::ostream* os)
{
    *os << f.name;
}

class ZmodemSetUpFailureTest : public ZmodemPortTest, public ::testing::WithParamInterface<sSetUpFailure> {};

TEST_P(ZmodemSetUpFailureTest, SendAndReceiveFailWithTheirLineAndLeaveThePipeFree)
{
    const char data[] = "payload";
    char* out = nullptr;
    int len = 0;
    zmhost::refuseLocks(GetParam().refuseLock);
    zmhost::failFlush(GetParam().failFlush);
    EXPECT_EQ(zm__send(dev, callCtx(), "x.bin", data, int(sizeof data)), RT_FALSE);
    EXPECT_EQ(zm__receive(dev, callCtx(), &out, &len), RT_FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fakehost::logCount(GetParam().line), 2) << qPrintable(fakehost::logText());
    EXPECT_EQ(finished(), std::vector<int>({RT_FLOW_RESULT_ERROR, RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(fakehost::logCount("Transmit statistic:"), 0);
    // No lock stays behind: another context takes the pipe at once.
    int other = 0;
    zmhost::refuseLocks(false);
    const auto* sync = static_cast<const rt_sync_api_t*>(zmhost::core()->get_api(RT_IFACE_SYNC));
    EXPECT_EQ(sync->lock(dev.h_ftp, reinterpret_cast<rt_ctx_t>(&other), 0), RT_TRUE);
    sync->unlock(dev.h_ftp, reinterpret_cast<rt_ctx_t>(&other));
}

INSTANTIATE_TEST_SUITE_P(Failures, ZmodemSetUpFailureTest,
                         ::testing::Values(sSetUpFailure {"Lock", true, false, "Can't lock semaphore!"},
                                           sSetUpFailure {"Flush", false, true, "Can't FTP uart"}),
                         [](const ::testing::TestParamInfo<sSetUpFailure>& info) { return info.param.name; });

TEST_F(ZmodemPortTest, RzAnswersACommandFrame)
{
    zm_context_t* zm = static_cast<zm_context_t*>(std::calloc(1, sizeof(zm_context_t)));
    ASSERT_NE(zm, nullptr);
    std::unique_ptr<zm_context_t, void (*)(void*)> owner(zm, std::free);
    std::vector<uint32_t> answers;
    zm_callbacks_t cb {};
    cb.answer = [](zm_context_t* z, uint32_t value) { static_cast<std::vector<uint32_t>*>(z->user)->push_back(value); };
    zm__context__init(zm, dev.h_ftp, callCtx(), &cb, &answers);
    cPeer rz;
    ASSERT_TRUE(rz.start(pty, peerDir.path(), {"rz", "-C", "-U", "-q"}));
    ASSERT_EQ(zm__command__send_start(zm, "exit 3"), 0);
    int result = ZM_RESULT__WORKING;
    const uint64_t start = fakehost::nowMs();
    while (zm->zm_transmit_state != ZM_TX__IDLE && fakehost::nowMs() - start < 20000)
        result = zm__engine(zm);
    EXPECT_EQ(result, ZM_RESULT__DONE);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], 3u << 8);
    rz.wait(5000);
}

} // namespace
