#include "process/can/iso_tp_frame.h"

#include "process/can/can_texts.h"
#include "runtime/log_prefix.h"

#include <QDebug>

sIsoTpFrame parseIsoTpFrame(const QByteArray& message, bool verbose)
{
    sIsoTpFrame frame;
    if (message.size() <= 5)
        return frame;
    frame.valid = true;
    const auto byteAt = [&message](int i) { return i < message.size() ? uint8_t(message.at(i)) : uint8_t(0); };
    frame.timestamp = (uint32_t(byteAt(0)) << 24) | (uint32_t(byteAt(1)) << 16) | (uint32_t(byteAt(2)) << 8) | byteAt(3);
    const bool extended = byteAt(4) == 1;
    const int idSize = extended ? 4 : 2;
    frame.canId = message.mid(5, idSize);
    const int p = 5 + idSize;
    const uint8_t pci = byteAt(p);
    frame.frameType = uint8_t(pci >> 4);
    switch (frame.frameType) {
    case 0:
        frame.typeName = QStringLiteral("SINGLE");
        frame.length = pci & 0x0F;
        frame.data = message.mid(p + 1, frame.length);
        break;
    case 1:
        frame.typeName = QStringLiteral("FIRST");
        frame.length = uint16_t(((pci & 0x0F) << 8) | byteAt(p + 1));
        frame.data = message.mid(p + 2);
        break;
    case 2:
        frame.typeName = QStringLiteral("CONSECUTIVE");
        frame.data = message.mid(p + 1);
        break;
    case 3:
        frame.typeName = QStringLiteral("FLOW");
        frame.flowStatus = pci & 0x07;
        frame.blockSize = byteAt(p + 1);
        frame.separationTime = byteAt(p + 2);
        break;
    default:
        frame.valid = false;
        if (verbose)
            qDebug().noquote() << "Invalid frame type:" << frame.frameType;
        break;
    }
    if (verbose) {
        const QString flow = frame.frameType == 3
            ? QStringLiteral(", flow = ( %1 )")
                  .arg(QStringLiteral("FC flag: %1, Block size: %2, Separation time: %3")
                           .arg(frame.flowStatus)
                           .arg(frame.blockSize)
                           .arg(frame.separationTime))
            : QString();
        qDebug().noquote() << QStringLiteral("valid: %1, ft: %2, timestamp: %3, canID: %4, data: %5, size: %6%7")
                                  .arg(frame.valid ? 1 : 0)
                                  .arg(frame.typeName)
                                  .arg(frame.timestamp)
                                  .arg(hexString(frame.canId), hexString(frame.data))
                                  .arg(frame.length)
                                  .arg(flow);
    }
    return frame;
}

uint32_t stMinToMicroseconds(uint8_t stMin)
{
    if (stMin <= 0x7F)
        return uint32_t(stMin) * 1000;
    if (stMin >= 0xF1 && stMin <= 0xF9)
        return uint32_t(stMin - 0xF0) * 100;
    qWarning().noquote() << RT_LOG_PREFIX << "Unsupported ST:" << stMin << ", assuming ST = 0";
    return 0;
}
