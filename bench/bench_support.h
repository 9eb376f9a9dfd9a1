#pragma once
// What the benchmark programs share: the spread of repeated runs, the
// common switches, a raw pseudo-terminal pair, the process's CPU time, a
// quiet log, and a multiplexed unit opened on the simulated unit's pty.
#include "port/device_records.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class cBufIODeviceContainer;

namespace bench {

// min/median/max of the figures of repeated runs.
struct sSpread {
    double min = 0;
    double median = 0;
    double max = 0;
};
sSpread spreadOf(QVector<double> values);
// "min / median / max" with `decimals` places.
QString spreadText(const sSpread& s, int decimals);

// The switches every benchmark takes: --runs N (default 5; --quick fewer)
// and --quick (less data, shorter windows). `value` reads "--name N".
struct sOptions {
    int runs = 5;
    bool quick = false;
    QStringList args;
    int value(const QString& name, int fallback) const;
    // The word after `name` ("--build-dir DIR"), else `fallback`.
    QString text(const QString& name, const QString& fallback) const;
};
sOptions parseOptions(const QStringList& args, int quickRuns = 3);

// A pseudo-terminal pair with both sides in raw mode.
class cRawPty {
public:
    cRawPty();
    ~cRawPty();
    cRawPty(const cRawPty&) = delete;
    cRawPty& operator=(const cRawPty&) = delete;
    bool isValid() const { return m_master >= 0 && m_slave >= 0; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }
    QString slavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// Writes everything (blocking descriptor); false on an error.
bool writeAll(int fd, const char* data, qint64 size);

// User plus system CPU time of the whole process, in microseconds.
qint64 processCpuUs();

// The log lines of the libraries would cost and clutter; only the
// benchmark's own output is printed.
void silenceLog();

// Runs events until `done` or `timeoutMs`; true when done.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

// A multiplexed unit as discovery describes one on the pty `slave` (all
// pipes on it), served by the plug-in of `wrapKind` (may be empty).
port::sIODevice describeMuxUnit(const QString& slave, const QString& wrapKind);
// Opens it and waits until the multiplexer is connected (and `ready`, when
// given); null and the unit closed on failure.
cBufIODeviceContainer* openMuxUnit(port::sIODevice& described, const std::function<bool()>& ready = {});
// Closes it and releases its devices now.
void closeUnit(port::sIODevice& described);

} // namespace bench
