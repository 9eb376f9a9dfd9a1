#pragma once
// The main job as a test runs it: scripts/run-main.sh on this build folder
// (--no-build), offscreen, with its work folder in a temporary folder, and
// the files it leaves there read back: the result report (Windows-1251),
// the unit's dump and the log.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace guitest {

struct sMainJob {
    int exitCode = -1;
    bool finished = false;
    QString output;   // stdout and stderr of the script
    QString workDir;

    QString reportFile() const { return workDir + QStringLiteral("/result.ini"); }
    QString dumpFile() const { return workDir + QStringLiteral("/unit-dump.ini"); }
    // "GROUP/Key" of the report, read as Windows-1251.
    QVariant report(const QString& key) const;
    // "GROUP/key" of the unit's dump ("params/vehicle.id", "counters/saves").
    QString dump(const QString& key) const;
    // The program's log file, empty when none was written.
    QString logText() const;
};

class cMainJobRunner {
public:
    cMainJobRunner();
    bool isValid() const { return m_work.isValid(); }
    QString workDir() const { return m_work.path(); }
    // Runs the script with these options after --no-build, --build-dir and
    // --work-dir. The script is killed after `timeoutMs`, which stays below
    // the test's own limit so that a stuck job still shows its output.
    sMainJob run(const QStringList& options, int timeoutMs = 240000) const;

private:
    QTemporaryDir m_work;
};

// "GROUP/Key" of a result report, read as Windows-1251.
QVariant reportValue(const QString& reportFile, const QString& key);
// A value of a committed scenario under sim/scenarios ("params/vehicle.id").
QString scenarioValue(const QString& file, const QString& key);

} // namespace guitest
