// unitsim: plays a unit on its own, for trying the tool by hand and for the
// main job. It carries the unit's pipes on a pseudo-terminal it makes (the
// tool opens the printed slave path, or a COMn link to it), or dials the
// tool over TCP or TLS. It answers NV_FTP on its file-transfer pipe, or
// ZMODEM with --ftp zmodem.
//
//   unitsim --pty [--link PATH]
//   unitsim --pipe-set DIR [--pipe-prefix NAME] [--kind WORD]
//           (one pty per pipe, linked as DIR/NAME0..6; the CLI on NAME1)
//   --sysfs-root ROOT: also write the fake sysfs entries discovery reads
//           (the pipe set's USB device, or with --pty --link a 0483:CC01
//           port named by the link's file name)
//   unitsim --tcp HOST:PORT
//   unitsim --tls HOST:PORT [--ca FILE]
//   unitsim --can SCENARIO.ini
//           (the unit's ECU on the virtual CAN bus: UDS over ISO-TP on 11-bit
//           or 29-bit identifiers, or over J1939, as the scenario says; see
//           sim/ecu/example_scenario.ini. It hosts the bus when the scenario
//           says host=true, else joins the hub on its port or on
//           ZANTOR_CANBUS_PORT, and prints "CANBUS PORT <n>")
//   common: --scenario FILE (what the unit holds and how it behaves, see
//           sim/unitcli/unit_scenario.h), --dump FILE (its store, file area
//           and counters, written at exit and on SIGUSR1),
//           --answer "COMMAND=ANSWER" (repeatable), --initiate,
//           --cli-version N (1: the old CLI dialect; 2 and up: the new one),
//           --ftp nvftp|zmodem (the file-transfer pipe's protocol)
//
// For TLS, OPENSSL_CONF must name the configuration that loads the GOST
// engine (etc/openssl-gost.cnf).
#include "sim/ecu/ecu_on_bus.h"
#include "sim/pipeset/pipe_set_unit.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitcli/unit_scenario.h"
#include "sim/usbfixture/sysfs_writer.h"
#include "sim/unitnvftp/unit_nv_ftp.h"
#include "sim/unitsim/unit_sim.h"
#include "sim/unitzmodem/unit_zmodem.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <atomic>

#include <csignal>

namespace {

bool splitHostPort(const QString& text, QString* host, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    *host = text.left(colon);
    *port = quint16(value);
    return true;
}

// A signal handler may only touch a lock-free flag; the event loop polls it,
// so a signal that comes before the loop runs still ends the program.
std::atomic_bool quitAsked{false};

void quitOnSignal(int)
{
    quitAsked = true;
}

std::atomic_bool dumpAsked{false};

void dumpOnSignal(int)
{
    dumpAsked = true;
}

// The unit on the CAN road: its ECU on the bus until SIGINT or SIGTERM.
int serveCan(QCoreApplication& app, const QString& scenarioPath)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    bool ok = false;
    std::string error;
    const simecu::sScenario scenario = simecu::loadScenario(scenarioPath.toStdString(), &ok, &error);
    if (!ok) {
        err << "unitsim: " << QString::fromStdString(error) << "\n";
        return 2;
    }
    simecu::cEcuOnBus ecu(scenario);
    if (!ecu.start(&error)) {
        err << "unitsim: " << QString::fromStdString(error) << "\n";
        return 1;
    }
    out << "CANBUS PORT " << ecu.port() << "\n";
    out.flush();
    const int rc = app.exec();
    ecu.stop();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Before the first line that tells a caller the unit is there.
    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    QTimer quitPoll;
    QObject::connect(&quitPoll, &QTimer::timeout, &app, [] {
        if (quitAsked)
            QCoreApplication::quit();
    });
    quitPoll.start(50);
    QCoreApplication::setApplicationName(QStringLiteral("unitsim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated unit: the unit's side of the multiplexer."));
    parser.addHelpOption();
    const QCommandLineOption pty(QStringLiteral("pty"), QStringLiteral("Serve on a pseudo-terminal."));
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Symbolic link to the pty slave."), QStringLiteral("path"));
    const QCommandLineOption tcp(QStringLiteral("tcp"), QStringLiteral("Dial the tool over TCP."), QStringLiteral("host:port"));
    const QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Dial the tool over TLS."), QStringLiteral("host:port"));
    const QCommandLineOption ca(QStringLiteral("ca"), QStringLiteral("Certificate the tool's must match (PEM or DER); default: the compiled-in one."), QStringLiteral("file"));
    const QCommandLineOption answer(QStringLiteral("answer"), QStringLiteral("CLI answer, COMMAND=ANSWER."), QStringLiteral("pair"));
    const QCommandLineOption initiate(QStringLiteral("initiate"), QStringLiteral("Ask WHO_IS_THERE first."));
    const QCommandLineOption cliVersion(QStringLiteral("cli-version"),
        QStringLiteral("CLI version the unit reports: 1 speaks the old dialect, 2 and up the new one (default 2)."),
        QStringLiteral("n"));
    const QCommandLineOption pipeSet(QStringLiteral("pipe-set"), QStringLiteral("Serve one pty per pipe, linked into this folder."), QStringLiteral("dir"));
    const QCommandLineOption pipePrefix(QStringLiteral("pipe-prefix"), QStringLiteral("Port names of the pipe set (default ttyACM)."), QStringLiteral("name"));
    const QCommandLineOption kindWord(QStringLiteral("kind"), QStringLiteral("Kind word in the pipe set's USB texts (default TESEO)."), QStringLiteral("word"));
    const QCommandLineOption sysfsRoot(QStringLiteral("sysfs-root"), QStringLiteral("Write the fake sysfs entries of the ports here."), QStringLiteral("root"));
    const QCommandLineOption ftp(QStringLiteral("ftp"),
        QStringLiteral("Protocol of the file-transfer pipe: nvftp (default) or zmodem."), QStringLiteral("protocol"));
    const QCommandLineOption scenario(QStringLiteral("scenario"), QStringLiteral("Scenario INI of the unit."), QStringLiteral("file"));
    const QCommandLineOption can(QStringLiteral("can"),
        QStringLiteral("Play the unit's ECU on the virtual CAN bus with this scenario INI."), QStringLiteral("file"));
    const QCommandLineOption dump(QStringLiteral("dump"), QStringLiteral("Dump the unit's store here at exit and on SIGUSR1."), QStringLiteral("file"));
    parser.addOptions({pty, link, tcp, tls, ca, answer, initiate, cliVersion, ftp, pipeSet, pipePrefix, kindWord, sysfsRoot,
                       scenario, dump, can});
    parser.process(app);
    if (parser.isSet(can))
        return serveCan(app, parser.value(can));

    QTextStream out(stdout);
    QTextStream err(stderr);
    int version = 2;
    if (parser.isSet(cliVersion)) {
        bool ok = false;
        version = parser.value(cliVersion).toInt(&ok);
        if (!ok || version < 1) {
            err << "unitsim: --cli-version expects a number from 1\n";
            return 2;
        }
    }
    sim::cUnitSim unit;
    unit.setInitiate(parser.isSet(initiate));
    if (sim::cUnitCli* cli = unit.unitCli()) {
        cli->setCliVersion(version);
        for (const QString& pair : parser.values(answer)) {
            const int eq = pair.indexOf(QLatin1Char('='));
            if (eq > 0)
                cli->setRawAnswer(pair.left(eq), pair.mid(eq + 1).toUtf8());
        }
    }

    // The file-transfer pipe speaks NV_FTP, or ZMODEM for files put and got
    // through the CLI.
    sim::cUnitNvFtp* nvftp = nullptr;
    const QString ftpProtocol = parser.isSet(ftp) ? parser.value(ftp) : QStringLiteral("nvftp");
    if (ftpProtocol == QLatin1String("zmodem")) {
        auto* zmodem = new sim::cUnitZmodem; // the unit takes it over
        if (sim::cUnitCli* cli = unit.unitCli())
            sim::connectUnitZmodem(*cli, *zmodem);
        unit.setEndpoint(sim::kPipeFtp, zmodem);
    } else if (ftpProtocol == QLatin1String("nvftp")) {
        nvftp = new sim::cUnitNvFtp;
        nvftp->setSendThread(unit.thread(), [&unit] { return unit.outBacklog(); });
        unit.setEndpoint(sim::kPipeFtp, nvftp);
    } else {
        err << "unitsim: --ftp expects nvftp or zmodem\n";
        return 2;
    }

    sim::cPipeSetUnit pipes;
    // The CLI that serves this run: the pipe set's own, or the multiplexed unit's.
    sim::cUnitCli* servingCli = parser.isSet(pipeSet) ? &pipes.cli() : unit.unitCli();
    if (parser.isSet(pipeSet))
        pipes.cli().setCliVersion(version);
    if (parser.isSet(scenario) && servingCli) {
        QString why;
        if (!sim::applyUnitScenario(parser.value(scenario), *servingCli, &why)) {
            err << "unitsim: " << why << "\n";
            return 2;
        }
    }
    if (parser.isSet(pipeSet)) {
        if (!pipes.open(parser.value(pipeSet), parser.isSet(pipePrefix) ? parser.value(pipePrefix) : QStringLiteral("ttyACM"))) {
            err << "unitsim: cannot make the pipe set\n";
            return 1;
        }
        if (parser.isSet(sysfsRoot)
            && !sim::cSysfsWriter(parser.value(sysfsRoot))
                    .addDevice(pipes.usbDevice(parser.isSet(kindWord) ? parser.value(kindWord) : QStringLiteral("TESEO")))) {
            err << "unitsim: cannot write the sysfs entries\n";
            return 1;
        }
        out << "unitsim: pipe set " << pipes.portNames().join(QLatin1Char(' ')) << Qt::endl;
    } else if (parser.isSet(pty)) {
        const QString slave = unit.openPty();
        if (slave.isEmpty()) {
            err << "unitsim: cannot make a pseudo-terminal\n";
            return 1;
        }
        if (parser.isSet(link)) {
            const QString path = parser.value(link);
            QFile::remove(path);
            if (!QFile::link(slave, path)) {
                err << "unitsim: cannot link " << path << "\n";
                return 1;
            }
        }
        if (parser.isSet(sysfsRoot) && parser.isSet(link)) {
            sim::sUsbDeviceSpec device;
            device.vendorId = 0x0483;
            device.productId = 0xCC01;
            device.serial = QStringLiteral("UNITSIM");
            device.product = QStringLiteral("VELDOR GNSS");
            sim::sUsbInterfaceSpec iface;
            iface.tty = QFileInfo(parser.value(link)).fileName();
            device.interfaces.append(iface);
            if (!sim::cSysfsWriter(parser.value(sysfsRoot)).addDevice(device)) {
                err << "unitsim: cannot write the sysfs entries\n";
                return 1;
            }
        }
        out << "unitsim: pty " << slave << Qt::endl;
    } else if (parser.isSet(tcp) || parser.isSet(tls)) {
        const bool useTls = parser.isSet(tls);
        QString host;
        quint16 port = 0;
        if (!splitHostPort(parser.value(useTls ? tls : tcp), &host, &port)) {
            err << "unitsim: expected HOST:PORT\n";
            return 2;
        }
        unit.setRedial(true);
        unit.dial(host, port, useTls, parser.value(ca));
        out << "unitsim: dialling " << host << ":" << port << (useTls ? " (TLS)" : "") << Qt::endl;
    } else {
        parser.showHelp(2);
    }
    QTimer dumpPoll;
    if (parser.isSet(dump) && servingCli) {
        std::signal(SIGUSR1, dumpOnSignal);
        QObject::connect(&dumpPoll, &QTimer::timeout, [&] {
            if (dumpAsked.exchange(false))
                sim::dumpUnit(*servingCli, parser.value(dump));
        });
        dumpPoll.start(100);
    }
    const int rc = app.exec();
    if (parser.isSet(dump) && servingCli)
        sim::dumpUnit(*servingCli, parser.value(dump));
    if (nvftp)
        nvftp->stop();
    return rc;
}
