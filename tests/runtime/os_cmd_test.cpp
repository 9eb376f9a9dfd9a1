/*
 * Runs `rt_process::osCmd` and its C-style entry `rt_os_cmd` against small shell scripts and
 * checks the exit code, the decoded texts, the log and the out-parameters. Tests write their
 * scripts through the fixture into a folder of their own, so each child's output and way of ending
 * are known exactly. Where the log matters, a LogCapture is made before the call, since it has to
 * be in place when the messages come. The last test starts a separate probe program instead,
 * because the lookup it checks depends on the folder of the running program.
 */
#include "runtime/os_cmd.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using zantor::test::LogCapture;
using zantor::test::ProcessResult;
using zantor::test::runProcess;
using zantor::test::ScopedEnv;

namespace {

// "Привет" in code page 866, as a DOS-era console program writes it.
const char kCp866Octal[] = "\\217\\340\\250\\242\\245\\342";
// The same six letters as twelve UTF-8 bytes, written as escapes so the expected value doesn't
// hang on the compiler's source encoding.
const QString kPrivet = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");

class OsCmd : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no script is written to a folder
    // that doesn't exist.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // An executable shell script in the temporary folder.
    QString script(const QString& name, const QByteArray& body)
    {
        // `name` may contain a subfolder, as in "app/zantor-probe-tool"; that folder must already
        // exist, because opening a file doesn't create it.
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT: the fatal form returns without a value and won't compile in a
        // function that returns a QString.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the buffered text and gives up the write handle; Linux refuses to
        // execute a file still open for writing.
        f.close();
        // This replaces the whole permission set, so reading is named again: the shell must read
        // the script as well as the system execute it.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(OsCmd, ReturnsExitCodeAndDecodedOutput)
{
    // The doubled backslashes reach the script as octal escapes, and the shell's printf turns them
    // into raw bytes: \217 becomes 0x8F, \340 becomes 0xE0.
    const QString prog = script(QStringLiteral("talk.sh"),
                                QByteArray("printf '") + kCp866Octal + "'\nprintf 'oops' >&2\nexit 3");
    rt_process::sOsCmdResult r;
    // True means the program ran and ended normally; a nonzero exit code such as 3 is a result,
    // not a failure.
    ASSERT_TRUE(rt_process::osCmd(prog, QString(), r));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.stdOut, kPrivet);
    EXPECT_EQ(r.stdErr, QStringLiteral("oops"));
}

TEST_F(OsCmd, CrashedChildIsAFailure)
{
    // `$$` is the shell's own process id, so the child started by the call is itself killed by the
    // signal.
    const QString prog = script(QStringLiteral("crash.sh"), "printf 'before'\nkill -SEGV $$");
    LogCapture log;
    rt_process::sOsCmdResult r;
    EXPECT_FALSE(rt_process::osCmd(prog, QString(), r));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Command exec failed"))) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("QProcess::CrashExit")));
    // The texts are filled all the same.
    EXPECT_EQ(r.stdOut, QStringLiteral("before"));
}

TEST_F(OsCmd, ProgramThatCannotStartIsAFailure)
{
    LogCapture log;
    rt_process::sOsCmdResult r;
    EXPECT_FALSE(rt_process::osCmd(dir.filePath(QStringLiteral("missing")), QString(), r));
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Command exec failed")));
}

TEST_F(OsCmd, ArgumentsAreSplitWithoutAShell)
{
    const QString prog = script(QStringLiteral("args.sh"), "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    rt_process::sOsCmdResult r;
    ASSERT_TRUE(rt_process::osCmd(prog, QStringLiteral("one \"two words\" $HOME;ls *"), r));
    // The brackets show where each argument ends. Quotes group "two words" and are dropped,
    // `$HOME;ls` stays one unexpanded argument because it has no space, and `*` matches no files.
    EXPECT_EQ(r.stdOut, QStringLiteral("[one]\n[two words]\n[$HOME;ls]\n[*]\n"));
}

TEST_F(OsCmd, RunsInTheProgramFolderWithItsInputClosed)
{
    // `cat` would wait forever on an open input.
    const QString prog = script(QStringLiteral("where.sh"), "cat\npwd");
    rt_process::sOsCmdResult r;
    ASSERT_TRUE(rt_process::osCmd(prog, QString(), r));
    // Canonical paths on both sides keep a symbolic link in either spelling from failing the
    // comparison; trimming drops the newline of `pwd`.
    EXPECT_EQ(QFileInfo(r.stdOut.trimmed()).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
}

TEST_F(OsCmd, LogsRawBytesBeforeTextsAndStatusBeforeCode)
{
    const QString prog = script(QStringLiteral("log.sh"), QByteArray("printf '") + kCp866Octal + "'\nexit 2");
    LogCapture log;
    rt_process::sOsCmdResult r;
    ASSERT_TRUE(rt_process::osCmd(prog, QStringLiteral("a b"), r));
    const QStringList m = log.messages();
    const QString sep = QStringLiteral("-----------------------------");
    const QStringList expected{
        sep,
        QStringLiteral("Executing command: \"%1\"").arg(prog),
        QStringLiteral("Arguments: \"a b\""),
        sep,
        sep,
        QStringLiteral("stdOutRaw: \"\\x8F\\xE0\\xA8\\xA2\\xA5\\xE2\""),
        QStringLiteral("stdErrRaw: \"\""),
        sep,
        sep,
        QStringLiteral("Exit status: QProcess::NormalExit"),
        QStringLiteral("Exit code: 2"),
        sep,
        QStringLiteral("Standard output:"),
        QLatin1Char('"') + kPrivet + QLatin1Char('"'),
        sep,
        QStringLiteral("Error output:"),
        QStringLiteral("\"\""),
        sep,
    };
    // Joining the lists compares order, number and text of all messages at once, so an extra or
    // missing line fails too.
    EXPECT_EQ(m.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

TEST_F(OsCmd, FlatEntryHandsBackLocalTextBlocks)
{
    const QString prog = script(QStringLiteral("talk.sh"),
                                QByteArray("printf '") + kCp866Octal + "'\nprintf 'e' >&2\nexit 5");
    const QByteArray cmd = prog.toUtf8();
    int code = -7;
    char* out = nullptr;
    char* err = nullptr;
    ASSERT_EQ(rt_os_cmd(cmd.constData(), nullptr, &code, &out, &err), 1);
    EXPECT_EQ(code, 5);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(QByteArray(out), kPrivet.toLocal8Bit());
    EXPECT_STREQ(err, "e");
    // The caller owns both blocks and releases them with `free`.
    std::free(out);
    std::free(err);

    // Null out-parameters: the command still runs.
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString touch = script(QStringLiteral("touch.sh"), "touch \"$1\"");
    // The quotes keep the marker's path one argument even if the temporary folder's name has a
    // space.
    const QByteArray args = ("\"" + marker + "\"").toUtf8();
    EXPECT_EQ(rt_os_cmd(touch.toUtf8().constData(), args.constData(), nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(QFile::exists(marker));

    // No output: null blocks.
    out = err = reinterpret_cast<char*>(&code);
    // Both pointers start out non-null, so the nulls checked below must have been written by this
    // call.
    EXPECT_EQ(rt_os_cmd(touch.toUtf8().constData(), args.constData(), &code, &out, &err), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
}

TEST_F(OsCmd, FlatEntryFailuresLeaveOutParametersAlone)
{
    LogCapture log;
    int code = 42;
    char sentinel = 0;
    char* out = &sentinel;
    char* err = &sentinel;
    EXPECT_EQ(rt_os_cmd(nullptr, "x", &code, &out, &err), 0);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Invalid (null) command")));
    EXPECT_FALSE(log.contains(QStringLiteral("Executing command:")));

    const QString prog = script(QStringLiteral("crash.sh"), "printf 'x'\nkill -SEGV $$");
    EXPECT_EQ(rt_os_cmd(prog.toUtf8().constData(), nullptr, &code, &out, &err), 0);
    // `osCmd` fills its texts even after a crash, but the flat entry writes nothing: 42 and the
    // sentinel pointers have survived both failed calls.
    EXPECT_EQ(code, 42);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(err, &sentinel);
}

// A program that ends while the runner still processes events after the
// start must count as run, not as a start failure.
TEST_F(OsCmd, ProgramEndingAtOnceStillCountsAsRun)
{
    const QString prog = script(QStringLiteral("quick.sh"), "exit 4");
    // Whether the child ends inside that window is a matter of timing, so one run could miss it.
    for (int i = 0; i < 20; ++i) {
        rt_process::sOsCmdResult r;
        ASSERT_TRUE(rt_process::osCmd(prog, QString(), r)) << "run " << i;
        EXPECT_EQ(r.exitCode, 4);
    }
}

// A bare program name is looked for beside the program first, then along the
// search path, as the target's process start does; a name with a folder in
// it is taken as it is.
TEST_F(OsCmd, BareNameIsFoundBesideTheProgramFirst)
{
    const QString app = dir.filePath(QStringLiteral("app"));
    const QString path = dir.filePath(QStringLiteral("path"));
    ASSERT_TRUE(QDir().mkpath(app));
    ASSERT_TRUE(QDir().mkpath(path));
    const QString probe = app + QStringLiteral("/os_cmd_probe");
    // The probe is copied so that the folder "beside the program" is one this test fills, not the
    // build folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZANTOR_OS_CMD_PROBE), probe));
    script(QStringLiteral("app/zantor-probe-tool"), "printf beside");
    script(QStringLiteral("path/zantor-probe-tool"), "printf 'on path'");
    script(QStringLiteral("path/zantor-probe-only-on-path"), "printf 'only on path'");
    // Set before the probe starts, which inherits it; the test's folder goes first so its scripts
    // win over the rest of the path.
    const ScopedEnv searchPath("PATH", QFile::encodeName(path) + ':' + qgetenv("PATH"));

    // "<exit code>:<output>" of the program as the probe ran it.
    auto run = [&](const QString& program) {
        const ProcessResult r = runProcess(probe, {program});
        EXPECT_TRUE(r.finished && !r.crashed) << r.err.toStdString();
        return r.exitCode == 0 ? r.out.toStdString() : "failed: " + r.err.toStdString();
    };
    EXPECT_EQ(run(QStringLiteral("zantor-probe-tool")), "0:beside");
    EXPECT_EQ(run(QStringLiteral("zantor-probe-only-on-path")), "0:only on path");
    EXPECT_EQ(run(path + QStringLiteral("/zantor-probe-tool")), "0:on path");

    // Not runnable beside the program: the search path's one runs.
    QFile::setPermissions(app + QStringLiteral("/zantor-probe-tool"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(run(QStringLiteral("zantor-probe-tool")), "0:on path");
}
