// What waiting costs: this process's CPU time (user + system, every
// thread) while
//   - a multiplexed unit is open and idle (the simulated unit runs as a
//     process of its own, bin/unitsim --pty, so its time is not counted);
//   - a COM device (CustomIODevice) is open on a pseudo-terminal and idle;
//   - a 1000 ms read and read_any on that COM device find no data.
// The idle windows split the measuring time into equal parts (one per run);
// each figure is shown with the goal it is held against.
//
//   idle_cpu_bench [--runs N] [--idle-seconds N] [--quick] [--build-dir DIR]
#include "bench/bench_support.h"
#include "port/custom_io_device.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

const double kIdleGoalShare = 0.005; // half a per cent of one core
const double kReadGoalMs = 5.0;      // "a few ms" for a read that waits 1000 ms

// Shares of one core in `runs` equal windows of `totalMs`.
QVector<double> idleShares(int runs, int totalMs)
{
    QVector<double> shares;
    const int windowMs = totalMs / runs;
    for (int i = 0; i < runs; ++i) {
        const qint64 before = bench::processCpuUs();
        QThread::msleep(static_cast<unsigned long>(windowMs));
        shares << double(bench::processCpuUs() - before) / (windowMs * 1000.0);
    }
    return shares;
}

void printIdle(const char* what, const QVector<double>& shares, int totalMs, bool hasGoal)
{
    double sum = 0;
    for (double s : shares)
        sum += s;
    const double mean = shares.isEmpty() ? 0 : sum / shares.size();
    QVector<double> percent;
    for (double s : shares)
        percent << 100.0 * s;
    std::printf("  %-34s %6.0f ms CPU in %d ms = %6.2f %% of a core; per window [%%] min/median/max: %s\n", what,
                mean * totalMs, totalMs, 100.0 * mean, qPrintable(bench::spreadText(bench::spreadOf(percent), 2)));
    std::printf("  %-34s ratio to the goal of %.1f %% of a core: %.1f%s\n", "", 100.0 * kIdleGoalShare,
                mean / kIdleGoalShare, hasGoal ? "   (goal <= 1)" : "   (no goal of its own; shown for comparison)");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::silenceLog();
    const bench::sOptions options = bench::parseOptions(app.arguments());
    const int totalMs = options.value(QStringLiteral("--idle-seconds"), options.quick ? 2 : 10) * 1000;
    const QString buildDir = options.text(QStringLiteral("--build-dir"), QStringLiteral(ZANTOR_BENCH_BUILD_DIR));

    std::printf("CPU of the process while waiting (user + system, every thread), %d runs\n", options.runs);

    // A multiplexed unit open and idle.
    QProcess unitProcess;
    unitProcess.setProgram(buildDir + QStringLiteral("/bin/unitsim"));
    unitProcess.setArguments({QStringLiteral("--pty")});
    unitProcess.setProcessChannelMode(QProcess::SeparateChannels);
    unitProcess.start();
    QString slave;
    if (unitProcess.waitForStarted(10000)) {
        bench::waitFor(
            [&] {
                unitProcess.waitForReadyRead(10);
                const QString line = QString::fromLocal8Bit(unitProcess.peek(4096));
                const int at = line.indexOf(QStringLiteral("unitsim: pty "));
                if (at >= 0 && line.indexOf(QLatin1Char('\n'), at) > 0)
                    slave = line.mid(at + 13, line.indexOf(QLatin1Char('\n'), at) - at - 13).trimmed();
                return !slave.isEmpty() || unitProcess.state() != QProcess::Running;
            },
            10000);
    }
    if (slave.isEmpty()) {
        std::fprintf(stderr, "idle_cpu_bench: %s/bin/unitsim did not start\n", qPrintable(buildDir));
        return 1;
    }
    port::sIODevice described = bench::describeMuxUnit(slave, QString());
    if (!bench::openMuxUnit(described)) {
        std::fprintf(stderr, "idle_cpu_bench: the multiplexer did not come up\n");
        unitProcess.kill();
        unitProcess.waitForFinished(5000);
        return 1;
    }
    QThread::msleep(200); // the hand-shake's last packets
    printIdle("multiplexed unit open and idle", idleShares(options.runs, totalMs), totalMs, true);
    bench::closeUnit(described);
    unitProcess.terminate();
    if (!unitProcess.waitForFinished(5000)) {
        unitProcess.kill();
        unitProcess.waitForFinished(5000);
    }

    // A COM device open on a pty that says nothing.
    bench::cRawPty pty;
    auto* com = pty.isValid() ? new CustomIODevice(pty.slavePath(), QStringLiteral("CLI")) : nullptr;
    if (!com || !com->open()) {
        std::fprintf(stderr, "idle_cpu_bench: cannot open a COM device on a pseudo-terminal\n");
        delete com;
        return 1;
    }
    QThread::msleep(200);
    printIdle("COM device open and idle", idleShares(options.runs, totalMs), totalMs, false);

    QVector<double> readMs, readAnyMs;
    for (int i = 0; i < options.runs; ++i) {
        QByteArray out;
        qint64 before = bench::processCpuUs();
        com->read(out, 16, 1000);
        readMs << double(bench::processCpuUs() - before) / 1000.0;
        before = bench::processCpuUs();
        com->read_any(out, 16, 1000);
        readAnyMs << double(bench::processCpuUs() - before) / 1000.0;
    }
    const bench::sSpread read = bench::spreadOf(readMs);
    const bench::sSpread readAny = bench::spreadOf(readAnyMs);
    std::printf("  %-34s CPU [ms] min/median/max: %s; median / goal of %.0f ms: %.1f   (goal <= 1)\n",
                "COM read, 1000 ms, no data", qPrintable(bench::spreadText(read, 1)), kReadGoalMs,
                read.median / kReadGoalMs);
    std::printf("  %-34s CPU [ms] min/median/max: %s; median / goal of %.0f ms: %.1f   (goal <= 1)\n",
                "COM read_any, 1000 ms, no data", qPrintable(bench::spreadText(readAny, 1)), kReadGoalMs,
                readAny.median / kReadGoalMs);
    com->close();
    com->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
