#pragma once
// One CAN message as the adapter hands it over, read as an ISO-TP frame.
#include <QByteArray>
#include <QString>
#include <cstdint>

struct sIsoTpFrame {
    bool valid = false;
    uint8_t frameType = 255;
    QString typeName = QStringLiteral("?");
    uint32_t timestamp = 0;
    QByteArray canId;
    QByteArray data;
    uint16_t length = 0;
    uint8_t flowStatus = 0;
    uint8_t blockSize = 0;
    uint8_t separationTime = 0;
};

// The adapter message (time stamp, format byte, identifier, data) as a frame.
// With `verbose`, one debug line tells what was found.
sIsoTpFrame parseIsoTpFrame(const QByteArray& message, bool verbose);

// An ISO-TP separation time in microseconds; 0 (with a warning) for a
// reserved value.
uint32_t stMinToMicroseconds(uint8_t stMin);
