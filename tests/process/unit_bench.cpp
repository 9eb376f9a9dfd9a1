/*
 * Builds a simulated unit behind a fake USB port and reads its state back after a run. The
 * constructor prepares the folders and plug-in host, then a serve call registers the port and
 * attaches a unit to the master side of the pseudo-terminal. The road chosen at construction
 * decides which object answers, and cli() follows the same choice, so it needs a successful
 * serve() first. Dumps and scenarios pass through files in the bench's home folder.
 */
#include "tests/process/unit_bench.h"

#include "plugman/plug_man.h"
#include "sim/unitcli/unit_scenario.h"
#include "sim/unitzmodem/unit_zmodem.h"
#include "tests/process/run_driver.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace proctest {

cUnitBench::cUnitBench(eRoad road, const QStringList& arguments) : m_road(road), m_arguments(arguments)
{
    cPlugMan::setTestEnvironment(QStringLiteral(ZANTOR_PROCESS_HOST_APP_DIR), arguments);
    QDir(m_program.path()).mkpath(QStringLiteral("etc"));
    // Saved before the switch below, because the destructor has to return to this folder.
    m_previousFolder = QDir::currentPath();
    QDir::setCurrent(m_home.path());
}

cUnitBench::~cUnitBench()
{
    // Serving stops before the host's test environment is cleared. The members, with the home
    // folder among them, are destroyed only after this body has left that folder.
    m_server.reset();
    m_muxUnit.reset();
    cPlugMan::clearTestEnvironment();
    QDir::setCurrent(m_previousFolder);
}

bool cUnitBench::addUsbPort()
{
    sim::sUsbDeviceSpec device;
    device.vendorId = 0x0483;
    device.productId = 0xCC01;
    device.serial = QStringLiteral("BENCH");
    device.product = QStringLiteral("VELDOR GNSS");
    sim::sUsbInterfaceSpec iface;
    iface.tty = QStringLiteral("ttyUSB0");
    iface.text = QStringLiteral("VELDOR GNSS");
    device.interfaces.append(iface);
    // The chain stops at the first failure, so an invalid terminal links no port and adds no
    // device.
    return m_pty.isValid() && m_fixture.linkPort(QStringLiteral("ttyUSB0"), m_pty.slavePath())
        && m_fixture.addDevice(device);
}

bool cUnitBench::serve(const QString& scenario)
{
    if (!addUsbPort())
        return false;
    if (m_road == eRoad::Plain) {
        m_plainCli = std::make_unique<sim::cUnitCli>();
    } else {
        m_muxUnit = std::make_unique<sim::cUnitSim>();
        auto* zmodem = new sim::cUnitZmodem; // the unit takes it over
        sim::connectUnitZmodem(*m_muxUnit->unitCli(), *zmodem);
        m_muxUnit->setEndpoint(sim::kPipeFtp, zmodem);
    }
    if (!scenario.isEmpty()) {
        const QString path = m_home.filePath(QStringLiteral("scenario.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(scenario.toUtf8());
        // Closing flushes the text to disk, since the scenario is read back through its path.
        file.close();
        QString why;
        if (!sim::applyUnitScenario(path, cli(), &why))
            return false;
    }
    // The unit is attached last, so its first answer already follows the scenario.
    if (m_road == eRoad::Plain) {
        m_server = std::make_unique<sim::cFdServer>(m_pty.masterFd(), *m_plainCli, m_plainCli.get());
        return true;
    }
    return m_muxUnit->attachFd(m_pty.masterFd());
}

bool cUnitBench::serveSilent()
{
    if (!addUsbPort())
        return false;
    // The plain CLI is built whatever the road, so cli() reaches it only on a Plain bench.
    m_plainCli = std::make_unique<sim::cUnitCli>();
    m_plainCli->setSilent(1 << 30);
    m_server = std::make_unique<sim::cFdServer>(m_pty.masterFd(), *m_plainCli, m_plainCli.get());
    return true;
}

void cUnitBench::unplug()
{
    // Whatever serves on the master descriptor goes before the descriptor is closed.
    m_server.reset();
    m_muxUnit.reset();
    m_pty.closeMaster();
}

sim::cUnitCli& cUnitBench::cli()
{
    return m_road == eRoad::Plain ? *m_plainCli : *m_muxUnit->unitCli();
}

QString cUnitBench::deviceKind() const
{
    return m_road == eRoad::Plain ? QStringLiteral("TESEO") : QStringLiteral("RTMUX");
}

QMap<QString, QString> cUnitBench::dumpedParameters(const QString& group)
{
    const QString path = m_home.filePath(QStringLiteral("dump.ini"));
    sim::dumpUnit(cli(), path);
    QSettings ini(path, QSettings::IniFormat);
    QMap<QString, QString> out;
    ini.beginGroup(group);
    // Only keys directly in the group are listed: "gsm.apn" counts as one key, while a name with a
    // slash would be a subgroup. A missing group gives an empty map.
    for (const QString& key : ini.childKeys())
        out.insert(key, ini.value(key).toString());
    return out;
}

QMap<QString, QByteArray> cUnitBench::dumpedFiles()
{
    const QString path = m_home.filePath(QStringLiteral("dump.ini"));
    sim::dumpUnit(cli(), path);
    QSettings ini(path, QSettings::IniFormat);
    QMap<QString, QByteArray> out;
    // The size is 0 when the dump has no such array. If a path occurs twice, the later entry wins.
    const int size = ini.beginReadArray(QStringLiteral("files"));
    for (int i = 0; i < size; ++i) {
        ini.setArrayIndex(i);
        out.insert(ini.value(QStringLiteral("path")).toString(),
                   QByteArray::fromBase64(ini.value(QStringLiteral("data")).toString().toLatin1()));
    }
    ini.endArray();
    return out;
}

void cUnitBench::writeSettings(const QVariantMap& extra) const
{
    QVariantMap values {
        {QStringLiteral("ADAPTERINFO/AdapterStr"), QStringLiteral("USB")},
        {QStringLiteral("ADAPTERINFO/DeviceID_USB"), deviceKind()},
        {QStringLiteral("ZANTOR/AutoStartSoundTest"), 0},
        {QStringLiteral("ZANTOR/RunSoundTest"), 1},
        {QStringLiteral("ZANTOR/RebootOnFinish"), 1},
    };
    // Inserting replaces an equal key, so an extra "ZANTOR/RunSoundTest" of 0 overrides the 1
    // above, and new keys are added.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    cRunDriver::writeSettings(values);
}

} // namespace proctest
