// The small Qt SerialBus helpers of the device command library.
#include "devicelib/can_frames.h"

#include <QCanBusFrame>
#include <gtest/gtest.h>

namespace {

using namespace devicelib::can;

TEST(CanFrames, FramesOfEachIdentifierType)
{
    const struct {
        int type;
        quint32 id;
        bool extended;
    } types[] = {{1, 0x768, false}, {2, 0x18DA4AF1, true}, {3, 0x18DA4AF1, true}};
    for (const auto& t : types) {
        QCanBusFrame session;
        ASSERT_TRUE(makeSessionFrame(t.type, session));
        EXPECT_EQ(session.frameId(), t.id);
        EXPECT_EQ(session.hasExtendedFrameFormat(), t.extended);
        EXPECT_EQ(session.frameType(), QCanBusFrame::DataFrame);
        // An ISO-TP single frame: 02 data bytes, service 0x10 with session 0x01, then zeros up to
        // 8 bytes.
        EXPECT_EQ(session.payload().toHex(), QByteArray("0210010000000000"));
        QCanBusFrame flow;
        ASSERT_TRUE(makeFlowFrame(t.type, 4, flow));
        // 0x30 is a flow control that lets the sender continue, 04 is the block size passed in,
        // and 0x10 asks for 16 ms between frames.
        EXPECT_EQ(flow.payload().toHex(), QByteArray("3004100000000000"));
    }
    QCanBusFrame untouched(0x123, QByteArray("ab"));
    // 0 and 4 lie just outside the known types 1 to 3; a refused type must leave both identifier
    // and payload as they were.
    EXPECT_FALSE(setFrameId(0, untouched));
    EXPECT_FALSE(makeSessionFrame(4, untouched));
    EXPECT_EQ(untouched.frameId(), 0x123u);
    EXPECT_EQ(untouched.payload(), QByteArray("ab"));
}

TEST(CanFrames, MuteFramesAndMissingDevice)
{
    QCanBusFrame j1939(0x0CFED94A, QByteArray(8, 0));
    j1939.setExtendedFrameFormat(true);
    QCanBusFrame obd(0x280, QByteArray(8, 0));
    obd.setExtendedFrameFormat(true);
    // Same identifier and payload as the frame above, without the extended flag: the number alone
    // does not make a mute frame.
    QCanBusFrame standard(0x280, QByteArray(8, 0));
    EXPECT_TRUE(isMuteFrame(j1939));
    EXPECT_TRUE(isMuteFrame(obd));
    EXPECT_FALSE(isMuteFrame(standard));
    // With no device, sending must report false instead of using the null pointer.
    EXPECT_FALSE(sendData(1, nullptr, QByteArray("\x10\x03", 2)));
    EXPECT_FALSE(sendFrame(nullptr, obd));
}

} // namespace
