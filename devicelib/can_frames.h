#pragma once
// Small CAN helpers on Qt SerialBus: the UDS default-session request and an
// ISO-TP flow-control frame for the unit's identifiers, sending a short
// request, and telling the unit's mute frames. Nothing in the program calls
// them; the run reaches the unit through an RP1210 adapter instead.
#include <QByteArray>

class QCanBusDevice;
class QCanBusFrame;

namespace devicelib {
namespace can {

// 1: 11-bit identifiers; 2 and 3: 29-bit identifiers.
enum eCANType { CAN_11BIT = 1, CAN_29BIT = 2, CAN_29BIT_ALT = 3 };

bool setFrameId(int type, QCanBusFrame& frame);
bool makeSessionFrame(int type, QCanBusFrame& frame);
bool makeFlowFrame(int type, quint8 blockSize, QCanBusFrame& frame);
bool sendData(int type, QCanBusDevice* device, const QByteArray& data);
bool sendFrame(QCanBusDevice* device, const QCanBusFrame& frame);
bool isMuteFrame(const QCanBusFrame& frame);

} // namespace can
} // namespace devicelib
