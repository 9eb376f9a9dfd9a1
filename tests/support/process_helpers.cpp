/*
 * Blocking helpers for tests: a child process is taken from start to exit with its output
 * collected, and a condition is polled while events are pumped by hand.
 */
#include "tests/support/process_helpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace zantor::test {

ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs,
                         const QByteArray& input)
{
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    r.started = p.waitForStarted(10000);
    if (!r.started)
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Gives the child end-of-file even without input; one that reads stdin to its end would
    // otherwise wait until the time-out.
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        // A killed child is reported as crashed too, so look at finished first.
        p.kill();
        p.waitForFinished(2000);
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString findProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // The condition is tested first, so a time-out of 0 still gets one check.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace zantor::test
