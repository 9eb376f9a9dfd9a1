#pragma once
// Running child processes from tests: a one-shot run with its results, and
// waiting for a condition while Qt events keep flowing.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace zantor::test {

struct ProcessResult {
    bool started = false;
    bool finished = false;   // false: killed after the time-out
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProcessResult runProcess(const QString& program, const QStringList& args,
                         int timeoutMs = 30000, const QByteArray& input = {});

// Path of a program on PATH, or empty.
QString findProgram(const QString& name);

// Processes events until the predicate holds or the time runs out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace zantor::test
