#pragma once
// The fixed texts discovery names devices and recognises ports by.
#include <QString>

namespace discovery::texts {

extern const QString kMuxPipe;             // "TAVEN_MUX_PIPE"
extern const QString kUds;                 // "UDS"
extern const QString kSerialCp2103;        // "0002"
extern const QString kSerialStProg;        // "0001"
extern const QString kTeseoUsb;            // "TESEO USB"
extern const QString kTeseoCp2103;         // "TESEO CP2103"
extern const QString kEsp32Cp2103;         // "ESP32 CP2103"
extern const QString kSim7600Usb;          // "SIM7600 USB"
extern const QString kTeseoUsbMuxInt;
extern const QString kTeseoCp2103MuxInt;
extern const QString kEsp32Cp2103MuxInt;
extern const QString kSim7600UsbMuxInt;
extern const QString kMuxExtPattern;       // "%1 %2 MUX EXT"
extern const QString kPcanMuxInt;
extern const QString kEsp32WifiMuxInt;
extern const QString kEsp32UsbMuxInt;

} // namespace discovery::texts
