#pragma once
// The unit's command line on its CLI pipe: echo of each request line, the
// answer, and the prompt "CLI>". The unit speaks the old dialect when its
// CLI version is 1 and the new dialect ("... NVR: OK.") otherwise; requests
// of the other dialect are answered with "Unknown command:". Tests configure
// the unit's data and its misbehaviour (delays, silence, forced unknown
// answers, raw answers, restarts) from any thread.
//
// The unit keeps two stores: the working values that "PARAMETER SET"
// changes and that reads and checks see, and the saved store that
// "PARAMETER SAVE" fills from them. A restart (the reset command, or one by
// itself on demand) brings the working values back to the saved store. An
// old-dialect unit whose HELP does not list the save command has nothing to
// save: its writes are kept at once.
#include "sim/common/pipe_endpoint.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace sim {

struct sUnitGsm {
    QString imei = QStringLiteral("861234567890127");
    bool slot1Ready = true;
    QString iccidSlot1 = QStringLiteral("89701000000000000011");
    bool slot2Present = true; // "SIM_SLOT_2" appears in the answer at all
    bool slot2Ready = true;
    QString iccidSlot2 = QStringLiteral("89701000000000000022");
    QString flagGprs = QStringLiteral("1");
    QString flagVoiceCall = QStringLiteral("0");
};

class cUnitCli : public cPipeEndpoint {
public:
    cUnitCli();
    ~cUnitCli() override;

    void onData(const QByteArray& data) override;
    void onReset() override;
    // Drops the timers of delayed answers; call on the transport's thread
    // before that thread ends.
    void releaseThreadObjects();

    // --- the unit's data -------------------------------------------------
    void setCliVersion(int version);
    // Without it HELP carries no "CLI_VERSION: " line (an old unit).
    void setReportsVersion(bool on);
    void setParameter(const QString& name, const QString& value);
    QString parameter(const QString& name) const;
    int saveCount() const;
    void setParameterVersion(unsigned version, unsigned id);
    void setBoardTypeAndVersion(const QString& text);
    // Run states answered in order; the last one repeats.
    void setRunStates(const QStringList& states);
    void setRunMode(const QString& mode);
    // Where the run mode comes from when it is not the unit's own (the LTE
    // module's marker as it stood at its last reboot); an empty answer
    // keeps setRunMode's value. Runs under the CLI's lock.
    using RunModeSource = std::function<QString()>;
    void setRunModeSource(RunModeSource source);
    void setGsm(const sUnitGsm& gsm);
    void setSmsAnswer(const QString& text);
    QStringList smsTexts() const;
    void setSessionPath(const QString& path);
    void addFile(const QString& path, const QByteArray& data);
    bool hasFile(const QString& path) const;
    void addFolder(const QString& path);
    bool hasFolder(const QString& path) const;
    QString uploadFolder() const;
    // Told on "putfile"/"FS FILE PUT" (put, the folder) and on
    // "getfile"/"FS FILE GET" (get, the path, the file's bytes); it runs
    // under the CLI's lock and must not call back into it.
    using FileTransferHook = std::function<void(bool put, const QString& arg, const QByteArray& data)>;
    void setFileTransferHook(FileTransferHook hook);
    QStringList resets() const;
    int positionCalculations() const;
    // Everything the unit stores, for comparing after a run.
    QMap<QString, QString> parameters() const;
    QMap<QString, QByteArray> files() const;

    // --- self-test, trouble codes, SIM readiness, save -------------------
    // After a start the self-test reports itself running for this many
    // state polls, then idle.
    void setSelfTestPolls(int polls);
    int selfTestStarts() const;
    // The trouble-code list (8-digit records) both dialects report; the
    // status word of a new-dialect answer ("OK" unless set).
    void setTroubleCodes(const QStringList& codes, const QString& status = QStringLiteral("OK"));
    // The first `polls` SIM queries show the emergency-call SIM (slot 2)
    // not ready yet.
    void setSimNotReadyPolls(int polls);
    // Whether the old dialect's HELP lists the parameter save command.
    void setHelpListsSave(bool on);
    enum class eSaveMode { Ok, Fail, Silent };
    void setSaveMode(eSaveMode mode);
    // How the unit answers its reset command: in full (it restarts), with
    // its refusal ("NVR: FAIL." in the new dialect; it stays up), with the
    // echo alone, or with the echo and the start of the answer but no
    // prompt (it restarts while answering).
    enum class eResetAnswer { Ok, Fail, Silent, Cut };
    void setResetAnswer(eResetAnswer mode);
    // The tilt angle "ACCELEROMETER OVERTHROW_ANGLE GET" reports.
    void setCurrentAngle(const QString& degrees);

    // --- restarts ---------------------------------------------------------
    // The unit restarts by itself right after answering the `count`-th
    // request from now (0: never).
    void restartAfterRequests(int count);
    // ... or right after answering the next request that begins with
    // `prefix` (empty: never).
    void restartAfterRequest(const QString& prefix);
    // How long a restarting unit hears nothing before its boot banner: the
    // requests of that time get neither echo nor answer (0 by default).
    void setRestartDowntime(int ms);
    // Ends the silence of a restart now, as if its time had passed.
    void finishRestart();
    bool isRestarting() const;
    // Restarts the unit did by itself (reset commands: resets()).
    int selfRestarts() const;
    QMap<QString, QString> savedParameters() const;
    // The line a starting unit prints.
    QByteArray bootBanner() const;

    // --- behaviour on demand --------------------------------------------
    // Every answer waits this long after the echo.
    void setAnswerDelay(int ms);
    // The next `count` request lines get neither echo nor answer.
    void setSilent(int count);
    // The next `count` requests that begin with `prefix` are answered
    // "Unknown command:" (as a unit that is not ready yet).
    void setUnknownFor(const QString& prefix, int count);
    // Ignore the next `count` "cli" entries (the unit still starting).
    void setCliEntryIgnored(int count);
    // Answer the exact request with this body instead of the built-in one.
    void setRawAnswer(const QString& request, const QByteArray& body);

    // --- console lines ----------------------------------------------------
    // Where a console line of the unit lands inside an answer: right after
    // the echo, after the answer's first line (between the lines of a longer
    // answer, behind a one-line one), or right before the prompt.
    enum class eConsoleAt { AfterEcho, AfterFirstLine, BeforePrompt };
    // The unit prints `line` (a message of its own, e.g. "[GNSS] fix lost")
    // inside its answers to the next `count` requests that begin with
    // `prefix` (any request when empty; every one from now on when `count`
    // is negative). An empty `line` stops it. Echo-only answers carry none.
    void setConsoleLine(const QString& line, eConsoleAt at = eConsoleAt::AfterEcho,
                        const QString& prefix = QString(), int count = -1);
    // How many answers carried the console line so far.
    int consoleLinesPrinted() const;

    // --- what the tool sent ---------------------------------------------
    QStringList requests() const;
    // Told of every request line as it arrives, before the unit echoes or
    // answers it; it runs outside the CLI's lock on the transport's thread.
    using RequestHook = std::function<void(const QString& request)>;
    void setRequestHook(RequestHook hook);
    // Bytes the tool wrote, unsplit.
    QByteArray received() const;
    void clearRequests();

private:
    struct sLine {
        QByteArray body;
        bool answered = true;   // false: echo only, no prompt
        bool promptRight = false; // prompt right after the body, no line end
        bool cut = false;         // the body alone: no line end, no prompt
    };

    void handleLine(const QByteArray& line);
    sLine answer(const QString& request);
    void addConsoleLine(const QString& request, sLine& out);
    sLine answerOld(const QString& request, bool& known);
    sLine answerNew(const QString& request, bool& known);
    sLine answerCommon(const QString& request, bool& known);
    sLine answerSelfTest(const QString& request, bool& known);
    sLine answerReset(const QString& request, bool newDialect);
    void storeParameter(const QString& name, const QString& value);
    void saveParameters();
    bool restartDue(const QString& request);
    void beginRestart(int answerDelayMs);
    void endRestart(int generation);
    QString troubleCodeList() const;
    QString eraSlotText(bool newDialect);
    QString helpText() const;
    QString runStateNext();
    QString listing(const QString& dir) const;
    void emitAnswer(const QByteArray& bytes);

    mutable QMutex m_mutex;
    QByteArray m_pending;
    QByteArray m_received;
    QStringList m_requests;
    int m_cliVersion = 2;
    bool m_reportsVersion = true;
    QMap<QString, QString> m_params;
    QMap<QString, QString> m_saved;
    int m_saves = 0;
    unsigned m_paramVersion = 3;
    unsigned m_paramId = 7;
    QString m_boardTypeAndVersion = QStringLiteral("ERA-GLONASS UNIT v2.1");
    QStringList m_runStates {QStringLiteral("DONE")};
    int m_runStateIndex = 0;
    QString m_runMode = QStringLiteral("work");
    RunModeSource m_runModeSource;
    sUnitGsm m_gsm;
    QString m_smsAnswer = QStringLiteral("SMS done");
    QStringList m_sms;
    QString m_sessionPath = QStringLiteral("/data/params");
    QMap<QString, QByteArray> m_files;
    QSet<QString> m_folders;
    QString m_uploadFolder;
    FileTransferHook m_fileTransferHook;
    RequestHook m_requestHook;
    QStringList m_resets;
    int m_positionCalcs = 0;
    int m_selfTestPolls = 0;
    int m_selfTestLeft = 0;
    int m_selfTestStarts = 0;
    QStringList m_troubleCodes;
    QString m_troubleStatus = QStringLiteral("OK");
    int m_simNotReady = 0;
    bool m_helpListsSave = false;
    eSaveMode m_saveMode = eSaveMode::Ok;
    eResetAnswer m_resetAnswer = eResetAnswer::Ok;
    QString m_currentAngle = QStringLiteral("0");
    bool m_resetPending = false; // a reset command was answered
    int m_restartAfter = 0;
    QString m_restartOn;
    int m_restartDowntimeMs = 0;
    bool m_restarting = false;
    int m_restartGeneration = 0;
    int m_selfRestarts = 0;
    int m_delayMs = 0;
    int m_silent = 0;
    QMap<QString, int> m_unknownFor;
    int m_cliIgnored = 0;
    QMap<QString, QByteArray> m_raw;
    struct sConsole {
        QByteArray line;
        eConsoleAt at = eConsoleAt::AfterEcho;
        QString prefix;
        int left = 0; // negative: no end
        int printed = 0;
    } m_console;
    std::unique_ptr<QObject> m_timerHost; // lives on the transport's thread
};

// CRC-32 (reflected, 0xEDB88320).
quint32 unitCrc32(const QByteArray& data);
// CRC-16/CCITT-FALSE (0x1021, initial 0xFFFF, no reflection, no final XOR),
// which the unit compares for "VERIFY" and "FS FILE CRC CHECK".
quint16 unitVerifyCrc16(const QByteArray& data);

} // namespace sim
