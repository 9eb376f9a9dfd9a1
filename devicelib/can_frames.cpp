/*
 * Builds eight-byte data frames addressed to the unit and hands them to a Qt CAN device. The make
 * functions and sendData start with setFrameId, which picks identifier and frame format by type;
 * an unknown type returns false before the frame is touched.
 */
#include "devicelib/can_frames.h"

#include "runtime/log_prefix.h"

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QDebug>

namespace devicelib {
namespace can {

bool setFrameId(int type, QCanBusFrame& frame)
{
    if (type == CAN_11BIT) {
        frame.setExtendedFrameFormat(false);
        frame.setFrameId(0x768);
    } else if (type == CAN_29BIT || type == CAN_29BIT_ALT) {
        frame.setExtendedFrameFormat(true);
        frame.setFrameId(0x18DA4AF1);
    } else {
        return false;
    }
    frame.setFrameType(QCanBusFrame::DataFrame);
    return true;
}

bool makeSessionFrame(int type, QCanBusFrame& frame)
{
    if (!setFrameId(type, frame))
        return false;
    // An ISO-TP single frame: 02 is the length, 10 01 the request, and five zero bytes pad it to
    // eight.
    frame.setPayload(QByteArray::fromHex("0210010000000000"));
    return true;
}

bool makeFlowFrame(int type, quint8 blockSize, QCanBusFrame& frame)
{
    if (!setFrameId(type, frame))
        return false;
    QByteArray payload;
    // 0x30 tells the sender to continue, then come the block size (0 sets no limit) and a minimum
    // gap of 0x10, 16 ms, between frames, padded to eight bytes.
    payload.append(char(0x30)).append(char(blockSize)).append(char(0x10)).append(QByteArray(5, 0));
    frame.setPayload(payload);
    return true;
}

bool sendFrame(QCanBusDevice* device, const QCanBusFrame& frame)
{
    if (!device)
        return false;
    const bool written = device->writeFrame(frame);
    // Runs pending Qt events, so slots elsewhere in the program may execute before this returns.
    QCoreApplication::processEvents();
    return written;
}

bool sendData(int type, QCanBusDevice* device, const QByteArray& data)
{
    if (!device) {
        qCritical().noquote() << RT_LOG_PREFIX << "No CAN device";
        return false;
    }
    if (data.isEmpty()) {
        qWarning().noquote() << RT_LOG_PREFIX << "Empty data";
        return true;
    }
    if (data.size() >= 8)
        return true;
    QCanBusFrame frame;
    if (!setFrameId(type, frame))
        return false;
    QByteArray payload;
    // A length byte, the data and zeros: three data bytes give 03, the data and four zeros, eight
    // in all.
    payload.append(char(data.size())).append(data).append(QByteArray(7 - data.size(), 0));
    frame.setPayload(payload);
    return sendFrame(device, frame);
}

bool isMuteFrame(const QCanBusFrame& frame)
{
    // 0x280 would fit in 11 bits, but it counts here only in the extended format.
    return frame.isValid() && frame.hasExtendedFrameFormat() && frame.frameType() != QCanBusFrame::ErrorFrame
        && (frame.frameId() == 0x0CFED94A || frame.frameId() == 0x00000280);
}

} // namespace can
} // namespace devicelib
