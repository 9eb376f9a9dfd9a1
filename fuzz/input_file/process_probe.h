#pragma once
// The pass's input reader and its report writer are private to the run
// worker; the input-file, profile and report harnesses reach them through
// this friend. One worker serves a whole fuzz process (it is costly to
// make); every call sets what it reads, so nothing carries from one input
// to the next.
#include "fuzz/support/fuzz_support.h"
#include "process/process.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

// What one reading of the input file gave.
struct sReadInput {
    bool ok = false;
    QString failure;
    QString runType;
    QString outFilePath;
    QString csvFilePath;
    bool csvAddDateTime = false;
    QString color;
    QString profileName;
    QString vin;
    QString vehicleType;
    QString fuelType;
    int overthrowAngle = 0;
    int passengersCount = 0;
    int profileVersion = 0;
    int make3DPositioning = 0;
    int cmdParam = 0;
    QVector<QPair<QString, QVariant>> extParams;
    QHash<QString, QString> boardParams;
    QVector<devicelib::utils::sPathItem> files;
};

// The values the report writer takes from the worker.
struct sReportValues {
    QString outFilePath;
    QString csvFilePath;
    bool csvAddDateTime = false;
    QString runType;
    quint8 testNum = 0;
    int resultCode = 0;
    QString resultDescription;
    QString vinSaved;
    QString color;
    QString profileName;
    QString vehicleType;
    QString vehicleFuelType;
    quint32 audioProfile = 0;
    QString factoryNumber;
    qint8 cmdParam = 0;
    QString passengersCountText;
    QString dtcErrors;
    QString iccid;
    int overthrowAngle = 0;
    QString angleStr;
    QString angleCurrent;
    QString imei;
    QString iccidTlm;
    QString vehicle[4]; // manufacturer, model, parameters name, part number
    bool make3DPos = false;
    QString quaternion[3];
    QString userCustomData[3];
    bool flagGprsEra = false;
    bool flagVoiceCallEra = false;
};

class cProcessFileProbe {
public:
    static cProcess& worker()
    {
        static cProcess* const process = [] {
            auto* made = new cProcess(nullptr, {QStringLiteral("fuzz")}, QString());
            // The report's closing pause, at its shortest.
            made->clock().setScale(1e-9);
            return made;
        }();
        return *process;
    }

    // Reads `path` as a pass does at its start.
    static sReadInput readInput(const QString& path)
    {
        cProcess& p = worker();
        p.m_passInputFile = path;
        p.m_resultDescription.clear();
        cProcess::sPass pass;
        sReadInput read;
        read.ok = p.readInputForPass(pass);
        read.failure = read.ok ? QString() : p.m_resultDescription;
        read.runType = p.m_runType;
        read.outFilePath = p.m_outFilePath;
        read.csvFilePath = p.m_csvFilePath;
        read.csvAddDateTime = p.m_csvAddDateTime;
        read.color = p.m_color;
        read.profileName = p.m_profileName;
        read.vin = pass.vin;
        read.vehicleType = pass.vehicleType;
        read.fuelType = pass.fuelType;
        read.overthrowAngle = p.m_overthrowAngle;
        read.passengersCount = p.m_passengersCount;
        read.profileVersion = pass.profileVersion;
        read.make3DPositioning = pass.make3DPositioning;
        read.cmdParam = p.m_cmdParam;
        read.extParams = pass.extParams;
        read.boardParams = pass.boardParams;
        read.files = pass.files;
        return read;
    }

    // Writes the report (and the CSV line) from `v` with the pass's writer;
    // the path it wrote, empty when it wrote none.
    static QString writeReport(const sReportValues& v)
    {
        cProcess& p = worker();
        p.m_outFilePath = v.outFilePath;
        p.m_csvFilePath = v.csvFilePath;
        p.m_csvAddDateTime = v.csvAddDateTime;
        p.m_runType = v.runType;
        p.m_testNum = v.testNum;
        p.m_resultCode = v.resultCode;
        p.m_resultDescription = v.resultDescription;
        p.m_vinSaved = v.vinSaved;
        p.m_color = v.color;
        p.m_profileName = v.profileName;
        p.m_vehicleType = v.vehicleType;
        p.m_vehicleFuelType = v.vehicleFuelType;
        p.m_audioProfile = v.audioProfile;
        p.m_factoryNumber = v.factoryNumber;
        p.m_cmdParam = v.cmdParam;
        p.m_passengersCountText = v.passengersCountText;
        p.m_dtcErrors = v.dtcErrors;
        p.m_iccid = v.iccid;
        p.m_overthrowAngle = v.overthrowAngle;
        p.m_angleStr = v.angleStr;
        p.m_angleCurrent = v.angleCurrent;
        p.m_imei = v.imei;
        p.m_iccidTlm = v.iccidTlm;
        p.m_vehicleManufacturer = v.vehicle[0];
        p.m_vehicleModel = v.vehicle[1];
        p.m_vehicleParametersName = v.vehicle[2];
        p.m_vehiclePartNumber = v.vehicle[3];
        p.m_make3DPos = v.make3DPos;
        for (int i = 0; i < 3; ++i) {
            p.m_quaternion[i] = v.quaternion[i];
            p.m_userCustomData[i] = v.userCustomData[i];
        }
        p.m_flagGprsEra = v.flagGprsEra;
        p.m_flagVoiceCallEra = v.flagVoiceCallEra;
        return p.makeReport();
    }
};

// Files for the file entries of the seeds to name: a file and a folder of
// two, at a fixed place the seeds can spell. (A system folder would do, but
// a large one makes every input that names it slow.)
inline void makeEntrySources()
{
    const QString folder = QStringLiteral("/tmp/zantor-fuzz-sources");
    QDir().mkpath(folder + QStringLiteral("/pack"));
    for (const char* name : {"unit.cfg", "pack/audio.bin", "pack/Board.inf"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(name);
    }
}

// The start of every harness of these files: quiet, with the worker made.
inline void startFileHarness()
{
    fuzz::quietStart();
    cProcessFileProbe::worker();
    makeEntrySources();
}

// Input files, profiles and reports are a few kilobytes; their readers'
// cost grows with the file, and more text finds nothing new.
constexpr size_t kFileSizeCap = 16384;
