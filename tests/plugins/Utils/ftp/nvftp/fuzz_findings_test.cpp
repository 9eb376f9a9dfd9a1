// Streams and packs the fuzzer found the engine mishandling: replayed
// through one parser pass at a time, or handed to the state machine one
// pack at a time, on an engine without threads.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "fake_host.h"
#include "nv_ftp_harness.h"

using namespace nvtest;

namespace {

class ParserPassFinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestTick::manual(0x00012345u);
        engine = std::make_unique<Engine>(end);
    }

    // Runs `passes` parser passes over what the pipe holds (each reads no
    // more than the current pack still needs) and takes every fixed pack
    // from the bip buffer after each, as the FSM thread would.
    std::vector<Bytes> packsAfter(int passes)
    {
        std::vector<Bytes> packs;
        for (int i = 0; i < passes; ++i) {
            nv_ftp__parser__pass(&engine->cfg);
            uint8_t* item = nullptr;
            uint32_t sz = 0;
            while (engine->cfg.h_bip_buf.qty_fixed > 0
                   && nv_bip_buffer__peek(&engine->cfg.h_bip_buf, &item, &sz, 0) == NVR_OK) {
                packs.emplace_back(item, item + sz);
                nv_bip_buffer__unfix(&engine->cfg.h_bip_buf);
            }
        }
        return packs;
    }

    FakeHost host;
    MemPipe toUnit, toPc;
    MemEnd end {toPc, toUnit};
    std::unique_ptr<Engine> engine;
};

// A head whose CRC fails makes the pass read the whole length it claims;
// the packs inside those bytes are found one after the other in the same
// region. A pack whose length is not a multiple of four, with the next one
// right behind it, once lost that next pack and every byte after it: the
// bip buffer hands back the rest of its region from an aligned place a few
// bytes past the pack's end, and the next pack lay before it.
TEST_F(ParserPassFinding, PacksBehindAnUnalignedPackInOneReadAllArrive)
{
    for (uint32_t dataLen : {1u, 2u, 3u, 4u}) {
        for (uint32_t gap : {0u, 1u, 2u, 3u}) {
            Bytes body;
            put32(body, 0);
            put32(body, 100);
            body.resize(8 + 100, 0);
            Bytes liar = makePack(NV_FTP__PACK__FRM_DT, 0x10000u, body);
            liar[4] ^= 1; // its CRC fails
            liar.resize(24);

            Bytes dtBody;
            put32(dtBody, 0);
            put32(dtBody, dataLen);
            dtBody.resize(8 + dataLen, 0x5A);
            const Bytes first = makePack(NV_FTP__PACK__FRM_DT, 0x10000u, dtBody);
            Bytes pos;
            put32(pos, 16000);
            const Bytes second = makePack(NV_FTP__PACK__FRM_ACK, 0x10000u, pos);

            Bytes stream = liar;
            stream.insert(stream.end(), gap, 0x11);
            stream.insert(stream.end(), first.begin(), first.end());
            stream.insert(stream.end(), second.begin(), second.end());
            stream.resize(24 + 100, 0x22); // what the liar claims, no more
            toPc.push(stream.data(), stream.size());

            // The head, then the length it claims.
            const std::vector<Bytes> packs = packsAfter(2);
            ASSERT_EQ(packs.size(), 2u) << "data " << dataLen << ", gap " << gap;
            EXPECT_EQ(packs[0], first) << "data " << dataLen << ", gap " << gap;
            EXPECT_EQ(packs[1], second) << "data " << dataLen << ", gap " << gap;
        }
    }
}

// The unit sends a file as master with a window of two frames; the peer
// acknowledges the third frame before the unit handed it out, then the
// first. Filling the window, looking for the next free frame once ran past
// the end of the frame table: the frame acknowledged early had left "free"
// without being counted as taken.
TEST(StateMachineFinding, FramesAcknowledgedBeforeTheyWereSentLeaveNoFreeFrameToLookFor)
{
    FakeHost host;
    TestTick::manual(0x00012345u);
    MemPipe toUnit, toPc;
    MemEnd end {toPc, toUnit};
    FileArea area;
    area.put("/data/r.bin", randomBytes(2500, 7));
    Engine unit(end, &area);

    const uint32_t id = 0x23450000u;
    Bytes request;
    for (uint32_t v : {1000u, 2u, 1u, 0u, 0u, 0xFFFFFFFFu}) // frame size, window, resends, gap, wait, CRC rate
        put32(request, v);
    put32(request, 0); // file size and CRC: the unit's to tell
    put32(request, 0);
    request.insert(request.end(), {1, 0, 0, 0});
    const char name[] = "/data/r.bin";
    put32(request, uint32_t(sizeof name));
    request.insert(request.end(), name, name + sizeof name);
    uint32_t next = 0;
    Bytes rt = makePack(NV_FTP__PACK__RTRAS, id, request);
    nv_ftp__fsm(&unit.cfg, rt.data(), &next);
    ASSERT_NE(unit.cfg.p_task, nullptr);
    for (uint32_t pos : {2000u, 0u}) {
        Bytes body;
        put32(body, pos);
        Bytes ack = makePack(NV_FTP__PACK__FRM_ACK, unit.cfg.p_task->transfer_id, body);
        nv_ftp__fsm(&unit.cfg, ack.data(), &next);
    }
    // The unit fills its window: the one frame neither sent nor
    // acknowledged goes out, and no other is left to take.
    nv_ftp__fsm(&unit.cfg, nullptr, &next);
    ASSERT_NE(unit.cfg.p_task, nullptr);
    EXPECT_EQ(unit.cfg.p_task->map.qty_getted, 3u);
    std::set<uint32_t> sent;
    for (const Bytes& pack : end.written())
        if (packType(pack) == NV_FTP__PACK__FRM_DT)
            sent.insert(get32(pack, 16));
    EXPECT_EQ(sent, (std::set<uint32_t> {0, 1000}));
    nv_ftp__task__terminate(&unit.cfg, 0);
}

} // namespace
