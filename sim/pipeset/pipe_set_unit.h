#pragma once
// A unit whose pipes appear as separate serial ports, one per pipe, each
// marked in its USB interface text: one pseudo-terminal per pipe, linked by
// port name (<prefix>0 .. <prefix>6, in pipe order LOG, CLI, NMEA, FTP,
// AUDIO, RAW, AUTO_TESTS) into a folder; the unit CLI answers on the CLI
// pipe's, the others only take what is written.
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/usbfixture/sysfs_writer.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace sim {

class cPipeSetUnit {
public:
    cPipeSetUnit();
    ~cPipeSetUnit();
    cPipeSetUnit(const cPipeSetUnit&) = delete;
    cPipeSetUnit& operator=(const cPipeSetUnit&) = delete;

    // Makes the pseudo-terminals and links them into `linkDir`; false on
    // failure (nothing is served then).
    bool open(const QString& linkDir, const QString& prefix);
    // The USB device the set shows as, with `kindWord` in every interface
    // text ("TESEO", "SIM7600", ...).
    sUsbDeviceSpec usbDevice(const QString& kindWord) const;
    QStringList portNames() const { return m_names; }
    cUnitCli& cli() { return m_cli; }

private:
    struct sPty {
        int master = -1;
        QString slave;
    };
    std::vector<sPty> m_ptys;
    QStringList m_names;
    cUnitCli m_cli;
    std::unique_ptr<cFdServer> m_server;
};

} // namespace sim
