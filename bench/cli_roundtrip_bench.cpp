// CLI round trip: the board-type query as the program makes it (the
// devicelib operation through the real gnssflash plug-in loaded by the
// plug-in host, over the multiplexer on a pseudo-terminal to the simulated
// unit), against the same request on a plain pseudo-terminal to the unit's
// command line alone, written and read up to the prompt by hand. Each run
// times N exchanges of each kind back to back; the figure is the time per
// exchange and the multiplexed one over the plain one of the same run.
//
//   cli_roundtrip_bench [--runs N] [--exchanges N] [--quick] [--build-dir DIR]
#include "bench/bench_support.h"
#include "devicelib/device_commands.h"
#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/iplugman.h"
#include "plugman/plug_man.h"
#include "sim/unitcli/fd_server.h"
#include "sim/unitcli/unit_cli.h"
#include "sim/unitsim/unit_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

const int kCliVersion = 2; // the new dialect, as a current unit speaks it
const QString kBoard = QStringLiteral("ERA-GLONASS UNIT v3.7 rev B");
const QByteArray kRequest = QByteArrayLiteral("BOARD TYPE_AND_VERSION GET");

// One request on the plain line: write it, read echo and answer up to the
// prompt that follows the answer.
bool plainExchange(int fd)
{
    if (!bench::writeAll(fd, kRequest.constData() + 0, kRequest.size()) || !bench::writeAll(fd, "\r", 1))
        return false;
    QByteArray got;
    char buf[512];
    while (!got.contains("CLI>")) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, int(n));
    }
    return got.contains(kBoard.toLatin1());
}

} // namespace

int main(int argc, char** argv)
{
    // The plug-ins keep settings under the home: a throw-away one.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    bench::silenceLog();
    const bench::sOptions options = bench::parseOptions(app.arguments());
    const int exchanges = options.value(QStringLiteral("--exchanges"), options.quick ? 10 : 20);
    const QString buildDir = options.text(QStringLiteral("--build-dir"), QStringLiteral(ZANTOR_BENCH_BUILD_DIR));
    if (!QFileInfo::exists(buildDir + QStringLiteral("/bin/plugins/gnssflash.so"))) {
        std::fprintf(stderr, "cli_roundtrip_bench: no %s/bin/plugins/gnssflash.so: build it first\n",
                     qPrintable(buildDir));
        return 1;
    }

    // The plain line: the unit's command line alone on a pty of its own.
    bench::cRawPty plainPty;
    sim::cUnitCli plainCli;
    plainCli.setCliVersion(kCliVersion);
    plainCli.setBoardTypeAndVersion(kBoard);
    if (!plainPty.isValid()) {
        std::fprintf(stderr, "cli_roundtrip_bench: no pseudo-terminal\n");
        return 1;
    }
    sim::cFdServer plainServer(plainPty.master(), plainCli, &plainCli);

    // The multiplexed unit, opened and bound as the program does it.
    sim::cUnitSim unit;
    auto* muxCli = new sim::cUnitCli; // the unit takes it over
    muxCli->setCliVersion(kCliVersion);
    muxCli->setBoardTypeAndVersion(kBoard);
    unit.setEndpoint(sim::kPipeCli, muxCli);
    const QString slave = unit.openPty();
    port::sIODevice described = bench::describeMuxUnit(slave, QStringLiteral("TESEO"));
    if (slave.isEmpty() || !bench::openMuxUnit(described, [&] { return unit.toolListens(sim::kPipeCli); })) {
        std::fprintf(stderr, "cli_roundtrip_bench: the multiplexer did not come up\n");
        return 1;
    }
    rt_io_device_t record {};
    cPlugMan::setTestEnvironment(buildDir + QStringLiteral("/bin"), std::nullopt);
    iPlugMan* man = getPlugMan();
    iDevice* iface = man ? man->getDeviceInterfaceByPortType(described.id, described.wrap_id) : nullptr;
    cContext ctx(QStringLiteral("cli_roundtrip_bench"));
    const bool bound = port::fill_io_device(&described, record) && iface && iface->dev__init
        && iface->dev__init(record, &ctx, RT_DEVICE_INIT_AUTO) == RT_TRUE;
    const devicelib::sCliVersionAnswer version =
        bound ? devicelib::getCliVersion(record, iface, &ctx) : devicelib::sCliVersionAnswer {};
    if (!version.ok) {
        std::fprintf(stderr, "cli_roundtrip_bench: the gnssflash plug-in did not bind the unit\n");
        bench::closeUnit(described);
        return 1;
    }

    const auto muxExchange = [&] {
        QString board;
        bool hasCommand = false;
        return devicelib::getBoardTypeAndVersion(board, hasCommand, record, iface, &ctx, version.version)
            && board == kBoard;
    };
    const auto timeRun = [exchanges](const std::function<bool()>& exchange, double* msPerExchange) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < exchanges; ++i) {
            if (!exchange())
                return false;
        }
        *msPerExchange = double(timer.nsecsElapsed()) / 1e6 / exchanges;
        return true;
    };

    QVector<double> plainMs, muxMs, ratios;
    bool ok = plainExchange(plainPty.slave()) && muxExchange(); // warm-up
    for (int run = 0; ok && run < options.runs; ++run) {
        double p = 0, m = 0;
        ok = timeRun([&] { return plainExchange(plainPty.slave()); }, &p) && timeRun(muxExchange, &m);
        plainMs << p;
        muxMs << m;
        ratios << (p > 0 ? m / p : 0.0);
    }
    iface->dev__deinit(record, &ctx);
    bench::closeUnit(described);
    destroyPlugMan();
    cPlugMan::clearTestEnvironment();
    if (!ok) {
        std::fprintf(stderr, "cli_roundtrip_bench: an exchange failed\n");
        return 1;
    }

    std::printf("CLI round trip, board-type query (\"%s\"), %d runs of %d exchanges\n", kRequest.constData(),
                options.runs, exchanges);
    std::printf("  plain pty, write + read to prompt       [ms/exchange] min/median/max: %s\n",
                qPrintable(bench::spreadText(bench::spreadOf(plainMs), 3)));
    std::printf("  host + gnssflash + multiplexer on a pty [ms/exchange] min/median/max: %s\n",
                qPrintable(bench::spreadText(bench::spreadOf(muxMs), 3)));
    std::printf("  ratio multiplexed / plain (per run)                   min/median/max: %s   (goal <= 1.5)\n",
                qPrintable(bench::spreadText(bench::spreadOf(ratios), 1)));
    return 0;
}
