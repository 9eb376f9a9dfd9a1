// NV_FTP through the multiplexer on a pseudo-terminal: moves 8 MB each way
// with an NV_FTP engine on the tool's side (over the flat port API, as a
// plug-in reaches the pipe) and the simulated unit's NV_FTP side on pipe 4,
// and the same 8 MB as raw bytes on the same pipe, and prints NV_FTP's
// payload rate as a share of the raw pipe rate measured in this run.
//
//   nvftp_mux_bench [megabytes]
#include "bench/bench_support.h"
#include "mux/unit_open.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"
#include "port/port_api.h"
#include "sim/common/pipe_endpoint.h"
#include "sim/unitnvftp/unit_nv_ftp.h"
#include "sim/unitsim/unit_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Counts what the tool sends on the pipe, or sends a block to the tool.
class cRawEndpoint : public sim::cPipeEndpoint {
public:
    void onData(const QByteArray& data) override { m_received += data.size(); }
    void sendBlock(const QByteArray& data) { send(data); }
    std::atomic<qint64> m_received {0};
};

double mbPerS(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

rt_bool_t toolReadAny(rt_handle_t h, char* dst, int len, int* got, int timeoutMs)
{
    return port::read_any(h, dst, len, got, timeoutMs);
}

rt_bool_t toolWrite(rt_handle_t h, const char* data, int len, int* written)
{
    return port::write(h, data, len, written);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::silenceLog();
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int size = megabytes * 1024 * 1024;
    QByteArray data(size, '\0');
    std::mt19937 rng(1);
    for (int i = 0; i < size; ++i)
        data[i] = char(rng());

    sim::cUnitSim unit;
    auto* raw = new cRawEndpoint;
    unit.setEndpoint(sim::kPipeFtp, raw);
    const QString slave = unit.openPty();
    if (slave.isEmpty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    port::sIODevice described = bench::describeMuxUnit(slave, QString());
    rt_io_device_t record {};
    if (!bench::openMuxUnit(described, [&] { return unit.toolListens(sim::kPipeFtp); })
        || !port::fill_io_device(&described, record) || !record.h_ftp) {
        std::fprintf(stderr, "the multiplexer did not come up\n");
        return 1;
    }

    // Raw: the tool writes, the unit counts; then the unit sends, the tool reads.
    QElapsedTimer timer;
    timer.start();
    for (int off = 0; off < size; off += 16000) {
        int written = 0;
        port::write(record.h_ftp, data.constData() + off, std::min(16000, size - off), &written);
    }
    bench::waitFor([&] { return raw->m_received.load() >= size; }, 600000);
    const qint64 rawPutMs = timer.elapsed();
    timer.restart();
    QMetaObject::invokeMethod(&unit, [&] {
        for (int off = 0; off < size; off += 16000)
            raw->sendBlock(data.mid(off, 16000));
    });
    qint64 got = 0;
    std::vector<char> buf(65536);
    while (got < size && timer.elapsed() < 600000) {
        int n = 0;
        port::read_any(record.h_ftp, buf.data(), int(buf.size()), &n, 1000);
        got += n;
    }
    const qint64 rawGetMs = timer.elapsed();

    // NV_FTP: the tool's engine over the flat port API, the unit's side on pipe 4.
    auto* nvftp = new sim::cUnitNvFtp;
    nvftp->setSendThread(unit.thread(), [&unit] { return unit.outBacklog(); });
    unit.setEndpoint(sim::kPipeFtp, nvftp);
    nvftp->putFile(QStringLiteral("/bench/get.bin"), data);
    rt_port_api_t portApi {};
    portApi.read_any = toolReadAny;
    portApi.write = toolWrite;
    rt_flow_api_t flow {};
    static nv_ftp__cfg_t cfg {};
    cfg.platform_specific.p_port = &portApi;
    cfg.platform_specific.p_flow = &flow;
    nv_ftp_platform__init(&cfg);
    cfg.platform_specific.h_pipe = record.h_ftp;
    nv_ftp__threads__start(&cfg);

    cfg.platform_specific.p_file_buff = reinterpret_cast<uint8_t*>(data.data());
    cfg.platform_specific.sz_file_buff = cfg.platform_specific.sz_file_data = uint32_t(size);
    timer.restart();
    const nvr putRc = nv_ftp_platform__task__run(&cfg, NV_FTP__TASK__TYPE__WAM, 1, "put.bin", "/bench/put.bin");
    const qint64 nvPutMs = timer.elapsed();

    cfg.platform_specific.p_file_buff = nullptr;
    cfg.platform_specific.sz_file_buff = cfg.platform_specific.sz_file_data = 0;
    timer.restart();
    const nvr getRc = nv_ftp_platform__task__run(&cfg, NV_FTP__TASK__TYPE__RAM, 1, "get.bin", "/bench/get.bin");
    const qint64 nvGetMs = timer.elapsed();
    const bool getEqual = getRc == NVR_OK && cfg.platform_specific.sz_file_data == uint32_t(size)
        && QByteArray::fromRawData(reinterpret_cast<const char*>(cfg.platform_specific.p_file_buff), size) == data;
    QByteArray stored;
    const bool putEqual = putRc == NVR_OK && nvftp->file(QStringLiteral("/bench/put.bin"), &stored) && stored == data;
    if (cfg.platform_specific.is_file_buff_owned)
        nv_free(cfg.platform_specific.p_file_buff);
    cfg.platform_specific.p_file_buff = nullptr;
    nv_ftp__threads__stop(&cfg);
    nv_ftp_platform__deinit(&cfg);
    nvftp->stop();

    std::printf("NV_FTP through the multiplexer on a pseudo-terminal, %d MB each way\n", megabytes);
    std::printf("  raw pipe  tool->unit: %8.2f MB/s   unit->tool: %8.2f MB/s\n", mbPerS(size, rawPutMs),
                mbPerS(got, rawGetMs));
    std::printf("  NV_FTP    put (WAM):  %8.2f MB/s   get (RAM):  %8.2f MB/s   results %s/%s, data %s/%s\n",
                mbPerS(size, nvPutMs), mbPerS(size, nvGetMs), nvr__name(putRc), nvr__name(getRc),
                putEqual ? "equal" : "DIFFERENT", getEqual ? "equal" : "DIFFERENT");
    std::printf("  NV_FTP payload rate / raw pipe rate: put %.2f, get %.2f\n",
                rawPutMs ? double(rawPutMs) / double(nvPutMs) : 0.0, rawGetMs ? double(rawGetMs) / double(nvGetMs) : 0.0);
    bench::closeUnit(described);
    return putEqual && getEqual ? 0 : 2;
}
