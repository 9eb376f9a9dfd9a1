// The frame map with a manual tick: the window, resends of the oldest
// frame, BUSY and EOF, refused positions, acknowledgement repeats and the
// inactivity limit.
#include <gtest/gtest.h>

#include <memory>

#include "fake_host.h"
#include "nv_ftp_harness.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

using namespace nvtest;

namespace {

// Drives the map directly, without sending a frame. Each test builds a task with makeTask, lets
// nv_ftp__map__init build the map from it, then hands out positions with get, or records them with
// getted, and settles them with ack or pre_ack. The return codes, out values, counters in map()
// and log lines caught by the host are then checked. Time comes from the manual tick alone, so the
// expected ages and waits are exact numbers. The settings in transfer_cfg are written before init.
class MapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestTick::manual(5000);
        engine = std::make_unique<Engine>(end);
    }
    void TearDown() override
    {
        // makeTask puts the task into the engine by hand, so the fixture frees it as well: first
        // what the map holds, then the block that contains the map. Clearing the pointer keeps the
        // engine's teardown from meeting a freed task.
        if (engine->cfg.p_task) {
            nv_ftp__map__deinit(&engine->cfg);
            nv_free(engine->cfg.p_task);
            engine->cfg.p_task = nullptr;
        }
        engine.reset();
    }
    // A task of `frames` full frames of 100 bytes, window 20, resend age 50.
    void makeTask(uint32_t fileSz, uint8_t type = NV_FTP__TASK__TYPE__RAM)
    {
        nv_ftp__task_t* t = nullptr;
        // The block comes zeroed, so fields not set below start at 0. An ASSERT here leaves only
        // makeTask, not the calling test.
        ASSERT_EQ(nv_mallocz(sizeof *t, reinterpret_cast<void**>(&t)), NVR_OK);
        t->type = type;
        t->as_caller = 1;
        t->file_sz = fileSz;
        t->transfer_cfg.frm_sz = 100;
        t->transfer_cfg.frm_qty_at_once_max = 20;
        t->transfer_cfg.frm_tm_wait_ack = 50;
        t->transfer_cfg.frm_tm_gap = 2;
        engine->cfg.p_task = t;
    }
    // Valid only after makeTask, since it goes through p_task.
    nv_ftp__map_t& map() { return engine->cfg.p_task->map; }

    FakeHost host;
    MemPipe a, b;
    // Members are destroyed in reverse order, so the engine must stay declared after the end and
    // the pipes it is built on.
    MemEnd end {a, b};
    std::unique_ptr<Engine> engine;
};

TEST_F(MapTest, WindowOfTwentyThenOldestWhenOldEnough)
{
    makeTask(100 * 30);
    ASSERT_EQ(nv_ftp__map__init(&engine->cfg), NVR_OK);
    uint32_t pos = 0, next = 0;
    for (uint32_t i = 0; i < 20; ++i) {
        TestTick::advance(1);
        ASSERT_EQ(nv_ftp__map__item__get(&engine->cfg, &pos, &next), NVR_OK) << i;
        EXPECT_EQ(pos, i * 100);
        // The 20th get fills the window, so the wait is no longer the gap of 2 but the time until
        // the oldest frame may be resent. That frame was stamped at 5001 and the tick is 5020: age
        // 19, leaving 50 - 19 = 31.
        EXPECT_EQ(next, i < 19 ? 2u : 50u - 19u) << i;
    }
    // Window full, the oldest (age 19) too young: BUSY until it is 50 old.
    EXPECT_EQ(nv_ftp__map__item__get(&engine->cfg, &pos, &next), NVR_BUSY);
    EXPECT_EQ(next, 31u);
    EXPECT_TRUE(host.contains("It`s too early for resend."));
    // Brings the first frame to an age of exactly 50, which is already enough for a resend.
    TestTick::advance(31);
    ASSERT_EQ(nv_ftp__map__item__get(&engine->cfg, &pos, &next), NVR_OK);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(map().p_tbl__frame_active[0].repeat, 1u);
    EXPECT_EQ(map().cnt_repeat_get, 1u);
    // The next oldest (position 100) is one tick younger.
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(nv_ftp__map__item__get(&engine->cfg, &pos, &next), NVR_BUSY);
}

TEST_F(MapTest, AcknowledgedFramesFreeSlotsUntilEof)
{
    makeTask(100 * 2 + 1); // three frames, the last of one byte
    ASSERT_EQ(nv_ftp__map__init(&engine->cfg), NVR_OK);
    EXPECT_EQ(map().sz_tbl__frame_file, 3u);
    uint32_t pos = 0, next = 0;
    // The tick stands still here and all three gets succeed: the gap is only reported through
    // next, and keeping to it is left to the caller.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(nv_ftp__map__item__get(&engine->cfg, &pos, &next), NVR_OK);
    // Neither 0 nor 1, so an ack that left the out values unwritten would be noticed.
    uint8_t earlier = 9, done = 9;
    ASSERT_EQ(nv_ftp__map__item__ack(&engine->cfg, 100, &earlier, &done), NVR_OK);
    EXPECT_EQ(earlier, 0);
    EXPECT_EQ(done, 0);
    // A repeated acknowledgement is a repeat, not a second frame.
    ASSERT_EQ(nv_ftp__map__item__ack(&engine->cfg, 100, &earlier, &done), NVR_OK);
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(map().qty_acked, 1u);
    EXPECT_EQ(map().cnt_repeat_ack, 1u);
    // Three frames were handed out and one slot was freed; the repeated acknowledgement must not
    // free another.
    EXPECT_EQ(map().qty_active, 2u);
    ASSERT_EQ(nv_ftp__map__item__ack(&engine->cfg, 0, &earlier, &done), NVR_OK);
    ASSERT_EQ(nv_ftp__map__item__ack(&engine->cfg, 200, &earlier, &done), NVR_OK);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(nv_ftp__map__item__get(&engine->cfg, &pos, &next), NVR_EOF);
    EXPECT_TRUE(host.contains(" Reason: All file frames acked."));
    uint32_t percent = 0;
    ASSERT_EQ(nv_ftp__task__get_percent_finished(&engine->cfg, &percent), NVR_OK);
    EXPECT_EQ(percent, 100u);
}

TEST_F(MapTest, PositionsOffTheFramesAreRefused)
{
    makeTask(100 * 3);
    ASSERT_EQ(nv_ftp__map__init(&engine->cfg), NVR_OK);
    // Frames start at 0, 100 and 200. 150 leaves a remainder of 50, and below 300 / 100 gives
    // index 3, one past the last frame.
    EXPECT_EQ(nv_ftp__map__item__ack(&engine->cfg, 150, nullptr, nullptr), NVR_ERROR);
    EXPECT_TRUE(host.contains("!( file_position % p_cfg->p_task->transfer_cfg.frm_sz )"));
    EXPECT_EQ(nv_ftp__map__item__pre_ack(&engine->cfg, 300, nullptr, nullptr), NVR_ERROR);
    EXPECT_TRUE(host.contains("idx_file < p_cfg->p_task->map.sz_tbl__frame_file"));
    EXPECT_EQ(map().qty_acked + map().qty_pre_acked, 0u);
}

TEST_F(MapTest, SlaveSenderSlotsAndPreAcks)
{
    makeTask(100 * 40, NV_FTP__TASK__TYPE__WAS);
    engine->cfg.p_task->transfer_cfg.frm_qty_at_once_max = 2;
    ASSERT_EQ(nv_ftp__map__init(&engine->cfg), NVR_OK);
    // Here the caller names the position and getted records it, whereas get picks the position
    // itself.
    ASSERT_EQ(nv_ftp__map__item__getted(&engine->cfg, 0), NVR_OK);
    TestTick::advance(5);
    ASSERT_EQ(nv_ftp__map__item__getted(&engine->cfg, 100), NVR_OK);
    TestTick::advance(5);
    // Full: the oldest slot (position 0) repeats when asked again.
    ASSERT_EQ(nv_ftp__map__item__getted(&engine->cfg, 0), NVR_OK);
    EXPECT_EQ(map().p_tbl__frame_active[0].repeat, 1u);
    TestTick::advance(5);
    // ...and is overwritten by another position when oldest again.
    ASSERT_EQ(nv_ftp__map__item__getted(&engine->cfg, 300), NVR_OK);
    EXPECT_EQ(map().p_tbl__frame_active[1].file_position, 300u);
    uint8_t earlier = 0;
    ASSERT_EQ(nv_ftp__map__item__pre_ack(&engine->cfg, 300, &earlier, nullptr), NVR_OK);
    ASSERT_EQ(nv_ftp__map__item__pre_ack(&engine->cfg, 300, &earlier, nullptr), NVR_OK);
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(map().qty_pre_acked, 1u);
}

TEST_F(MapTest, InactivityLimitAndEmptyFile)
{
    makeTask(1000, NV_FTP__TASK__TYPE__WAM);
    ASSERT_EQ(nv_ftp__map__init(&engine->cfg), NVR_OK);
    uint8_t inited = 0, done = 0, need = 1;
    TestTick::advance(9999);
    // The limit counts from init at tick 5000: at an age of 9999 the task may go on, at 10000 it
    // must end.
    nv_ftp__map__stat__get(&engine->cfg, &inited, &done, &need, nullptr, nullptr, nullptr);
    EXPECT_EQ(inited, 1);
    EXPECT_EQ(need, 0);
    TestTick::advance(1);
    nv_ftp__map__stat__get(&engine->cfg, &inited, &done, &need, nullptr, nullptr, nullptr);
    EXPECT_EQ(need, 1);
    EXPECT_TRUE(host.contains("Map. Transfer is not active for too long. Tm diff max/curr: 10000/10000."));

    // A sender with all frames acknowledged also waits for the CRC time.
    engine->cfg.p_task->transfer_cfg.crc_calc_rate = 1; // 1000 bytes -> 1000 ms
    // These frames were never handed out, yet their acknowledgements count. They also restart the
    // inactivity clock at tick 15000.
    for (uint32_t p = 0; p < 1000; p += 100)
        nv_ftp__map__item__ack(&engine->cfg, p, nullptr, nullptr);
    // The limit is now 10000 + 1000 = 11000, so 10500 is still within it and the further 500 reach
    // it.
    TestTick::advance(10500);
    nv_ftp__map__stat__get(&engine->cfg, &inited, &done, &need, nullptr, nullptr, nullptr);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(need, 0);
    TestTick::advance(500);
    nv_ftp__map__stat__get(&engine->cfg, &inited, &done, &need, nullptr, nullptr, nullptr);
    EXPECT_EQ(need, 1);

    nv_ftp__map__deinit(&engine->cfg);
    engine->cfg.p_task->file_sz = 0;
    // An empty file has no frames to map, so init refuses it. TearDown then calls deinit again,
    // which therefore has to cope with a map already released.
    EXPECT_EQ(nv_ftp__map__init(&engine->cfg), NVR_ERROR);
    EXPECT_TRUE(host.contains("Condition false: 'p_cfg->p_task->file_sz'."));
}

} // namespace
