// The trouble-code list scan on answers that never say how the read went
// (the case that made the unit's first tools search for seconds): per
// size, the scan's time over the time of one plain sweep of the same
// answer (counting its dots), measured in the same run. A linear scan
// keeps that ratio flat as the answer grows; the largest size is far
// beyond the 19.9 kB a unit can send.
//
//   dtc_answer_bench [--runs N] [--quick]
#include "bench/bench_support.h"
#include "process/dtc_answer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

// Repeats of each measurement, so a size's figure is not one timer tick.
const int kRepeats = 20;

qint64 nanosecondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRepeats; ++i)
        work();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::silenceLog();
    const bench::sOptions options = bench::parseOptions(app.arguments());
    QList<int> sizes {20 * 1024, 320 * 1024, 5 * 1024 * 1024};
    if (options.quick)
        sizes.removeLast();
    std::printf("Trouble-code list scan on answers without a status, %d runs\n", options.runs);
    for (const int size : sizes) {
        // The shapes whose old search was retried from every start.
        const QString answers[] = {
            QStringLiteral("9A600009, ").repeated(size / 10) + QStringLiteral("\r\nNVR:"),
            QStringLiteral("NVR: a").repeated(size / 6),
        };
        QVector<double> ratios;
        volatile int sink = 0;
        for (int run = 0; run < options.runs; ++run) {
            qint64 scan = 0;
            qint64 sweep = 0;
            for (const QString& answer : answers) {
                scan += nanosecondsOf([&] { sink = sink + int(findDtcList(answer, true).hasList()); });
                sweep += nanosecondsOf([&] { sink = sink + answer.count(QLatin1Char('.')); });
            }
            ratios << double(scan) / double(qMax<qint64>(1, sweep));
        }
        std::printf("  %7d KB: scan / one sweep (per run) min/median/max: %s\n", size / 1024,
                    qPrintable(bench::spreadText(bench::spreadOf(ratios), 2)));
    }
    return 0;
}
