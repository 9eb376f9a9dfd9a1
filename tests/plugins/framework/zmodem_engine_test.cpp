// The ZMODEM engine's wire forms, driven step by step with a scripted peer:
// what it writes is taken apart by the simulated unit's own frame reader.
#include "plugins/framework/zmodem.h"
#include "sim/unitzmodem/zmodem_frames.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using sim::sZmFrame;
namespace zmf = sim::zm;

// The peer's side of the pipe: bytes it will answer and bytes it got.
struct sScript {
    // scriptRead takes bytes from the front, so what one step leaves unread is still there for the
    // next.
    QByteArray toEngine;
    QByteArray fromEngine;
    QList<uint32_t> answers;
    // The source when the engine sends and the target when it receives.
    QByteArray file;
};

// The user pointer is the peer that SetUp passes to zm__context__init, which is what makes this
// cast valid.
sScript& script(zm_context_t* zm)
{
    return *static_cast<sScript*>(zm->user);
}

// With nothing left to read it still returns true and reports 0 bytes, so a silent peer is not a
// read error.
bool scriptRead(zm_context_t* zm, rt_handle_t, uint8_t* dst, int size, int* got)
{
    QByteArray& in = script(zm).toEngine;
    const int n = in.size() < size ? int(in.size()) : size;
    std::memcpy(dst, in.constData(), size_t(n));
    in.remove(0, n);
    *got = n;
    return true;
}

bool scriptWrite(zm_context_t* zm, const uint8_t* data, int size, int* written)
{
    script(zm).fromEngine.append(reinterpret_cast<const char*>(data), size);
    *written = size;
    return true;
}

int scriptFetch(zm_context_t* zm, uint32_t pos, uint8_t* dst, int max)
{
    const QByteArray& f = script(zm).file;
    // The last block is cut to what is left: for a file of 1024 bytes, position 1000 with max 1024
    // gives 24 bytes, and position 1024 gives 0.
    const int n = int(pos) >= f.size() ? 0 : qMin(max, int(f.size() - pos));
    std::memcpy(dst, f.constData() + pos, size_t(n));
    return n;
}

uint32_t scriptSize(zm_context_t* zm)
{
    return uint32_t(script(zm).file.size());
}

bool scriptPrepare(zm_context_t* zm, uint32_t size)
{
    // The 1024 spare bytes let a block run past the announced size. The file is therefore longer
    // than what was received, and the tests compare only its first bytes.
    script(zm).file = QByteArray(int(size) + 1024, '\0');
    return true;
}

bool scriptStore(zm_context_t* zm, uint32_t pos, const uint8_t* data, int len)
{
    QByteArray& f = script(zm).file;
    // A block that does not fit the prepared buffer is refused, since the copy below would write
    // past its end.
    if (int(pos) + len > f.size())
        return false;
    std::memcpy(f.data() + pos, data, size_t(len));
    return true;
}

void scriptAnswer(zm_context_t* zm, uint32_t value)
{
    script(zm).answers << value;
}

// Drives one engine record by hand. A test queues the peer's answer, runs a single engine step and
// looks at the frames that step wrote, so it also fixes in which step a frame goes out.
class ZmodemEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is zeroed C memory, so TearDown returns it with free and not with delete.
        zm = static_cast<zm_context_t*>(std::calloc(1, sizeof(zm_context_t)));
        zm_callbacks_t cb {};
        cb.read = scriptRead;
        cb.write = scriptWrite;
        cb.tx_fetch = scriptFetch;
        cb.file_size = scriptSize;
        cb.answer = scriptAnswer;
        cb.rx_prepare = scriptPrepare;
        cb.rx_store = scriptStore;
        zm__context__init(zm, nullptr, nullptr, &cb, &peer);
    }
    void TearDown() override { std::free(zm); }

    // One engine step after the peer said `answer`; the frames it wrote.
    QList<sZmFrame> step(const QByteArray& answer = {})
    {
        peer.toEngine += answer;
        // Cleared before the engine runs, so the frames belong to this step alone. Bytes written
        // by a start call before it are dropped too, such as the receiver's first ZRINIT.
        peer.fromEngine.clear();
        lastResult = zm__engine(zm);
        sim::cZmFrameReader reader;
        reader.feed(peer.fromEngine);
        loose = reader.loose();
        return reader.take();
    }

    // After the peer's `answer` the engine closes the session: ZFIN, and on
    // the peer's ZFIN the text "OO" and result 2.
    void expectSessionClosedAfter(const QByteArray& answer)
    {
        // The engine may send its ZFIN in the step that reads the answer or in the one after it.
        // The frames of both are joined, and there must be exactly one.
        QList<sZmFrame> frames = step(answer);
        frames += step();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].type, zmf::ZFIN);
        step(sim::zmHexHeader(zmf::ZFIN, 0));
        // Reading the peer's ZFIN and writing "OO" are two steps. This one clears the output
        // first, so the comparison holds only if "OO" is written here and nothing with it.
        step();
        EXPECT_EQ(peer.fromEngine, QByteArray("OO"));
        EXPECT_EQ(lastResult, ZM_RESULT__DONE);
        EXPECT_EQ(zm->zm_transmit_state, ZM_TX__IDLE);
    }

    zm_context_t* zm = nullptr;
    sScript peer;
    QByteArray loose;
    int lastResult = -1;
};

TEST(ZmodemEscaping, EscapedBytesAndTheirHighTwinsOnly)
{
    for (int b = 0; b < 256; ++b) {
        uint8_t out[2] = {0, 0};
        // Dropping the high bit gives a byte and its high twin the same treatment: 0x91 counts as
        // 0x11.
        const int low = b & 0x7F;
        const bool special = low == 0x0D || low == 0x10 || low == 0x11 || low == 0x13 || low == 0x18;
        const int n = zm__byte__escape(uint8_t(b), out);
        if (special) {
            EXPECT_EQ(n, 2) << b;
            EXPECT_EQ(out[0], 0x18) << b;
            // Flipping bit 0x40 keeps the high bit, so the reader can tell the twins apart: 0x11
            // goes out as 0x18 0x51, and 0x91 as 0x18 0xD1.
            EXPECT_EQ(out[1], uint8_t(b ^ 0x40)) << b;
        } else {
            EXPECT_EQ(n, 1) << b;
            EXPECT_EQ(out[0], uint8_t(b)) << b;
        }
    }
    uint8_t out[2];
    ASSERT_EQ(zm__byte__escape(0x91, out), 2);
    EXPECT_EQ(out[0], 0x18);
    EXPECT_EQ(out[1], 0xD1);
    ASSERT_EQ(zm__byte__escape(0x41, out), 1);
    EXPECT_EQ(out[0], 0x41);
}

TEST_F(ZmodemEngineTest, FileOfOneBlockEndsZcrceThenZeof)
{
    peer.file = QByteArray(1024, '\0');
    // A step of 7 runs through all 256 byte values before it repeats, so 1024 bytes hold each
    // value four times, the escaped ones included. The first byte is 0x91.
    for (int i = 0; i < peer.file.size(); ++i)
        peer.file[i] = char(i * 7 + 0x91);
    ASSERT_EQ(zm__file__send_start(zm, "one.bin"), 0);

    // The start text and a 21-byte hex ZRQINIT.
    QList<sZmFrame> frames = step();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZRQINIT);
    EXPECT_EQ(frames[0].form, 'B');
    // After the 3 bytes of "rz\r" the header has 4 bytes up to the 'B', 14 hex digits for type,
    // position and CRC, and 3 closing bytes, 21 in all. The literal is split because the B would
    // otherwise be read as part of \x18.
    EXPECT_EQ(peer.fromEngine, QByteArray("rz\r**\x18" "B00000000000000\r\x8a\x11", 3 + 21));
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__WAIT_ZRINIT);

    step(sim::zmHexHeaderBytes(zmf::ZRINIT, 0, 0, 0, 0x23));
    EXPECT_EQ(zm->block_size, 1024u);
    frames = step();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].type, zmf::ZFILE);
    EXPECT_EQ(frames[0].form, 'A');
    EXPECT_TRUE(frames[0].crcOk);
    EXPECT_EQ(frames[1].end, zmf::ZCRCW);
    EXPECT_TRUE(frames[1].crcOk);
    // The name and its null take 8 bytes, the numbers and their null 18. The length has to be
    // given because of the inner null, and the literal is split because "\0" followed by "10"
    // would be read as one octal escape.
    EXPECT_EQ(frames[1].data, QByteArray("one.bin\0" "1024 0 0 0 1 1024\0", 26));

    step(sim::zmHexHeader(zmf::ZRPOS, 0));
    frames = step();
    // The whole file fits one block, so header, data and ZEOF leave in a single step: ZCRCE ends
    // the frame without waiting for a ZACK.
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0].type, zmf::ZDATA);
    EXPECT_EQ(frames[0].position(), 0u);
    EXPECT_FALSE(frames[1].isHeader);
    EXPECT_EQ(frames[1].end, zmf::ZCRCE);
    EXPECT_TRUE(frames[1].crcOk);
    EXPECT_TRUE(frames[1].data == peer.file);
    EXPECT_EQ(frames[2].type, zmf::ZEOF);
    EXPECT_EQ(frames[2].position(), 1024u);
    // 0x91 and every other escaped value went out escaped.
    EXPECT_TRUE(peer.fromEngine.contains(QByteArray("\x18\xd1", 2)));
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__WAIT_ZRINIT_EOF);
    // A ZRINIT after the ZEOF is the receiver's word that it has the file, and only then is the
    // session closed.
    expectSessionClosedAfter(sim::zmHexHeader(zmf::ZRINIT, 0));
}

// One receiver's ZRINIT, by its two buffer-size bytes, and the block length the sender must then
// use.
struct sZrinitCase {
    quint8 first;  // buffer-size byte ZP0
    quint8 second; // buffer-size byte ZP1
    int block;
};

class ZmodemZrinitTest : public ZmodemEngineTest, public ::testing::WithParamInterface<sZrinitCase> {};

TEST_P(ZmodemZrinitTest, BufferSizeChoosesTheBlock)
{
    // Longer than two of the largest blocks, so the first block is not the last of the file in any
    // of the cases.
    peer.file = QByteArray(10000, 'z');
    ASSERT_EQ(zm__file__send_start(zm, "blocks.bin"), 0);
    step();
    step(sim::zmHexHeaderBytes(zmf::ZRINIT, GetParam().first, GetParam().second, 0, 0x01));
    step();
    step(sim::zmHexHeader(zmf::ZRPOS, 0));
    const QList<sZmFrame> frames = step();
    ASSERT_GE(frames.size(), 2);
    EXPECT_EQ(frames[1].data.size(), GetParam().block);
    // ZCRCW makes the sender wait for a ZACK, so the next block starts with a ZDATA header of its
    // own.
    EXPECT_EQ(frames[1].end, zmf::ZCRCW);
    // The acknowledgement moves on to the next block.
    const QList<sZmFrame> next = step(sim::zmHexHeader(zmf::ZACK, uint32_t(GetParam().block)));
    // The next block may go out in the step that reads the ZACK or in the following one; both are
    // accepted.
    const QList<sZmFrame> sent = next.isEmpty() ? step() : next;
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent[0].type, zmf::ZDATA);
    EXPECT_EQ(sent[0].position(), uint32_t(GetParam().block));
}

// With a first byte of 0, a second byte of 2 or 4 gives blocks of 2048 or 4096. The other pairs,
// {0x01, 0x08} among them, come out at 1024.
INSTANTIATE_TEST_SUITE_P(Sizes, ZmodemZrinitTest,
                         ::testing::Values(sZrinitCase {0, 0, 1024}, sZrinitCase {0x00, 0x02, 2048},
                                           sZrinitCase {0x00, 0x04, 4096}, sZrinitCase {0x10, 0x00, 1024},
                                           sZrinitCase {0x01, 0x08, 1024}));

TEST_F(ZmodemEngineTest, CommandAnswerReachesTheAnswerCallback)
{
    // 254 characters are the longest command accepted. One more, or a null pointer, is refused
    // with 1, and after the refusal of the long one the engine stays idle and writes nothing.
    const std::string longest(254, 'c');
    const std::string tooLong(255, 'c');
    EXPECT_EQ(zm__command__send_start(zm, tooLong.c_str()), 1);
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__IDLE);
    step();
    EXPECT_TRUE(peer.fromEngine.isEmpty());
    EXPECT_EQ(zm__command__send_start(zm, longest.c_str()), 0);
    EXPECT_EQ(zm__command__send_start(zm, nullptr), 1);

    // The longest command was started but never stepped. This start takes its place, and only
    // "FLASH ERASE" is sent.
    ASSERT_EQ(zm__command__send_start(zm, "FLASH ERASE"), 0);
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__COMMAND);
    QList<sZmFrame> frames = step();
    EXPECT_TRUE(loose.startsWith("rz\r"));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].type, zmf::ZCOMMAND);
    EXPECT_EQ(frames[0].form, 'A');
    // The closing null is sent as well: 11 characters and 1 make 12.
    EXPECT_EQ(frames[1].data, QByteArray("FLASH ERASE\0", 12));
    EXPECT_EQ(frames[1].end, zmf::ZCRCW);
    EXPECT_TRUE(frames[1].crcOk);

    // A ZRINIT of a receiver starting up is no answer.
    step(sim::zmHexHeader(zmf::ZRINIT, 0));
    EXPECT_TRUE(peer.answers.isEmpty());
    // Four different bytes in the value would show up a wrong byte order in the answer.
    expectSessionClosedAfter(sim::zmHexHeader(zmf::ZCOMPL, 0x01020304));
    EXPECT_EQ(peer.answers, QList<uint32_t>({0x01020304u}));
}

TEST_F(ZmodemEngineTest, ReceiverAsksAgainForABrokenSubpacket)
{
    zm__receive_start(zm);
    QList<sZmFrame> frames = step();
    ASSERT_EQ(frames.size(), 0); // the ZRINIT went out with the start
    frames = step(sim::zmHexHeader(zmf::ZRQINIT, 0));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZRINIT);
    EXPECT_EQ(frames[0].form, 'B');

    // The announced size of 12 reaches scriptPrepare. Nothing has been stored yet, so the receiver
    // asks for data from position 0.
    frames = step(sim::zmBinHeader(zmf::ZFILE, 0) + sim::zmSubpacket(QByteArray("f.txt\0" "12 0 0 0 1 12\0", 20), zmf::ZCRCW));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZRPOS);
    EXPECT_EQ(frames[0].position(), 0u);

    // A subpacket whose CRC is wrong is counted and asked for again.
    QByteArray broken = sim::zmSubpacket("0123", zmf::ZCRCG);
    // The last byte is part of the CRC, so one flipped bit spoils the check and leaves the data
    // itself as it was.
    broken[broken.size() - 1] = char(broken.at(broken.size() - 1) ^ 0x01);
    frames = step(sim::zmBinHeader(zmf::ZDATA, 0) + broken);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZRPOS);
    EXPECT_EQ(frames[0].position(), 0u);
    EXPECT_EQ(zm->stat.crc_errors, 1);

    // ZCRCQ is acknowledged with the position, ZCRCG goes on, ZCRCE ends.
    frames = step(sim::zmBinHeader(zmf::ZDATA, 0) + sim::zmSubpacket("0123", zmf::ZCRCQ)
                  + sim::zmSubpacket("4567", zmf::ZCRCG) + sim::zmSubpacket("89\x18\x91", zmf::ZCRCE));
    // Of the three subpackets only the ZCRCQ one draws a reply, and it names position 4, where the
    // receiver stood after the first 4 bytes.
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZACK);
    EXPECT_EQ(frames[0].position(), 4u);
    // Three pieces of 4 bytes each. In the last one 0x18 and 0x91 travel escaped as two bytes but
    // count as one.
    EXPECT_EQ(zm->position, 12u);

    // The ZEOF names 12, the receiver's own position, so the file is complete and a ZRINIT invites
    // the next one.
    frames = step(sim::zmBinHeader(zmf::ZEOF, 12));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZRINIT);
    EXPECT_TRUE(zm->file_received);
    frames = step(sim::zmHexHeader(zmf::ZFIN, 0));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].type, zmf::ZFIN);
    EXPECT_EQ(lastResult, ZM_RESULT__RECEIVED);
    EXPECT_EQ(peer.file.left(12), QByteArray("01234567" "89\x18\x91"));
    EXPECT_EQ(QByteArray(zm->file_name), QByteArray("f.txt"));
}

// Data at a position other than the receiver's own is never stored: the
// receiver answers ZRPOS with its own position and drops the rest of that
// frame, so the file is never assembled out of order. Data the sender sends
// again (behind) and data after a lost frame (ahead) alike.
TEST_F(ZmodemEngineTest, ReceiverAnswersDataAtAnotherPositionWithZrpos)
{
    // The receiver stands at 4 when the stray data comes, so 0 lies 4 bytes behind and 6 would
    // leave a gap of 2. The second round also shows that a used record can start a new receive.
    for (const uint32_t stray : {0u, 6u}) {
        SCOPED_TRACE(stray);
        zm__receive_start(zm);
        step(sim::zmBinHeader(zmf::ZFILE, 0) + sim::zmSubpacket(QByteArray("g.bin\0" "8 0 0 0 1 8\0", 18), zmf::ZCRCW));
        QList<sZmFrame> frames = step(sim::zmBinHeader(zmf::ZDATA, 0) + sim::zmSubpacket("0123", zmf::ZCRCE));
        EXPECT_TRUE(frames.isEmpty());
        ASSERT_EQ(zm->position, 4u);

        frames = step(sim::zmBinHeader(zmf::ZDATA, stray) + sim::zmSubpacket("XXXX", zmf::ZCRCG)
                      + sim::zmSubpacket("YYYY", zmf::ZCRCW));
        // A single ZRPOS answers both stray subpackets. Were "YYYY" taken as data, its ZCRCW would
        // call for a ZACK as well.
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].type, zmf::ZRPOS);
        EXPECT_EQ(frames[0].position(), 4u);
        EXPECT_EQ(zm->position, 4u);

        // Data at the position the receiver asked for is taken again, so the stray frame costs
        // nothing but the repeat.
        frames = step(sim::zmBinHeader(zmf::ZDATA, 4) + sim::zmSubpacket("4567", zmf::ZCRCE));
        EXPECT_TRUE(frames.isEmpty());
        frames = step(sim::zmBinHeader(zmf::ZEOF, 8));
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].type, zmf::ZRINIT);
        EXPECT_TRUE(zm->file_received);
        step(sim::zmHexHeader(zmf::ZFIN, 0));
        EXPECT_EQ(lastResult, ZM_RESULT__RECEIVED);
        EXPECT_EQ(peer.file.left(8), QByteArray("01234567"));
        // Looks through the whole prepared buffer, spare bytes included, so stray data stored
        // beyond the 8 bytes of the file would be found too.
        EXPECT_FALSE(peer.file.contains('X') || peer.file.contains('Y'));
    }
}

// A receiver that already holds the file answers its header with ZSKIP: the
// session still closes with ZFIN and "OO" (result 2), but the file counts as
// not sent. The next send on the same record starts without that mark.
TEST_F(ZmodemEngineTest, SkippedFileClosesTheSessionButIsNotSent)
{
    peer.file = QByteArray(3000, 's');
    ASSERT_EQ(zm__file__send_start(zm, "kept.bin"), 0);
    step();
    step(sim::zmHexHeaderBytes(zmf::ZRINIT, 0, 0, 0, 0x23));
    QList<sZmFrame> frames = step();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames[0].type, zmf::ZFILE);

    // The ZSKIP comes where a ZRPOS would ask for data, so no byte of the file is sent and the
    // position stays 0.
    expectSessionClosedAfter(sim::zmHexHeader(zmf::ZSKIP, 0));
    EXPECT_TRUE(zm->file_skipped);
    EXPECT_EQ(zm->position, 0u);
    char reason[64] = "";
    // The engine's result is the same for a sent and a skipped file. Only zm__file__sent tells
    // them apart, and it gives the reason as text.
    EXPECT_FALSE(zm__file__sent(zm, lastResult, reason, int(sizeof reason)));
    EXPECT_STREQ(reason, "File skipped by the receiver");

    // The same record sends the next file whole.
    peer.file = QByteArray(1000, 'n');
    ASSERT_EQ(zm__file__send_start(zm, "next.bin"), 0);
    EXPECT_FALSE(zm->file_skipped);
    step();
    step(sim::zmHexHeaderBytes(zmf::ZRINIT, 0, 0, 0, 0x23));
    step();
    step(sim::zmHexHeader(zmf::ZRPOS, 0));
    frames = step();
    // 1000 bytes fit one block of 1024, so again header, data and ZEOF go out together.
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[2].type, zmf::ZEOF);
    expectSessionClosedAfter(sim::zmHexHeader(zmf::ZRINIT, 0));
    EXPECT_FALSE(zm->file_skipped);
    EXPECT_TRUE(zm__file__sent(zm, lastResult, reason, int(sizeof reason)));
}

TEST_F(ZmodemEngineTest, PeerAbortEndsWithResultFive)
{
    peer.file = QByteArray(100, 'a');
    ASSERT_EQ(zm__file__send_start(zm, "a.bin"), 0);
    step();
    // The abort arrives while the sender waits for the first ZRINIT. The same step ends the
    // transfer and returns the engine to idle, with no exchange of ZFIN.
    step(sim::zmHexHeader(zmf::ZABORT, 0));
    EXPECT_EQ(lastResult, ZM_RESULT__ABORTED);
    EXPECT_EQ(zm->zm_transmit_state, ZM_TX__IDLE);
}

} // namespace
