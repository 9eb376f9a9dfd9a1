// NV_FTP packs: golden packs laid out by hand, our builders' bytes, the
// stream parser's re-synchronisation and its limits, and the log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fake_host.h"
#include "nv_ftp_harness.h"

using namespace nvtest;

namespace {

// An engine without threads: tests call the parser and the builders.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The caller's id is taken from this tick: 0x00012345 shifted left by 16 in 32 bits is
        // 0x23450000, the id in the golden request.
        TestTick::manual(0x00012345u);
        engine = std::make_unique<Engine>(end);
    }
    void TearDown() override { engine.reset(); }

    struct Parsed {
        bool ready = false;
        uint32_t offset = 0; // of the pack (or held bytes) in the buffer
        uint32_t size = 0;
        uint32_t remain = 0;
        uint32_t wait = 0;
        // Set when the parser returned a pack pointer. With ready false it means the start of a
        // pack was found and its bytes must be kept for the next read.
        bool held = false;
    };
    // Runs the parser over buf from the given offset. The offset returned counts from the start of
    // buf, not from `from`, so results of successive calls can be compared. Garbage and broken
    // packs also end in NVR_OK; only the out values tell them apart.
    Parsed parse(Bytes& buf, uint32_t from = 0)
    {
        uint8_t* p_pack = nullptr;
        Parsed r;
        uint8_t ready = 0;
        EXPECT_EQ(nv_ftp__parser(&engine->cfg, buf.data() + from, uint32_t(buf.size() - from), &p_pack, &r.size, &ready,
                                 &r.remain, &r.wait),
                  NVR_OK);
        r.ready = ready != 0;
        r.held = p_pack != nullptr;
        // Without a pointer nothing is held, and offset keeps its 0, which then has no meaning.
        if (p_pack)
            r.offset = uint32_t(p_pack - buf.data());
        return r;
    }

    FakeHost host;
    MemPipe toUnit, toPc;
    MemEnd end {toPc, toUnit};
    std::unique_ptr<Engine> engine;
};

// Six words, 24 bytes, in wire order: frame size, window, resends, gap, frame wait, CRC rate.
// Requests and confirmations both begin with them.
Bytes cfgBody(uint32_t frm, uint32_t qty, uint32_t resend, uint32_t gap, uint32_t wait, uint32_t rate)
{
    Bytes b;
    for (uint32_t v : {frm, qty, resend, gap, wait, rate})
        put32(b, v);
    return b;
}

Bytes rtBody(const char* name, uint32_t fileSz, uint32_t fileCrc, uint8_t mode)
{
    // Has to equal the engine's default transfer configuration, or the builder's request would
    // differ from the golden one.
    Bytes b = cfgBody(16000, 20, 1, 0, 0, 0xFFFFFFFFu);
    put32(b, fileSz);
    put32(b, fileCrc);
    b.push_back(mode);
    // Fills the mode byte up to a word, so the name's size sits at body offset 24 + 8 + 4 = 36,
    // which is pack offset 52.
    b.insert(b.end(), {0, 0, 0});
    // The size counts the terminator: "/yaffs/a.txt" gives 13.
    put32(b, uint32_t(std::strlen(name) + 1));
    b.insert(b.end(), name, name + std::strlen(name) + 1);
    return b;
}

// The declared size is given apart from the data, so a test can announce more or fewer bytes than
// the frame carries.
Bytes dtBody(uint32_t pos, const Bytes& data, uint32_t declared)
{
    Bytes b;
    put32(b, pos);
    put32(b, declared);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes abortBody(const char* text)
{
    Bytes b;
    put32(b, uint32_t(std::strlen(text) + 1));
    b.insert(b.end(), text, text + std::strlen(text) + 1);
    return b;
}

TEST_F(PackTest, GoldenPacksParseAndMatchOurBuilders)
{
    // The head's bytes on the wire, spelled out once.
    Bytes rt = makePack(NV_FTP__PACK__RTRAM, 0x23450000u, rtBody("/yaffs/a.txt", 0, 0, 1));
    ASSERT_EQ(rt.size(), 56u + 13u);
    EXPECT_EQ(Bytes(rt.begin(), rt.begin() + 4), (Bytes {0x54, 0x46, 0x56, 0x4E}));
    // The pack's size in bytes, head included: 56 + 13 = 69. The type follows at byte 10.
    EXPECT_EQ(rt[8], 69);
    EXPECT_EQ(rt[10], 1);

    struct Golden {
        Bytes pack;
        const char* line;
    };
    Bytes ct = cfgBody(8000, 10, 2, 5, 300, 1000);
    put32(ct, 0);
    // Size goes before CRC on the wire, while the log line prints the CRC first. With 5000 bytes
    // at a rate of 1000 the CRC time is 5, and the sum in the line is 10000 + 5.
    put32(ct, 5000);
    put32(ct, 0xCAFEBABEu);
    const Golden goldens[] = {
        {rt, "Pack. Type:    RTRAM. Id_task: 0x23450000. Frame sz/tm_gap/tm_wait_ack/qty/qty_resend: "
             "16000/0/0/20/1. Crc_calc rate/tm/tm_sum: 4294967295/0/10000. Mode: OVERWRITE(1). File "
             "crc/sz/sz_name/name: 0x0/0/13/'/yaffs/a.txt'. Rcv."},
        {makePack(NV_FTP__PACK__CTWAM, 0x23450007u, ct),
         "Pack. Type:    CTWAM. Id_task: 0x23450007. Frame sz/tm_gap/tm_wait_ack/qty/qty_resend: 8000/5/300/10/2. "
         "Crc_calc rate/tm/tm_sum: 1000/5/10005. File crc/sz: 0xcafebabe/5000. Pending: 0. Rcv."},
        {makePack(NV_FTP__PACK__FRM_DT, 0x23450007u, dtBody(16000, {1, 2, 3}, 3)),
         "Pack. Type:   FRM_DT. Id_task: 0x23450007. File position: 16000. Sz: 3. Rcv."},
        {makePack(NV_FTP__PACK__ABORT, 0x23450007u, abortBody("By task terminate.")),
         "Pack. Type:    ABORT. Id_task: 0x23450007. Dscr: 'By task terminate.'. Rcv."},
    };
    for (const Golden& g : goldens) {
        Bytes buf = g.pack;
        Parsed r = parse(buf);
        EXPECT_TRUE(r.ready) << g.line;
        EXPECT_EQ(r.size, g.pack.size());
        EXPECT_EQ(r.remain, 0u);
        EXPECT_TRUE(host.contains(g.line)) << g.line;
    }

    // Our builders lay out the same bytes.
    ASSERT_EQ(nv_ftp__task__create__as_caller(&engine->cfg, NV_FTP__TASK__TYPE__RAM, 1, "local", "/yaffs/a.txt"),
              NVR_OK);
    ASSERT_FALSE(end.written().empty());
    // Creating the task sends its request at once, and the fixed tick gives it the golden id, so
    // the whole pack can be compared byte for byte.
    EXPECT_EQ(end.written().back(), rt);
    ASSERT_EQ(nv_ftp__pack__send__frm_abort(&engine->cfg, 0x23450007u, "By task terminate."), NVR_OK);
    EXPECT_EQ(end.written().back(), goldens[3].pack);
    nv_ftp__task__terminate(&engine->cfg, 0);
}

TEST_F(PackTest, ParserTable)
{
    // 16 bytes of head and 4 of body make 20; the data frame below has 16 + 8 + 40 = 64. The
    // offsets and waits further down follow from these sizes.
    const Bytes done = makePack(NV_FTP__PACK__DONE, 0x10000u, {1, 2, 3, 4});
    const Bytes dt = makePack(NV_FTP__PACK__FRM_DT, 0x10000u, dtBody(0, Bytes(40, 7), 40));

    // A magic inside garbage with a type of 0 or 15 is passed over.
    for (uint16_t badType : {uint16_t(0), uint16_t(15)}) {
        Bytes buf = {9, 9, 9};
        Bytes fake = done;
        fake[10] = uint8_t(badType);
        buf.insert(buf.end(), fake.begin(), fake.end());
        buf.insert(buf.end(), done.begin(), done.end());
        Parsed r = parse(buf);
        EXPECT_TRUE(r.ready) << badType;
        // The search has to go on behind the refused head and find the good pack at 3 + 20 = 23.
        EXPECT_EQ(r.offset, 3u + fake.size()) << badType;
    }
    // Two packs in one read: the first, then the second from the rest.
    {
        Bytes buf = done;
        buf.insert(buf.end(), dt.begin(), dt.end());
        Parsed r = parse(buf);
        ASSERT_TRUE(r.ready);
        EXPECT_EQ(r.offset, 0u);
        EXPECT_EQ(r.remain, dt.size());
        // The second call starts where the first pack ended, at 20, and sees just the 64 bytes
        // reported as remaining.
        Parsed r2 = parse(buf, r.size);
        EXPECT_TRUE(r2.ready);
        EXPECT_EQ(r2.offset, done.size());
        EXPECT_EQ(r2.remain, 0u);
    }
    // A read ending inside the magic keeps those bytes as a pack start.
    for (size_t cut = 1; cut < 4; ++cut) {
        Bytes buf = {5, 5};
        buf.insert(buf.end(), done.begin(), done.begin() + long(cut));
        Parsed r = parse(buf);
        EXPECT_FALSE(r.ready);
        EXPECT_TRUE(r.held);
        EXPECT_EQ(r.offset, 2u);
        EXPECT_EQ(r.remain, cut);
        // Until a head is complete the parser asks for the rest of its 16 bytes: with three bytes
        // of the magic held it waits for 13.
        EXPECT_EQ(r.wait, 16u - cut);
    }
    // Garbage alone is dropped and counted.
    {
        // Earlier blocks fed garbage to the same engine, so the counter is cleared to see these 40
        // bytes alone.
        engine->cfg.garbage_cnt = 0;
        Bytes buf(40, 0x11);
        Parsed r = parse(buf);
        EXPECT_FALSE(r.held);
        EXPECT_EQ(r.wait, 16u);
        EXPECT_EQ(engine->cfg.garbage_cnt, 40u);
    }
    // A split pack is assembled within the partial-pack life...
    {
        // The held bytes of earlier blocks may have started the clock for a partial pack; it is
        // cleared so that the life counts from the read below.
        engine->cfg.parser.is_clock = 0;
        Bytes buf(dt.begin(), dt.begin() + 30);
        Parsed r = parse(buf);
        EXPECT_FALSE(r.ready);
        // 30 bytes include the head and the data size, so the full length of 64 is known and the
        // wait is the exact rest, 34.
        EXPECT_EQ(r.wait, uint32_t(dt.size() - 30));
        TestTick::advance(900);
        // The next read offers the held bytes again with the rest behind them, from the pack's
        // start, and not the new bytes alone.
        buf = dt;
        EXPECT_TRUE(parse(buf).ready);
    }
    // ...and dropped once it is older.
    {
        host.clear();
        Bytes buf(dt.begin(), dt.begin() + 30);
        EXPECT_TRUE(parse(buf).held);
        TestTick::advance(1001);
        Parsed r = parse(buf);
        EXPECT_FALSE(r.held);
        // After the drop the parser starts afresh and waits for a whole head again.
        EXPECT_EQ(r.wait, 16u);
        EXPECT_TRUE(host.contains("Parser. Frame part is too old. Tm for pack receive max/curr: 1000/1001. Sz "
                                  "get/wait: 30/34."));
    }
    // A wrong CRC is dropped and logged.
    {
        host.clear();
        Bytes buf = dt;
        // Byte 30 lies in the frame's data, which starts at 24. The sizes still add up, so the
        // checksum alone can refuse this pack.
        buf[30] ^= 1;
        EXPECT_FALSE(parse(buf).ready);
        EXPECT_TRUE(host.contains("Condition false: 'crc == p_pack->pack_crc'."));
    }
}

// Declared spans that reach beyond pack_sz, or parts that do not add up,
// are dropped before any CRC or text is read; under AddressSanitizer the
// pack sits in a block of exactly its own size.
TEST_F(PackTest, SpansBeyondThePackAreDroppedUnread)
{
    struct Case {
        const char* what;
        Bytes pack;
    };
    Bytes longName = rtBody("a", 0, 0, 1);
    // The body is built without its head, hence the 16 taken off the pack offset. The name carries
    // 2 bytes and now claims 200.
    longName[52 - 16] = 200; // file_name_sz far beyond the pack
    Bytes shortDscr = abortBody("text");
    shortDscr[0] = 2; // fewer bytes declared than carried
    const Case cases[] = {
        {"data beyond", makePack(NV_FTP__PACK__FRM_DT, 0x10000u, dtBody(0, Bytes(8, 1), 4000))},
        {"data short", makePack(NV_FTP__PACK__FRM_DT, 0x10000u, dtBody(0, Bytes(8, 1), 2))},
        {"name beyond", makePack(NV_FTP__PACK__RTRAM, 0x10000u, longName)},
        {"dscr short", makePack(NV_FTP__PACK__ABORT, 0x10000u, shortDscr)},
        {"head only", makePack(NV_FTP__PACK__FRM_DT, 0x10000u, {})},
    };
    for (const Case& c : cases) {
        host.clear();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.pack.size()]);
        std::memcpy(exact.get(), c.pack.data(), c.pack.size());
        uint8_t* p_pack = nullptr;
        uint32_t sz = 0, remain = 0, wait = 0;
        // Starts as 1, so the parser has to clear it itself when it refuses the pack.
        uint8_t ready = 1;
        ASSERT_EQ(nv_ftp__parser(&engine->cfg, exact.get(), uint32_t(c.pack.size()), &p_pack, &sz, &ready, &remain,
                                 &wait),
                  NVR_OK);
        EXPECT_FALSE(ready) << c.what;
        // A mismatch line here would mean that the checksum refused the pack and not the check of
        // its sizes.
        EXPECT_FALSE(host.contains("crc == p_pack->pack_crc")) << c.what;
    }
}

// A description is printed bounded by its size and the pack's end, even
// when it carries no terminator.
TEST_F(PackTest, DescriptionPrintStaysInsideThePack)
{
    for (uint16_t type : {uint16_t(NV_FTP__PACK__ABORT), uint16_t(NV_FTP__PACK__ERROR)}) {
        host.clear();
        Bytes body;
        // An ERROR pack carries one more word ahead of the description's size, so its text begins
        // 4 bytes later than in an ABORT.
        if (type == NV_FTP__PACK__ERROR)
            put32(body, 1);
        put32(body, 5);
        body.insert(body.end(), {'A', 'B', 'C', 'D', 'E'});
        Bytes pack = makePack(type, 0x10000u, body);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[pack.size()]);
        std::memcpy(exact.get(), pack.data(), pack.size());
        nv_ftp__pack__print(&engine->cfg, NV_LOG_ERROR, exact.get(), " X.");
        EXPECT_TRUE(host.contains("Dscr: 'ABCDE'. X.")) << type;
    }
    Bytes empty = makePack(NV_FTP__PACK__ABORT, 0x10000u, abortBody(""));
    nv_ftp__pack__print(&engine->cfg, NV_LOG_ERROR, empty.data(), ".");
    // The description holds only its terminator and is printed as a question mark. The first dot
    // ends the description, the second is the suffix passed in.
    EXPECT_TRUE(host.contains("Dscr: '?'.."));
}

TEST_F(PackTest, LongDescriptionIsCutToTheFrameSize)
{
    engine->cfg.transfer_cfg.frm_sz = 10;
    ASSERT_EQ(nv_ftp__pack__send__frm_abort(&engine->cfg, 0x10000u, "0123456789ABCDEF"), NVR_OK);
    Bytes sent = end.written().back();
    // The limit of 10 includes the terminator, so nine characters remain and the pack is 16 + 4 +
    // 10 = 30 bytes.
    EXPECT_EQ(get32(sent, 16), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data()) + 20), "012345678");
    EXPECT_EQ(sent.size(), 30u);
}

// The caller's id is the tick shifted left by 16; a tick whose low bits
// are 0 would give id 0, which every peer refuses.
TEST_F(PackTest, CallerIdIsNeverZero)
{
    // The first two ticks would shift to 0. The third is an ordinary one and gives 0x00010000.
    for (uint32_t tick : {0x00010000u, 0x00000000u, 0x00020001u}) {
        TestTick::manual(tick);
        ASSERT_EQ(nv_ftp__task__create__as_caller(&engine->cfg, NV_FTP__TASK__TYPE__RAM, 1, "l", "r"), NVR_OK);
        Bytes sent = end.written().back();
        EXPECT_NE(get32(sent, 12), 0u) << tick;
        // The low half stays clear in the caller's id, also when the zero id is avoided.
        EXPECT_EQ(get32(sent, 12) & 0xFFFFu, 0u) << tick;
        nv_ftp__task__terminate(&engine->cfg, 0);
    }
}

TEST_F(PackTest, SizesFromTypeAndLengthField)
{
    struct Row {
        uint16_t type;
        Bytes body;
        uint32_t total;
    };
    // Totals are the head of 16 plus the body. CTRAS and FRM_RQST have a fixed length, while
    // FRM_DT and ERROR add what their size field declares: 16 + 8 + 9 = 33 and 16 + 8 + 3 = 27.
    const Row rows[] = {
        {NV_FTP__PACK__CTRAS, Bytes(36, 0), 52},
        {NV_FTP__PACK__FRM_RQST, Bytes(4, 0), 20},
        {NV_FTP__PACK__FRM_DT, dtBody(0, Bytes(9, 0), 9), 33},
        {NV_FTP__PACK__ERROR, {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}, 27},
    };
    for (const Row& r : rows) {
        Bytes p = makePack(r.type, 1, r.body);
        uint32_t var = 0, span = 0, total = 0;
        ASSERT_EQ(nv_ftp__pack__sz_get(&engine->cfg, p.data(), &var, &span, &total), NVR_OK);
        EXPECT_EQ(total, r.total);
        // The span leaves out the first 8 bytes of the pack.
        EXPECT_EQ(span, r.total - 8);
    }
    Bytes bad = makePack(15, 1, {});
    // A type outside the table has no size, so the call fails. The out pointers are null here, as
    // nothing is to be returned.
    EXPECT_EQ(nv_ftp__pack__sz_get(&engine->cfg, bad.data(), nullptr, nullptr, nullptr), NVR_ERROR);
    EXPECT_STREQ(nv_ftp__pack_type__name(0), "UNDEFINED");
    EXPECT_STREQ(nv_ftp__pack_type__name(9), "FRM_RQST");
    // Short names are padded on the left to eight characters, which lines up the log lines;
    // FRM_RQST fills the width by itself.
    EXPECT_STREQ(nv_ftp__pack_type__name(11), " FRM_ACK");
}

} // namespace
