// A file put on the simulated unit and got back through the unit's CLI and
// ZMODEM on its file-transfer pipe, over the multiplexer on a pseudo-
// terminal: the unit takes and sends files with lrzsz behind its pipe, and
// answers command frames with a number the test chooses. Both CLI dialects.
#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "plugins/framework/cli_commands.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/zmodem.h"
#include "port/custom_io_device.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "sim/unitzmodem/unit_zmodem.h"
#include "tests/plugins/framework/fake_host.h"
#include "tests/plugins/framework/zmodem_host.h"
#include "tests/support/mux_unit_description.h"
#include "tests/support/process_helpers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QRandomGenerator>

#include <cstdlib>
#include <cstring>
#include <memory>

// Sends a random file to a simulated unit, fetches it back and compares the bytes, and sends one
// command frame whose numeric answer must come back. putAndGetBack does the round trip for both
// fixtures: each direction is first requested on the CLI, then the bytes move over the
// file-transfer pipe. ZmodemUnitTest reaches both pipes through the multiplexer on one
// pseudo-terminal, once per CLI dialect; ZmodemPlainUnitTest gives each pipe its own terminal.
// Either way the calls under test get the connection as an rt_io_device_t, and the host is
// prepared before the plug-in's init.
extern "C" const void* get_interface(unsigned int id);

namespace {

using zantor::test::waitUntil;

// In milliseconds, as the comparison with nowMs() below shows. It limits each wait singly, so a
// test with several waits may run longer.
constexpr int kWait = 30000;

// Puts `size` bytes as /data/cfg/track.bin through the unit's CLI and
// ZMODEM, waits until the unit holds it, and gets it back.
void putAndGetBack(const rt_io_device_t& record, rt_ctx_t ctx, sim::cUnitCli& cli, sim::cUnitZmodem& zmodem,
                   int size)
{
    QByteArray data(size, '\0');
    // Random bytes take values from 0 to 255, so the data also holds control characters that
    // ZMODEM has to escape. The content differs from run to run.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    const char* path = "/data/cfg/track.bin";

    // The CLI request comes first because it makes the unit expect a file. It carries the folder,
    // while zm__send passes only the last part of the name; the unit joins them to the full path.
    ASSERT_EQ(cli__fs__file__put(record, path, ctx, 25000), RT_TRUE) << qPrintable(fakehost::logText());
    ASSERT_EQ(zm__send(record, ctx, "track.bin", data.constData(), data.size()), RT_TRUE)
        << qPrintable(fakehost::logText());
    // A finished send doesn't mean that the unit has stored the file yet. Without this wait the
    // get below could ask for a file that isn't there.
    ASSERT_TRUE(waitUntil([&cli, path] { return cli.hasFile(QString::fromLatin1(path)); }, kWait));

    ASSERT_EQ(cli__fs__file__get(record, path, ctx, 25000), RT_TRUE);
    char* out = nullptr;
    int len = 0;
    ASSERT_EQ(zm__receive(record, ctx, &out, &len), RT_TRUE) << qPrintable(fakehost::logText());
    // QByteArray copies the bytes, so the received buffer can go back through the host's own free
    // before the comparison.
    const QByteArray got(out, len);
    fakehost::core()->free(out);
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(waitUntil([&zmodem] { return !zmodem.busy(); }, kWait));
    // One exit code for the put and one for the get. They are read only once the unit is idle, as
    // the second process may outlast zm__receive.
    EXPECT_EQ(zmodem.exitCodes(), QList<int>({0, 0}));
    // Calls at this level leave no outcome with the host.
    EXPECT_TRUE(zmhost::finished().empty());
}

class ZmodemUnitTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        zmhost::prepare(initCtx(), callCtx());
        ASSERT_TRUE(pty.isValid());
        const QString com = comDir.add(pty);

        cli = new sim::cUnitCli; // the unit takes both endpoints over
        cli->setCliVersion(GetParam());
        zmodem = new sim::cUnitZmodem;
        sim::connectUnitZmodem(*cli, *zmodem);
        unit.setEndpoint(sim::kPipeCli, cli);
        unit.setEndpoint(sim::kPipeFtp, zmodem);
        ASSERT_TRUE(unit.attachFd(pty.masterFd()));

        described = zantor::test::describedMuxUnit(com);
        ASSERT_TRUE(port::open_port(described, QStringLiteral("UNIT")));
        // Set straight after the open: a failed ASSERT below leaves SetUp, yet TearDown still runs
        // and must know what there is to undo.
        opened = true;
        mux = qobject_cast<cBufIODeviceContainer*>(described.controllers.value(QStringLiteral("RTMUX"))->toQObject());
        ASSERT_NE(mux, nullptr);
        // Waits for both ends: the tool's side is connected, and the unit sees a listener on each
        // of the two pipes the tests use.
        ASSERT_TRUE(waitUntil([this] { return mux->isConnected() && unit.toolListens(CLI) && unit.toolListens(FTP); },
                              kWait));
        ASSERT_TRUE(port::fill_io_device(&described, record));
        ASSERT_NE(record.h_ftp, nullptr);
        ASSERT_EQ(plugin()->init(zmhost::core(), initCtx()), RT_TRUE);
        bound = true;
    }

    void TearDown() override
    {
        if (bound)
            plugin()->deinit();
        if (!opened)
            return;
        port::close_port(described, 0);
        // Objects given to deleteLater() go away only when their event is delivered, and no event
        // loop runs here. This delivers it while the unit and the terminal still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static const iPlugin* plugin() { return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN)); }
    // The addresses of two members serve as distinct, non-null contexts; the integers' values play
    // no part.
    rt_ctx_t initCtx() { return reinterpret_cast<rt_ctx_t>(&m_init); }
    rt_ctx_t callCtx() { return reinterpret_cast<rt_ctx_t>(&m_call); }

    zantor::test::TempHome home;
    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    // Members are destroyed in reverse order, so the unit goes before the terminal whose
    // descriptor it was given.
    sim::cUnitSim unit;
    sim::cUnitCli* cli = nullptr;
    sim::cUnitZmodem* zmodem = nullptr;
    port::sIODevice described;
    bool opened = false;
    bool bound = false;
    cBufIODeviceContainer* mux = nullptr;
    rt_io_device_t record {};
    int m_init = 0;
    int m_call = 0;
};

TEST_P(ZmodemUnitTest, PutsAFileAndGetsItBackByteEqual)
{
    // 40977 bytes, not a multiple of 1024, so the file ends in a partial block of that size. A
    // fatal failure inside the helper ends only the helper; the checks below still run.
    putAndGetBack(record, callCtx(), *cli, *zmodem, 40 * 1024 + 17);
    EXPECT_EQ(unit.badPackets(), 0);
    // The CLI was asked in this dialect's words.
    const QStringList requests = cli->requests();
    // A put names just the folder, a get the whole path.
    EXPECT_TRUE(requests.contains(GetParam() == 1 ? QStringLiteral("putfile /data/cfg")
                                                  : QStringLiteral("FS FILE PUT /data/cfg")))
        << requests.join('|').toStdString();
    EXPECT_TRUE(requests.contains(GetParam() == 1 ? QStringLiteral("getfile /data/cfg/track.bin")
                                                  : QStringLiteral("FS FILE GET /data/cfg/track.bin")))
        << requests.join('|').toStdString();
}

TEST_P(ZmodemUnitTest, CommandFrameAnswerReachesTheCaller)
{
    zmodem->setCommandAnswer(4711);
    zm_context_t* zm = static_cast<zm_context_t*>(std::calloc(1, sizeof(zm_context_t)));
    ASSERT_NE(zm, nullptr);
    std::unique_ptr<zm_context_t, void (*)(void*)> owner(zm, std::free);
    std::vector<uint32_t> answers;
    zm_callbacks_t cb {};
    // The callback is a plain function pointer and can't capture, so it finds the vector through
    // the user pointer handed to the init below.
    cb.answer = [](zm_context_t* z, uint32_t v) { static_cast<std::vector<uint32_t>*>(z->user)->push_back(v); };
    zm__context__init(zm, record.h_ftp, callCtx(), &cb, &answers);
    ASSERT_EQ(zm__command__send_start(zm, "GNSS RESET COLD"), 0);
    int result = ZM_RESULT__WORKING;
    const uint64_t start = fakehost::nowMs();
    // The transfer advances only while zm__engine is called. The loop stops when the state returns
    // to idle or time is up; in the latter case result isn't DONE and the check below fails.
    while (zm->zm_transmit_state != ZM_TX__IDLE && fakehost::nowMs() - start < uint64_t(kWait))
        result = zm__engine(zm);
    EXPECT_EQ(result, ZM_RESULT__DONE);
    // Comparing the whole vector also catches an answer delivered twice.
    EXPECT_EQ(answers, std::vector<uint32_t>({4711u}));
    EXPECT_EQ(zmodem->commands(), QStringList({QStringLiteral("GNSS RESET COLD")}));
}

INSTANTIATE_TEST_SUITE_P(Dialects, ZmodemUnitTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "CliVersion" + std::to_string(info.param);
                         });

// The same unit on two plain pseudo-terminals: its CLI on one, its
// file-transfer pipe on the other, each opened as a COM port.
class ZmodemPlainUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zmhost::prepare(initCtx(), callCtx());
        ASSERT_TRUE(cliPty.isValid() && ftpPty.isValid());
        sim::connectUnitZmodem(cli, zmodem);
        cliServer = std::make_unique<sim::cFdServer>(cliPty.masterFd(), cli, &cli);
        ftpServer = std::make_unique<sim::cFdServer>(ftpPty.masterFd(), zmodem);
        cliPort = std::make_unique<CustomIODevice>(comDir.add(cliPty), QStringLiteral("CLI"));
        ftpPort = std::make_unique<CustomIODevice>(comDir.add(ftpPty), QStringLiteral("FTP"));
        ASSERT_TRUE(cliPort->open() && ftpPort->open());
        std::strcpy(record.device_id, "TESEO");
        // Filled by hand, as there is no multiplexer to fill it from; the CLI and raw handles
        // share one port.
        record.h_cli = cliPort.get();
        record.h_raw = cliPort.get();
        record.h_ftp = ftpPort.get();
        ASSERT_EQ(plugin()->init(zmhost::core(), initCtx()), RT_TRUE);
    }
    void TearDown() override
    {
        plugin()->deinit();
        cliPort->close();
        ftpPort->close();
    }

    static const iPlugin* plugin() { return static_cast<const iPlugin*>(get_interface(RT_IFACE_PLUGIN)); }
    rt_ctx_t initCtx() { return reinterpret_cast<rt_ctx_t>(&m_init); }
    rt_ctx_t callCtx() { return reinterpret_cast<rt_ctx_t>(&m_call); }

    zantor::test::PtyPair cliPty;
    zantor::test::PtyPair ftpPty;
    zantor::test::ComDir comDir;
    sim::cUnitCli cli;
    sim::cUnitZmodem zmodem;
    // Declared after the terminals and the simulated endpoints they use, so that they are
    // destroyed before them.
    std::unique_ptr<sim::cFdServer> cliServer;
    std::unique_ptr<sim::cFdServer> ftpServer;
    std::unique_ptr<CustomIODevice> cliPort;
    std::unique_ptr<CustomIODevice> ftpPort;
    rt_io_device_t record {};
    int m_init = 0;
    int m_call = 0;
};

TEST_F(ZmodemPlainUnitTest, PutsAFileAndGetsItBackByteEqual)
{
    // 102400 bytes, an exact multiple of 1024, unlike the size used over the multiplexer.
    putAndGetBack(record, callCtx(), cli, zmodem, 100 * 1024);
}

} // namespace
