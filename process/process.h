#pragma once
// The run worker: one cProcess carries one run on one unit at a time on its
// own thread: connection attempts, then one pass (or, with "/loop_start",
// passes until a reboot pass succeeds or the run is stopped) from the input
// file to the result report. The operator interface creates exactly one,
// connects its eight signals (queued) and calls its slots from the GUI
// thread; everything else runs on the run thread.
//
// The USB road reaches the unit through discovery, the port layer and a
// device plug-in's iDevice table (devicelib). The CAN road goes through the
// run's cCanLink (an RP1210 adapter client speaking UDS); its steps sit
// behind the private *Can methods (process_can_road.cpp).
#include "devicelib/file_entries.h"
#include "plugman/context.h"
#include "plugman/rt_plugin_api.h"
#include "port/device_records.h"
#include "process/can/can_link.h"
#include "process/can/process_settings.h"
#include "process/run_clock.h"
#include "process/sound_gate.h"
#include "runtime/thread_helper.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <functional>

class iPlugMan;

class cProcess : public QThread, public rt_threads::iThreadHelper {
    Q_OBJECT
public:
    enum eICCIDType { ICCID_ERA = 0, ICCID_TLM = 1 };

    struct sDTCAnswer {
        bool ok = false;
        QString errorText;
        QStringList rawCodes;
        QStringList names;
    };

    // `arguments` are the program's arguments (switches looked up whole);
    // `programFolder` is the folder of "etc/cmd_param.xml".
    explicit cProcess(QObject* parent = nullptr, const QStringList& arguments = QCoreApplication::arguments(),
                      const QString& programFolder = QCoreApplication::applicationDirPath());
    ~cProcess() override;

    void setInputFile(const QString& path);
    bool isUsb() const;
    // The clock of the run's fixed waits (tests scale it).
    cRunClock& clock() { return m_clock; }

public slots:
    bool go();
    void continueSound();
    void setSoundOk(bool ok);
    void setSoundOk();
    QString makeReport() const;

signals:
    void connectOk();
    void disconnectSignal();
    void ask(QString runType, bool isOldParams);
    void soundTestStarted(bool ok);
    void processFinished(bool ok, QString reportFileName);
    void rebootFinished(bool ok);
    void fnChanged(QString fn);
    void progress(uchar p);

protected:
    void run() override;

private:
    // The fuzz harnesses of the input file and the result report drive the
    // pass's own reader and writer through this probe.
    friend class cProcessFileProbe;
    // The CAN road's tests reach readers that no pass calls.
    friend class cProcessCanProbe;

    // What one pass knows besides the members: its input values, the unit
    // it bound and what identification found.
    struct sPass {
        bool ok = true;
        // The input file was refused before the pass reached the unit.
        bool inputRefused = false;
        bool storedCodes = false;
        // Input.
        QString vin = QStringLiteral("-1");
        QString vehicleType;
        QString fuelType;
        int profileVersion = 0;
        int make3DPositioning = 0;
        QVector<QPair<QString, QVariant>> extParams;
        QHash<QString, QString> boardParams;
        QVector<devicelib::utils::sPathItem> files;
        quint32 micGain = 0;
        quint32 speakerVolume = 0;
        // Unit.
        int cliVersion = 0;
        iDevice* iface = nullptr;
        rt_io_device_t record {};
        QString board;
        bool isOldParams = false;
        bool needSaveParameters = false;
        // What this pass wrote over USB (the last value of each name), and
        // the step that wrote it: the unit must still hold it at the end.
        struct sWritten {
            QString name;
            QString value;
            QString label; // the value's name in the failure text
            quint8 step = 0;
        };
        QVector<sWritten> written;
    };

    // Settings and input.
    void readSettings();
    bool readInputForAttempt(bool* stop);
    bool readInputForPass(sPass& pass);
    void resetResults();
    // Results, input values and the report path back to what a run knows
    // before it has read anything, so no report carries an earlier unit's.
    void resetForAttempt();
    // An attempt that cannot succeed: its report (code 1, `text`), and no
    // further attempts.
    bool refuseAttempt(const QString& text, bool* stop);
    // Fails the current step (after RUN_FAIL's critical line): error
    // counter, step number, result fields, pass result; always false.
    bool failStep(sPass& pass, quint8 step, int code, const QString& description);

    // Run and pass.
    bool connectDevice(bool* stop);
    void runPasses();
    bool passBody(sPass& pass);
    void endPass(sPass& pass, bool& leaveLoop);
    void closeRun();
    bool rebootStep(sPass& pass);
    void headline(const QString& title) const;
    bool pause(int ms, sPass& pass, quint8 step);

    // USB unit.
    bool connectUsbFor(sPass& pass);
    bool connectUsbDevice(const QString& kind, QString& error, sPass& pass);
    void releaseUsb(sPass& pass, bool close);

    // Start wait and identification.
    bool waitForStart(sPass& pass);
    bool readBoard(sPass& pass);
    bool readFactoryNumber(sPass& pass);
    bool checkProfileVersion(sPass& pass);

    // Configuring pass.
    bool configure(sPass& pass);
    bool setAudio(sPass& pass);
    bool setAngle(sPass& pass);
    bool setPassengers(sPass& pass);
    bool setExtParams(sPass& pass);
    bool setCmdParams(sPass& pass);
    bool uploadFiles(sPass& pass);
    bool writeParam(sPass& pass, quint8 step, const QString& name, const QString& value,
                    const QString& label = QString());
    bool writeVehicleType(sPass& pass);
    bool writeFuelType(sPass& pass);
    bool writeVin(sPass& pass);
    bool make3DPos(sPass& pass);
    bool saveParameters(sPass& pass);
    bool checkWrittenValues(sPass& pass);

    // Sound test, SIM cards, trouble codes, read and test-only passes.
    bool soundTest(sPass& pass, bool testOnly);
    bool readGsm(sPass& pass);
    bool checkIccid(sPass& pass);
    sDTCAnswer getDTCByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx, int cliVersion, bool stored);
    void keepCode(int code, const QString& raw, sDTCAnswer& answer) const;
    bool troubleCodes(sPass& pass, bool configuring);
    bool readSequence(sPass& pass);
    bool readParam(sPass& pass, const QString& name, QString& value);
    void moveReportByVin();
    bool readCmdParam(sPass& pass);

    // CAN road: each step of a pass that goes over CAN rather than USB.
    bool connectCan(bool* stop);
    void disconnectDevice();
    bool switchSession(QString& error);
    bool securityAccessCAN(QString& error);
    bool waitForStartCan(sPass& pass);
    bool readCommandCodesCan(sPass& pass);
    bool readFactoryNumberCan(sPass& pass);
    bool setParam(const QString& name, const QString& value, QString& error);
    bool getParam(const QString& name, QString& value, QString& error);
    // One byte written by identifier in the pass's step `step`; `what` names
    // the value in the error texts.
    bool writeByteByIdCan(quint16 id, quint8 value, const QString& what, quint8 step, QString& error);
    bool writeVinCan(const QString& vin, QString& error);
    // Reads back every value this pass wrote on the CAN road; a value the
    // unit does not hold (it restarted and lost it, or never kept it) fails
    // the step that wrote it.
    bool checkWrittenCan(sPass& pass);
    // `readBack`: the check after a write (Latin-1 text) rather than the read pass (UTF-8).
    bool readVinCan(QString& vin, bool readBack, QString& error);
    // A UDS request of the pass through the link, 15 s.
    QByteArray requestCan(const QByteArray& uds, bool* ok);
    // Reads one number of the unit's command codes into `target`.
    bool readCodeCan(sPass& pass, const QString& name, uint maximum, bool* present, uint* target);
    bool startSoundTestCan();
    bool soundTestIdleCan();
    sDTCAnswer getDTCCAN(bool stored);
    bool getICCIDCAN(eICCIDType type, sProcessSettings::sGSMInfo::eICCIDFormat format, QString& error);
    bool getIMEICAN(QString& error);
    // Reads the unit's ICCID format into m_settings.iccidFormat. The pass
    // takes the format from the command codes instead; nothing calls this.
    bool getICCIDFormat(QString& error);
    // One SIM or module value read by identifier, again while `take` says it
    // is not ready, for at most 300 s; the error texts name `name`.
    enum class eSimRead { Done, Again, Failed };
    bool readSimValueCan(quint16 identifier, const QString& name,
                         const std::function<eSimRead(const QByteArray&, QString&)>& take, QString& error);
    bool rebootCan(QString& error);

    // Declaration order of the run's members.
    // The CAN road: adapter client, transport, UDS services and the unit's
    // security-access and identifier block (m_settings below is its block).
    cCanLink m_can;
    port::sIODevice m_device;
    iPlugMan* m_plugMan = nullptr;
    std::atomic_bool m_connected {false};
    cSoundGate m_soundMutex;
    std::atomic_bool m_soundOk {false};
    QString m_adapterStr;
    int m_deviceId = 0;
    QString m_deviceIdUsb;
    bool m_gnssErrors = false;
    std::atomic_bool m_autoStartSoundTest {false};
    // The setting as the connection left it (a "TEST_ONLY" connection turns
    // it on for the whole run); each pass starts from it.
    bool m_runAutoStartSoundTest = false;
    bool m_runSoundTest = false;
    bool m_rebootOnFinish = false;
    bool m_readQaternion = false;
    int m_resultCode = 0;
    QString m_resultDescription;
    QString m_outFilePath;
    QString m_runType;
    QString m_iccid;
    QString m_iccidTlm;
    QString m_imei;
    bool m_flagGprsEra = false;
    bool m_flagVoiceCallEra = false;
    quint8 m_testNum = 0;
    QString m_vinSaved;
    // What this pass wrote on the CAN road, in order: by name (`name` set)
    // or by identifier, the step that wrote it and how a failure names it.
    struct sCanWrite {
        QString name;
        quint16 id = 0;
        QByteArray value;
        QString label;
        quint8 step = 0;
    };
    QVector<sCanWrite> m_canWrites;
    QString m_color;
    QString m_vehicleType;
    QString m_vehicleFuelType;
    QString m_passengersCountText;
    quint32 m_audioProfile = 0;
    int m_overthrowAngle = 0;
    int m_passengersCount = 0;
    QString m_angleCurrent;
    QString m_quaternion[3];
    QString m_vehicleManufacturer;
    QString m_vehicleModel;
    QString m_vehicleParametersName;
    QString m_vehiclePartNumber;
    QString m_userCustomData[3];
    qint8 m_cmdParam = 0;
    QString m_angleStr;
    QString m_csvFilePath;
    bool m_csvAddDateTime = false;
    QString m_profileName;
    QString m_factoryNumber;
    QString m_dtcErrors;
    bool m_useRawDtcErrors = false;
    std::atomic_bool m_make3DPos {true};
    QHash<int, QString> m_dtcNames;
    cContext* m_ctx = nullptr;
    QString m_inputFile;
    // Guards only the path: a pass takes a copy at its start, so the GUI
    // thread never waits for a pass.
    mutable QMutex m_inputFileMutex;
    bool m_needSoundTest = true;
    sProcessSettings& m_settings;

    // Run-wide values and the environment the run was made with.
    QStringList m_arguments;
    QString m_programFolder;
    QString m_passInputFile;
    int m_errorCount = 0;
    int m_retryCount = 0;
    cRunClock m_clock;
};
