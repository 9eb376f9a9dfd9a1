#include "process/process.h"

#include "devicelib/device_commands.h"
#include "discovery/port_scanner.h"
#include "mux/unit_open.h"
#include "plugman/context.h"
#include "plugman/iplugman.h"
#include "process/process_fail.h"
#include "process/run_helpers.h"
#include "runtime/log_prefix.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>

namespace {

const QString kRebootType = QStringLiteral("REBOOT");
const QString kResetType = QStringLiteral("RESET");

bool isRebootType(const QString& runType)
{
    return runType == kRebootType || runType == kResetType;
}

// A registry flag counts as set only when it converts to the integer 1.
bool flagSetting(const QSettings& settings, const QString& key, int fallback)
{
    bool ok = false;
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok && value == 1;
}

// The run's answer to the plug-ins' stop question. Only the run thread
// works with the run's context, so the asking thread is the run.
int runStopRequested(rt_ctx_t)
{
    return QThread::currentThread()->isInterruptionRequested() ? 1 : 0;
}

} // namespace

cProcess::cProcess(QObject* parent, const QStringList& arguments, const QString& programFolder)
    : QThread(parent), m_settings(m_can.settings()), m_arguments(arguments), m_programFolder(programFolder)
{
    m_thread = this;
    // A stop of the run ends a CAN request's wait instead of outlasting it.
    m_can.setStopThread(this);
    // The link reports a client taken down on the run thread; the run sends
    // it on from there, so the window's queued connection sees it in order.
    connect(&m_can, &cCanLink::disconnectSignal, this,
            [this] {
                m_connected.exchange(false);
                emit disconnectSignal();
            },
            Qt::DirectConnection);
    m_debug = false;
    m_plugMan = getPlugMan();
    m_ctx = new cContext(QStringLiteral("process"));
    // A run thread that overruns its stop limit cannot be ended forcibly on
    // every platform, so a stopped run ends its own traffic: the plug-ins ask
    // this before every request they send to the unit and in their long
    // waits and transfers, and fail the call once the run is stopped.
    if (m_plugMan)
        m_plugMan->registerFlow(m_ctx, nullptr, nullptr, &runStopRequested);
    m_needSoundTest = !m_arguments.contains(QStringLiteral("/no_sound_test"));
    m_settings.reset();
    m_dtcNames = {
        {96, QStringLiteral("mic_connection_failure")},   {97, QStringLiteral("mic_failure")},
        {98, QStringLiteral("speakers_failure")},         {99, QStringLiteral("ignition_line_failure")},
        {100, QStringLiteral("sim_chip_failure")},        {101, QStringLiteral("status_indicator_failure")},
        {102, QStringLiteral("battery_failure")},         {103, QStringLiteral("battery_voltage_low")},
        {104, QStringLiteral("crash_sens_failure")},      {106, QStringLiteral("gnss_receiver_failure")},
        {107, QStringLiteral("gnss_antenna_failure")},    {108, QStringLiteral("comm_module_iterface_failure")},
    };
    cPortScaner::instance();
    qDebug() << "Need sound test:" << (m_needSoundTest ? "true" : "false");
}

cProcess::~cProcess()
{
    stopThisThread(3000);
    if (isRunning()) {
        // The run still uses the plug-ins, the scanner and the context: it
        // sees the stop request at its next wait; it must end before they go.
        wait();
    }
    // Another run may have taken the manager down with it already.
    if (m_plugMan && existingPlugMan() == m_plugMan)
        m_plugMan->unregisterFlow(m_ctx);
    destroyPlugMan();
    cPortScaner::destroy();
    delete m_ctx;
    m_ctx = nullptr;
}

void cProcess::setInputFile(const QString& path)
{
    QMutexLocker lock(&m_inputFileMutex);
    m_inputFile = path;
}

bool cProcess::isUsb() const
{
    return m_adapterStr.toUpper() == QLatin1String("USB");
}

bool cProcess::go()
{
    if (isRunning()) {
        qDebug() << "Process already active";
        return false;
    }
    start(QThread::InheritPriority);
    return true;
}

void cProcess::continueSound()
{
    if (m_autoStartSoundTest)
        return;
    m_soundMutex.release();
}

void cProcess::setSoundOk(bool ok)
{
    m_soundOk = ok;
    m_soundMutex.release(ok);
}

void cProcess::setSoundOk()
{
    setSoundOk(true);
}

void cProcess::readSettings()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"),
                       QStringLiteral("zantor"));
    settings.beginGroup(QStringLiteral("Settings"));
    settings.beginGroup(QStringLiteral("ADAPTERINFO"));
    m_adapterStr = settings.value(QStringLiteral("AdapterStr"), QStringLiteral("PEAKRP32")).toString();
    m_deviceId = settings.value(QStringLiteral("DeviceID"), -1).toInt();
    m_deviceIdUsb = settings.value(QStringLiteral("DeviceID_USB"), QStringLiteral("TESEO")).toString();
    settings.endGroup();
    settings.beginGroup(QStringLiteral("ZANTOR"));
    m_gnssErrors = flagSetting(settings, QStringLiteral("GNSSErrors"), 0);
    m_autoStartSoundTest = flagSetting(settings, QStringLiteral("AutoStartSoundTest"), 1);
    m_runSoundTest = flagSetting(settings, QStringLiteral("RunSoundTest"), 1);
    m_rebootOnFinish = flagSetting(settings, QStringLiteral("RebootOnFinish"), 1);
    m_readQaternion = flagSetting(settings, QStringLiteral("ReadQaternion"), 1);
    m_useRawDtcErrors = flagSetting(settings, QStringLiteral("UseRawDTCErrors"), 0);
    settings.endGroup();
    settings.endGroup();
    qDebug() << "Adapter:" << m_adapterStr << "ID:" << m_deviceId;
}

void cProcess::resetResults()
{
    m_canWrites.clear();
    m_soundOk = false;
    m_resultCode = 0;
    m_testNum = 0;
    m_flagGprsEra = false;
    m_flagVoiceCallEra = false;
    m_make3DPos = false;
    m_resultDescription.clear();
    m_iccid.clear();
    m_iccidTlm.clear();
    m_imei.clear();
    m_vinSaved.clear();
    m_vehicleType.clear();
    m_vehicleFuelType.clear();
    m_passengersCountText.clear();
    m_angleStr.clear();
    m_angleCurrent.clear();
    for (QString& value : m_quaternion)
        value.clear();
    m_vehicleManufacturer.clear();
    m_vehicleModel.clear();
    m_vehicleParametersName.clear();
    m_vehiclePartNumber.clear();
    for (QString& value : m_userCustomData)
        value.clear();
    m_factoryNumber.clear();
    m_dtcErrors.clear();
    m_color.clear();
}

void cProcess::resetForAttempt()
{
    resetResults();
    m_outFilePath = QStringLiteral("result.ini");
    // What an input without a run type stands for while connecting: a
    // report of an input refused before its run type was read names it, so
    // the report view still shows the failure's code and description.
    m_runType = QStringLiteral("TEST_AND_CFG");
    m_csvFilePath.clear();
    m_csvAddDateTime = false;
    m_profileName.clear();
    m_audioProfile = 255;
    m_overthrowAngle = -1;
    m_passengersCount = -1;
    m_cmdParam = -2;
}

bool cProcess::refuseAttempt(const QString& text, bool* stop)
{
    m_testNum = 1;
    m_resultCode = 1;
    m_resultDescription = text;
    makeReport();
    if (stop)
        *stop = true;
    return false;
}

bool cProcess::failStep(sPass& pass, quint8 step, int code, const QString& description)
{
    countUp(m_errorCount);
    m_testNum = step;
    m_resultCode = code;
    m_resultDescription = description;
    // A stop cuts the run's requests short on either road: a request that
    // failed then was ended by the stop, not refused or left unanswered by
    // the unit.
    const QString stopped = QStringLiteral("Process stopped");
    if (isInterruptionRequested() && description != stopped) {
        m_resultCode = 3;
        m_resultDescription = stopped;
        qCritical() << RT_LOG_PREFIX << stopped;
    }
    pass.ok = false;
    return false;
}

void cProcess::headline(const QString& title) const
{
    qDebug() << "";
    qInfo().noquote() << QStringLiteral(">>> %1 ...").arg(title);
    qDebug() << "";
}

bool cProcess::pause(int ms, sPass& pass, quint8 step)
{
    // On the CAN road the adapter's receive queue is emptied meanwhile, so
    // the next request does not read what the bus carried during the wait.
    const bool waited = isUsb() || m_can.clientId() < 0 ? m_clock.sleep(ms, this)
                                                        : m_can.sleep(m_clock.scaled(ms), this);
    if (waited)
        return true;
    return RUN_FAIL(pass, step, 3, QStringLiteral("Process stopped"));
}

// ---------------------------------------------------------------------------
// The run

void cProcess::run()
{
    emit progress(1);
    m_soundOk = true;
    m_errorCount = 0;
    m_retryCount = 0;
    // Stopped before its first attempt, the run still reports nothing of
    // an earlier one.
    resetForAttempt();
    qInfo() << "Starting process";
    bool connected = false;
    for (int attempt = 1; attempt <= 25 && !isInterruptionRequested(); ++attempt) {
        qDebug() << "Connect attempt" << attempt;
        bool stop = false;
        if (connectDevice(&stop)) {
            connected = true;
            break;
        }
        if (stop || !m_clock.sleep(1000, this))
            break;
    }
    emit progress(10);
    if (!connected) {
        qCritical() << RT_LOG_PREFIX << "Connection error";
        m_resultCode = 2;
        m_resultDescription = QStringLiteral("Connection error");
        m_testNum = 1;
        const QString report = makeReport();
        emit processFinished(false, report);
        if (isUsb())
            port::close_port(m_device, m_clock.scaled(300));
    } else {
        runPasses();
    }
    closeRun();
}

bool cProcess::connectDevice(bool* stop)
{
    if (stop)
        *stop = false;
    QMutexLocker lock(&m_inputFileMutex);
    resetForAttempt();
    if (m_connected && !isUsb()) {
        qDebug() << "Already connected";
        if (stop)
            *stop = true;
        return false;
    }
    qDebug() << "Connecting...";
    m_testNum = 1;
    readSettings();
    const QString inputFile = m_inputFile;
    lock.unlock();
    m_passInputFile = inputFile;
    if (!readInputForAttempt(stop))
        return false;
    if (isUsb()) {
        qDebug() << "Device inited";
    } else if (!connectCan(stop)) {
        return false;
    }
    m_connected = true;
    m_testNum = 0;
    emit connectOk();
    return true;
}

void cProcess::runPasses()
{
    for (;;) {
        sPass pass;
        passBody(pass);
        bool leave = false;
        endPass(pass, leave);
        if (leave)
            break;
    }
}

bool cProcess::passBody(sPass& pass)
{
    qDebug() << "Process!";
    pass.storedCodes = m_arguments.contains(QStringLiteral("/get_stored_dtc_errors"));
    {
        QMutexLocker lock(&m_inputFileMutex);
        m_passInputFile = m_inputFile;
    }
    // Every pass starts from empty results, so even a pass whose input is
    // refused reports nothing of an earlier unit.
    resetResults();
    m_settings.reset();
    if (!readInputForPass(pass)) {
        pass.inputRefused = true;
        return false;
    }
    // The operator's window never opens for a "TEST_ONLY" pass, so such a
    // pass starts the sound test by itself whatever the connection read;
    // the others keep the connection's choice.
    const bool testOnly = m_runType == QLatin1String("TEST_ONLY");
    m_autoStartSoundTest = m_runAutoStartSoundTest || testOnly;
    if (testOnly && !m_runAutoStartSoundTest)
        qDebug() << "m_autoStartSoundTest is set to true in TEST_ONLY mode";

    if (isUsb() && !connectUsbFor(pass))
        return false;

    emit progress(11);
    headline(QStringLiteral("Checking device start"));
    if (!waitForStart(pass))
        return false;
    emit progress(15);
    QString error;
    if (!switchSession(error))
        return RUN_FAIL(pass, 2, 3, error);
    emit progress(16);

    if (isRebootType(m_runType))
        return rebootStep(pass);

    if (!isUsb()) {
        headline(QStringLiteral("Read command codes from device"));
        if (!readCommandCodesCan(pass))
            return false;
    }
    headline(QStringLiteral("Trying to get board type and version"));
    if (isUsb() && !readBoard(pass))
        return false;
    emit progress(17);
    headline(QStringLiteral("Trying to get factory number"));
    if (!readFactoryNumber(pass))
        return false;
    emit progress(24);
    emit progress(27);
    qInfo() << "Run mode:" << m_runType;

    if (m_runType == QLatin1String("READ_PARAMS") || m_runType == QLatin1String("TEST_ONLY"))
        return readSequence(pass);
    if (!checkProfileVersion(pass) || !configure(pass))
        return false;
    if (!isUsb() && !checkWrittenCan(pass))
        return false;
    if (m_rebootOnFinish && !rebootStep(pass))
        return false;
    return checkIccid(pass);
}

bool cProcess::rebootStep(sPass& pass)
{
    headline(QStringLiteral("Rebooting"));
    const bool rebootRun = isRebootType(m_runType);
    if (isUsb()) {
        const int delay = rebootRun ? 0 : m_clock.scaled(5000);
        qDebug() << RT_LOG_PREFIX << "Reboot tm:" << delay;
        if (!devicelib::restartDeviceByCLI(pass.record, pass.iface, false, delay, m_ctx))
            return RUN_FAIL(pass, 9, 3, QStringLiteral("Failed to reboot"));
    } else {
        QString error;
        if (!rebootCan(error))
            return RUN_FAIL(pass, 9, 3, error);
    }
    qDebug() << "Reboot ok";
    if (rebootRun && isUsb() && pass.iface) {
        pass.iface->dev__deinit(pass.record, m_ctx);
        pass.iface = nullptr;
    }
    return true;
}

void cProcess::endPass(sPass& pass, bool& leaveLoop)
{
    if (pass.ok && isRebootType(m_runType)) {
        // A successful reboot pass: no report, no signal; the unit is
        // closed at the close of the run.
        leaveLoop = true;
        return;
    }
    if (!isLoopStart(m_arguments)) {
        const QString report = makeReport();
        emit processFinished(pass.ok, report);
        if (isUsb() && pass.iface)
            releaseUsb(pass, true);
        leaveLoop = true;
        return;
    }
    // The unit is released at the end of every repeated pass as well, so
    // the next pass can find and open it again.
    if (isUsb() && pass.iface)
        releaseUsb(pass, true);
    countUp(m_retryCount);
    qInfo() << " >>>";
    qInfo() << " >>> Retry count:" << m_retryCount << ", error count:" << m_errorCount;
    qInfo() << " >>>";
    // A refused input fails again at once until someone mends it: the next
    // try waits as long as the next connection attempt would.
    if (pass.inputRefused)
        m_clock.sleep(1000, this);
    leaveLoop = isInterruptionRequested();
}

void cProcess::closeRun()
{
    emit progress(97);
    disconnectDevice();
    emit progress(100);
    if (isRebootType(m_runType)) {
        port::close_port(m_device, m_clock.scaled(300));
        m_clock.sleep(300, nullptr);
        emit rebootFinished(true);
    }
}
