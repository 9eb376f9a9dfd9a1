#pragma once
// A fake set of USB serial devices for discovery tests: declares devices
// (ids, serial, interface texts), writes their sysfs tree under a temporary
// root that ZANTOR_SYSFS_ROOT points at while the object lives, and links
// each port name in a ComDir (ZANTOR_COM_DIR) to a pseudo-terminal the test
// or the simulated unit serves.
#include "sim/usbfixture/sysfs_writer.h"
#include "tests/support/pty_pair.h"

#include <QTemporaryDir>
#include <memory>

namespace zantor::test {

class ScopedEnv;

class UsbFixture {
public:
    UsbFixture();
    ~UsbFixture();
    UsbFixture(const UsbFixture&) = delete;
    UsbFixture& operator=(const UsbFixture&) = delete;

    QString root() const { return m_dir.path(); }
    bool addDevice(const sim::sUsbDeviceSpec& device);
    bool addPlatformTty(const QString& tty);
    // Links the port name (a tty name) in the ComDir to `target`.
    bool linkPort(const QString& tty, const QString& target);
    ComDir& comDir() { return m_comDir; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<sim::cSysfsWriter> m_writer;
    ComDir m_comDir;
};

} // namespace zantor::test
