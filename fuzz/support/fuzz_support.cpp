/*
 * Silences Qt's messages, supplies an application object, hands out a per-process scratch folder
 * and aborts on a failed check. Folder names carry the user and process ids, so a later run can
 * tell which ones dead processes left. That sweep matters because an abort skips normal clean-up.
 */
#include "fuzz/support/fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <unistd.h>

namespace fuzz {

namespace {
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void quietStart()
{
    qInstallMessageHandler(dropMessage);
    if (!QCoreApplication::instance()) {
        // Static because QCoreApplication keeps referring to argc and argv after this call
        // returns.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives as long as the process
    }
}

QString scratchFolder(const QString& base)
{
    // Runs once per process: later calls return the first folder, whatever base they pass.
    static const QString made = [&base] {
        const QString prefix = QStringLiteral("zantor-fuzz-%1-").arg(getuid());
        QDir dir(base);
        const QStringList left = dir.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& name : left) {
            bool ok = false;
            const qint64 pid = name.mid(prefix.size()).toLongLong(&ok);
            // Signal 0 only probes; ESRCH means the process is gone, so folders of parallel runs
            // stay.
            if (ok && pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                QDir(dir.filePath(name)).removeRecursively();
        }
        const QString own = dir.filePath(prefix + QString::number(getpid()));
        // The sweep spares this pid as alive, so a folder left under a reused pid is emptied here.
        QDir(own).removeRecursively();
        QDir().mkpath(own);
        return own;
    }();
    return made;
}

void fail(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "\n==FUZZ CHECK FAILED== %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
