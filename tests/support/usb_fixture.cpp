/*
 * Points ZANTOR_SYSFS_ROOT at a temporary folder and forwards devices and platform ttys to the
 * sysfs writer and port links to the ComDir, returning their success flags unchanged.
 */
#include "tests/support/usb_fixture.h"

#include "tests/support/temp_home.h"

namespace zantor::test {

UsbFixture::UsbFixture()
    : m_env(std::make_unique<ScopedEnv>("ZANTOR_SYSFS_ROOT", m_dir.path().toLocal8Bit()))
    , m_writer(std::make_unique<sim::cSysfsWriter>(m_dir.path()))
{
}

// Defined here because the header only forward-declares ScopedEnv, and unique_ptr needs the
// complete type to delete it.
UsbFixture::~UsbFixture() = default;

bool UsbFixture::addDevice(const sim::sUsbDeviceSpec& device)
{
    return m_writer->addDevice(device);
}

bool UsbFixture::addPlatformTty(const QString& tty)
{
    return m_writer->addPlatformTty(tty);
}

bool UsbFixture::linkPort(const QString& tty, const QString& target)
{
    return m_comDir.link(tty, target);
}

} // namespace zantor::test
