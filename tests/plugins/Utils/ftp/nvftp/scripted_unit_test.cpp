// The PC's engine against a unit the test plays pack by pack: the test
// answers the PC's request with a confirmation of its choosing and sends
// the frames it likes, in the order it likes. The tick stands still, so no
// limit of time ends a run here; every ending is the engine's answer to a
// pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "nv_ftp_harness.h"

using namespace nvtest;

namespace {

// Small frames keep the packs short; the PC's own frame is 16000.
constexpr uint32_t kFrm = 100;
constexpr uint32_t kFileSz = 150; // a full frame and a part of one

// The six fields of a transfer configuration, as a confirmation offers them.
struct Offer {
    uint32_t frmSz = kFrm;
    uint32_t window = 2;
    uint32_t resend = 1;
    uint32_t gap = 0;
    uint32_t waitAck = 0;
    uint32_t rate = 0xFFFFFFFFu;
};

Bytes confirmationBody(const Offer& o, uint32_t fileSz, uint32_t fileCrc)
{
    Bytes b;
    for (uint32_t v : {o.frmSz, o.window, o.resend, o.gap, o.waitAck, o.rate})
        put32(b, v);
    put32(b, 0); // not pending
    put32(b, fileSz);
    put32(b, fileCrc);
    return b;
}

// A data frame announcing `sz` bytes at `pos`, carrying that many.
Bytes frameBody(uint32_t pos, uint32_t sz, const Bytes& data)
{
    Bytes b;
    put32(b, pos);
    put32(b, sz);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class ScriptedUnit : public ::testing::Test {
protected:
    struct Run {
        std::thread thread;
        std::atomic<bool> done {false};
        nvr result = NVR_OK;
        Bytes got;
    };

    void SetUp() override
    {
        TestTick::manual(0x00012345u);
        pc = std::make_unique<Engine>(pcEnd, nullptr, true);
    }
    void TearDown() override { pc.reset(); }

    // A read of the unit's `remote` on a thread of its own; the engine's
    // threads start with the first, after the test has set it up.
    void startRead(Run& run, const char* remote)
    {
        if (!pc->cfg.is_threads_running) {
            ASSERT_TRUE(pc->start());
        }
        run.thread = std::thread([this, &run, remote] {
            run.result = pc->run(NV_FTP__TASK__TYPE__RAM, remote, nullptr, &run.got);
            run.done = true;
        });
    }
    // The run's result; a run that never ends is cancelled through its flow
    // and fails the test.
    nvr finish(Run& run)
    {
        const bool ended = waitFor([&run] { return run.done.load(); });
        if (!ended)
            pc->terminateFlow();
        run.thread.join();
        pc->terminateFlow(false);
        EXPECT_TRUE(ended) << "the run did not end";
        return run.result;
    }
    // The PC's n-th pack of a type (1 the first), once it is written.
    Bytes written(uint16_t type, int nth)
    {
        Bytes pack;
        const bool seen = waitFor([&] {
            int n = 0;
            for (const Bytes& p : pcEnd.written())
                if (packType(p) == type && ++n == nth) {
                    pack = p;
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(seen) << "pack type " << type << " number " << nth << " never written";
        return pack;
    }
    // Positions of the PC's acknowledgements from the n-th on (1 the first).
    std::vector<uint32_t> acknowledged(int from = 1)
    {
        std::vector<uint32_t> positions;
        int n = 0;
        for (const Bytes& p : pcEnd.written())
            if (packType(p) == NV_FTP__PACK__FRM_ACK && ++n >= from)
                positions.push_back(get32(p, 16));
        return positions;
    }
    // Answers the request: the unit's id is the request's plus its own low
    // bits.
    uint32_t confirm(const Bytes& request, const Offer& offer, const Bytes& file)
    {
        const uint32_t id = get32(request, 12) + 0x0042u;
        unitEnd.sendRaw(makePack(NV_FTP__PACK__CTRAM, id, confirmationBody(offer, uint32_t(file.size()),
                                                                            crc32Bits(file.data(), file.size()))));
        return id;
    }
    void sendFrame(uint32_t id, const Bytes& file, uint32_t pos)
    {
        const uint32_t sz = std::min<uint32_t>(kFrm, uint32_t(file.size()) - pos);
        const Bytes data(file.begin() + pos, file.begin() + pos + sz);
        unitEnd.sendRaw(makePack(NV_FTP__PACK__FRM_DT, id, frameBody(pos, sz, data)));
    }

    FakeHost host;
    MemPipe toUnit, toPc;
    MemEnd pcEnd {toPc, toUnit};
    MemEnd unitEnd {toUnit, toPc};
    std::unique_ptr<Engine> pc;
};

// A confirmation outside what the caller offered (a larger frame, a larger
// window, fewer resends, a shorter gap or frame wait) is refused: no frame
// is asked for and the unit is told. Every case runs on the same engine,
// one run after the other.
TEST_F(ScriptedUnit, ConfirmationBeyondTheCallersOfferIsRefused)
{
    struct Case {
        const char* name;
        Offer offer;
        const char* condition;
    };
    // The PC's own gap and frame wait are raised, so that shorter ones can
    // be offered.
    pc->cfg.transfer_cfg.frm_tm_gap = 5;
    pc->cfg.transfer_cfg.frm_tm_wait_ack = 100;
    const Offer own {16000, 20, 1, 5, 100, 0xFFFFFFFFu};
    auto with = [own](uint32_t Offer::*field, uint32_t value) {
        Offer o = own;
        o.*field = value;
        return o;
    };
    const Case cases[] = {
        {"larger frame", with(&Offer::frmSz, 16001), "own->frm_sz >= offered.frm_sz"},
        {"larger window", with(&Offer::window, 21), "own->frm_qty_at_once_max >= offered.frm_qty_at_once_max"},
        {"fewer resends", with(&Offer::resend, 0), "own->frm_qty_resend_max <= offered.frm_qty_resend_max"},
        {"shorter gap", with(&Offer::gap, 4), "own->frm_tm_gap <= offered.frm_tm_gap"},
        {"shorter frame wait", with(&Offer::waitAck, 99), "own->frm_tm_wait_ack <= offered.frm_tm_wait_ack"},
    };
    const Bytes file = randomBytes(kFileSz, 31);
    int nth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        const int aborts = pcEnd.writtenCount(NV_FTP__PACK__ABORT);
        const int requests = pcEnd.writtenCount(NV_FTP__PACK__FRM_RQST);
        Run run;
        startRead(run, "/f");
        confirm(written(NV_FTP__PACK__RTRAM, ++nth), c.offer, file);
        EXPECT_EQ(finish(run), NVR_UNPLUG);
        EXPECT_TRUE(host.contains(std::string("Condition false: '") + c.condition + "'."));
        EXPECT_FALSE(host.contains("Task. State became: IN_PROGRESS."));
        EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__FRM_RQST), requests);
        EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__ABORT), aborts + 1);
        EXPECT_TRUE(run.got.empty());
    }
}

// A frame that comes twice to the master receiver is acknowledged both
// times, but only the first is written: the second, with other bytes, does
// not change the file.
TEST_F(ScriptedUnit, MasterReceiverAcknowledgesADuplicatedFrameWithoutRewritingIt)
{
    const Bytes file = randomBytes(kFileSz, 32);
    Run run;
    startRead(run, "/f");
    const uint32_t id = confirm(written(NV_FTP__PACK__RTRAM, 1), Offer {}, file);
    sendFrame(id, file, 0);
    Bytes other = randomBytes(kFrm, 33);
    unitEnd.sendRaw(makePack(NV_FTP__PACK__FRM_DT, id, frameBody(0, kFrm, other)));
    sendFrame(id, file, kFrm);
    ASSERT_EQ(finish(run), NVR_OK);
    EXPECT_TRUE(run.got == file);
    EXPECT_EQ(acknowledged(), (std::vector<uint32_t> {0, 0, kFrm}));
    EXPECT_EQ(host.count("nv_ftp__platform__file__write. Sz file buf/data: "), 2);
    EXPECT_EQ(host.count(". Pos: 0. Sz written: 100."), 1);
    EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__DONE), 1);
}

// A data frame that does not fit its frame or the announced file is
// skipped with its reason, neither acknowledged nor written; the good
// frames still make the file. Each bad frame comes where, taken, it would
// spoil the result: the frame it claims arrives after it.
TEST_F(ScriptedUnit, DataFrameOutsideItsFrameOrTheFileIsSkipped)
{
    struct Case {
        const char* name;
        uint32_t pos;
        uint32_t sz;
        std::vector<uint32_t> before; // good frames sent ahead of the bad one
        const char* reason;
    };
    const Case cases[] = {
        {"runs past the file", kFrm, kFrm, {}, " Skipped due to bad frame data size and position."},
        {"larger than a frame", 0, kFrm + 1, {kFrm}, " Skipped due to bad frame data size."},
        {"off a frame's start", kFrm / 2, kFrm / 2, {}, " Skipped due to bad file position."},
    };
    int nth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        const int acks = pcEnd.writtenCount(NV_FTP__PACK__FRM_ACK);
        const Bytes file = randomBytes(kFileSz, 40 + uint32_t(nth));
        Run run;
        startRead(run, "/f");
        const uint32_t id = confirm(written(NV_FTP__PACK__RTRAM, ++nth), Offer {}, file);
        for (uint32_t pos : c.before)
            sendFrame(id, file, pos);
        unitEnd.sendRaw(makePack(NV_FTP__PACK__FRM_DT, id, frameBody(c.pos, c.sz, randomBytes(c.sz, 50))));
        for (uint32_t pos : {0u, kFrm})
            if (std::find(c.before.begin(), c.before.end(), pos) == c.before.end())
                sendFrame(id, file, pos);
        EXPECT_EQ(finish(run), NVR_OK);
        EXPECT_TRUE(run.got == file);
        const std::string line = "File position: " + std::to_string(c.pos) + ". Sz: " + std::to_string(c.sz) + "."
            + c.reason;
        EXPECT_EQ(host.count(line, RT_LOG_CRITICAL), 1) << line;
        EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__FRM_ACK) - acks, 2);
        const std::string taken = "File position: " + std::to_string(c.pos) + ". Sz: " + std::to_string(c.sz) + ". Wrk.";
        EXPECT_EQ(host.count(taken), 0);
    }
}

// A confirmation that comes after the request was repeated under a new id
// answers the earlier request: it is skipped, and the confirmation of the
// repeated request starts the transfer. Both a stale confirmation arriving
// before the current one and one arriving after it are passed over.
TEST_F(ScriptedUnit, ConfirmationOfAnEarlierRequestIsSkipped)
{
    const Bytes file = randomBytes(kFileSz, 36);
    Run run;
    startRead(run, "/f");
    const Bytes first = written(NV_FTP__PACK__RTRAM, 1);
    TestTick::advance(pc->cfg.transfer_tm_wait_ack);
    const Bytes second = written(NV_FTP__PACK__RTRAM, 2);
    ASSERT_NE(get32(first, 12), get32(second, 12));
    confirm(first, Offer {}, file);
    ASSERT_TRUE(waitFor([&] { return host.contains("Skipped due to bad transfer id in state WAIT_CONFIRM."); }));
    EXPECT_FALSE(run.done.load());
    const uint32_t id = confirm(second, Offer {}, file);
    sendFrame(id, file, 0);
    sendFrame(id, file, kFrm);
    ASSERT_EQ(finish(run), NVR_OK);
    EXPECT_TRUE(run.got == file);
    EXPECT_FALSE(host.contains("Task. State became: ERROR."));
}

// A second run while one is active waits for it a while and then fails,
// without a request of its own and without disturbing the active run;
// once that has ended, the next run goes ahead.
TEST_F(ScriptedUnit, SecondRunWhileOneIsActiveFails)
{
    const Bytes file = randomBytes(kFileSz, 34);
    Run first;
    startRead(first, "/f");
    const Bytes request = written(NV_FTP__PACK__RTRAM, 1);
    EXPECT_EQ(nv_ftp_platform__task__run(&pc->cfg, NV_FTP__TASK__TYPE__RAM, NV_FTP__MODE__OVERWRITE, "second", "/g"),
              NVR_TIMEOUT);
    EXPECT_TRUE(host.contains("TIMEOUT. In '"));
    EXPECT_TRUE(host.contains("Api: 'NV_SEMAPHORE_WAIT( &p_cfg->platform_specific.sem__task__wait_complete, 1000 )'."));
    EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__RTRAM), 1);
    EXPECT_FALSE(first.done.load());

    uint32_t id = confirm(request, Offer {}, file);
    sendFrame(id, file, 0);
    sendFrame(id, file, kFrm);
    ASSERT_EQ(finish(first), NVR_OK);
    EXPECT_TRUE(first.got == file);

    const Bytes next = randomBytes(kFileSz, 35);
    Run third;
    startRead(third, "/h");
    const Bytes again = written(NV_FTP__PACK__RTRAM, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()) + 56), "/h");
    id = confirm(again, Offer {}, next);
    sendFrame(id, next, 0);
    sendFrame(id, next, kFrm);
    ASSERT_EQ(finish(third), NVR_OK);
    EXPECT_TRUE(third.got == next);
}

} // namespace
