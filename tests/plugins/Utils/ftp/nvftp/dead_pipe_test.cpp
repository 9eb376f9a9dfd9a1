// The parser thread on a pipe whose reads fail at once: a multiplexer pipe
// or container no longer open fails quietly, a closed COM device with a
// critical line of its own on every read. Each failed read must be followed
// by a rest before the next one, and the pipe, once it works again, carries
// a transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fake_host.h"
#include "nv_ftp_harness.h"

using namespace nvtest;

namespace {

constexpr const char* kRest = "thread_func__parser. Pipe read failed. Wait 1000 ms.";
constexpr const char* kClosedRead = "reading on a closed device: FTP";

struct DeadPipeCase {
    const char* name;
    bool deviceLogs; // the device logs a critical line on each failed read
};

void PrintTo(const DeadPipeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeadPipe : public ::testing::TestWithParam<DeadPipeCase>, protected EnginePair {
protected:
    // The tick stands still: nothing here may end by a time limit.
    void SetUp() override { TestTick::manual(0x00012345u); }
};

TEST_P(DeadPipe, FailedReadsRestAndTheRevivedPipeTransfers)
{
    const DeadPipeCase& c = GetParam();
    pcEnd.failReads(true, [this, &c] {
        if (c.deviceLogs)
            host.log(RT_LOG_CRITICAL, kClosedRead);
    });
    pc = std::make_unique<Engine>(pcEnd, nullptr, true);
    unit = std::make_unique<Engine>(unitEnd, &area, true);
    unit->cfg.transfer_cfg.frm_tm_wait_ack = 200;
    ASSERT_TRUE(pc->start());
    ASSERT_TRUE(unit->start());

    // The period ends with the second read: at once on a spinning thread,
    // after one rest on a resting one.
    ASSERT_TRUE(waitFor([this] { return pcEnd.reads() >= 2; }));
    const int reads = pcEnd.reads();
    // Rest lines come before the next read: counted after the reads, they
    // are never behind.
    const int rests = host.count(kRest);
    EXPECT_LE(reads, rests + 1) << "reads " << reads << ", rests " << rests;
    // A rest is a real pause, not only its line: a while later there is at
    // most the one read that ends the rest under way. (A loaded machine
    // only reads less.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(pcEnd.reads(), reads + 1);
    // The engine adds no critical line of its own; the device's lines are
    // no more than its reads allow.
    const int critical = host.count("", RT_LOG_CRITICAL);
    const int closedReads = host.count(kClosedRead, RT_LOG_CRITICAL);
    EXPECT_EQ(critical, closedReads);
    EXPECT_LE(closedReads, host.count(kRest) + 1);
    if (!c.deviceLogs) {
        EXPECT_EQ(critical, 0);
    }

    // The pipe works again: the rest does not keep the thread from it.
    pcEnd.failReads(false);
    const Bytes original = randomBytes(3 * 16000 + 7, 21);
    area.put("/f", original);
    Bytes got;
    ASSERT_EQ(pc->run(NV_FTP__TASK__TYPE__RAM, "/f", nullptr, &got), NVR_OK);
    EXPECT_TRUE(got == original);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeadPipe,
                         ::testing::Values(DeadPipeCase {"QuietPipe", false}, DeadPipeCase {"ClosedComDevice", true}),
                         [](const ::testing::TestParamInfo<DeadPipeCase>& info) { return info.param.name; });

} // namespace
