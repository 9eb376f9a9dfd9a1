// A stand-alone program around the command runner, so a test can place it in
// a folder of its own (the runner's "program folder") next to the programs it
// is to find. Runs argv[1] without arguments and prints "<exit code>:<output>"
// on its standard output; exits 2 when the runner reports a failure.
#include "runtime/os_cmd.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    rt_process::sOsCmdResult result;
    if (!rt_process::osCmd(QString::fromLocal8Bit(argv[1]), QString(), result))
        return 2;
    std::printf("%d:%s", result.exitCode, result.stdOut.toLocal8Bit().constData());
    return 0;
}
