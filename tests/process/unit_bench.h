#pragma once
// The unit a run reaches through the real host, plug-in and discovery: a
// fake USB serial port (0483:CC01, "ttyUSB0") that discovery lists as a
// "TESEO" unit and as its "RTMUX" twin, linked to a pseudo-terminal on
// which the simulated unit answers, either plain (its CLI alone on the
// port) or multiplexed (every pipe framed, ZMODEM on the file pipe). The
// unit's behaviour comes from a scenario file.
//
// Construct it before cProcess: it sets the sysfs root, the COM folder and
// the plug-in host's program folder the run's singletons read. While it
// lives, the working folder is its home, where the run's relative paths
// (the connection's default report "result.ini") land.
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/unit_sim.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/usb_fixture.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace proctest {

enum class eRoad { Plain, Mux };

class cUnitBench {
public:
    explicit cUnitBench(eRoad road, const QStringList& arguments = {QStringLiteral("zantor")});
    ~cUnitBench();

    // Writes the scenario text to a file, applies it and serves the unit on
    // the port (a unit without scenario text keeps the defaults).
    bool serve(const QString& scenario = QString());
    // No unit at all on the fixture (an empty USB list).
    bool serveNothing() { return true; }
    // A unit that never answers on its port.
    bool serveSilent();
    // From now on the line hangs up whenever the run closes the port, as a
    // real USB serial line does (the bench otherwise keeps it up).
    void hangUpOnClose() { m_pty.releaseSlave(); }
    // The unit is pulled out (on either road): it stops serving and its side
    // of the line is gone, so the run's port refuses every byte from now on.
    // Its CLI is gone with it.
    void unplug();

    sim::cUnitCli& cli();
    // "TESEO" on the plain road, "RTMUX" on the multiplexed one.
    QString deviceKind() const;
    QString programFolder() const { return m_program.path(); }
    QString workFile(const QString& name) const { return m_home.filePath(name); }
    QStringList arguments() const { return m_arguments; }
    // The unit's store after the run (through its dump file): its working
    // values ("params") or what a restart keeps ("saved").
    QMap<QString, QString> dumpedParameters(const QString& group = QStringLiteral("params"));
    QMap<QString, QByteArray> dumpedFiles();

    // The usual settings of a USB run on this bench, with `extra` on top.
    void writeSettings(const QVariantMap& extra = {}) const;

private:
    bool addUsbPort();

    eRoad m_road;
    QStringList m_arguments;
    QString m_previousFolder;
    zantor::test::TempHome m_home;
    QTemporaryDir m_program;
    zantor::test::UsbFixture m_fixture;
    zantor::test::PtyPair m_pty;
    std::unique_ptr<sim::cUnitCli> m_plainCli;
    std::unique_ptr<sim::cFdServer> m_server;
    std::unique_ptr<sim::cUnitSim> m_muxUnit;
};

} // namespace proctest
