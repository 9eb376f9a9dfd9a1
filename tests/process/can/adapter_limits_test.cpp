// The transport against an adapter inside the test program, for what no
// real peer shows: an adapter that claims a message longer than the buffer
// it was given, and the separation times the sender waits between its
// consecutive frames, as the link asks for them.
#include "process/can/can_link.h"
#include "tests/process/can/fake_adapter.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using zantor::test::cLinkOnFake;
using zantor::test::LogCapture;
using zantor::test::received;
using zantor::test::sFakeAdapter;

const QByteArray kUnitId = QByteArray::fromHex("000778");
const QByteArray kJ1939Header = QByteArray::fromHex("00DA00074AF1");

TEST(AdapterReads, CountBeyondTheBufferIsNoMessage)
{
    const QByteArray message = received(kUnitId, QByteArray::fromHex("0462FD0101AAAAAA"));
    const struct {
        int16_t claimed;
        bool taken;
    } cases[] = {{1500, true}, {1501, false}, {32767, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claimed);
        sFakeAdapter unit;
        unit.incoming.push_back(message);
        unit.claimedSize = c.claimed;
        cLinkOnFake link(zantor::test::use(&unit), cCanLink::PROTOCOL_CAN11);
        LogCapture log;
        bool ok = !c.taken;
        const QByteArray read = link.readMessage(100, &ok, true);
        zantor::test::use(nullptr);
        EXPECT_EQ(ok, c.taken);
        if (c.taken) {
            // The whole buffer: what the adapter wrote, then the zeros it was handed.
            EXPECT_EQ(read.size(), 1500);
            EXPECT_TRUE(read.startsWith(message));
        } else {
            EXPECT_TRUE(read.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("Read size %1 exceeds the buffer of 1500 bytes, message dropped").arg(c.claimed)));
        }
    }
}

TEST(AdapterReads, AnswerWithACountBeyondTheBufferIsNotTaken)
{
    for (uint8_t protocol : {uint8_t(cCanLink::PROTOCOL_CAN11), uint8_t(cCanLink::PROTOCOL_J1939)}) {
        SCOPED_TRACE(int(protocol));
        const bool j1939 = protocol == cCanLink::PROTOCOL_J1939;
        sFakeAdapter unit;
        unit.incoming.push_back(j1939 ? received(kJ1939Header, QByteArray::fromHex("62FD0101"))
                                      : received(kUnitId, QByteArray::fromHex("0462FD0101AAAAAA")));
        unit.claimedSize = 1600;
        cLinkOnFake link(zantor::test::use(&unit), protocol);
        bool ok = true;
        const QByteArray request = link.request(QByteArray::fromHex("22FD01"));
        const QByteArray answer = j1939 ? link.makeRequestJ1939(request, &ok, 200) : link.makeRequestCAN(request, &ok, 200, 1);
        zantor::test::use(nullptr);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(answer.isEmpty());
    }
}

// A link that keeps the separation times it is asked to wait instead of
// waiting them.
class cSeparationLog : public cLinkOnFake {
public:
    using cLinkOnFake::cLinkOnFake;
    std::vector<uint32_t> waits;

protected:
    void waitSeparationTime(uint32_t microseconds) override { waits.push_back(microseconds); }
};

TEST(SeparationTime, SenderWaitsWhatTheReceiverAsksBetweenConsecutiveFrames)
{
    const struct {
        uint8_t stMin;
        uint32_t microseconds; // 0: no wait at all
    } cases[] = {
        {0x00, 0},      {0x01, 1000}, {0x0A, 10000}, {0x7F, 127000}, {0x80, 0},   {0xF0, 0},   {0xF1, 100},
        {0xF2, 200},    {0xF5, 500},  {0xF9, 900},   {0xFA, 0},       {0xFF, 0},
    };
    // 22 bytes: a first frame and three consecutive frames, so two waits.
    QByteArray uds(22, char(0x5A));
    uds[0] = char(0x2E);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stMin));
        sFakeAdapter unit;
        unit.onSend = [&unit, &c](const QByteArray& message) {
            if ((uint8_t(message.at(3)) >> 4) == 1)
                unit.incoming.push_back(received(kUnitId, QByteArray::fromHex("3000") + char(c.stMin) + QByteArray(5, 0)));
        };
        // The unit's flow control "overflow" ends the answer read at once.
        unit.whenEmpty = [] { return received(kUnitId, QByteArray::fromHex("3200000000000000")); };
        cSeparationLog link(zantor::test::use(&unit), cCanLink::PROTOCOL_CAN11);
        bool ok = true;
        link.makeRequestCAN(link.request(uds), &ok, 200, 1);
        zantor::test::use(nullptr);
        ASSERT_EQ(unit.sent.size(), 4u);
        EXPECT_EQ(link.waits, c.microseconds ? std::vector<uint32_t>(2, c.microseconds) : std::vector<uint32_t> {});
    }
}

} // namespace
