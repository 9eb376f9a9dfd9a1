/*
 * Runs lrzsz's rz and sz as child processes behind a simulated pipe, and answers command frames
 * itself while no program runs. A CLI call arms one transfer; startArmed, reached from onData or
 * from a queued call, uses up that arming, starts the program and writes it the bytes kept so far.
 * From then on incoming bytes go to the program's input and its output goes to send, until
 * programFinished stores received files and returns to idle. Armed mode, settings and results
 * cross threads under m_mutex, while the process, its folder and the frame reader are used on the
 * transport thread.
 */
#include "sim/unitzmodem/unit_zmodem.h"

#include "sim/unitcli/unit_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>

namespace sim {

cUnitZmodem::cUnitZmodem() = default;

cUnitZmodem::~cUnitZmodem()
{
    releaseThreadObjects();
    if (m_process) {
        // Disconnected first, because kill and waitForFinished would otherwise run the finished
        // handler, and with it programFinished, on an object being destroyed.
        m_process->disconnect();
        m_process->kill();
        m_process->waitForFinished(3000);
        delete m_process;
    }
}

void cUnitZmodem::releaseThreadObjects()
{
    QMutexLocker lock(&m_mutex);
    // Deleting the host also discards startArmed calls still queued to it. A later onData makes a
    // new host.
    delete m_threadHost;
    m_threadHost = nullptr;
}

void cUnitZmodem::expectPut(const QString& folder)
{
    QMutexLocker lock(&m_mutex);
    // There is one slot, not a queue: arming again before the transfer starts replaces the earlier
    // one. The program itself starts with the next onData.
    m_expect = eMode::Put;
    m_putFolder = folder;
}

void cUnitZmodem::expectGet(const QString& path, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    m_expect = eMode::Get;
    // "/logs/a.txt" becomes "a.txt". A path ending in a slash leaves an empty name, which
    // unitFileInFolder later refuses.
    m_getName = QFileInfo(path).fileName();
    m_getData = data;
    // The tool may have spoken on the pipe already (it does not wait for
    // the CLI before a get): start with what came.
    if (m_threadHost)
        QMetaObject::invokeMethod(m_threadHost, [this] { startArmed(); }, Qt::QueuedConnection);
}

void cUnitZmodem::setStore(Store store)
{
    QMutexLocker lock(&m_mutex);
    m_store = std::move(store);
}

void cUnitZmodem::setWorkRoot(const QString& folder)
{
    QMutexLocker lock(&m_mutex);
    m_workRoot = folder;
}

void cUnitZmodem::setReceiverWaitsForever(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_receiverWaitsForever = on;
}

void cUnitZmodem::setCommandAnswer(quint32 value)
{
    QMutexLocker lock(&m_mutex);
    m_answer = value;
}

QStringList cUnitZmodem::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

QList<int> cUnitZmodem::exitCodes() const
{
    QMutexLocker lock(&m_mutex);
    return m_exitCodes;
}

bool cUnitZmodem::busy() const
{
    QMutexLocker lock(&m_mutex);
    return m_expect != eMode::Idle || m_mode != eMode::Idle;
}

void cUnitZmodem::onReset()
{
    // Only the frame parser starts over; an armed transfer and a running program are left as they
    // are.
    m_reader = cZmFrameReader();
}

void cUnitZmodem::onData(const QByteArray& data)
{
    {
        QMutexLocker lock(&m_mutex);
        // Made here because a QObject belongs to the thread that creates it, so calls queued by
        // expectGet run on this thread.
        if (!m_threadHost)
            m_threadHost = new QObject;
    }
    // Must come before the write below: startArmed writes m_early first, so with "AB" kept and
    // "CD" arriving the program reads "ABCD".
    if (m_mode == eMode::Idle)
        startArmed();
    if (m_process) {
        m_process->write(data);
        return;
    }
    // With no program running the bytes are both kept for a later transfer and parsed for command
    // frames. Only the newest 1024 stay: 1000 kept plus 100 new drops the oldest 76.
    m_early += data;
    if (m_early.size() > 1024)
        m_early = m_early.right(1024);
    answerFrames(data);
}

void cUnitZmodem::startArmed()
{
    // Both onData and the queued call can get here for one arming; whichever comes second finds a
    // program running or nothing armed.
    if (m_mode != eMode::Idle || m_process)
        return;
    eMode expect = eMode::Idle;
    {
        QMutexLocker lock(&m_mutex);
        expect = m_expect;
        // Read and cleared under one lock, so an arming is used once, even if the program then
        // fails to start.
        m_expect = eMode::Idle;
    }
    if (expect == eMode::Idle)
        return;
    startProgram(expect);
    if (m_process && !m_early.isEmpty())
        m_process->write(m_early);
    m_early.clear();
}

// Each early return leaves m_process null and m_mode Idle, which is how the callers learn that
// nothing started; no exit code is recorded for it.
void cUnitZmodem::startProgram(eMode mode)
{
    QString root;
    {
        QMutexLocker lock(&m_mutex);
        root = m_workRoot;
    }
    m_dir = root.isEmpty() ? std::make_unique<QTemporaryDir>()
                           : std::make_unique<QTemporaryDir>(root + QStringLiteral("/unit-XXXXXX"));
    if (!m_dir->isValid())
        return;
    QStringList args {QStringLiteral("-q")};
    QString program;
    if (mode == eMode::Put) {
        program = QStringLiteral("rz");
        args << QStringLiteral("-y");
        QMutexLocker lock(&m_mutex);
        if (m_receiverWaitsForever)
            args << QStringLiteral("-O");
        // Copied for this run, so that arming the next put does not change where this run's files
        // are stored.
        m_runFolder = m_putFolder;
    } else {
        program = QStringLiteral("sz");
        QString name;
        QByteArray data;
        {
            QMutexLocker lock(&m_mutex);
            name = m_getName;
            data = m_getData;
        }
        // A name that would leave the transfer's folder gets no file and no
        // sender: the tool's get fails as it does for a file the unit lacks.
        const QString path = unitFileInFolder(m_dir->path(), name);
        if (path.isEmpty())
            return;
        QFile file(path);
        // A short write counts as failure, so sz is not started on a truncated file.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return;
        // Flushes the buffered bytes before sz opens the file.
        file.close();
        args << QDir(m_dir->path()).relativeFilePath(path);
    }
    m_process = new QProcess;
    m_process->setWorkingDirectory(m_dir->path());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(m_process, &QProcess::readyReadStandardOutput, m_process,
                     [this] { send(m_process->readAllStandardOutput()); });
    // A program that crashed or was killed has no usable exit code and is recorded as -1.
    QObject::connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), m_process,
                     [this](int code, QProcess::ExitStatus status) {
                         programFinished(status == QProcess::NormalExit ? code : -1);
                     });
    m_process->start(program, args);
    // Blocks for up to five seconds. On failure the pointer must go back to null, or onData would
    // keep writing to a dead process instead of taking the idle path.
    if (!m_process->waitForStarted(5000)) {
        delete m_process;
        m_process = nullptr;
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_mode = mode;
}

void cUnitZmodem::programFinished(int exitCode)
{
    // Output that arrived together with the exit is sent before the process object goes.
    send(m_process->readAllStandardOutput());
    Store store;
    QString folder;
    {
        QMutexLocker lock(&m_mutex);
        // Copied so that the callback runs without the lock; m_mutex is not recursive, and a store
        // that called back into this object would deadlock.
        store = m_store;
        folder = m_runFolder;
    }
    if (m_mode == eMode::Put && store) {
        const QDir dir(m_dir->path());
        // Folders "/cf" and "/cf/" both give "/cf/a.txt" for a received a.txt.
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                store(folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name,
                      file.readAll());
        }
    }
    // This runs inside the process's own finished signal, so a direct delete would destroy the
    // sender while it is still emitting.
    m_process->deleteLater();
    m_process = nullptr;
    // Removes the folder and its files, so it has to follow the store loop.
    m_dir.reset();
    QMutexLocker lock(&m_mutex);
    // Set together with m_mode under one lock: a thread that sees the transfer end through busy
    // also finds its exit code.
    m_exitCodes << exitCode;
    m_mode = eMode::Idle;
}

void cUnitZmodem::answerFrames(const QByteArray& data)
{
    m_reader.feed(data);
    for (const sZmFrame& frame : m_reader.take()) {
        if (frame.isHeader && frame.crcOk && frame.type == zm::ZCOMMAND) {
            // The command's text comes in the subpacket after this header, possibly in a later
            // onData call, so the flag is a member.
            m_commandPending = true;
        } else if (!frame.isHeader && m_commandPending) {
            m_commandPending = false;
            if (!frame.crcOk)
                continue;
            quint32 answer = 0;
            {
                QMutexLocker lock(&m_mutex);
                m_commands << QString::fromLatin1(frame.data.left(frame.data.indexOf('\0')));
                answer = m_answer;
            }
            send(zmHexHeader(zm::ZCOMPL, answer));
            // Bytes answered here must not be replayed into the next rz or sz.
            m_early.clear();
        } else if (frame.isHeader && frame.crcOk && frame.type == zm::ZFIN) {
            send(zmHexHeader(zm::ZFIN, 0));
            m_early.clear();
        }
    }
}

QString unitFileInFolder(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(folder);
    // Joined as text, never resolved against the machine's root or the
    // working folder; the cleaned path must still lie below the folder.
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + name);
    // With folder "/tmp/u", "../x" cleans to "/tmp/x" and "." to "/tmp/u", and both are refused;
    // "/etc/a" becomes "/tmp/u/etc/a". The slash in the prefix matters: without it "../u2/x" would
    // pass as "/tmp/u2/x".
    if (!path.startsWith(root + QLatin1Char('/')))
        return QString();
    return path;
}

void connectUnitZmodem(cUnitCli& cli, cUnitZmodem& zmodem)
{
    // Both lambdas hold references, so the CLI and the ZMODEM side must each outlive the other's
    // use of them.
    zmodem.setStore([&cli](const QString& path, const QByteArray& data) { cli.addFile(path, data); });
    cli.setFileTransferHook([&zmodem](bool put, const QString& arg, const QByteArray& data) {
        if (put)
            zmodem.expectPut(arg);
        else
            zmodem.expectGet(arg, data);
    });
}

} // namespace sim
