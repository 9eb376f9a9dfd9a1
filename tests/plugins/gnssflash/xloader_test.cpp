// The boot-loader session: its frame, how it reads the two-byte answer, the
// lines it drives, and whole sessions against the simulated receiver.
#include "plugins/gnssflash/xloader.h"
#include "tests/plugins/gnssflash/receiver_fixture.h"

#include <QByteArray>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Bitwise CRC-32 in its reflected form: it starts from all ones, shifts right and inverts the
// result. It is computed here, apart from the frame builder, so that the builder's checksum is
// compared with an independent value.
quint32 crc32Of(const QByteArray& b)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : b) {
        crc ^= quint8(ch);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Reads four bytes with the lowest first, so F4 01 D5 BC gives 0xBCD501F4. The quint8 casts stop
// bytes of 0x80 and above from being sign-extended into the higher bits. The caller must keep at +
// 3 inside the array.
quint32 wordAt(const QByteArray& b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
        | quint32(quint8(b[at + 3])) << 24;
}

TEST(XloaderFrame, TenByteImageGivesThirtyEightBytesWithCrcOverEighteen)
{
    const QByteArray image("0123456789");
    // 28 header bytes plus 10 of image make 38. The 0xEE filling shows up any byte the builder
    // leaves unwritten, which matters most for the words expected to be zero.
    QByteArray frame(38, '\xEE');
    xloader__frame__build(reinterpret_cast<const uint8_t*>(image.constData()), 10,
                          reinterpret_cast<uint8_t*>(frame.data()));
    EXPECT_EQ(wordAt(frame, 0), 0xBCD501F4u);
    EXPECT_EQ(wordAt(frame, 4), 0x83984073u);
    EXPECT_EQ(wordAt(frame, 8), 0x00FF0101u);
    EXPECT_EQ(wordAt(frame, 12), 0u);
    EXPECT_EQ(wordAt(frame, 20), 10u);
    EXPECT_EQ(wordAt(frame, 24), 0u);
    EXPECT_EQ(frame.mid(28), image);
    // The checksum covers everything after its own word at 16: 4 bytes of length, 4 of zero and 10
    // of image, 18 in all.
    const QByteArray covered = frame.mid(20);
    ASSERT_EQ(covered.size(), 18);
    EXPECT_EQ(wordAt(frame, 16), crc32Of(covered));
}

TEST(XloaderAnswer, MatchesAckAndNackByteByByte)
{
    struct sCase {
        QByteArray bytes;
        int result;    // the answer
        int at;        // index of the byte that completed it
    };
    // ACK is 55 AA and NACK is AA 55, whichever completes first. A repeated first byte drops the
    // match instead of starting a new one: in 55 55 AA the second 55 breaks the ACK, and the AA
    // that follows can only begin a NACK.
    const sCase cases[] = {
        {QByteArray("\x55\x55\xAA", 3), XLOADER_ANSWER__NONE, -1},
        {QByteArray("\x12\x55\xAA", 3), XLOADER__ACK, 2},
        {QByteArray("\xAA\x55\xAA", 3), XLOADER__NACK, 1},
        {QByteArray("\x55\xAA", 2), XLOADER__ACK, 1},
        {QByteArray("\xAA\xAA\x55", 3), XLOADER_ANSWER__NONE, -1},
    };
    for (const sCase& c : cases) {
        xloader_answer_t a {0, 0};
        int result = XLOADER_ANSWER__NONE;
        int at = -1;
        // Feeding stops at the first complete answer, so in AA 55 AA the last byte is never fed
        // and cannot turn the NACK into something else.
        for (int i = 0; i < c.bytes.size() && result == XLOADER_ANSWER__NONE; ++i) {
            result = xloader__answer__feed(&a, uint8_t(c.bytes[i]));
            if (result != XLOADER_ANSWER__NONE)
                at = i;
        }
        EXPECT_EQ(result, c.result) << c.bytes.toHex().constData();
        EXPECT_EQ(at, c.at) << c.bytes.toHex().constData();
    }
}

// A type that begins with TB01W gets the BOOT and RESET lines, whatever follows it. A shorter name
// such as TB01, an unrelated one, an empty one and a null one all fall back to RTS and DTR.
TEST(XloaderLines, DeviceTypeChoosesTheLines)
{
    const struct {
        const char* type;
        const char* boot;
        const char* reset;
    } cases[] = {{"TB01W", "BOOT", "RESET"}, {"TB01Wx2", "BOOT", "RESET"}, {"TB01", "RTS", "DTR"},
                 {"", "RTS", "DTR"},          {"CP2103", "RTS", "DTR"},    {nullptr, "RTS", "DTR"}};
    for (const auto& c : cases) {
        const char* boot = nullptr;
        const char* reset = nullptr;
        xloader__lines(c.type, &boot, &reset);
        EXPECT_STREQ(boot, c.boot) << (c.type ? c.type : "(null)");
        EXPECT_STREQ(reset, c.reset) << (c.type ? c.type : "(null)");
    }
}

class XloaderSession : public ReceiverFixture {
protected:
    // Where a session must end in ACK, the answer wait is generous: at a time
    // scale of 200 a few seconds are a few milliseconds, which a loaded
    // machine can miss while the simulated receiver erases.
    static constexpr int kAnswerWaitS = 400;
    // Divides the waits: the 400 s answer wait lasts about 2 s of real time, and a 5 s one about
    // 25 ms.
    unsigned timeScale() const override { return 200; }
    // Runs one session with a type that selects RTS and DTR; a test of the other pair of lines has
    // to call xloader__session itself.
    int session(const QByteArray& image, int* progress, int span, int timeout_s, bool dual)
    {
        return xloader__session(m_handle, "CP2103", reinterpret_cast<const uint8_t*>(image.constData()),
                                uint32_t(image.size()), flowCtx(), progress, span, timeout_s, dual);
    }
};

TEST_F(XloaderSession, AckMovesProgressToTheTarget)
{
    // 95 plus a span of 10 would be 105, so this start checks that progress is capped at 100, both
    // in the variable and in the values reported to the host.
    int progress = 95;
    EXPECT_EQ(session(QByteArray(sim::cTeseoReceiver::kEraseUserLength, 'e'), &progress, 10, kAnswerWaitS, false), XLOADER__ACK);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(gnsshost::progress().back(), 100);
    for (int p : gnsshost::progress()) {
        EXPECT_GE(p, 95);
        EXPECT_LE(p, 100);
    }
    EXPECT_EQ(m_receiver.erasePasses(), 1);
    EXPECT_EQ(gnsshost::logCount("XLOADER: received ACK"), 1);
    // An ACK does not finish the flow; that is left to the caller of the session.
    EXPECT_TRUE(gnsshost::finished().empty());
}

TEST_F(XloaderSession, AnswersOtherThanAck)
{
    struct sCase {
        const char* name;
        void (*arrange)(sim::cTeseoReceiver&);
        int result;
        const char* log;
        int timeout_s;
    };
    // A case that ends in an answer waits generously, so that a loaded
    // machine cannot turn it into a time-out; one without an answer ends in
    // a time-out however long it waits.
    const sCase cases[] = {
        {"nack", [](sim::cTeseoReceiver& r) { r.setNakOnFrame(0); }, XLOADER__NACK, "XLOADER: received NACK", kAnswerWaitS},
        {"damaged", [](sim::cTeseoReceiver& r) { r.setDamageOnFrame(0); }, XLOADER__NACK, "XLOADER: received NACK",
         kAnswerWaitS},
        {"silent", [](sim::cTeseoReceiver& r) { r.setSilentOnFrame(0); }, XLOADER__TIMEOUT, "XLOADER: timeout", 5},
        {"noise", [](sim::cTeseoReceiver& r) { r.setNoiseOnFrame(0); }, XLOADER__TIMEOUT, "XLOADER: timeout", 5},
    };
    for (const sCase& c : cases) {
        // Each case starts with an empty log, so the count of 1 below belongs to that case alone.
        // After the reset the plug-in is initialised and the line listener connected again, as the
        // receiver learns of line changes through it.
        gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
        ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
        gnsshost::setLineListener(
            [this](const std::string& line, bool on) { m_receiver.setLine(QString::fromStdString(line), on); });
        // The receiver outlives the loop's cases, so the previous fault is disarmed before arrange
        // sets the next one on frame 0.
        m_receiver.setNakOnFrame(-1);
        m_receiver.setDamageOnFrame(-1);
        m_receiver.setSilentOnFrame(-1);
        m_receiver.setNoiseOnFrame(-1);
        c.arrange(m_receiver);
        int progress = 10;
        EXPECT_EQ(session(QByteArray(sim::cTeseoReceiver::kEraseUserLength, 'e'), &progress, 10, c.timeout_s, false), c.result)
            << c.name;
        EXPECT_EQ(gnsshost::logCount(c.log), 1) << c.name;
        // Progress reaches its target of 10 + 10 without an ACK too, so a caller must judge
        // success by the result and not by progress.
        EXPECT_EQ(progress, 20) << c.name;
    }
}

TEST_F(XloaderSession, LineSequenceWithAndWithoutDualReset)
{
    using L = std::vector<std::pair<std::string, bool>>;
    // Waits at a time scale of 200: 500, 1500, 3000 and 6000 ms.
    using W = std::vector<int>;
    int progress = 0;
    // Dual reset is requested by the argument here but the host's setting is not turned on, so a
    // single reset is expected.
    ASSERT_EQ(session(QByteArray(sim::cTeseoReceiver::kEraseUserLength, 'e'), &progress, 5, kAnswerWaitS, true), XLOADER__ACK);
    EXPECT_EQ(gnsshost::lines(), L({{"RTS", true}, {"DTR", true}, {"DTR", false}})) << "Dual reset is off";
    // The waits are divided by 200 and rounded down: 500 ms gives 2, 1500 gives 7 and 3000 gives
    // 15.
    EXPECT_EQ(gnsshost::sleeps(), W({2, 7, 15}));

    gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
    ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
    gnsshost::setLineListener(
        [this](const std::string& line, bool on) { m_receiver.setLine(QString::fromStdString(line), on); });
    const QByteArray image(sim::cTeseoReceiver::kEraseUserLength, 'e');
    // Called directly because session() fixes the device type; this one must select BOOT and
    // RESET.
    ASSERT_EQ(xloader__session(m_handle, "TB01W-2", reinterpret_cast<const uint8_t*>(image.constData()),
                               uint32_t(image.size()), flowCtx(), &progress, 5, kAnswerWaitS, false),
              XLOADER__ACK);
    EXPECT_EQ(gnsshost::lines(), L({{"BOOT", true}, {"RESET", true}, {"RESET", false}}));

    gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
    ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
    gnsshost::setLineListener(
        [this](const std::string& line, bool on) { m_receiver.setLine(QString::fromStdString(line), on); });
    // With both the setting and the argument on, an extra reset with RTS off comes before the
    // usual sequence. It adds the waits 2, 2 and 30, the last being 6000 ms, and the usual 2, 7
    // and 15 follow.
    gnsshost::setBoolSetting("Dual reset", true);
    ASSERT_EQ(session(QByteArray(sim::cTeseoReceiver::kEraseUserLength, 'e'), &progress, 5, kAnswerWaitS, true), XLOADER__ACK);
    EXPECT_EQ(gnsshost::lines(),
              L({{"RTS", false}, {"DTR", true}, {"DTR", false}, {"RTS", true}, {"DTR", true}, {"DTR", false}}));
    EXPECT_EQ(gnsshost::sleeps(), W({2, 2, 30, 2, 7, 15}));
    EXPECT_EQ(gnsshost::logCount("Reset for 4.11..."), 1);
}

// The steps share one host without a reset between them, so each switches off its own failure
// before the next, and log counts add up along the way.
TEST_F(XloaderSession, FailuresBeforeTheAnswer)
{
    int progress = 0;
    gnsshost::failLines(true);
    EXPECT_EQ(session(QByteArray(100, 'x'), &progress, 5, 5, false), XLOADER__LINE_FAILED);
    gnsshost::failLines(false);
    // Termination is triggered by the log line that opens the answer wait. The silent receiver
    // ensures that no answer can end the wait first.
    gnsshost::terminateOnLog("XLOADER: wait acknowlege");
    m_receiver.setSilentOnFrame(0);
    EXPECT_EQ(session(QByteArray(100, 'x'), &progress, 5, 5, false), XLOADER__TERMINATED);
    EXPECT_EQ(gnsshost::logCount("XLOADER:terminated"), 1);
    gnsshost::terminateOnLog("");
    gnsshost::failReads(true);
    EXPECT_EQ(session(QByteArray(100, 'x'), &progress, 5, 5, false), XLOADER__READ_FAILED);
    gnsshost::failReads(false);

    // A frame whose write timed out part-way is a failed write; the session
    // does not wait for an answer to half a frame.
    {
        // The braces release the mutex before the session starts; it is held only while the
        // setting changes.
        std::lock_guard<std::mutex> lock(plughost::state().mutex);
        plughost::state().shortWriteFrom = 1;
    }
    // The terminated session above has already logged this line, so the check compares with the
    // count so far instead of with zero.
    const int waitsBefore = gnsshost::logCount("XLOADER: wait acknowlege");
    EXPECT_EQ(session(QByteArray(100, 'x'), &progress, 5, 5, false), XLOADER__WRITE_FAILED);
    EXPECT_EQ(gnsshost::logCount("XLOADER: wait acknowlege"), waitsBefore);
    {
        std::lock_guard<std::mutex> lock(plughost::state().mutex);
        plughost::state().shortWriteFrom = 0;
    }

    // A frame that cannot be allocated fails as a write that never happened.
    const int writesBefore = gnsshost::logCount("XLOADER: write image");
    // Refuses only the frame's own buffer, 28 header bytes plus 100 of image, and lets requests of
    // other sizes through. A change of header or image size must change this number and the log
    // text below.
    gnsshost::setAllocationFilter([](unsigned size) { return size != 128; });
    EXPECT_EQ(session(QByteArray(100, 'x'), &progress, 5, 5, false), XLOADER__WRITE_FAILED);
    EXPECT_EQ(gnsshost::logCount("XLOADER: can't allocate the frame of 128 bytes"), 1);
    EXPECT_EQ(gnsshost::logLevelOf("XLOADER: can't allocate the frame"), RT_LOG_CRITICAL);
    EXPECT_EQ(gnsshost::logCount("XLOADER: write image"), writesBefore);
}

} // namespace
