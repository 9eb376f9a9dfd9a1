// Multiplexer payload rate each way: the tool writes a block of bytes on
// the FTP pipe of a multiplexed unit (the simulated unit on a pseudo-
// terminal, in this process) and the unit's endpoint counts them; then the
// unit's endpoint sends the block and the tool reads it with read_any. The
// baseline is the same byte count through a bare pseudo-terminal pair in
// the same run (one thread writes, the other reads). The figure is the
// multiplexed rate over the bare rate, per direction. --quick keeps the
// block size (4 MB): a smaller block weighs the link's wake-up latency more
// and would make the quick figure a different one.
//
//   mux_rate_bench [--runs N] [--kilobytes N] [--quick]
#include "bench/bench_support.h"
#include "mux/buf_io_device_container.h"
#include "mux/unit_open.h"
#include "port/port_api.h"
#include "sim/common/pipe_endpoint.h"
#include "sim/unitsim/unit_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kChunk = 16000; // what a transfer hands the pipe at a time
const int kTimeoutMs = 300000;

// Counts what the tool sends on its pipe, and sends blocks to the tool.
class cCountingEndpoint : public sim::cPipeEndpoint {
public:
    void onData(const QByteArray& data) override { m_received += data.size(); }
    void sendBlocks(const QByteArray& data)
    {
        for (int off = 0; off < data.size(); off += kChunk)
            send(data.mid(off, kChunk));
    }
    std::atomic<qint64> m_received {0};
};

double mbPerS(qint64 bytes, qint64 ns) { return ns > 0 ? double(bytes) / 1e6 / (double(ns) / 1e9) : 0.0; }

// Bytes from `from` to `to` through the bare pair; nanoseconds, -1 on failure.
qint64 barePty(int from, int to, const QByteArray& data)
{
    QElapsedTimer timer;
    timer.start();
    std::thread writer([&] {
        for (int off = 0; off < data.size(); off += kChunk)
            bench::writeAll(from, data.constData() + off, std::min(kChunk, data.size() - off));
    });
    std::vector<char> buf(65536);
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(to, buf.data(), buf.size());
        if (n <= 0)
            break;
        got += n;
    }
    const qint64 ns = timer.nsecsElapsed();
    writer.join();
    return got == data.size() ? ns : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::silenceLog();
    const bench::sOptions options = bench::parseOptions(app.arguments());
    const int size = options.value(QStringLiteral("--kilobytes"), 4096) * 1024;
    QByteArray data(size, '\0');
    quint32 seed = 1;
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = char(seed >> 16);
    }

    sim::cUnitSim unit;
    auto* endpoint = new cCountingEndpoint; // the unit takes it over
    unit.setEndpoint(sim::kPipeFtp, endpoint);
    const QString slave = unit.openPty();
    port::sIODevice described = bench::describeMuxUnit(slave, QString());
    rt_io_device_t record {};
    if (slave.isEmpty() || !bench::openMuxUnit(described, [&] { return unit.toolListens(sim::kPipeFtp); })
        || !port::fill_io_device(&described, record) || !record.h_ftp) {
        std::fprintf(stderr, "mux_rate_bench: the multiplexer did not come up\n");
        return 1;
    }
    bench::cRawPty bare;
    if (!bare.isValid()) {
        std::fprintf(stderr, "mux_rate_bench: no pseudo-terminal\n");
        bench::closeUnit(described);
        return 1;
    }

    std::vector<char> buf(65536);
    QVector<double> bareUp, bareDown, muxUp, muxDown, ratioUp, ratioDown;
    bool ok = true;
    for (int run = 0; ok && run < options.runs; ++run) {
        // Tool to unit: the tool's side is the slave.
        const qint64 bareUpNs = barePty(bare.slave(), bare.master(), data);
        const qint64 startCount = endpoint->m_received.load();
        QElapsedTimer timer;
        timer.start();
        for (int off = 0; off < size; off += kChunk) {
            int written = 0;
            port::write(record.h_ftp, data.constData() + off, std::min(kChunk, size - off), &written);
        }
        ok = bench::waitFor([&] { return endpoint->m_received.load() - startCount >= size; }, kTimeoutMs);
        const qint64 muxUpNs = timer.nsecsElapsed();

        // Unit to tool.
        const qint64 bareDownNs = barePty(bare.master(), bare.slave(), data);
        timer.restart();
        QMetaObject::invokeMethod(&unit, [&] { endpoint->sendBlocks(data); });
        qint64 got = 0;
        while (ok && got < size && timer.elapsed() < kTimeoutMs) {
            int n = 0;
            if (!port::read_any(record.h_ftp, buf.data(), int(buf.size()), &n, 1000))
                ok = false;
            got += n;
        }
        const qint64 muxDownNs = timer.nsecsElapsed();
        ok = ok && got == size && bareUpNs > 0 && bareDownNs > 0;
        if (!ok)
            break;
        bareUp << mbPerS(size, bareUpNs);
        bareDown << mbPerS(size, bareDownNs);
        muxUp << mbPerS(size, muxUpNs);
        muxDown << mbPerS(size, muxDownNs);
        ratioUp << double(bareUpNs) / double(muxUpNs);
        ratioDown << double(bareDownNs) / double(muxDownNs);
    }
    bench::closeUnit(described);
    if (!ok) {
        std::fprintf(stderr, "mux_rate_bench: a transfer did not complete\n");
        return 1;
    }

    std::printf("Multiplexer payload rate on the FTP pipe, %d KB each way, %d runs\n", size / 1024, options.runs);
    std::printf("  bare pty      tool->unit [MB/s] min/median/max: %s\n",
                qPrintable(bench::spreadText(bench::spreadOf(bareUp), 2)));
    std::printf("  multiplexer   tool->unit [MB/s] min/median/max: %s\n",
                qPrintable(bench::spreadText(bench::spreadOf(muxUp), 2)));
    std::printf("  bare pty      unit->tool [MB/s] min/median/max: %s\n",
                qPrintable(bench::spreadText(bench::spreadOf(bareDown), 2)));
    std::printf("  multiplexer   unit->tool [MB/s] min/median/max: %s\n",
                qPrintable(bench::spreadText(bench::spreadOf(muxDown), 2)));
    std::printf("  ratio multiplexer / bare, tool->unit (per run) min/median/max: %s   (goal >= 0.9)\n",
                qPrintable(bench::spreadText(bench::spreadOf(ratioUp), 2)));
    std::printf("  ratio multiplexer / bare, unit->tool (per run) min/median/max: %s   (goal >= 0.9)\n",
                qPrintable(bench::spreadText(bench::spreadOf(ratioDown), 2)));
    return 0;
}
