// The frame transport against the simulated ECU on the virtual bus through
// our adapter library, checked through the frames the bus recorded.
#include "process/can/can_link.h"
#include "tests/process/can/can_bench.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <chrono>
#include <ctime>

namespace {

using zantor::test::CanBench;
using zantor::test::frameData;
using zantor::test::LogCapture;

// The tool's requests and flow controls carry this identifier, the ECU's answers the next one; the
// tests tell the two directions apart by them.
constexpr uint32_t kToolId = 0x768;
constexpr uint32_t kEcuId = 0x778;

// A request of `size` bytes, at least 1 since byte 0 is written. Byte i holds i modulo 256, so a
// lost, doubled or swapped frame shows when the pieces are joined again.
QByteArray uds(int size)
{
    QByteArray bytes(size, 0);
    bytes[0] = char(0x31); // a service the ECU does not know: it answers 7F 31 11
    for (int i = 1; i < size; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

// Runs the whole connection with the default settings apart from the adapter's name, so the link
// finds the protocol by itself.
bool connectLink(cCanLink& link)
{
    cCanLink::sConfig config;
    config.adapterStr = QStringLiteral("CMNSI632");
    link.setConfig(config);
    return link.connectDevice() == cCanLink::eConnectResult::Connected;
}

// Negative when `b` was recorded before `a`.
double msBetween(const simcan::sRecordedFrame& a, const simcan::sRecordedFrame& b)
{
    return std::chrono::duration<double, std::milli>(b.time - a.time).count();
}

// Each test calls start() first, some of them once per round. The same link object serves all
// rounds of a test, while the bench is built anew for each.
class Transport : public ::testing::Test {
protected:
    // A bench with the default 11-bit ECU changed by `change`, and a link on it.
    template <typename Change>
    void start(Change change)
    {
        simecu::sScenario scenario = simecu::defaultScenario();
        change(scenario);
        // The old bench has to go first: make_unique alone would build the new one while the old
        // one still exists.
        m_bench.reset();
        m_bench = std::make_unique<CanBench>(scenario);
        ASSERT_TRUE(m_bench->isValid());
        ASSERT_TRUE(connectLink(m_link));
        ASSERT_EQ(m_link.protocol(), cCanLink::PROTOCOL_CAN11);
        // Drops the frames of the connection itself, so the tests count only what came after it.
        m_bench->hub().clearRecord();
    }
    void start() { start([](simecu::sScenario&) {}); }
    // Runs while the bench still exists. A link that a test has already disconnected just answers
    // false here.
    void TearDown() override { m_link.disconnectDevice(); }

    // The false asks for 11-bit identifiers; the 29-bit test below passes true.
    std::vector<simcan::sRecordedFrame> toolFrames() const { return m_bench->framesWithId(kToolId, false); }
    std::vector<simcan::sRecordedFrame> ecuFrames() const { return m_bench->framesWithId(kEcuId, false); }

    // Members are destroyed in reverse order: the link goes before the bench it talks to, and the
    // temporary home outlives both.
    zantor::test::TempHome m_home;
    std::unique_ptr<CanBench> m_bench;
    cCanLink m_link;
};

TEST_F(Transport, RequestSizesFrameAsIsoTpRequires)
{
    start();
    // The edges of the framing: 7 bytes are the most a single frame holds, 8 the fewest that need
    // a first frame, and 4095 the most its 12-bit length can state.
    for (int size : {7, 8, 4095}) {
        m_bench->hub().clearRecord();
        bool ok = false;
        const QByteArray answer = m_link.makeRequest(m_link.request(uds(size)), &ok, 5000);
        ASSERT_TRUE(ok) << size;
        EXPECT_EQ(answer.toHex(), QByteArray("7f3111")) << size;
        const auto frames = toolFrames();
        if (size == 7) {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frameData(frames[0].frame).toHex(), (QByteArray(1, 7) + uds(7)).toHex());
            continue;
        }
        // The first frame carries 6 bytes and each further one 7, rounded up: size 8 leaves 2
        // bytes for 1 frame, size 4095 leaves 4089 bytes for 585 frames.
        const size_t consecutive = size_t(size - 6 + 6) / 7;
        ASSERT_EQ(frames.size(), 1 + consecutive) << size;
        // The top four bits mark a first frame and the other twelve hold the length: 8 gives 1008,
        // 4095 gives 1fff.
        EXPECT_EQ(frameData(frames[0].frame).left(2).toHex(), QByteArray::number(0x1000 | size, 16)) << size;
        EXPECT_EQ(frameData(frames[0].frame).mid(2), uds(size).left(6));
        QByteArray joined;
        for (size_t i = 1; i < frames.size(); ++i) {
            const QByteArray data = frameData(frames[i].frame);
            ASSERT_EQ(data.size(), 8);
            // The sequence number starts at 1 and wraps after 15, so frame 16 carries 20 again.
            EXPECT_EQ(uint8_t(data[0]), uint8_t(0x20 | (i & 0x0F))) << "frame " << i;
            joined += data.mid(1);
        }
        EXPECT_EQ(joined.left(size - 6), uds(size).mid(6));
        // The last frame is filled up to 8 bytes with zeros: 5 of them for size 8, and 6 for size
        // 4095 (585 * 7 - 4089).
        EXPECT_EQ(joined.mid(size - 6), QByteArray(joined.size() - (size - 6), 0)) << "padding";
    }
}

// Both requests fail on their size alone, before a frame reaches the bus. They call makeRequestCAN
// directly so that the number of attempts is the test's own.
TEST_F(Transport, OversizeAndHeaderOnlyRequestsAreRefusedUnsent)
{
    start();
    LogCapture log;
    bool ok = true;
    EXPECT_TRUE(m_link.makeRequestCAN(m_link.request(uds(4096)), &ok, 1000, 10).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains(QStringLiteral("Data size too big: 4096")));
    // Set back to true so that the false below must come from the second call.
    ok = true;
    // An empty request still gets its 6-byte header, which is the size the log line names.
    m_link.makeRequestCAN(m_link.request(QByteArray()), &ok, 1000, 10);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains(QStringLiteral("Incorrect data size: 6, should be at least 7")));
    EXPECT_TRUE(toolFrames().empty());
    // One attempt for each of the two calls, although 10 were allowed: a wrong size is not tried
    // again.
    EXPECT_EQ(log.count(QStringLiteral("CAN Command attempt:")), 2);
}

// The two counts lie on either side of the bound. After 200 pending answers the link still reads
// the real one, 7f3111; with 201 the last pending answer, 7f3178, is itself handed out as the
// result.
TEST_F(Transport, PendingAnswersAreReadAgainWithoutResending)
{
    for (int pending : {200, 201}) {
        start([pending](simecu::sScenario& s) {
            s.pendingCount = pending;
            s.pendingServices = {0x31};
        });
        LogCapture log;
        bool ok = false;
        const QByteArray answer = m_link.makeRequest(m_link.request(uds(3)), &ok, 5000);
        EXPECT_TRUE(ok) << pending;
        EXPECT_EQ(answer.toHex(), QByteArray(pending == 200 ? "7f3111" : "7f3178")) << pending;
        EXPECT_EQ(toolFrames().size(), 1u) << pending;
        // The 201st pending answer is logged like the others although no further read follows it.
        EXPECT_EQ(log.count(QStringLiteral("Retry...")), pending == 200 ? 200 : 201);
        // The next round's start() destroys this bench, so the link lets go of it first.
        m_link.disconnectDevice();
    }
}

TEST_F(Transport, ForeignFramesAreTrashAndDoNotEndTheRead)
{
    start([](simecu::sScenario& s) {
        s.foreignPeriodMs = 2;
        // Near misses of the ECU's 11-bit 0x778: a neighbouring number, and 0x280 in both widths.
        // A filter that compared only part of the identifier or ignored its width could let one
        // through.
        s.foreignIds = {{0x779, false}, {0x280, false}, {0x0CFED94A, true}, {0x280, true}, {0x18DAF14B, true}};
        // Besides the steady ones, a burst right before the answer: the
        // read is under way then, however slow the machine.
        s.foreignBeforeAnswer = true;
        s.params["long.value"] = "a value long enough for a multi-frame answer";
    });
    LogCapture log;
    QString value, error;
    EXPECT_TRUE(m_link.getParam(QStringLiteral("long.value"), value, error)) << error.toStdString();
    EXPECT_EQ(value, QStringLiteral("a value long enough for a multi-frame answer"));
    // The highest trash count on any log line. Without it the test would also pass if no foreign
    // frame had ever reached a read, and would then prove nothing.
    int most = 0;
    const QRegularExpression trash(QStringLiteral(", trash: (\\d+)"));
    for (const QString& line : log.messages()) {
        const QRegularExpressionMatch match = trash.match(line);
        if (match.hasMatch())
            most = std::max(most, match.captured(1).toInt());
    }
    EXPECT_GT(most, 0) << "no foreign frame reached the read";
}

TEST_F(Transport, SenderKeepsTheReceiversBlockSizeAndSeparationTime)
{
    start([](simecu::sScenario& s) {
        s.fcBlockSize = 2;
        s.fcStMin = 0x64; // 100 ms
    });
    bool ok = false;
    // 40 bytes are 6 in the first frame and 34 in 5 consecutive ones. With blocks of 2 the ECU
    // sends a flow control before frames 1, 3 and 5.
    m_link.makeRequest(m_link.request(uds(40)), &ok, 5000);
    ASSERT_TRUE(ok);
    // Merge both directions in bus order.
    const auto all = m_bench->hub().recorded();
    std::vector<simcan::sRecordedFrame> consecutive;
    std::vector<int> flowsBefore; // flow-control frames seen before each consecutive frame
    int flows = 0;
    for (const auto& r : all) {
        const QByteArray data = frameData(r.frame);
        // The upper four bits of the first byte give the frame type: 3 is a flow control, 2 a
        // consecutive frame.
        if (r.frame.identifier() == kEcuId && (uint8_t(data[0]) >> 4) == 3)
            ++flows;
        if (r.frame.identifier() == kToolId && (uint8_t(data[0]) >> 4) == 2) {
            consecutive.push_back(r);
            flowsBefore.push_back(flows);
        }
    }
    ASSERT_EQ(consecutive.size(), 5u);
    EXPECT_EQ(flowsBefore, (std::vector<int> {1, 1, 2, 2, 3}));
    // Within a block the frames keep the 100 ms the receiver asked for. The
    // hub stamps a frame when it arrives, so delivery jitter on a loaded
    // machine can shorten a gap; half the time still tells a sender that
    // waits from one that sends back to back.
    EXPECT_GE(msBetween(consecutive[0], consecutive[1]), 50.0);
    // Frames 2 and 3, counted from 1, are not compared: a flow control lies between them, so that
    // gap is not one within a block.
    EXPECT_GE(msBetween(consecutive[2], consecutive[3]), 50.0);
}

// A 20-byte request needs a flow control after its first frame. The ECU answers with one wait in
// the first round and with an overflow in the second, and either ends the request although 10
// attempts were allowed.
TEST_F(Transport, FlowControlWaitOrOverflowFailsWithoutFurtherAttempts)
{
    for (bool overflow : {false, true}) {
        start([overflow](simecu::sScenario& s) {
            s.fcOverflow = overflow;
            s.fcWaitCount = overflow ? 0 : 1;
        });
        LogCapture log;
        bool ok = true;
        const QByteArray answer = m_link.makeRequestCAN(m_link.request(uds(20)), &ok, 2000, 10);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(answer.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("Flow control failed")));
        EXPECT_EQ(toolFrames().size(), 1u) << "only the first frame was sent";
        m_link.disconnectDevice();
    }
}

TEST_F(Transport, MultiFrameAnswerGetsTheToolsFlowControlAndLosesItsPadding)
{
    const std::string text(40, 'v');
    start([&text](simecu::sScenario& s) { s.params["long.value"] = text; });
    QString value, error;
    ASSERT_TRUE(m_link.getParam(QStringLiteral("long.value"), value, error));
    EXPECT_EQ(value.toStdString(), text);
    // Answer: 3 + 40 bytes, a first frame and 6 consecutive frames.
    int answerFrames = 0;
    for (const auto& r : ecuFrames())
        if ((r.frame.data[0] >> 4) == 2)
            ++answerFrames;
    // 43 bytes less the 6 of the first frame leave 37; 6 frames carry 42, so 5 bytes of padding
    // must not show up in the value.
    EXPECT_EQ(answerFrames, 6);
    int flows = 0;
    for (const auto& r : toolFrames())
        if ((r.frame.data[0] >> 4) == 3) {
            ++flows;
            // Clear to send, block size 1, separation time 10 ms. A block of 1 makes the ECU wait
            // for a new flow control after each consecutive frame, hence 1 + 5 = 6 of them.
            EXPECT_EQ(frameData(r.frame).toHex(), QByteArray("30010a0000000000"));
        }
    EXPECT_EQ(flows, 6) << "after the first frame and every consecutive frame but the last";
}

// The value and its 3 leading bytes make 33, enough for several consecutive frames. The second of
// them repeats number 1, which spoils the whole answer, so the request has to go out again.
TEST_F(Transport, WrongSequenceNumberFailsTheReadAndTheNextAttemptSucceeds)
{
    const std::string text(30, 'w');
    start([&text](simecu::sScenario& s) {
        s.params["long.value"] = text;
        s.wrongSequenceOnce = true;
    });
    LogCapture log;
    QString value, error;
    ASSERT_TRUE(m_link.getParam(QStringLiteral("long.value"), value, error)) << error.toStdString();
    EXPECT_EQ(value.toStdString(), text);
    EXPECT_TRUE(log.contains(QStringLiteral("Wrong sequence number: 1, expected: 2")));
    // The spoiled attempt and its repeat.
    EXPECT_EQ(m_bench->ecu().responder().requestCount(0x22), 2);
}

TEST_F(Transport, SilentUnitUsesEveryAttempt)
{
    start();
    // Stopped only after start(), since the connection needs an ECU that answers.
    m_bench->ecu().stop();
    LogCapture log;
    bool ok = true;
    m_link.makeRequestCAN(m_link.request(uds(2)), &ok, 300, 2);
    EXPECT_FALSE(ok);
    // The 2-byte request fits one frame, so the frames count the attempts.
    EXPECT_EQ(toolFrames().size(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("[makeRequestCAN] Retry count exceeded")));
}

// Measures the processor time of this thread alone, so neither the bench's threads nor a loaded
// machine distort the result.
TEST_F(Transport, WaitingForAMessageRestsInsteadOfSpinning)
{
    start();
    timespec before {}, after {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    bool ok = false;
    EXPECT_TRUE(m_link.readMessage(800, &ok, false).isEmpty());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // A wait that ends without a message is no error: the result is empty and `ok` stays true.
    EXPECT_TRUE(ok);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1000.0 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 400.0) << "an empty wait of 800 ms kept the processor busy";
}

TEST_F(Transport, SleepDrainsTheReceiveQueue)
{
    start([](simecu::sScenario& s) {
        // About 10 frames arrive during the 500 ms of sleep. The test asks just for more than
        // none, as the exact count depends on timing.
        s.foreignPeriodMs = 50;
        s.foreignIds = {{0x123, false}};
    });
    LogCapture log;
    m_link.sleep(500);
    EXPECT_TRUE(log.contains(QStringLiteral("[sleep] trash count:")));
    EXPECT_FALSE(log.contains(QStringLiteral("[sleep] trash count: 0")));
}

TEST_F(Transport, SleepEndsAtItsLengthOrWhenItsThreadIsStopped)
{
    start();
    QElapsedTimer timer;
    timer.start();
    // A sleep that runs its full length answers true; one that is stopped answers false, as the
    // second half checks.
    EXPECT_TRUE(m_link.sleep(300));
    EXPECT_LT(timer.elapsed(), 5000);

    // A sleep far longer than the test, on a thread asked to stop meanwhile.
    bool finished = true;
    QThread* sleeper = QThread::create([this, &finished] { finished = m_link.sleep(600000, QThread::currentThread()); });
    sleeper->start();
    // Comes after start() because a QThread that is not running ignores the request.
    sleeper->requestInterruption();
    EXPECT_TRUE(sleeper->wait(10000)) << "a stopped sleep went on";
    // Read only after wait(), when the thread no longer writes it.
    EXPECT_FALSE(finished);
    delete sleeper;
}

TEST(TransportRoads, TwentyNineBitUnitIsFoundAfterTheElevenBitTry)
{
    zantor::test::TempHome home;
    simecu::sScenario scenario = simecu::defaultScenario();
    scenario.addressing = simecu::eAddressing::Bit29;
    // With its 3 leading bytes the value is too long for a single frame, so the flow control is
    // tried on 29-bit identifiers too.
    scenario.params["long.value"] = std::string(20, 'z');
    CanBench bench(scenario);
    ASSERT_TRUE(bench.isValid());
    LogCapture log;
    cCanLink link;
    ASSERT_TRUE(connectLink(link));
    EXPECT_EQ(link.protocol(), cCanLink::PROTOCOL_CAN29);
    EXPECT_EQ(log.count(QStringLiteral("Try 11bit")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Try 29bit")), 1);
    QString value, error;
    EXPECT_TRUE(link.getParam(QStringLiteral("long.value"), value, error));
    EXPECT_EQ(value, QString(20, 'z'));
    EXPECT_FALSE(bench.framesWithId(0x18DA4AF1, true).empty());
    link.disconnectDevice();
}

TEST(TransportRoads, J1939UnitAfterARefusedCanClient)
{
    zantor::test::TempHome home;
    // Set before the link connects: with CAN clients refused, the link goes on to J1939.
    zantor::test::ScopedEnv refuse("ZANTOR_RP1210_REFUSE_PROTOCOL", "CAN");
    simecu::sScenario scenario = simecu::defaultScenario();
    scenario.addressing = simecu::eAddressing::J1939;
    scenario.params["long.value"] = std::string(50, 'j');
    CanBench bench(scenario);
    ASSERT_TRUE(bench.isValid());
    LogCapture log;
    cCanLink link;
    // Attached before connecting, so that it also counts the disconnect made during the
    // connection.
    QSignalSpy disconnected(&link, &cCanLink::disconnectSignal);
    ASSERT_TRUE(connectLink(link));
    EXPECT_EQ(link.protocol(), cCanLink::PROTOCOL_J1939);
    // The refusal code was kept as the client and disconnected like one.
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Disconnect error:")));
    EXPECT_TRUE(log.contains(QStringLiteral("Try old protocol (J1939)...")));
    QString value, error;
    EXPECT_TRUE(link.switchSession(error)) << error.toStdString();
    EXPECT_TRUE(link.getParam(QStringLiteral("long.value"), value, error)) << error.toStdString();
    // Longer than the 8 data bytes of one frame, so the answer has to come in several packets.
    EXPECT_EQ(value, QString(50, 'j'));
    EXPECT_TRUE(link.disconnectDevice());
    EXPECT_EQ(disconnected.count(), 2);
    // A second disconnect finds no client: it answers false and sends no signal.
    EXPECT_FALSE(link.disconnectDevice());
    EXPECT_EQ(disconnected.count(), 2);
}

// Each row makes the adapter fail one command, or none, and tells the branch taken by the log
// lines that must appear and those that must not. Where the CAN set-up fails, the unit speaks
// J1939, so that the fallback has something to find.
TEST(Connection, CommandFailuresTakeTheirBranches)
{
    const struct {
        const char* failing;
        bool setSpeed;
        // 1000k is not a speed the link takes: it falls back to 500k and still connects.
        const char* speed;
        simecu::eAddressing unit;
        cCanLink::eConnectResult result;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"", false, "500k", simecu::eAddressing::Bit11, cCanLink::eConnectResult::Connected,
         {"Speed set disabled", "Timeout OK", "Filter OK", "Check passed OK"}, {"Autoreset OK", "Filters not set"}},
        {"", true, "1000k", simecu::eAddressing::Bit11, cCanLink::eConnectResult::Connected,
         {"Setting speed, spd: 1000k", "Wrong can speed: 1000k , assuming 500k", "Speed OK"}, {}},
        {"47", true, "250k", simecu::eAddressing::J1939, cCanLink::eConnectResult::Connected,
         {"Baud rate set error: ERR_INVALID_COMMAND (144)", "Filters not set", "Try old protocol (J1939)..."},
         {"Setting blocking timeout", "Try 11bit"}},
        {"215", false, "500k", simecu::eAddressing::J1939, cCanLink::eConnectResult::Connected,
         {"blocking timeout set error:", "Filters not set"}, {"Setting filter...\n", "Try 11bit"}},
        {"18", false, "500k", simecu::eAddressing::J1939, cCanLink::eConnectResult::Connected,
         {"Filters set error: ERR_INVALID_COMMAND (144)", "Filters not set"}, {"Try 11bit"}},
        {"4", false, "500k", simecu::eAddressing::J1939, cCanLink::eConnectResult::NotConnected,
         {"Try old protocol (J1939)...", "Filters not set"}, {"Protecting address..."}},
        {"19", false, "500k", simecu::eAddressing::J1939, cCanLink::eConnectResult::NotConnected,
         {"Protect address error: ERR_INVALID_COMMAND (144)", "Request not sent"}, {"Check passed"}},
    };
    zantor::test::TempHome home;
    for (const auto& c : cases) {
        // Both variables are set before the bench and the link exist and last for one round.
        zantor::test::ScopedEnv failing("ZANTOR_RP1210_FAIL_COMMANDS", c.failing);
        // The J1939 commands are reached straight away past a refused CAN client.
        const bool j1939Command = qstrcmp(c.failing, "4") == 0 || qstrcmp(c.failing, "19") == 0;
        zantor::test::ScopedEnv refuse("ZANTOR_RP1210_REFUSE_PROTOCOL", j1939Command ? "CAN" : "");
        simecu::sScenario scenario = simecu::defaultScenario();
        scenario.addressing = c.unit;
        CanBench bench(scenario);
        ASSERT_TRUE(bench.isValid());
        LogCapture log;
        cCanLink link;
        cCanLink::sConfig config;
        config.adapterStr = QStringLiteral("CMNSI632");
        config.setCanSpeed = c.setSpeed;
        config.canSpeed = QLatin1String(c.speed);
        link.setConfig(config);
        EXPECT_EQ(link.connectDevice(), c.result) << c.failing;
        for (const char* line : c.lines)
            EXPECT_TRUE(log.contains(QLatin1String(line))) << c.failing << ": " << line;
        for (const char* line : c.absent)
            EXPECT_FALSE(log.contains(QLatin1String(line))) << c.failing << ": " << line;
        if (c.result == cCanLink::eConnectResult::NotConnected) {
            EXPECT_EQ(link.clientId(), -1) << "no client is left open";
        }
        // Needed for the rows that connected; for the others it finds no client.
        link.disconnectDevice();
    }
}

// No bench is needed, because the connection ends before anything reaches a bus.
TEST(Connection, UnboundAdapterIsReported)
{
    zantor::test::TempHome home;
    LogCapture log;
    cCanLink link;
    cCanLink::sConfig config;
    config.adapterStr = QStringLiteral("NOSUCH32");
    link.setConfig(config);
    EXPECT_EQ(link.connectDevice(), cCanLink::eConnectResult::ApiNotResolved);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("RP1210 Api not resolved")));
    EXPECT_FALSE(link.disconnectDevice());
    EXPECT_TRUE(log.contains(QStringLiteral("Not connected, no need to disconnect")));
}

TEST(Connection, SettingsAreReadWithTheirConversions)
{
    // Comes first, so that the settings below are kept apart from those of the user running the
    // tests.
    zantor::test::TempHome home;
    {
        // The inner block destroys the store, which writes its values out before readConfig looks
        // for them.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
        store.setValue(QStringLiteral("Settings/ADAPTERINFO/AdapterStr"), QStringLiteral("CMNSI632"));
        store.setValue(QStringLiteral("Settings/ADAPTERINFO/DeviceID"), 3);
        store.setValue(QStringLiteral("Settings/ADAPTERINFO/SetCANSpeed"), true);
        store.setValue(QStringLiteral("Settings/ADDRESSES/obd29LocalAddr"), QStringLiteral("0x1F1"));
        store.setValue(QStringLiteral("Settings/ADDRESSES/obd29RemoteAddr"), QStringLiteral("zz"));
        store.setValue(QStringLiteral("Settings/ADDRESSES/obd11LocalAddr"), QStringLiteral("7E0"));
    }
    const cCanLink::sConfig config = cCanLink::readConfig();
    EXPECT_EQ(config.adapterStr, QStringLiteral("CMNSI632"));
    EXPECT_EQ(config.deviceId, 3);
    EXPECT_TRUE(config.setCanSpeed);
    // Not stored above, so the default applies, as for obd11RemoteAddr below.
    EXPECT_EQ(config.canSpeed, QStringLiteral("500k"));
    // Only the low byte of 0x1F1 is kept.
    EXPECT_EQ(config.obd29LocalAddr, 0xF1);
    // Text that is no hexadecimal number reads as 0 and not as the default.
    EXPECT_EQ(config.obd29RemoteAddr, 0x00);
    // Read as hexadecimal even without the 0x in front.
    EXPECT_EQ(config.obd11LocalAddr, 0x7E0);
    EXPECT_EQ(config.obd11RemoteAddr, 0x778);

    cCanLink link;
    link.setConfig(config);
    EXPECT_EQ(link.j1939LocalAddr(), 0xF1);
    EXPECT_EQ(link.j1939RemoteAddr(), 0x00);
    // The send header carries the J1939 copies of the 29-bit addresses.
    EXPECT_EQ(link.request(QByteArray("\x10\x03", 2)).toHex(), QByteArray("00da0007f1001003"));
}

TEST_F(Transport, HardwareStatusOfTheClient)
{
    start();
    // Compares just the beginning, so the status bytes after it are left open.
    EXPECT_TRUE(m_link.hardwareStatus().startsWith(QStringLiteral("HW status: 03 01"))) << m_link.hardwareStatus().toStdString();
}

} // namespace
