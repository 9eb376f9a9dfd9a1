// zmodem_bench: sends 4 MB to lrzsz's rz over a pseudo-terminal twice in
// one run, once from the framework's ZMODEM engine (the port layer's COM
// device on the terminal's slave side) and once from lrzsz's sz, and prints
// both rates and their ratio.
//
//   zmodem_bench [size-in-bytes]
#include "bench/bench_support.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/zmodem.h"
#include "port/custom_io_device.h"
#include "port/port_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; spawnOn hands it on, so rz and sz run
// with the bench's own environment.
extern char** environ;

const plugin_config_t* plugin__config(void)
{
    // Built on the first call and kept until exit, so the returned pointer stays valid; fields not
    // set below are zero.
    static const plugin_config_t config = [] {
        plugin_config_t c {};
        c.name = "zmodem_bench";
        c.description = "ZMODEM benchmark";
        return c;
    }();
    return &config;
}

namespace {

// --- a minimal host: logs only failures, heap from malloc -------------

void host_logv(int level, rt_ctx_t, const char* format, va_list args)
{
    // Lower levels are dropped before any formatting, which keeps log output out of the measured
    // times.
    if (level < RT_LOG_WARNING)
        return;
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void host_logf(int level, rt_ctx_t ctx, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    host_logv(level, ctx, format, args);
    va_end(args);
}

rt_bool_t host_malloc(unsigned size, void** pp)
{
    // `*pp` must be null on entry: a pointer that is already set is refused, since overwriting it
    // would lose its block. A zero size is refused too.
    if (!pp || !size || *pp)
        return RT_FALSE;
    *pp = std::malloc(size);
    return *pp ? RT_TRUE : RT_FALSE;
}

rt_bool_t host_mallocz(unsigned size, void** pp)
{
    // Same refusals as host_malloc; calloc then supplies the zeroed bytes.
    if (!pp || !size || *pp)
        return RT_FALSE;
    *pp = std::calloc(1, size);
    return *pp ? RT_TRUE : RT_FALSE;
}

void host_free(const void* p)
{
    // The caller's pointer is not cleared, so it must be set to null before it goes to host_malloc
    // again. A null pointer is accepted.
    std::free(const_cast<void*>(p));
}

// Grants each lock at once without excluding anyone; the bench itself makes its one engine call
// from the main thread.
rt_bool_t sync_any(rt_handle_t, rt_ctx_t, int)
{
    return RT_TRUE;
}

rt_bool_t unsync_any(rt_handle_t, rt_ctx_t)
{
    return RT_TRUE;
}

void flow_progress(uint8_t, rt_ctx_t) {}
void flow_finished(int, rt_ctx_t) {}
// The answer never changes: the bench has no way to end a transfer early.
int flow_terminated(rt_ctx_t)
{
    return 0;
}

// The entries are positional and must follow the member order of rt_core_api_t. Null slots are
// services this host does not provide; a call through one would crash.
rt_core_api_t g_core = {nullptr, nullptr, host_logf, host_logv, nullptr, nullptr,
                        host_malloc, host_mallocz, host_free, nullptr, nullptr};
const rt_port_api_t g_port = {port::is_open, port::open,     port::close,    port::set_baud_rate,
                              port::flush,   port::read,     port::read_any, port::write};
const rt_flow_api_t g_flow = {flow_progress, flow_finished, flow_terminated};
const rt_sync_api_t g_sync = {sync_any, unsync_any};

// --- a pseudo-terminal and lrzsz ------------------------------------

struct sPty {
    // -1 means no descriptor is held, which is what the destructor tests; a failed open() may
    // leave a master behind, and it is closed there.
    int master = -1;
    std::string slave;

    bool open()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
            || ::ptsname_r(master, name, sizeof name) != 0)
            return false;
        slave = name;
        // On Linux, termios calls on the master act on the slave's line settings. Raw mode keeps
        // the line from echoing or translating the binary stream. A failure here is not reported;
        // open() still succeeds.
        termios tio {};
        if (::tcgetattr(master, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(master, TCSANOW, &tio);
        }
        return true;
    }
    ~sPty()
    {
        if (master >= 0)
            ::close(master);
    }
};

// Starts a program with one descriptor as both its stdin and stdout, the pair over which rz and sz
// speak the protocol. Its messages go to /dev/null. Returns -1 when it cannot be started.
pid_t spawnOn(int in_out_fd, const QString& dir, const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_out_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, in_out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray cwd = dir.toLocal8Bit();
    // rz stores what it receives in its working folder, and sz finds its file there by a relative
    // name.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    std::vector<char*> argv;
    // These pointers reach into `args`, so the strings must stay unchanged until the spawn call
    // returns.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Looks the program up in PATH, and returns the error number instead of setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int waitExit(pid_t pid)
{
    int status = 0;
    // The pid test matters: waitpid takes -1 or 0 as "any child" or "any child of the group" and
    // could reap the wrong process. Death by a signal also gives -1.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// rz of lrzsz sometimes waits out its time-outs for the closing "OO" after
// the file is complete; it is ended after `ms` (result -2).
int waitExitWithin(pid_t pid, int ms)
{
    // Looks every 10 ms without blocking: 2000 ms means up to 200 looks. After that the process is
    // killed and reaped.
    for (int waited = 0; waited < ms; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(10 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Distinct from -1, so that the caller can tell a receiver it had to end from one that failed.
    return -2;
}

bool sameFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == data;
}

// rz sets its terminal up when it starts; what arrives before may be
// dropped and only come again after a time-out, so both runs give it time.
void settle()
{
    ::usleep(300 * 1000);
}

// The steady clock does not jump when the system time is changed during a run.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The engine's send; the seconds it took, or a negative value on failure.
double engineRun(const QByteArray& data)
{
    sPty pty;
    QTemporaryDir dir;
    if (!pty.open() || !dir.isValid())
        return -1;
    // rz holds the master and the engine opens the slave by its path. `-y` lets rz overwrite an
    // existing file, `-q` keeps it quiet.
    const pid_t rz = spawnOn(pty.master, dir.path(), {"rz", "-y", "-q"});
    CustomIODevice device(QString::fromStdString(pty.slave), QStringLiteral("FTP"));
    if (rz <= 0 || !device.open())
        return -1;
    settle();
    rt_io_device_t dev {};
    std::strcpy(dev.device_id, "BENCH");
    // The engine gets a bare pointer to the local device, which must therefore outlive the send.
    dev.h_ftp = &device;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = zm__send(dev, nullptr, "engine.bin", data.constData(), int(data.size())) == RT_TRUE;
    // Taken before rz is waited for, so only the send itself counts.
    const double took = seconds(start);
    const int rc = waitExit(rz);
    device.close();
    // The send's own word is not enough: rz must end with 0 and the received file must equal the
    // data byte for byte.
    if (!sent || rc != 0 || !sameFile(QDir(dir.path()).filePath(QStringLiteral("engine.bin")), data))
        return -1;
    return took;
}

// sz's send to rz on the same kind of terminal.
double lrzszRun(const QByteArray& data)
{
    sPty pty;
    QTemporaryDir from;
    QTemporaryDir to;
    if (!pty.open() || !from.isValid() || !to.isValid())
        return -1;
    QFile file(QDir(from.path()).filePath(QStringLiteral("lrzsz.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return -1;
    // Closing flushes the buffered data, so sz finds the file complete.
    file.close();
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return -1;
    // This side is opened by hand, without CustomIODevice, so raw mode is set here.
    termios tio {};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    const pid_t rz = spawnOn(pty.master, to.path(), {"rz", "-y", "-q"});
    settle();
    // The clock starts before the spawn, so sz's program start is part of its time; with small
    // sizes this weighs on the ratio.
    const auto start = std::chrono::steady_clock::now();
    const pid_t sz = spawnOn(slave, from.path(), {"sz", "-q", "lrzsz.bin"});
    ::close(slave);
    // The sender's time, as for the engine: rz may still wait for the
    // closing "OO" after sz has ended.
    const int szrc = waitExit(sz);
    const double took = seconds(start);
    const int rzrc = waitExitWithin(rz, 2000);
    // -2 is accepted because rz may have stored the whole file and only been waiting at the end;
    // the comparison decides whether it arrived.
    if (szrc != 0 || (rzrc != 0 && rzrc != -2) || !sameFile(QDir(to.path()).filePath(QStringLiteral("lrzsz.bin")), data))
        return -1;
    return took;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::silenceLog();
    // atoi yields 0 for text that is not a number, which ends in the usage message and exit code
    // 2.
    const int size = argc > 1 ? std::atoi(argv[1]) : 4 * 1024 * 1024;
    if (size <= 0) {
        std::fprintf(stderr, "usage: zmodem_bench [size-in-bytes]\n");
        return 2;
    }
    // The tables must be in place before engineRun, as the engine reaches its host through them.
    host_tables.core = &g_core;
    host_tables.port = &g_port;
    host_tables.flow = &g_flow;
    host_tables.sync = &g_sync;

    // Both senders get the same random bytes, so neither gains from a regular pattern.
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));

    const double engine = engineRun(data);
    const double lrzsz = lrzszRun(data);
    // Failed runs return a negative time; zero is refused too, as both times are divisors below.
    if (engine <= 0 || lrzsz <= 0) {
        std::printf("zmodem_bench: a run failed (engine %.3f s, sz %.3f s)\n", engine, lrzsz);
        return 1;
    }
    const double mb = double(size) / (1024.0 * 1024.0);
    std::printf("bytes: %d\n", size);
    std::printf("engine -> rz: %.3f s, %.2f MB/s\n", engine, mb / engine);
    std::printf("sz -> rz:     %.3f s, %.2f MB/s\n", lrzsz, mb / lrzsz);
    // With equal sizes the rate ratio is the inverse of the time ratio: engine 2.0 s and sz 1.0 s
    // give 0.50, so above 1 the engine is faster.
    std::printf("engine/sz rate ratio: %.2f\n", lrzsz / engine);
    return 0;
}
