// Whole programming runs against the simulated receiver: erase, boot
// stages, the firmware loader's commands, both images and the start
// report, and the ways a run ends early.
#include "plugins/framework/host_tables.h"
#include "plugins/gnssflash/teseo_run.h"
#include "sim/unitzmodem/zmodem_frames.h"
#include "tests/plugins/gnssflash/receiver_fixture.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>

namespace {

// Starts runs through the flasher interface and judges them by what the host recorded (outcome,
// log, progress, port settings) and by what the receiver holds afterwards. TeseoRun builds the
// file lists and starts the run; its fast and late variants change only the time scale. Tests that
// loop over cases reset the host and initialise the plug-in again each round, while the receiver
// object and its settings carry over. The upload failures put a peer between terminal and receiver
// and give the plug-in a core table with its own port flush. This address is both the
// application's offset and the answer the receiver must give.
const int kStartAddr = 0x1000;

class TeseoRun : public ReceiverFixture {
protected:
    // A "TESEO" unit's receiver is reached in its firmware loader.
    void firmwareLoaderRunning()
    {
        // A pulse on DTR resets the receiver. It is given to the receiver directly, so the host's
        // record of lines stays empty and a test can check that the plug-in itself set none.
        m_receiver.setLine("DTR", true);
        m_receiver.setLine("DTR", false);
    }
    // Gives files 1 and 3, the application images, the start address as offset; the boot file and
    // the maps get 0. The list points into `files`, which is why it is taken by reference.
    rt_bool_t start(const char* type, sRunFiles& files)
    {
        if (std::string(type) == "TESEO")
            firmwareLoaderRunning();
        return flasher()->start(m_handle, type, files.list({0, kStartAddr, 0, kStartAddr, 0}), flowCtx());
    }
    // Boot file, then files 1 and 2 (old boot), optionally 3 and 4.
    static sRunFiles files(quint32 bootVersion, bool withNew)
    {
        sRunFiles f;
        // Versions above 4 are sent in two stages, the second from 0x20000 on. Version 5 therefore
        // gets 131072 + 3000 = 134072 bytes, version 4 just 3000.
        f.data.push_back(bootFile(bootVersion > 4 ? 0x20000 + 3000 : 3000, bootVersion));
        f.data.push_back(imageFile(5000, 1));
        f.data.push_back(imageFile(2500, 2));
        if (withNew) {
            f.data.push_back(imageFile(6000, 3));
            // The word at byte 23 is the version the run logs for a new map, here as c0ffee.
            f.data.push_back(imageFile(3500, 4, 0x00C0FFEE));
        }
        return f;
    }
    // Checks each report for its range only; the values may repeat or go back.
    void expectProgressInRange()
    {
        const std::vector<int> p = gnsshost::progress();
        for (int v : p) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 100);
        }
    }
};

TEST_F(TeseoRun, BootVersionFourProgramsTheWholeBootFileInOneStage)
{
    sRunFiles f = files(4, false);
    const QByteArray boot = f.data[0];
    EXPECT_EQ(start("CP2103", f), RT_TRUE) << gnsshost::logText();
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    EXPECT_EQ(gnsshost::progress().back(), 100);
    expectProgressInRange();
    EXPECT_EQ(m_receiver.erasePasses(), 1);
    // Version 4 needs no second stage, so the whole file goes out at offset 0.
    EXPECT_EQ(m_receiver.stageOffsets(), QList<quint32>({0u}));
    EXPECT_TRUE(m_receiver.bootProgram() == boot);
    EXPECT_EQ(m_receiver.commands(),
              QStringList({"WHO_IS_THERE", "BOOT_VER", "HW_VER", "FW_VER", "START_ADDR"}));
    // The receiver knows the images by fixed names: tst.bin for the application, map.bin for the
    // map.
    EXPECT_TRUE(m_receiver.files().value("tst.bin") == f.data[1]);
    EXPECT_TRUE(m_receiver.files().value("map.bin") == f.data[2]);
    EXPECT_EQ(gnsshost::logCount("Flash erase: flash success erased! "), 1);
    EXPECT_EQ(gnsshost::logCount("Program BOOT: boot programmed succesfuly "), 1);
    EXPECT_EQ(gnsshost::logCount("Statistic:"), 1);
    // The run opens at the lower rate and changes it once.
    EXPECT_EQ(gnsshost::baudRates(), std::vector<unsigned>({115200u, 921600u}));
}

TEST_F(TeseoRun, BootVersionFiveSendsTwoStagesAndTheNewImages)
{
    // The receiver's answer chooses the images and the boot file's own version chooses the stages,
    // so both are set to 5.
    m_receiver.setAnswer("BOOT_VER", 5);
    sRunFiles f = files(5, true);
    const QByteArray boot = f.data[0];
    EXPECT_EQ(start("CP2103", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    EXPECT_EQ(m_receiver.stageOffsets(), QList<quint32>({0u, 0x20000u}));
    const QByteArray program = m_receiver.bootProgram();
    // Only the first 1024 bytes and those from 0x20000 on are compared; the stretch between them
    // is left out.
    EXPECT_TRUE(program.left(1024) == boot.left(1024));
    EXPECT_TRUE(program.mid(0x20000) == boot.mid(0x20000));
    // Files 3 and 4 are the pair for the new boot.
    EXPECT_TRUE(m_receiver.files().value("tst.bin") == f.data[3]);
    EXPECT_TRUE(m_receiver.files().value("map.bin") == f.data[4]);
    EXPECT_EQ(gnsshost::logCount("New firmware version:c0ffee"), 1);
    expectProgressInRange();
}

TEST_F(TeseoRun, BootVersionNineWritesTheBootIdIntoACopy)
{
    sRunFiles f = files(9, false);
    // Shares its bytes with the file until list() detaches that one, so it keeps the old content
    // whatever the run writes through the node.
    const QByteArray original = f.data[0];
    EXPECT_EQ(start("CP2103", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    EXPECT_TRUE(f.data[0] == original) << "the caller's boot file is left as it was";
    const QByteArray program = m_receiver.bootProgram();
    // 532 is the end of the four id bytes at 528. A shorter program would make the comparisons
    // below meaningless.
    ASSERT_GE(program.size(), 532);
    EXPECT_FALSE(program.mid(528, 4) == original.mid(528, 4));
    EXPECT_TRUE(program.left(528) == original.left(528));
    EXPECT_EQ(gnsshost::logCount("Program BOOT: boot id set to "), 1);
}

TEST_F(TeseoRun, BootVersionAnswerChoosesTheImages)
{
    // 255 is above 5 and still gets the old pair, so the choice is not a plain "greater than 4".
    for (qint64 answer : {4, 255, 5}) {
        // The host collects outcomes and log lines until it is reset. Without this the second
        // round would find two outcomes instead of one.
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        m_receiver.setAnswer("BOOT_VER", answer);
        // Both pairs are in the list, so picking the wrong one shows as different bytes and not as
        // a missing file.
        sRunFiles f = files(4, true);
        EXPECT_EQ(start("TESEO", f), RT_TRUE);
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << answer;
        const bool newBoot = answer == 5;
        EXPECT_TRUE(m_receiver.files().value("tst.bin") == f.data[newBoot ? 3 : 1]) << answer;
        EXPECT_TRUE(m_receiver.files().value("map.bin") == f.data[newBoot ? 4 : 2]) << answer;
    }
}

TEST_F(TeseoRun, TeseoStartsAtTheCommands)
{
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("TESEO", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    // No control line, baud rate or boot frame: for this type the run skips erase and boot
    // programming, and the first thing the receiver gets is a command.
    EXPECT_TRUE(gnsshost::lines().empty());
    EXPECT_TRUE(gnsshost::baudRates().empty());
    EXPECT_EQ(m_receiver.framesTaken(), 0);
    EXPECT_EQ(m_receiver.commands().value(0), "WHO_IS_THERE");
}

TEST_F(TeseoRun, ExitCodes)
{
    // The code is the number 3, not the character: '3' is 51 and ends as an unknown case. A null
    // log text means that no line is checked.
    const struct {
        int code;
        int finished;
        const char* log;
    } cases[] = {{3, RT_FLOW_RESULT_DONE, nullptr},
                 {'3', RT_FLOW_RESULT_ERROR, "Exit code:(51) Unknown error case"},
                 {0, RT_FLOW_RESULT_ERROR, "Exit code:(0) Start application fail!"},
                 {4, RT_FLOW_RESULT_ERROR, "Exit code:(4) Quick start application"}};
    for (const auto& c : cases) {
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        m_receiver.setExitCode(c.code);
        sRunFiles f = files(4, false);
        EXPECT_EQ(start("TESEO", f), RT_TRUE) << c.code;
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({c.finished})) << c.code;
        if (c.log) {
            EXPECT_EQ(gnsshost::logCount(c.log), 1) << gnsshost::logText();
            EXPECT_EQ(gnsshost::logLevelOf(c.log), RT_LOG_DEBUG);
        }
    }
}

// Runs that end before the receiver is programmed: the outcome once, the
// line that says why, the return value.
TEST_F(TeseoRun, ListChecksEndTheRunBeforeThePortIsTouched)
{
    // Each list just misses one need. Four files give a new application without its map. Cut to
    // 519 bytes, the boot file lacks the last byte of the version at 516 to 519. With version 5,
    // exactly 0x20000 bytes leave nothing for the second stage. With version 9, 530 bytes end
    // inside the boot id at 528 to 531.
    const struct {
        std::vector<QByteArray> data;
        const char* log;
    } cases[] = {
        {{bootFile(3000, 4)}, "Not found firmware file in package"},
        {{bootFile(3000, 4), imageFile(10, 1)}, "Not found map file in package"},
        {{bootFile(3000, 4), imageFile(10, 1), imageFile(10, 2), imageFile(10, 3)}, "Not found map file in package"},
        {{bootFile(600, 4).left(519), imageFile(10, 1), imageFile(10, 2)}, "Boot file too short in package"},
        {{bootFile(0x20000, 5), imageFile(10, 1), imageFile(10, 2)}, "Boot file too short in package"},
        {{bootFile(530, 9), imageFile(10, 1), imageFile(10, 2)}, "Boot file too short in package"},
    };
    for (const auto& c : cases) {
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        sRunFiles f;
        f.data = c.data;
        // The call still returns RT_TRUE; the failure shows only in the reported outcome.
        EXPECT_EQ(start("CP2103", f), RT_TRUE) << c.log;
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR})) << c.log;
        EXPECT_EQ(gnsshost::logCount(c.log), 1) << c.log;
        EXPECT_EQ(gnsshost::logLevelOf(c.log), RT_LOG_CRITICAL);
        // No line and no baud rate was set, so the list is judged before the port is used.
        EXPECT_TRUE(gnsshost::lines().empty()) << c.log;
        EXPECT_TRUE(gnsshost::baudRates().empty()) << c.log;
    }
}

TEST_F(TeseoRun, EraseRefusedOnEveryPassFails)
{
    // The receiver either refuses a good frame or gets a damaged one. The plug-in sees a NACK both
    // times and must act alike.
    for (bool damaged : {false, true}) {
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        // Set again after the host's reset, because a "CP2103" run reaches the boot loader through
        // these lines.
        gnsshost::setLineListener(
            [this](const std::string& line, bool on) { m_receiver.setLine(QString::fromStdString(line), on); });
        // A frame damaged on the line fails the receiver's CRC check.
        m_receiver.setNakOnFrame(damaged ? -1 : 0);
        // -1 switches a fault off. Both are set each round, since the receiver keeps the setting
        // of the round before.
        m_receiver.setDamageOnFrame(damaged ? 0 : -1);
        // The receiver's frame count runs on across the rounds, so the five passes are counted as
        // a difference.
        const int framesBefore = m_receiver.framesTaken();
        sRunFiles f = files(4, false);
        // A failed erase returns RT_FALSE, unlike boot stages that fail on every pass, which
        // return RT_TRUE.
        EXPECT_EQ(start("CP2103", f), RT_FALSE) << damaged;
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR})) << damaged;
        EXPECT_EQ(gnsshost::logCount("Erase flash pass "), 5) << damaged;
        EXPECT_EQ(gnsshost::logCount("XLOADER: received NACK"), 5) << damaged;
        EXPECT_EQ(gnsshost::logCount("Flash erase fail!"), 1) << damaged;
        EXPECT_EQ(m_receiver.framesTaken() - framesBefore, 5) << damaged;
        EXPECT_EQ(m_receiver.erasePasses(), 0) << damaged;
    }
}

// A stage image that cannot be allocated fails its session like a failed
// write: the pass is lost, the run goes on to the next one.
TEST_F(TeseoRun, BootStageThatCannotBeAllocatedFailsThePass)
{
    // Without the erase, the stage image is the first thing the run would send, so a frame count
    // of 0 proves that no stage went out.
    gnsshost::setBoolSetting("Nor erase", false);
    sRunFiles f = files(4, false);
    // The exact size of the stage image: the receiver's template length, 13 more bytes and the
    // boot file. The filter refuses this size alone, so the run's other allocations succeed.
    const unsigned stage = unsigned(sim::cTeseoReceiver::kBootTemplateLength + 13 + f.data[0].size());
    gnsshost::setAllocationFilter([stage](unsigned size) { return size != stage; });
    EXPECT_EQ(start("CP2103", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    const std::string text = "Program BOOT: can't allocate the stage image of " + std::to_string(stage) + " bytes";
    // Five passes, each with its own allocation attempt and its own fatal error, and then one
    // closing line.
    EXPECT_EQ(gnsshost::logCount(text), 5) << gnsshost::logText();
    EXPECT_EQ(gnsshost::logLevelOf(text), RT_LOG_CRITICAL);
    EXPECT_EQ(gnsshost::logCount("Program BOOT: stage 1 fatal error "), 5);
    EXPECT_EQ(gnsshost::logCount("MAXIMUM retry reached, boot not programmed"), 1);
    EXPECT_EQ(m_receiver.framesTaken(), 0);
}

TEST_F(TeseoRun, DamagedBootFrameIsSentAgain)
{
    m_receiver.setDamageOnFrame(2); // the first boot stage
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("CP2103", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    // One failed stage costs one pass, and the second pass completes the run.
    EXPECT_EQ(gnsshost::logCount("Program BOOT: stage 1 fatal error "), 1);
    EXPECT_EQ(gnsshost::logCount("pass 2"), 1);
}

// Long waits without ZMODEM in them.
class TeseoRunFast : public TeseoRun {
protected:
    // Twenty times the base fixture's scale of 50.
    unsigned timeScale() const override { return 1000; }
};

// Waits of the firmware loader's stage, whose ZMODEM exchanges need a few
// real milliseconds.
class TeseoRunLate : public TeseoRun {
protected:
    // Between the base's 50 and the fast fixture's 1000.
    unsigned timeScale() const override { return 200; }
};

TEST_F(TeseoRunFast, SilentReceiverEndsTheRun)
{
    m_receiver.setSilentOnFrame(0);
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("CP2103", f), RT_FALSE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    // Each of the five erase passes waits for its own timeout before the run gives up.
    EXPECT_EQ(gnsshost::logCount("XLOADER: timeout"), 5);
    EXPECT_EQ(gnsshost::logCount("Flash erase fail!"), 1);
}

TEST_F(TeseoRunFast, BootStagesThatNeverSucceed)
{
    gnsshost::setBoolSetting("Nor erase", false);
    m_receiver.setNakOnFrame(0);
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("CP2103", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(gnsshost::logCount("MAXIMUM retry reached, boot not programmed"), 1);
    // With the setting off, not even the first erase pass is logged.
    EXPECT_EQ(gnsshost::logCount("Erase flash"), 0);
}

TEST_F(TeseoRunFast, FirmwareLoaderWithoutSdram)
{
    m_receiver.setSdram(false);
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("CP2103", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    // The boot is programmed, but the firmware loader does not come up without its memory, so the
    // run ends in that wait.
    EXPECT_EQ(gnsshost::logCount("Boot not started: timeout"), 1);
}

TEST_F(TeseoRunLate, CommandAnswersThatEndTheRun)
{
    // Each case spoils one answer. 0x2000 is well formed but differs from the application's offset
    // 0x1000.
    const struct {
        const char* command;
        qint64 answer; // -1: none
        const char* log;
    } cases[] = {{"WHO_IS_THERE", 0, "Application mode need RESTART!"},
                 {"BOOT_VER", -1, "Boot unknown!"},
                 {"START_ADDR", 0x2000, "Start addr FW not compatible!"}};
    for (const auto& c : cases) {
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        sim::cTeseoReceiver& r = m_receiver;
        // Good answers are put back each round. Otherwise the answer spoiled in one case would
        // still be in place and end the next case too early.
        r.setAnswer("WHO_IS_THERE", 1);
        r.setAnswer("BOOT_VER", 4);
        r.setAnswer("START_ADDR", kStartAddr);
        if (c.answer < 0)
            r.clearAnswer(c.command);
        else
            r.setAnswer(c.command, c.answer);
        sRunFiles f = files(4, false);
        EXPECT_EQ(start("TESEO", f), RT_TRUE) << c.log;
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR})) << c.log;
        EXPECT_EQ(gnsshost::logCount(c.log), 1) << gnsshost::logText();
    }
}

TEST_F(TeseoRunLate, NoStartReport)
{
    // A negative code means that the receiver sends no start report.
    m_receiver.setExitCode(-1);
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("TESEO", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    // Compared as whole lines, because the statistics also log lines that begin with "Timeout".
    EXPECT_EQ(gnsshost::logCountExact("Timeout"), 1);
    EXPECT_EQ(gnsshost::logCountExact("finished"), 1);
}

TEST_F(TeseoRunLate, TerminationInEachWait)
{
    // Log lines in the order a run reaches them. The stop request comes when the line is logged,
    // so each text must match the plug-in's own spelling.
    const char* waits[] = {"XLOADER: wait acknowlege", "Programm Firmware", "Send WHO_IS_THERE",
                           "Send application image", "Wait start application..."};
    for (const char* wait : waits) {
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        gnsshost::setLineListener(
            [this](const std::string& line, bool on) { m_receiver.setLine(QString::fromStdString(line), on); });
        // Without a start report the last wait cannot end by itself before the stop request is
        // seen.
        m_receiver.setExitCode(-1);
        gnsshost::terminateOnLog(wait);
        sRunFiles f = files(4, false);
        EXPECT_EQ(start("CP2103", f), RT_TRUE) << wait;
        // Exactly one outcome, and it is "terminated", not an error from the step that was cut
        // short.
        EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_TERMINATED})) << wait;
    }
}

TEST_F(TeseoRun, EmptyFilesKeepProgressWithinRange)
{
    sRunFiles f;
    // The pair for the old boot is empty and the answer 5 picks the other one, so empty files are
    // in the list while progress is worked out.
    f.data = {bootFile(3000, 4), QByteArray(), QByteArray(), imageFile(4000, 3), imageFile(3000, 4)};
    m_receiver.setAnswer("BOOT_VER", 5);
    EXPECT_EQ(start("TESEO", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    expectProgressInRange();
}

TEST_F(TeseoRun, ReadErrorWhileWaitingForTheStartReport)
{
    // Reads work until this line is logged, so both uploads succeed and only the last wait meets
    // the error.
    gnsshost::failReadsOnLog("Wait start application...");
    sRunFiles f = files(4, false);
    EXPECT_EQ(start("TESEO", f), RT_FALSE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(gnsshost::logCountExact("Read error"), 1);
}

TEST_F(TeseoRun, ShortMapImageHasNoVersionToShow)
{
    m_receiver.setAnswer("BOOT_VER", 5);
    sRunFiles f = files(4, true);
    // The version word ends at byte 27, so with 26 bytes there is none to read.
    f.data[4] = imageFile(26, 4);
    EXPECT_EQ(start("TESEO", f), RT_TRUE);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    // The receiver's own version, its answer 0x22, is still shown in hexadecimal.
    EXPECT_EQ(gnsshost::logCount("Firmware version:22"), 1);
    EXPECT_EQ(gnsshost::logCount("New firmware version"), 0);
    // A map too short for a version is still sent whole.
    EXPECT_TRUE(m_receiver.files().value("map.bin") == f.data[4]);
}

// --- uploads the receiver does not take whole ---------------------------

namespace zmf = sim::zm;

// What the receiver does in place of taking an image.
enum class eRefusal { None, Abort, Skip, Silent, Rewind };

// How often a rewinding receiver asks for the image again before it falls
// silent.
const int kRewinds = 200;

// The simulated receiver, except that from the n-th file header on the test
// answers in its place: ZABORT, ZSKIP (and ZFIN to close the session),
// nothing at all, or every block but never the end (each ZEOF is answered
// with ZRPOS 0). Falling silent moves the framework's clock past every
// limit, each rewind by a second. Every file name offered is recorded.
class cRefusingPeer : public sim::cPipeEndpoint {
public:
    // The receiver's output leaves through this endpoint. The tool therefore sees one peer,
    // whether the receiver or the test answers.
    explicit cRefusingPeer(sim::cTeseoReceiver& receiver) : m_receiver(receiver)
    {
        m_receiver.setSink([this](const QByteArray& data) { send(data); });
    }
    // The sink captures this object and the receiver outlives it, so the sink is taken back.
    ~cRefusingPeer() override { m_receiver.setSink({}); }

    // Headers are counted from 1, so a fileHeader of 0 never matches and the receiver keeps
    // answering. The lock is needed because data may arrive while the test sets or reads this
    // state.
    void refuse(int fileHeader, eRefusal refusal, std::function<void(int ms)> moveClock)
    {
        QMutexLocker lock(&m_mutex);
        m_from = fileHeader;
        m_refusal = refusal;
        m_moveClock = std::move(moveClock);
    }

    int rewinds() const
    {
        QMutexLocker lock(&m_mutex);
        return m_rewinds;
    }

    QStringList offered() const
    {
        QMutexLocker lock(&m_mutex);
        return m_offered;
    }

    // Reads each piece as ZMODEM frames and then lets either the test or the receiver have it. The
    // lock is held throughout, so neither the clock callback nor the sink may call back into a
    // method that takes it.
    void onData(const QByteArray& data) override
    {
        QMutexLocker lock(&m_mutex);
        m_reader.feed(data);
        for (const sim::sZmFrame& f : m_reader.take()) {
            if (f.isHeader) {
                // Data frames do not say what they belong to; the last header does.
                m_header = f.type;
                // The count goes up for ZFILE headers alone. With m_from at 2, the first image
                // passes and the second header starts the takeover, which then lasts for the life
                // of the peer.
                if (f.type == zmf::ZFILE && ++m_fileHeaders == m_from && m_refusal != eRefusal::None)
                    m_takenOver = true;
            } else if (m_header == zmf::ZFILE) {
                // The file's data block begins with its name, ended by a zero byte. It is recorded
                // before anything is answered, so a refused name is in the list too.
                m_offered << QString::fromLatin1(f.data.left(f.data.indexOf('\0')));
            }
            if (m_takenOver)
                answer(f);
        }
        // The tool speaks again only after an answer, so a file header never
        // shares a piece with what the receiver still had to see.
        if (!m_takenOver)
            m_receiver.onData(data);
    }

private:
    // Acts on the data block after a ZFILE header, not on the header, because the sender waits for
    // its answer only after that block.
    void answer(const sim::sZmFrame& f)
    {
        if (!f.isHeader && m_header == zmf::ZFILE) {
            // Rewind accepts the file at first: ZRPOS 0 asks for it from the start. Only Silent
            // reaches the last branch, where the clock jumps 25 s and nothing is sent.
            if (m_refusal == eRefusal::Abort)
                send(sim::zmHexHeader(zmf::ZABORT, 0));
            else if (m_refusal == eRefusal::Skip)
                send(sim::zmHexHeader(zmf::ZSKIP, 0));
            else if (m_refusal == eRefusal::Rewind)
                send(sim::zmHexHeader(zmf::ZRPOS, 0));
            else
                m_moveClock(25000);
        } else if (f.isHeader && f.type == zmf::ZFIN && m_refusal == eRefusal::Skip) {
            // After a skipped file the sender closes the session with ZFIN and waits for one in
            // return.
            send(sim::zmHexHeader(zmf::ZFIN, 0));
        } else if (m_refusal == eRefusal::Rewind) {
            rewind(f);
        }
    }

    // Takes the image like a real receiver but answers its end with a request to start over, so
    // blocks keep flowing while the upload gets nowhere.
    void rewind(const sim::sZmFrame& f)
    {
        if (f.isHeader && f.type == zmf::ZDATA) {
            // A ZDATA header says where its blocks begin; after a rewind this sets the position
            // back to 0.
            m_position = f.position();
        } else if (!f.isHeader && m_header == zmf::ZDATA) {
            m_position += quint32(f.data.size());
            // Only these two block endings ask for an acknowledgement; after the others the sender
            // goes on or ends the frame by itself.
            if (f.end == zmf::ZCRCW || f.end == zmf::ZCRCQ)
                send(sim::zmHexHeader(zmf::ZACK, m_position));
        } else if (f.isHeader && f.type == zmf::ZEOF && m_rewinds < kRewinds) {
            // The first 199 ends each add a second and ask again. The 200th adds 60 s and gets no
            // answer, so a run without a working limit still comes to an end.
            if (++m_rewinds == kRewinds) {
                m_moveClock(60000);
                return;
            }
            m_moveClock(1000);
            send(sim::zmHexHeader(zmf::ZRPOS, 0));
        }
    }

    sim::cTeseoReceiver& m_receiver;
    mutable QMutex m_mutex;
    sim::cZmFrameReader m_reader;
    // Type of the latest header, kept across pieces because a header and its data may arrive
    // separately.
    quint8 m_header = 0;
    int m_fileHeaders = 0;
    int m_from = 0;
    eRefusal m_refusal = eRefusal::None;
    bool m_takenOver = false;
    std::function<void(int ms)> m_moveClock;
    quint32 m_position = 0;
    int m_rewinds = 0;
    QStringList m_offered;
};

// The host's tables, with a port whose flush fails once the upload began
// when the case asks for it.
std::atomic<bool> g_failUploadFlush {false};

const rt_port_api_t* hostPort()
{
    return static_cast<const rt_port_api_t*>(gnsshost::core()->get_api(RT_IFACE_PORT));
}

rt_bool_t uploadFlush(rt_handle_t h)
{
    // The flag alone is not enough: flushes before the first upload still work, so the run gets
    // that far.
    if (g_failUploadFlush && gnsshost::logCount("Send application image") > 0)
        return RT_FALSE;
    return hostPort()->flush(h);
}

const void* refusingGetApi(unsigned id)
{
    // A copy of the host's table with one entry replaced. It is static, so the pointer handed to
    // the plug-in stays valid; every other interface is the host's own.
    static const rt_port_api_t port = [] {
        rt_port_api_t p = *hostPort();
        p.flush = uploadFlush;
        return p;
    }();
    return id == RT_IFACE_PORT ? &port : gnsshost::core()->get_api(id);
}

rt_core_api_t* refusingCore()
{
    // Copied once, on the first call, and shared by the cases that follow.
    static rt_core_api_t core = [] {
        rt_core_api_t c = *gnsshost::core();
        c.get_api = refusingGetApi;
        return c;
    }();
    return &core;
}

// The framework's clock for the no-progress cases: real time, moved on by
// the receiver of the test.
std::atomic<uint64_t> g_clockAhead {0};

// Milliseconds of real time plus the offset. At 12.345 s with 25000 ahead it gives 37345. The
// offset only grows during a run, so the clock never goes back.
uint64_t aheadClock()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u + g_clockAhead.load();
}

struct sUploadFailure {
    const char* name;
    // With 0 the receiver works normally, and the failure comes from the reads or the flush.
    int fromFileHeader; // 1: the application image, 2: the map image
    eRefusal refusal;
    bool failReads;     // from the upload on
    bool failFlush;     // from the upload on
    const char* line;   // why the upload failed
};

// GoogleTest finds this by name and prints the case's name instead of its raw bytes.
void PrintTo(const sUploadFailure& c, std::ostream* os)
{
    *os << c.name;
}

// Uses WithParamInterface because TeseoRun already brings the Test base that TestWithParam would
// add a second time.
class TeseoUploadFailure : public TeseoRun, public ::testing::WithParamInterface<sUploadFailure> {
protected:
    void SetUp() override
    {
        TeseoRun::SetUp();
        // The old server is released before a new one takes the same terminal end, so two never
        // read from it at once.
        m_server.reset();
        m_peer = std::make_unique<cRefusingPeer>(m_receiver);
        m_server = std::make_unique<sim::cFdServer>(m_pty.masterFd(), *m_peer);
        // The plug-in is initialised again to make it take its tables from the replaced core.
        plugin()->deinit();
        g_failUploadFlush = false;
        g_clockAhead = 0;
        ASSERT_EQ(plugin()->init(refusingCore(), initCtx()), RT_TRUE);
    }
    void TearDown() override
    {
        // The clock and the flag are global and would otherwise reach into later tests.
        fw_clock__set(nullptr);
        g_failUploadFlush = false;
        TeseoRun::TearDown();
    }

    // Outlives the server that refers to it: the base's TearDown drops the server, and the peer
    // goes with the fixture.
    std::unique_ptr<cRefusingPeer> m_peer;
};

// An image the receiver did not take whole fails the run at once: the line
// that says why, one outcome, no later image, no wait for the start report.
TEST_P(TeseoUploadFailure, EndsTheRunWithoutTheNextImage)
{
    const sUploadFailure& c = GetParam();
    m_peer->refuse(c.fromFileHeader, c.refusal, [](int ms) { g_clockAhead += uint64_t(ms); });
    const bool clockMoved = c.refusal == eRefusal::Silent || c.refusal == eRefusal::Rewind;
    // Only the cases that end by a time limit need the moved clock; the others keep the
    // framework's own.
    if (clockMoved)
        fw_clock__set(aheadClock);
    if (c.failReads)
        gnsshost::failReadsOnLog("Send application image");
    g_failUploadFlush = c.failFlush;

    sRunFiles f = files(4, false);
    EXPECT_EQ(start("TESEO", f), RT_FALSE) << gnsshost::logText();
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(gnsshost::logCountExact(c.line), 1) << gnsshost::logText();
    // (The statistics' "Timeout (AVR)" lines come first and hide the level
    // of the plain "Timeout".)
    if (!clockMoved) {
        EXPECT_EQ(gnsshost::logLevelOf(c.line), RT_LOG_CRITICAL);
    }
    EXPECT_EQ(gnsshost::logCount("Wait start application..."), 0);
    expectProgressInRange();

    // The map is offered only after the application was taken whole, which happens in the one case
    // that refuses the second header.
    const bool mapTried = c.fromFileHeader == 2;
    EXPECT_EQ(gnsshost::logCount("Send map image"), mapTried ? 1 : 0);
    const QStringList offered = m_peer->offered();
    EXPECT_EQ(offered.contains(QStringLiteral("map.bin")), mapTried) << offered.join(',').toStdString();
    EXPECT_FALSE(m_receiver.files().contains(QStringLiteral("map.bin")));
    // The application is stored only if its upload went through, which is also what allows the map
    // to be tried.
    EXPECT_EQ(m_receiver.files().contains(QStringLiteral("tst.bin")), mapTried);
    // Going back over old ground is no progress: the limit ends the image
    // long before the receiver tires of asking again.
    EXPECT_LT(m_peer->rewinds(), kRewinds);
    if (clockMoved) {
        // Here the plug-in's own limit ends the upload, so no error result of the ZMODEM engine is
        // logged.
        EXPECT_EQ(gnsshost::logCount("ZMODEM error res"), 0);
    } else if (!c.failFlush) {
        // One line for each session: 1 when the application fails, 2 when the map does. The failed
        // flush is left out of this count.
        EXPECT_EQ(gnsshost::logCount("Transmition ended."), 1 + (mapTried ? 1 : 0));
    }
}

// Read errors end with engine result 4 and an abort by the receiver with 5. The names become parts
// of test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TeseoUploadFailure,
    ::testing::Values(
        sUploadFailure {"EngineGivesUp", 0, eRefusal::None, true, false, "ZMODEM error res: 4"},
        sUploadFailure {"ReceiverAborts", 1, eRefusal::Abort, false, false, "ZMODEM error res: 5"},
        sUploadFailure {"NoProgress", 1, eRefusal::Silent, false, false, "Timeout"},
        sUploadFailure {"ReceiverAlwaysRewinds", 1, eRefusal::Rewind, false, false, "Timeout"},
        sUploadFailure {"ReceiverSkips", 1, eRefusal::Skip, false, false, "File skipped by the receiver"},
        sUploadFailure {"FlushFails", 0, eRefusal::None, false, true, "Can't flush FTP uart"},
        sUploadFailure {"ReceiverSkipsTheMap", 2, eRefusal::Skip, false, false, "File skipped by the receiver"}),
    [](const ::testing::TestParamInfo<sUploadFailure>& info) { return info.param.name; });

TEST(TeseoUploadProgress, GuardsAnEmptyTotalAndClamps)
{
    // A total of 0 counts as finished, which avoids a division by zero.
    EXPECT_EQ(teseo__upload_progress(40, 0, 0), 100);
    // Half of the upload adds half of the remaining 60 to the 40 already reached. In the next line
    // five times the total would pass 100 and is held there.
    EXPECT_EQ(teseo__upload_progress(40, 50, 100), 70);
    EXPECT_EQ(teseo__upload_progress(40, 500, 100), 100);
    EXPECT_EQ(teseo__upload_progress(0, 0, 100), 0);
}

} // namespace
