// pass_bench: runs a TEST_AND_CFG pass of the real program against the
// simulated unit on each road through the main job (scripts/run-main.sh,
// offscreen), and prints per road
//   - the wall time of the pass (program start to exit) beside the sum of
//     the delays the unit's scenario makes the pass wait out, and their
//     ratio: what the program adds on top of the waiting the unit forces;
//   - the program's CPU time over 10 s in which the unit is open and idle
//     (the pause after the unit started its sound self-test, in which
//     nothing is said on the link), as a share of one core.
//
// Each road runs --passes times (default 5); the figures are min/median/max
// over its passes that succeeded.
//
//   pass_bench [--roads plain,mux,can] [--passes N] [--idle-seconds N] [--build-dir DIR]
//
// The scenario's delays, each waited out once a second by the run: the
// start-state polls before "DONE", the sound self-test (a fixed 15 s pause,
// then one poll more than the test's running polls) and the SIM-card polls
// before the ERA card shows. The CAN road's ECU runs its self-test for
// selfTestMs behind the same 15 s pause. A road the build cannot run yet is
// reported as such.
#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

using bench::spreadOf;
using bench::spreadText;

const int kPollMs = 1000;
const int kSoundPauseMs = 15000;

QString scenarioText(const QSettings& ini, const QString& key)
{
    const QVariant value = ini.value(key);
    return value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

// The waits the scenario makes a configuring pass sit through.
qint64 scenarioDelayMs(const QString& road, const QString& sourceDir)
{
    if (road == QLatin1String("can")) {
        const QSettings ecu(sourceDir + QStringLiteral("/sim/scenarios/can_ecu.ini"), QSettings::IniFormat);
        return kSoundPauseMs + ecu.value(QStringLiteral("ecu/selfTestMs"), 0).toLongLong();
    }
    const QSettings unit(sourceDir + QStringLiteral("/sim/scenarios/new_unit.ini"), QSettings::IniFormat);
    const QStringList states = scenarioText(unit, QStringLiteral("unit/run_states")).split(QLatin1Char(','));
    const qint64 startPolls = qMax(0, int(states.indexOf(QStringLiteral("DONE"))));
    const qint64 selfTestPolls = unit.value(QStringLiteral("unit/self_test_polls"), 0).toLongLong();
    const qint64 simPolls = unit.value(QStringLiteral("unit/sim_not_ready_polls"), 0).toLongLong();
    return startPolls * kPollMs + kSoundPauseMs + (selfTestPolls + 1) * kPollMs + simPolls * kPollMs;
}

// User plus system time of a process in milliseconds, -1 when it is gone.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    // Fields after the command name in parentheses, which may hold spaces.
    const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

QString lastLogText(const QString& workDir)
{
    const QDir logs(workDir + QStringLiteral("/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    QFile file(logs.filePath(files.last()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct sRoadFigures {
    bool ok = false;
    QString why;
    qint64 passMs = 0;
    qint64 idleCpuMs = -1;
};

sRoadFigures runRoad(const QString& road, const QString& sourceDir, const QString& buildDir, int idleSeconds)
{
    sRoadFigures figures;
    QTemporaryDir work;
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen: the program is the script's own child, so its pid file
    // names the program itself.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {sourceDir + QStringLiteral("/scripts/run-main.sh"), QStringLiteral("--no-build"),
                  QStringLiteral("--build-dir"), buildDir, QStringLiteral("--work-dir"), work.path(),
                  QStringLiteral("--road"), road});
    if (!script.waitForStarted(10000)) {
        figures.why = QStringLiteral("the main job did not start");
        return figures;
    }
    // The idle window opens when the unit has started its sound self-test.
    QElapsedTimer waited;
    waited.start();
    while (script.state() == QProcess::Running && waited.elapsed() < 120000) {
        if (lastLogText(work.path()).contains(QStringLiteral("Sound test started"))) {
            QFile pidFile(work.filePath(QStringLiteral("zantor.pid")));
            const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
            const qint64 before = pid > 0 ? cpuMs(pid) : -1;
            QThread::sleep(static_cast<unsigned long>(idleSeconds));
            const qint64 after = pid > 0 ? cpuMs(pid) : -1;
            if (before >= 0 && after >= 0)
                figures.idleCpuMs = after - before;
            break;
        }
        script.waitForFinished(50);
    }
    script.waitForFinished(180000);
    const QString output = QString::fromUtf8(script.readAll());
    const QRegularExpressionMatch took =
        QRegularExpression(QStringLiteral("the pass took (\\d+) ms")).match(output);
    if (took.hasMatch())
        figures.passMs = took.captured(1).toLongLong();
    if (script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0) {
        figures.ok = true;
        return figures;
    }
    const QString log = lastLogText(work.path());
    figures.why = log.contains(QStringLiteral("CAN road is not available in this build"))
        ? QStringLiteral("this build's run has no CAN road yet")
        : QStringLiteral("the pass failed (exit code %1)").arg(script.exitCode());
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList roads {QStringLiteral("plain"), QStringLiteral("mux"), QStringLiteral("can")};
    int idleSeconds = 10;
    int passes = 5;
    QString buildDir = QStringLiteral(ZANTOR_BENCH_BUILD_DIR);
    const QString sourceDir = QStringLiteral(ZANTOR_BENCH_SOURCE_DIR);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--roads"))
            roads = args.at(i + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (args.at(i) == QLatin1String("--idle-seconds"))
            idleSeconds = qBound(1, args.at(i + 1).toInt(), 14);
        else if (args.at(i) == QLatin1String("--passes"))
            passes = qBound(1, args.at(i + 1).toInt(), 100);
        else if (args.at(i) == QLatin1String("--build-dir"))
            buildDir = args.at(i + 1);
    }

    std::printf("TEST_AND_CFG pass through bin/zantor against the simulated unit (%s), %d %s per road\n",
                qPrintable(buildDir), passes, passes == 1 ? "pass" : "passes");
    std::printf("  ratio = pass wall time / sum of the unit's own delays (goal <= 1.2); "
                "idle CPU over %d s while the unit runs its sound self-test\n",
                idleSeconds);
    int failedRoads = 0;
    for (const QString& road : roads) {
        const qint64 delays = scenarioDelayMs(road, sourceDir);
        QVector<double> passMs, ratios, idleMs;
        QString why;
        for (int pass = 0; pass < passes; ++pass) {
            const sRoadFigures figures = runRoad(road, sourceDir, buildDir, idleSeconds);
            if (!figures.ok) {
                why = figures.why;
                continue;
            }
            passMs << double(figures.passMs);
            ratios << double(figures.passMs) / double(delays);
            if (figures.idleCpuMs >= 0)
                idleMs << double(figures.idleCpuMs);
        }
        if (passMs.isEmpty()) {
            std::printf("%-6s %s\n", qPrintable(road), qPrintable(why));
            ++failedRoads;
            continue;
        }
        std::printf("%-6s pass [ms] min/median/max: %s   delays [ms]: %lld   ratio min/median/max: %s%s\n",
                    qPrintable(road), qPrintable(spreadText(spreadOf(passMs), 0)), static_cast<long long>(delays),
                    qPrintable(spreadText(spreadOf(ratios), 2)),
                    passMs.size() < passes
                        ? qPrintable(QStringLiteral("   (%1 of %2 passes failed: %3)")
                                         .arg(passes - passMs.size())
                                         .arg(passes)
                                         .arg(why))
                        : "");
        if (idleMs.isEmpty()) {
            std::printf("%-6s idle CPU not measured\n", "");
            continue;
        }
        QVector<double> shares;
        for (double ms : idleMs)
            shares << 100.0 * ms / (idleSeconds * 1000.0);
        std::printf("%-6s idle CPU [ms] min/median/max: %s   = [%% of a core] %s\n", "",
                    qPrintable(spreadText(spreadOf(idleMs), 0)), qPrintable(spreadText(spreadOf(shares), 2)));
    }
    return failedRoads == roads.size() ? 1 : 0;
}
