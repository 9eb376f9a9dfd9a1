// Our RP1210 adapter library's waits: a blocking read wakes on the frame it
// waits for and on its client's disconnection, a client whose bus went
// away still disconnects, and its hardware status counts what waits. The library is loaded from its file and talks to
// a bus hub of the test's own, with a test member on the other side.
#include "sim/canbus/can_bus.h"
#include "sim/rp1210/rp1210_codes.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <dlfcn.h>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct sRead {
    int16_t result = 0;
    char message[64] = {};
};

class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_hub.start());
        m_port = std::make_unique<zantor::test::ScopedEnv>("ZANTOR_CANBUS_PORT", QByteArray::number(m_hub.port()));
        m_library = dlopen(ZANTOR_RP1210_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        ASSERT_TRUE(bind(m_connect, "RP1210_ClientConnect") && bind(m_disconnect, "RP1210_ClientDisconnect")
                    && bind(m_read, "RP1210_ReadMessage") && bind(m_command, "RP1210_SendCommand")
                    && bind(m_status, "RP1210_GetHardwareStatus"));
        ASSERT_TRUE(m_member.open(m_hub.port()));
    }
    void TearDown() override
    {
        m_member.close();
        if (m_library)
            dlclose(m_library);
        m_hub.stop();
    }

    template <typename Function>
    bool bind(Function& slot, const char* name)
    {
        slot = reinterpret_cast<Function>(dlsym(m_library, name));
        return slot != nullptr;
    }

    // A CAN client that passes every frame.
    int16_t connectClient()
    {
        const int16_t id = m_connect(nullptr, 1, "CAN", 0, 0, 0);
        if (id >= 0 && id <= 127 && m_command(rp1210::kCmdSetAllFiltersToPass, id, nullptr, 0) != 0)
            return -1;
        return id;
    }

    std::future<sRead> blockingRead(int16_t id)
    {
        return std::async(std::launch::async, [this, id] {
            sRead read;
            read.result = m_read(id, read.message, int16_t(sizeof read.message), 1);
            return read;
        });
    }

    simcan::cBusHub m_hub;
    std::unique_ptr<zantor::test::ScopedEnv> m_port;
    void* m_library = nullptr;
    simcan::cBusPort m_member;
    int16_t (*m_connect)(void*, int16_t, const char*, int32_t, int32_t, int16_t) = nullptr;
    int16_t (*m_disconnect)(int16_t) = nullptr;
    int16_t (*m_read)(int16_t, char*, int16_t, int16_t) = nullptr;
    int16_t (*m_command)(int16_t, int16_t, char*, int16_t) = nullptr;
    int16_t (*m_status)(int16_t, char*, int16_t, int16_t) = nullptr;
};

// Each read would otherwise sit out the adapter's one-second blocking time-out.
constexpr int kRounds = 20;
constexpr auto kWokenBound = std::chrono::seconds(10);

TEST_F(Adapter, BlockingReadWakesOnTheFrameThatArrives)
{
    const int16_t id = connectClient();
    ASSERT_GE(id, 0);
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        std::future<sRead> read = blockingRead(id);
        // Give the read time to block; it returns the frame either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint8_t data[2] = {0xA5, uint8_t(round)};
        ASSERT_TRUE(m_member.send(simcan::makeFrame(0x778, false, data, 2)));
        const sRead got = read.get();
        // Time stamp, standard format, identifier, data.
        ASSERT_EQ(got.result, 4 + 1 + 2 + 2) << round;
        EXPECT_EQ(uint8_t(got.message[5]), 0x07);
        EXPECT_EQ(uint8_t(got.message[6]), 0x78);
        EXPECT_EQ(uint8_t(got.message[8]), uint8_t(round)) << round;
    }
    EXPECT_LT(Clock::now() - start, kWokenBound) << "reads waited for their time-out instead of the frame";
    EXPECT_EQ(m_disconnect(id), 0);
}

TEST_F(Adapter, DisconnectionEndsABlockedReadOfItsClient)
{
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        const int16_t id = connectClient();
        ASSERT_GE(id, 0);
        std::future<sRead> read = blockingRead(id);
        // Usually blocked by now; a read that comes after finds no client.
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(m_disconnect(id), 0);
        EXPECT_EQ(read.get().result, -rp1210::kErrInvalidClientId) << round;
    }
    EXPECT_LT(Clock::now() - start, kWokenBound) << "reads outlived their client's disconnection";
}

TEST_F(Adapter, ClientWhoseBusWentAwayStillDisconnects)
{
    const int16_t id = connectClient();
    ASSERT_GE(id, 0);
    m_hub.stop();
    // Let the client's reader find the bus gone and settle into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::future<int16_t> disconnected = std::async(std::launch::async, [this, id] { return m_disconnect(id); });
    ASSERT_EQ(disconnected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(disconnected.get(), 0);
    sRead read;
    EXPECT_EQ(m_read(id, read.message, int16_t(sizeof read.message), 0), -rp1210::kErrInvalidClientId);
}

// Byte 2 of the hardware status counts what waits for the client, and
// looking does not take it.
TEST_F(Adapter, HardwareStatusCountsTheMessagesWaiting)
{
    const int16_t id = connectClient();
    ASSERT_GE(id, 0);
    const auto waiting = [this, id] {
        char info[16] = {};
        return m_status(id, info, 16, 0) == 0 ? int(uint8_t(info[2])) : -1;
    };
    EXPECT_EQ(waiting(), 0);
    const uint8_t data[1] = {0x5A};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_member.send(simcan::makeFrame(0x778, false, data, 1)));
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (waiting() < 3 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(waiting(), 3);
    sRead read;
    EXPECT_GT(m_read(id, read.message, int16_t(sizeof read.message), 0), 0);
    EXPECT_EQ(waiting(), 2);
    EXPECT_EQ(m_disconnect(id), 0);
}

} // namespace
