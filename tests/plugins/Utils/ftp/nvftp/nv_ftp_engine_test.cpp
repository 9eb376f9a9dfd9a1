// Two engines with their parser and FSM threads over an in-memory pipe: the
// PC's side runs tasks as caller, the unit's side (armed with a file area)
// answers. Faults on the packs either side writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fake_host.h"
#include "nv_ftp_harness.h"

using namespace nvtest;

namespace {

constexpr uint32_t kFrm = 16000;

class EngineTest : public ::testing::Test, protected EnginePair {
protected:
    void SetUp() override { TestTick::fast(1); }
    void TearDown() override
    {
        pc.reset();
        unit.reset();
    }
    // The unit resends unacknowledged frames after 200 ms (its own offer).
    // `configure` changes either engine before its threads start.
    void makeEngines(bool fastWaits = false, const std::function<void()>& configure = {})
    {
        pc = std::make_unique<Engine>(pcEnd, nullptr, fastWaits);
        unit = std::make_unique<Engine>(unitEnd, &area, fastWaits);
        unit->cfg.transfer_cfg.frm_tm_wait_ack = 200;
        if (configure)
            configure();
        ASSERT_TRUE(pc->start());
        ASSERT_TRUE(unit->start());
    }
    void dump(nvr rc)
    {
        if (rc != NVR_OK && getenv("NVFTP_DUMP"))
            for (const auto& l : host.lines())
                fprintf(stderr, "%d %s\n", l.level, l.text.c_str());
    }
    // Runs one task of each type in turn and checks the bytes both ways.
    void roundTrip(size_t size, const char* what)
    {
        const Bytes original = randomBytes(size, uint32_t(size));
        for (uint8_t type : {NV_FTP__TASK__TYPE__RAM, NV_FTP__TASK__TYPE__RAS}) {
            area.put("/yaffs/read.bin", original);
            Bytes got;
            const nvr rc = pc->run(type, "/yaffs/read.bin", nullptr, &got);
            dump(rc);
            ASSERT_EQ(rc, NVR_OK) << what << " type " << int(type);
            EXPECT_TRUE(got == original) << what << " type " << int(type);
        }
        for (uint8_t type : {NV_FTP__TASK__TYPE__WAM, NV_FTP__TASK__TYPE__WAS}) {
            const std::string name = "/yaffs/written" + std::to_string(type) + "_" + std::to_string(size);
            const nvr rc = pc->run(type, name, &original, nullptr);
            dump(rc);
            ASSERT_EQ(rc, NVR_OK) << what << " type " << int(type);
            Bytes stored;
            // The unit stores the file when its side of the task ends.
            for (int i = 0; i < 200 && !area.get(name, &stored); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(stored == original) << what << " type " << int(type);
        }
    }

    // A read of the unit's "/f" on a thread of its own.
    std::thread readOnAThread(nvr& result)
    {
        return std::thread([this, &result] {
            Bytes got;
            result = pc->run(NV_FTP__TASK__TYPE__RAM, "/f", nullptr, &got);
        });
    }
    std::thread readOnAThread(nvr& result, std::atomic<bool>& done)
    {
        return std::thread([this, &result, &done] {
            Bytes got;
            result = pc->run(NV_FTP__TASK__TYPE__RAM, "/f", nullptr, &got);
            done = true;
        });
    }
    // Joins a run that must end by itself; one that does not is cancelled
    // through its flow and fails the test.
    void endRun(std::thread& runner, const std::atomic<bool>& done)
    {
        const bool ended = waitFor([&done] { return done.load(); });
        if (!ended)
            pc->terminateFlow();
        runner.join();
        EXPECT_TRUE(ended) << "the run did not end";
    }
};

TEST_F(EngineTest, AllFourTaskTypesMoveTheFileByteEqual)
{
    makeEngines();
    roundTrip(1500000, "1.5 MB");
    roundTrip(kFrm + 1, "one byte past a frame");
    EXPECT_GT(pc->progressCalls(), 0);
    // No task is left, and the last buffer is the caller's own.
    EXPECT_EQ(pc->cfg.p_task, nullptr);
    EXPECT_EQ(pc->cfg.platform_specific.is_file_buff_owned, 0);
}

// Lost, repeated, reordered and corrupted frame packs are made good by the
// masters' resends; repeated requests do not restart the transfer. The
// tick runs fast for the resends; the limits that end a transfer, and the
// life of a pack's first part, are put far beyond what a loaded machine
// could stretch a healthy transfer to, so that only the resends decide.
TEST_F(EngineTest, LossRepeatReorderAndCorruptionAreMadeGood)
{
    TestTick::fast(20);
    makeEngines(true, [this] {
        for (Engine* e : {pc.get(), unit.get()}) {
            e->cfg.transfer_tm_wait_ack = 60 * 1000 * 20;
            e->cfg.tm_pack_receive_threshold = 60 * 1000 * 20;
        }
    });
    Faults lossy;
    lossy.lossRate = 0.10;
    pcEnd.setFaults(lossy);
    unitEnd.setFaults(lossy);
    roundTrip(300000, "10% lost");

    Faults messy;
    messy.duplicateEvery = 5;
    messy.reorderEvery = 7;
    messy.corruptEvery = 11;
    pcEnd.setFaults(messy);
    unitEnd.setFaults(messy);
    roundTrip(200000, "repeated, reordered, corrupted");
    EXPECT_TRUE(host.contains("Condition false: 'crc == p_pack->pack_crc'."));
}

TEST_F(EngineTest, SilentPeerGetsEightRequestsThenTheRunFails)
{
    // The tick moves only when the test moves it: one request period at a
    // time, each once the request before has gone out.
    TestTick::manual(0x00012345u);
    makeEngines(true);
    Faults silent;
    silent.silent = true;
    unitEnd.setFaults(silent);
    area.put("/f", randomBytes(100, 1));
    nvr result = NVR_OK;
    std::atomic<bool> done {false};
    std::thread runner = readOnAThread(result, done);
    for (int n = 1; n <= 8; ++n) {
        ASSERT_TRUE(waitFor([&] { return pcEnd.writtenCount(NV_FTP__PACK__RTRAM) >= n; }));
        EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__RTRAM), n);
        EXPECT_FALSE(done.load());
        TestTick::advance(pc->cfg.transfer_tm_wait_ack);
    }
    endRun(runner, done);
    // Ended in ERROR, then marked ABORT as the peer is told.
    EXPECT_EQ(result, NVR_UNPLUG);
    EXPECT_TRUE(host.contains("Task. Transfer request attempts exceeded. Cnt: 8."));
    // Eight requests, each after the first with a new id.
    std::vector<uint32_t> ids;
    for (const Bytes& p : pcEnd.written())
        if (packType(p) == NV_FTP__PACK__RTRAM)
            ids.push_back(get32(p, 12));
    ASSERT_EQ(ids.size(), 8u);
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i], ids[i - 1]);
    EXPECT_EQ(pc->cfg.platform_specific.p_file_buff, nullptr);
}

// A unit that stops answering mid-transfer ends the task by the inactivity
// limit, in ERROR, with an ABORT to the unit and nothing kept. The tick
// stands until the unit has gone silent and the PC has acknowledged what
// came; then the test moves it to the PC's limit. The unit's own limit is
// put beyond that, so the PC's is the only one reached.
TEST_F(EngineTest, PeerStoppingMidTransferEndsInError)
{
    TestTick::manual(0x00012345u);
    makeEngines(true, [this] { unit->cfg.transfer_tm_wait_ack = 10 * pc->cfg.transfer_tm_wait_ack; });
    Faults stops;
    stops.silentAfterFrames = 5;
    unitEnd.setFaults(stops);
    area.put("/f", randomBytes(40 * kFrm, 2));
    nvr result = NVR_OK;
    std::atomic<bool> done {false};
    std::thread runner = readOnAThread(result, done);
    ASSERT_TRUE(waitFor([&] {
        return unitEnd.writtenCount(NV_FTP__PACK__FRM_DT) > 5 && pcEnd.writtenCount(NV_FTP__PACK__FRM_ACK) >= 5;
    }));
    EXPECT_FALSE(done.load());
    TestTick::advance(pc->cfg.transfer_tm_wait_ack);
    endRun(runner, done);
    EXPECT_EQ(result, NVR_UNPLUG);
    EXPECT_TRUE(host.contains("Map. Transfer is not active for too long. Tm diff max/curr: 10000/10000."));
    EXPECT_EQ(pcEnd.writtenCount(NV_FTP__PACK__FRM_ACK), 5);
    bool abortSent = false;
    for (const Bytes& p : pcEnd.written())
        abortSent |= packType(p) == NV_FTP__PACK__ABORT
            && std::string(reinterpret_cast<const char*>(p.data()) + 20) == "By task terminate.";
    EXPECT_TRUE(abortSent);
    EXPECT_TRUE(host.contains("Delete incoming due to transfer failed. Done."));
    EXPECT_EQ(pc->cfg.platform_specific.p_file_buff, nullptr);
}

// The flow terminated while the unit hangs mid-transfer: the run ends at
// its next look at the flow (its wait is a second long), with TIMEOUT and
// an ABORT to the unit. The tick stands: no limit of the transfer can end
// the run first.
TEST_F(EngineTest, FlowTerminatedMidTransferEndsWithTimeoutWithinASecond)
{
    TestTick::manual(0x00012345u);
    makeEngines();
    Faults stops;
    stops.silentAfterFrames = 3; // the transfer hangs after a few frames
    unitEnd.setFaults(stops);
    area.put("/f", randomBytes(40 * kFrm, 3));
    nvr result = NVR_OK;
    std::atomic<bool> done {false};
    std::thread runner = readOnAThread(result, done);
    ASSERT_TRUE(waitFor([&] { return unitEnd.writtenCount(NV_FTP__PACK__FRM_DT) > 3; }));
    pc->terminateFlow();
    endRun(runner, done);
    EXPECT_EQ(result, NVR_TIMEOUT);
    // The first answer that the flow was terminated ended the run.
    EXPECT_EQ(pc->terminatedAnswers(), 1);
    bool abortSent = false;
    for (const Bytes& p : pcEnd.written())
        abortSent |= packType(p) == NV_FTP__PACK__ABORT
            && std::string(reinterpret_cast<const char*>(p.data()) + 20) == "By task terminate.";
    EXPECT_TRUE(abortSent);
    EXPECT_EQ(pc->cfg.platform_specific.p_file_buff, nullptr);
}

// The threads stopped under a running task (the unit released meanwhile):
// the run ends, it does not wait for ever.
TEST_F(EngineTest, StoppingTheThreadsEndsARunningTask)
{
    TestTick::manual(0x00012345u);
    makeEngines();
    Faults silent;
    silent.silent = true;
    unitEnd.setFaults(silent);
    area.put("/f", randomBytes(100, 11));
    nvr result = NVR_OK;
    std::atomic<bool> done {false};
    std::thread runner = readOnAThread(result, done);
    ASSERT_TRUE(waitFor([&] { return pcEnd.writtenCount(NV_FTP__PACK__RTRAM) >= 1; }));
    pc->stop();
    endRun(runner, done);
    EXPECT_NE(result, NVR_OK);
    EXPECT_EQ(pc->cfg.p_task, nullptr);
}

// A confirmation announcing another CRC: the received file is refused
// with "Bad CRC." and not kept.
TEST_F(EngineTest, BadFileCrcGivesErrorAndNoFile)
{
    makeEngines();
    Faults badCrc;
    badCrc.mutate = [](Bytes& p) {
        if (packType(p) >= NV_FTP__PACK__CTRAM && packType(p) <= NV_FTP__PACK__CTWAS && get32(p, 40) == 0)
            p[48] ^= 0xFF;
    };
    unitEnd.setFaults(badCrc);
    area.put("/f", randomBytes(3 * kFrm, 4));
    nv_ftp__platform_t& ps = pc->cfg.platform_specific;
    ps.p_file_buff = nullptr;
    ps.sz_file_buff = ps.sz_file_data = 0;
    EXPECT_EQ(nv_ftp_platform__task__run(&pc->cfg, NV_FTP__TASK__TYPE__RAM, 1, "l", "/f"), NVR_ERROR);
    EXPECT_TRUE(host.contains("Crc check. Mismatch."));
    EXPECT_GE(pcEnd.writtenCount(NV_FTP__PACK__ERROR), 1);
    EXPECT_EQ(ps.p_file_buff, nullptr);
    EXPECT_EQ(ps.sz_file_data, 0u);
}

// The PC never serves a transfer the unit starts, and a request cannot end
// a transfer the PC runs; the caller's buffer is left alone.
TEST_F(EngineTest, UnsolicitedRequestsAreRefused)
{
    makeEngines();
    Bytes callerBuffer = randomBytes(1000, 5);
    const Bytes before = callerBuffer;
    nv_ftp__platform_t& ps = pc->cfg.platform_specific;
    ps.p_file_buff = callerBuffer.data();
    ps.sz_file_buff = ps.sz_file_data = uint32_t(callerBuffer.size());

    for (uint8_t type : {NV_FTP__TASK__TYPE__RAM, NV_FTP__TASK__TYPE__WAM}) {
        Bytes data = randomBytes(500, 6);
        nv_ftp__platform_t& us = unit->cfg.platform_specific;
        us.p_file_buff = data.data();
        us.sz_file_buff = us.sz_file_data = uint32_t(data.size());
        us.is_file_buff_owned = 0;
        EXPECT_EQ(nv_ftp_platform__task__run(&unit->cfg, type, 1, "u", "/pc/file"), NVR_UNPLUG) << int(type);
        if (us.is_file_buff_owned)
            nv_ftp__platform__file__delete(&unit->cfg, "u");
    }
    EXPECT_TRUE(host.contains("Task. Creation aborted by arbiter."));
    EXPECT_EQ(ps.p_file_buff, callerBuffer.data());
    EXPECT_EQ(ps.sz_file_data, before.size());
    EXPECT_TRUE(callerBuffer == before);

    // A request in the middle of the PC's own read does not end it.
    const Bytes original = randomBytes(30 * kFrm, 7);
    area.put("/big", original);
    nvr result = NVR_ERROR;
    Bytes got;
    std::thread runner([&] { result = pc->run(NV_FTP__TASK__TYPE__RAM, "/big", nullptr, &got); });
    for (int i = 0; i < 500 && pcEnd.writtenCount(NV_FTP__PACK__FRM_ACK) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Bytes body(36, 0);
    body[32] = 1; // mode
    body.insert(body.end(), {2, 0, 0, 0, 'x', 0});
    unitEnd.sendRaw(makePack(NV_FTP__PACK__RTWAM, 0x77770000u, body));
    runner.join();
    EXPECT_EQ(result, NVR_OK);
    EXPECT_TRUE(got == original);
    EXPECT_TRUE(host.contains("Skipped due to own task in progress."));
}

// Packs of another transfer, skipped as they come, do not put off the
// master's resends: with every frame request of the PC lost, the oldest is
// asked for again each time it is old enough while stale packs keep coming.
TEST_F(EngineTest, SkippedPacksDoNotPutOffTheMastersResends)
{
    makeEngines();
    Faults lost;
    lost.lossRate = 1.0;
    pcEnd.setFaults(lost);
    area.put("/f", randomBytes(40 * kFrm, 12));
    nvr result = NVR_OK;
    std::thread runner = readOnAThread(result);
    for (int i = 0; i < 1000 && pcEnd.writtenCount(NV_FTP__PACK__FRM_RQST) < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int window = pcEnd.writtenCount(NV_FTP__PACK__FRM_RQST);
    Bytes position;
    put32(position, 0);
    const Bytes stale = makePack(NV_FTP__PACK__FRM_ACK, 0x12340001u, position);
    // The unit resends after 200 ms: a few rounds of the whole window.
    for (int i = 0; i < 30; ++i) {
        unitEnd.sendRaw(stale);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int resent = pcEnd.writtenCount(NV_FTP__PACK__FRM_RQST) - window;
    pc->terminateFlow();
    runner.join();
    EXPECT_GE(window, 20);
    EXPECT_GE(resent, 20);
    EXPECT_TRUE(host.contains("Skipped due to bad transfer id."));
    EXPECT_EQ(result, NVR_TIMEOUT);
}

// A unit asked for a file it masters fills its window and resends the
// oldest frame before any acknowledgement comes: a lost first frame does
// not wait for the inactivity limit, which would end the task.
TEST_F(EngineTest, MasterCalleeFillsItsWindowWithoutWaitingForThePeer)
{
    unit = std::make_unique<Engine>(unitEnd, &area);
    unit->cfg.transfer_cfg.frm_tm_wait_ack = 200;
    ASSERT_TRUE(unit->start());
    area.put("/big", randomBytes(40 * kFrm, 9));
    Bytes body(24, 0);
    body[0] = uint8_t(kFrm & 0xFF);
    body[1] = uint8_t(kFrm >> 8);
    body[4] = 20; // window
    body.resize(36, 0);
    body[32] = 1; // mode
    body.insert(body.end(), {5, 0, 0, 0, '/', 'b', 'i', 'g', 0});
    pcEnd.sendRaw(makePack(NV_FTP__PACK__RTRAS, 0x66660000u, body));
    // 20 frames, then the oldest again once it is 200 ms old; far less
    // than the 10 s the unit waits without any acknowledgement.
    for (int i = 0; i < 800 && unitEnd.writtenCount(NV_FTP__PACK__FRM_DT) <= 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(unitEnd.writtenCount(NV_FTP__PACK__FRM_DT), 20);
    EXPECT_EQ(unitEnd.writtenCount(NV_FTP__PACK__ABORT), 0);
}

// Incoming files are checked against the size cap before anything is
// allocated for them, on both sides.
TEST_F(EngineTest, IncomingFileAboveTheCapIsRefused)
{
    makeEngines();
    pc->cfg.sz_file_max = 100000;
    unit->cfg.sz_file_max = 100000;
    area.put("/big", randomBytes(100001, 8));
    Bytes got;
    EXPECT_EQ(pc->run(NV_FTP__TASK__TYPE__RAM, "/big", nullptr, &got), NVR_UNPLUG);
    EXPECT_TRUE(host.contains("Task. File is too large. Sz max/file: 100000/100001."));
    host.clear();
    const Bytes big = randomBytes(100001, 9);
    EXPECT_NE(pc->run(NV_FTP__TASK__TYPE__WAM, "/w", &big, nullptr), NVR_OK);
    EXPECT_TRUE(host.contains("Task. File is too large. Sz max/file: 100000/100001."));
    Bytes stored;
    EXPECT_FALSE(area.get("/w", &stored));
}

// After a stop and a new start (a second binding) transfers still work.
TEST_F(EngineTest, SecondStartStillTransfers)
{
    makeEngines();
    pc->stop();
    toPc.push(reinterpret_cast<const uint8_t*>("TFVN"), 4); // stale bytes of the last binding
    ASSERT_TRUE(pc->start());
    const Bytes original = randomBytes(2 * kFrm + 5, 10);
    area.put("/f", original);
    Bytes got;
    ASSERT_EQ(pc->run(NV_FTP__TASK__TYPE__RAS, "/f", nullptr, &got), NVR_OK);
    EXPECT_TRUE(got == original);
}

} // namespace
