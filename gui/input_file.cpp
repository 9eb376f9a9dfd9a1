/*
 * Writes the INI file that tells a pass what to do. Both writers follow the same path: removeOld
 * clears the way, a QSettings object collects the groups in memory, and finish forces them to disk
 * and turns the store's status into the result. The file entry helpers shape the FILES group,
 * while containsControlCharacter is a separate check that the writers do not call themselves.
 */
#include "gui/input_file.h"

#include <QFile>
#include <QSettings>

namespace inputfile {

// A const at namespace scope is normally private to its file. The extern declarations in the
// included header give these external linkage, so that include must stay.
const QString kTestAndCfg = QStringLiteral("TEST_AND_CFG");
const QString kReadParams = QStringLiteral("READ_PARAMS");
const QString kTestOnly = QStringLiteral("TEST_ONLY");
const QString kReboot = QStringLiteral("REBOOT");

namespace {

const char* const kCodec = "Windows-1251";

// False when an old file stays: the settings store would parse it (and
// rebuild whatever typed values it holds) before writing over it.
bool removeOld(const QString& path)
{
    return !QFile::exists(path) || QFile::remove(path);
}

bool finish(QSettings& settings)
{
    // Without sync the data might be written only when the object is destroyed, too late to report
    // a failure.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace

bool writeProgramInput(const QString& path, const sProgramInput& in)
{
    if (!removeOld(path))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    // Has to precede the values' trip to disk: the codec decides how non-Latin text such as
    // Cyrillic is stored.
    settings.setIniCodec(kCodec);
    settings.clear();

    settings.beginGroup(QStringLiteral("INPUT"));
    settings.setValue(QStringLiteral("RunType"), kTestAndCfg);
    settings.setValue(QStringLiteral("VIN"), in.vin);
    if (in.color)
        settings.setValue(QStringLiteral("Color"), *in.color);
    if (in.vehicleType)
        settings.setValue(QStringLiteral("VehicleType"), *in.vehicleType);
    if (in.vehicleFuelType)
        settings.setValue(QStringLiteral("VehicleFuelType"), *in.vehicleFuelType);
    settings.setValue(QStringLiteral("AudioProfile"), 255);
    // Unlike the optional keys, these are written even when unset, so a default of -1 appears in
    // the file.
    settings.setValue(QStringLiteral("OverthrowAngle"), in.overthrowAngle);
    settings.setValue(QStringLiteral("PassengersCount"), in.passengersCount);
    settings.setValue(QStringLiteral("ProfileVersion"), in.profileVersion);
    settings.setValue(QStringLiteral("ProfileName"), in.profileName);
    settings.setValue(QStringLiteral("Make3DPositioning"), in.make3DPositioning);
    if (in.cmdParam)
        settings.setValue(QStringLiteral("cmd_param"), *in.cmdParam);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("OUTPUT"));
    settings.setValue(QStringLiteral("OutFilePath"), in.outFilePath);
    if (in.csvFilePath) {
        settings.setValue(QStringLiteral("CSVFilePath"), *in.csvFilePath);
        // Written only along with a CSV path; without one the flag is dropped.
        settings.setValue(QStringLiteral("CSVAddDateTime"), in.csvAddDateTime);
    }
    settings.endGroup();

    settings.beginGroup(QStringLiteral("EXT_PARAMS"));
    for (auto it = in.extParams.cbegin(); it != in.extParams.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("EXT_PARAMS_BOARD"));
    for (auto it = in.extParamsBoard.cbegin(); it != in.extParamsBoard.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("FILES"));
    // Keys count from 1: files.at(0) becomes File_01.
    for (int i = 0; i < in.files.size(); ++i)
        settings.setValue(fileEntryKey(i + 1), fileEntryValue(in.files.at(i)));
    settings.endGroup();

    return finish(settings);
}

bool writeActionInput(const QString& path, const QString& runType, const QString& outFilePath)
{
    if (!removeOld(path))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec(kCodec);
    settings.beginGroup(QStringLiteral("INPUT"));
    settings.setValue(QStringLiteral("RunType"), runType);
    settings.endGroup();
    settings.beginGroup(QStringLiteral("OUTPUT"));
    settings.setValue(QStringLiteral("OutFilePath"), outFilePath);
    settings.endGroup();
    return finish(settings);
}

QString fileEntryKey(int number)
{
    // 7 gives "File_07" and 123 gives "File_123"; the width is a minimum.
    return QStringLiteral("File_%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString fileEntryValue(const devicelib::utils::sPathItem& item)
{
    QStringList fields {item.source, item.dest, item.param};
    // Three fields give "a|b|c", and a board makes it "a|b|c|d". Empty fields before it keep their
    // bars, so positions do not shift.
    if (!item.board.isEmpty())
        fields << item.board;
    return fields.join(QLatin1Char('|'));
}

bool containsControlCharacter(const QString& text)
{
    // "A" followed by a tab gives true; an empty text gives false.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace inputfile
