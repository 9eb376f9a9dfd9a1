#pragma once
// The unit's ZMODEM side on its file-transfer pipe. After the unit's CLI
// was told to receive a file ("putfile"/"FS FILE PUT") the tool's next
// bytes start lrzsz's rz, which takes the file; after it was told to send
// one ("getfile"/"FS FILE GET") they start lrzsz's sz with the unit's file.
// Between transfers the unit answers command frames itself: ZCOMPL with the
// number a test chose, then the closing ZFIN.
//
// Each transfer works in a fresh folder of its own, and every file of the
// unit stays inside it whatever name the tool asked for.
//
// Runs on the thread of the transport that carries the pipe (the programs
// are started there); the expect and query calls are thread-safe. The tool
// need not wait for the CLI before it speaks on this pipe: bytes that come
// before the CLI armed a transfer are kept and handed to the program.
#include "sim/common/pipe_endpoint.h"
#include "sim/unitzmodem/zmodem_frames.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QObject;
class QProcess;
class QTemporaryDir;

namespace sim {

class cUnitCli;

class cUnitZmodem : public cPipeEndpoint {
public:
    using Store = std::function<void(const QString& path, const QByteArray& data)>;

    cUnitZmodem();
    ~cUnitZmodem() override;

    void onData(const QByteArray& data) override;
    void onReset() override;

    // The next transfer the tool starts: a file into `folder`, or `data`
    // sent under the last part of `path`.
    void expectPut(const QString& folder);
    void expectGet(const QString& path, const QByteArray& data);
    // Drops the transport-thread helper; call on that thread before it ends
    // (or after it ended).
    void releaseThreadObjects();
    // Where a received file goes (the unit's path and its bytes).
    void setStore(Store store);
    // The folder the transfers' own folders are made in (empty: the
    // system's temporary folder).
    void setWorkRoot(const QString& folder);
    // The receiver waits for the tool's next bytes without end, instead of
    // giving up after lrzsz's own time-outs.
    void setReceiverWaitsForever(bool on);
    // The number answered to every command frame.
    void setCommandAnswer(quint32 value);

    QStringList commands() const;
    // Transfers that lrzsz finished, and their exit codes.
    QList<int> exitCodes() const;
    bool busy() const;

private:
    enum class eMode { Idle, Put, Get };
    // On the transport thread: starts an armed transfer with what came.
    void startArmed();
    void startProgram(eMode mode);
    void programFinished(int exitCode);
    void answerFrames(const QByteArray& data);

    mutable QMutex m_mutex;
    eMode m_expect = eMode::Idle;
    QString m_putFolder;
    QString m_getName;
    QString m_workRoot;
    bool m_receiverWaitsForever = false;
    QByteArray m_getData;
    Store m_store;
    quint32 m_answer = 0;
    QStringList m_commands;
    QList<int> m_exitCodes;

    // Transport-thread state.
    QObject* m_threadHost = nullptr; // lives on the transport thread
    QByteArray m_early;               // idle bytes no command frame used
    eMode m_mode = eMode::Idle;
    QString m_runFolder;
    QProcess* m_process = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    cZmFrameReader m_reader;
    bool m_commandPending = false;
};

// The path of the unit's file `name` inside `folder`; empty for a name that
// would leave the folder or that names no file in it (empty, "." or "..").
// An absolute name is taken as one inside the folder.
QString unitFileInFolder(const QString& folder, const QString& name);

// Lets the unit CLI's file commands arm the ZMODEM side and puts received
// files into the CLI's file store.
void connectUnitZmodem(cUnitCli& cli, cUnitZmodem& zmodem);

} // namespace sim
