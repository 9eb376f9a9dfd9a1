#pragma once
// The writer side of a pass's input file: an INI file in Windows-1251 with
// the groups INPUT, OUTPUT, EXT_PARAMS, EXT_PARAMS_BOARD and FILES, read by
// the run at the start of every pass.
#include "devicelib/file_entries.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>
#include <optional>

namespace inputfile {

// Run types as the file names them.
extern const QString kTestAndCfg;
extern const QString kReadParams;
extern const QString kTestOnly;
extern const QString kReboot;

// Everything the Program action writes. Optional keys are written only when
// set.
struct sProgramInput {
    QString vin = QStringLiteral("-1");
    std::optional<QString> color;
    std::optional<QString> vehicleType;
    std::optional<QString> vehicleFuelType;
    int overthrowAngle = -1;
    int passengersCount = -1;
    int profileVersion = 0;
    QString profileName;
    int make3DPositioning = 0;
    std::optional<int> cmdParam;
    QString outFilePath;
    std::optional<QString> csvFilePath;
    bool csvAddDateTime = false;
    QHash<QString, QVariant> extParams;
    QHash<QString, QString> extParamsBoard;
    QVector<devicelib::utils::sPathItem> files;
};

// Deletes an old file at `path`, writes the whole input of a configuring
// pass into a cleared store and syncs it. False when the file could not be
// written, or an old one not deleted (it is then left as it was).
bool writeProgramInput(const QString& path, const sProgramInput& input);
// Deletes an old file at `path` and writes only INPUT/RunType and
// OUTPUT/OutFilePath (the read, test and reboot actions).
bool writeActionInput(const QString& path, const QString& runType, const QString& outFilePath);

// "File_%1" with the number zero-filled to at least two digits.
QString fileEntryKey(int number);
// source|dest|param, with |board appended when the board is not empty.
QString fileEntryValue(const devicelib::utils::sPathItem& item);

// True when the text holds a control character (C0, DEL or C1): such a text
// must not reach the unit's command line.
bool containsControlCharacter(const QString& text);

} // namespace inputfile
