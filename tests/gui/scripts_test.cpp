// The picture and benchmark scripts as an operator runs them from the
// source tree: what they do with a build folder that is not there, and which
// benchmarks run-bench.sh runs (against stand-in benchmark programs).
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct sRun {
    int exitCode = -1;
    QString out;
    QString err;
};

sRun runScript(const QString& script, const QStringList& args)
{
    QProcess run;
    run.start(QStringLiteral("bash"),
              QStringList {zantor::test::sourceDir() + QStringLiteral("/scripts/") + script} + args);
    sRun result;
    if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = run.exitCode();
    result.out = QString::fromLocal8Bit(run.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(run.readAllStandardError());
    return result;
}

// Told to use a build that is not there, each script stops with the reason
// and leaves no empty build folder behind.
TEST(OperatorScripts, NoBuildWithoutABuildFolderMakesNone)
{
    for (const char* script : {"take-screenshots.sh", "run-bench.sh", "run-main.sh"}) {
        SCOPED_TRACE(script);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString buildDir = scratch.path() + QStringLiteral("/deep/build");
        const sRun run = runScript(QLatin1String(script), {"--no-build", "--build-dir", buildDir});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(buildDir + QStringLiteral(" is missing: build first"))) << run.err.toStdString();
        EXPECT_FALSE(QDir(scratch.path() + QStringLiteral("/deep")).exists());
    }
}

// The trouble-code benchmark is one of "all", and can be asked for alone.
TEST(OperatorScripts, RunBenchRunsTheTroubleCodeBenchmark)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString bench = scratch.path() + QStringLiteral("/bench");
    ASSERT_TRUE(QDir().mkpath(bench));
    QFile stub(bench + QStringLiteral("/dtc_answer_bench"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\necho \"trouble-code scan ran with: $*\"\n");
    stub.close();
    stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner);

    struct sCase {
        QStringList args;
        int exitCode; // the other benchmarks are not there: "all" fails on them
        QString line;
    };
    const sCase cases[] = {
        {{"--only", "dtc"}, 0, "trouble-code scan ran with: "},
        {{"--only", "dtc", "--quick"}, 0, "trouble-code scan ran with: --quick"},
        {{}, 1, "trouble-code scan ran with: "},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const sRun run = runScript(QStringLiteral("run-bench.sh"),
                                   QStringList {"--no-build", "--build-dir", scratch.path()} + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("== dtc\n" + c.line + "\n")) << run.out.toStdString();
    }
    const sRun unknown = runScript(QStringLiteral("run-bench.sh"), {"--no-build", "--only", "dtc,nope"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("no benchmark nope"));
}

} // namespace
