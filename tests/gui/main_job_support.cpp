#include "tests/gui/main_job_support.h"

#include "runtime/ini_reader.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

namespace guitest {

// Every job of a runner writes the same paths: read what the file holds now.
QVariant reportValue(const QString& reportFile, const QString& key)
{
    return inireader::cIniReader(reportFile, "Windows-1251").value(key);
}

QVariant sMainJob::report(const QString& key) const
{
    return reportValue(reportFile(), key);
}

QString sMainJob::dump(const QString& key) const
{
    return inireader::cIniReader(dumpFile(), nullptr).value(key).toString();
}

QString sMainJob::logText() const
{
    const QDir logs(workDir + QStringLiteral("/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    QFile file(logs.filePath(files.last()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

cMainJobRunner::cMainJobRunner() = default;

sMainJob cMainJobRunner::run(const QStringList& options, int timeoutMs) const
{
    sMainJob job;
    job.workDir = m_work.path();
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Offscreen, so the run does not depend on an X server being there.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A sanitized program answers for its own leaks, not for the caches of
    // Qt's offscreen plug-in (seen only by the slow unwinder), as the test
    // executables do.
    const QString suppressions = job.workDir + QStringLiteral("/lsan.supp");
    QFile file(suppressions);
    if (file.open(QIODevice::WriteOnly))
        file.write("leak:libqoffscreen\n");
    file.close();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:fast_unwind_on_malloc=0"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args {zantor::test::sourceDir() + QStringLiteral("/scripts/run-main.sh"),
                      QStringLiteral("--no-build"), QStringLiteral("--build-dir"), zantor::test::buildDir(),
                      QStringLiteral("--work-dir"), job.workDir};
    args += options;
    script.start(QStringLiteral("bash"), args);
    if (!script.waitForStarted(10000))
        return job;
    job.finished = script.waitForFinished(timeoutMs);
    if (!job.finished) {
        script.kill();
        script.waitForFinished(5000);
    }
    job.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    job.output = QString::fromUtf8(script.readAll());
    return job;
}

QString scenarioValue(const QString& file, const QString& key)
{
    const QVariant value =
        QSettings(zantor::test::sourceDir() + QStringLiteral("/sim/scenarios/") + file, QSettings::IniFormat).value(key);
    return value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

} // namespace guitest
