/*
 * Creates one pseudo-terminal per pipe, links each under a port name, and describes the set as a
 * USB device. The marker list fixes the order: a pipe's position gives its pseudo-terminal, its
 * port name and its interface. Call open() before usbDevice(), which lists only the ports linked
 * so far.
 */
#include "sim/pipeset/pipe_set_unit.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {

const QStringList kPipeMarkers {"TAVEN_MUX_PIPE_LOG", "TAVEN_MUX_PIPE_CLI", "TAVEN_MUX_PIPE_NMEA",
                                "TAVEN_MUX_PIPE_FTP", "TAVEN_MUX_PIPE_AUDIO", "TAVEN_MUX_PIPE_RAW",
                                "TAVEN_MUX_PIPE_AUTO_TESTS__NV_PIPE"};
// Must stay the position of the CLI entry in kPipeMarkers, since open() serves the master at this
// index.
constexpr int kCliIndex = 1;

} // namespace

cPipeSetUnit::cPipeSetUnit() = default;

cPipeSetUnit::~cPipeSetUnit()
{
    // The server was given one of these masters, so it goes before they are closed.
    m_server.reset();
    for (const sPty& pty : m_ptys)
        ::close(pty.master);
}

bool cPipeSetUnit::open(const QString& linkDir, const QString& prefix)
{
    for (int i = 0; i < kPipeMarkers.size(); ++i) {
        sPty pty;
        pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
            if (pty.master >= 0)
                ::close(pty.master);
            return false;
        }
        pty.slave = QString::fromLocal8Bit(::ptsname(pty.master));
        m_ptys.push_back(pty);
        const QString name = prefix + QString::number(i);
        const QString link = linkDir + QLatin1Char('/') + name;
        // QFile::link doesn't overwrite, so a link left by an earlier run would make open() fail.
        QFile::remove(link);
        if (!QFile::link(pty.slave, link))
            return false;
        m_names.append(name);
    }
    m_server = std::make_unique<cFdServer>(m_ptys[kCliIndex].master, m_cli, &m_cli);
    return true;
}

sUsbDeviceSpec cPipeSetUnit::usbDevice(const QString& kindWord) const
{
    sUsbDeviceSpec device;
    device.vendorId = 0x1209;
    device.productId = 0x7A01;
    device.serial = QStringLiteral("PIPESET");
    device.manufacturer = QStringLiteral("Kelvarin");
    device.product = QStringLiteral("Pipe set unit");
    for (int i = 0; i < m_names.size(); ++i) {
        sUsbInterfaceSpec iface;
        // Interfaces get even numbers: 0, 2, 4 and so on up to 12.
        iface.number = i * 2;
        iface.tty = m_names[i];
        iface.text = QStringLiteral("%1 %2").arg(kPipeMarkers[i], kindWord);
        device.interfaces.append(iface);
    }
    return device;
}

} // namespace sim
