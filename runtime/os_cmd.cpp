#include "runtime/os_cmd.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>

#include <cstdlib>
#include <cstring>

#include "compat/platform.h"
#include "runtime/log_prefix.h"

namespace rt_process {

namespace {

const char kSeparator[] = "-----------------------------";

// Looked up once per process and kept, also when it was not found. The
// initialisation of a function-local static is safe across threads.
QTextCodec* codec866()
{
    static QTextCodec* const codec = QTextCodec::codecForName("IBM 866");
    return codec;
}

void processEvents()
{
    QCoreApplication::processEvents();
}

// The program to start for the name a caller gave. The target's process
// start looks for a bare name (no folder in it) beside the executable first
// and only then along the search path; here the start looks along the search
// path only, so the program's own folder is tried first.
QString programToStart(const QString& program)
{
#ifdef Q_OS_WIN
    return program;
#else
    if (program.isEmpty() || program.contains(QLatin1Char('/')))
        return program;
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(program));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    return program;
#endif
}

} // namespace

bool osCmd(const QString& program, const QString& args, sOsCmdResult& result)
{
    qDebug() << kSeparator;
    qDebug() << "Executing command:" << program;
    qDebug() << "Arguments:" << args;
    qDebug() << kSeparator;

    QProcess process;
    process.setProgram(programToStart(program));
#ifdef Q_OS_WIN
    process.setNativeArguments(args);
#else
    process.setArguments(compat::splitNativeArguments(args));
#endif
    process.setWorkingDirectory(QCoreApplication::applicationDirPath());

    process.start(QIODevice::ReadWrite);
    processEvents();
    // A short program may already have ended while events were processed;
    // waitForStarted() then answers false although it ran. Only a start
    // failure means it never ran.
    if (!process.waitForStarted(-1) && process.error() == QProcess::FailedToStart) {
        // A program that never ran has neither an exit status nor an exit
        // code; reporting it as a normal exit would pass a failure as success.
        qCritical() << RT_LOG_PREFIX << "Failed to start:" << program << process.errorString();
        qCritical() << RT_LOG_PREFIX << "Command exec failed";
        return false;
    }
    // Nothing is ever written to the program's input: close it so a program
    // that reads its input sees the end instead of waiting forever.
    process.closeWriteChannel();
    processEvents();
    process.waitForFinished(-1);
    processEvents();
    process.waitForReadyRead(-1);
    processEvents();

    const QProcess::ExitStatus status = process.exitStatus();
    const QByteArray outRaw = process.readAllStandardOutput();
    const QByteArray errRaw = process.readAllStandardError();

    qDebug() << kSeparator;
    qDebug() << "stdOutRaw:" << outRaw;
    qDebug() << "stdErrRaw:" << errRaw;
    qDebug() << kSeparator;

    QTextCodec* codec = codec866();
    result.exitCode = process.exitCode();
    if (codec) {
        result.stdOut = codec->toUnicode(outRaw);
        result.stdErr = codec->toUnicode(errRaw);
    } else {
        qCritical() << RT_LOG_PREFIX << "No codec for 866 page";
    }

    qDebug() << kSeparator;
    qDebug() << "Exit status:" << status;
    qDebug() << "Exit code:" << result.exitCode;
    qDebug() << kSeparator;
    qDebug() << "Standard output:";
    qDebug() << result.stdOut;
    qDebug() << kSeparator;
    qDebug() << "Error output:";
    qDebug() << result.stdErr;
    qDebug() << kSeparator;

    if (status != QProcess::NormalExit) {
        qCritical() << RT_LOG_PREFIX << "Command exec failed";
        return false;
    }
    return true;
}

} // namespace rt_process

namespace {

// A new zero-filled block holding the text in the local 8-bit encoding and a
// terminating zero; `ok` turns false when the block cannot be had.
char* localTextBlock(const QString& text, bool& ok)
{
    if (text.isEmpty())
        return nullptr;
    const QByteArray bytes = text.toLocal8Bit();
    char* block = static_cast<char*>(std::calloc(size_t(bytes.size()) + 1, 1));
    if (!block) {
        ok = false;
        return nullptr;
    }
    std::memcpy(block, bytes.constData(), size_t(bytes.size()));
    return block;
}

} // namespace

unsigned char rt_os_cmd(const char* cmd, const char* args, int* exit_code, char** out, char** err)
{
    if (!cmd) {
        qCritical() << RT_LOG_PREFIX << "Invalid (null) command";
        return 0;
    }
    rt_process::sOsCmdResult result;
    result.exitCode = -1;
    if (!rt_process::osCmd(QString::fromUtf8(cmd), args ? QString::fromUtf8(args) : QString(), result))
        return 0;

    bool ok = true;
    char* outBlock = out ? localTextBlock(result.stdOut, ok) : nullptr;
    char* errBlock = err ? localTextBlock(result.stdErr, ok) : nullptr;
    if (!ok) {
        // Either all results or none: a caller must not get half of them.
        std::free(outBlock);
        std::free(errBlock);
        qCritical() << RT_LOG_PREFIX << "No memory for the command output";
        return 0;
    }
    if (exit_code)
        *exit_code = result.exitCode;
    if (out)
        *out = outBlock;
    if (err)
        *err = errBlock;
    return 1;
}
