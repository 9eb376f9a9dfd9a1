/*
 * Defines the shared device names and port-matching strings as global QString constants. The
 * header has to be included here, because its extern declarations give these const objects
 * external linkage. They are set up during static initialisation, so global initialisers in other
 * source files cannot rely on them being ready.
 */
#include "discovery/device_texts.h"

namespace discovery::texts {

const QString kMuxPipe = QStringLiteral("TAVEN_MUX_PIPE");
const QString kUds = QStringLiteral("UDS");
const QString kSerialCp2103 = QStringLiteral("0002");
const QString kSerialStProg = QStringLiteral("0001");
const QString kTeseoUsb = QStringLiteral("TESEO USB");
const QString kTeseoCp2103 = QStringLiteral("TESEO CP2103");
const QString kEsp32Cp2103 = QStringLiteral("ESP32 CP2103");
const QString kSim7600Usb = QStringLiteral("SIM7600 USB");
const QString kTeseoUsbMuxInt = QStringLiteral("TESEO USB MUX INT");
const QString kTeseoCp2103MuxInt = QStringLiteral("TESEO CP2103 MUX INT");
const QString kEsp32Cp2103MuxInt = QStringLiteral("ESP32 CP2103 MUX INT");
const QString kSim7600UsbMuxInt = QStringLiteral("SIM7600 USB MUX INT");
// Takes two arguments: TESEO and UDS give "TESEO UDS MUX EXT".
const QString kMuxExtPattern = QStringLiteral("%1 %2 MUX EXT");
const QString kPcanMuxInt = QStringLiteral("PCAN MUX INT");
const QString kEsp32WifiMuxInt = QStringLiteral("ESP32 WIFI MUX INT");
const QString kEsp32UsbMuxInt = QStringLiteral("ESP32 USB MUX INT");

} // namespace discovery::texts
