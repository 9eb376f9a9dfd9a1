#pragma once
// What the harnesses of the input file and the profiles ask of a reading
// the pass accepted: nothing it refuses slipped through, and the input
// dialog's writer, given what was read, writes a file that reads the same.
#include "fuzz/input_file/process_probe.h"
#include "fuzz/support/fuzz_support.h"
#include "gui/input_file.h"

#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTextCodec>

namespace inputcheck {

inline bool clean(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return !inputfile::containsControlCharacter(value.toStringList().join(QString()));
    return !inputfile::containsControlCharacter(value.toString());
}

// Texts that reach the unit's command line carry no control characters,
// and the run type and tracker mode are ones the pass knows.
inline void checkAccepted(const sReadInput& read)
{
    static const QStringList kRunTypes = {QStringLiteral("TEST_AND_CFG"), QStringLiteral("READ_PARAMS"),
                                          QStringLiteral("TEST_ONLY"), QStringLiteral("REBOOT"),
                                          QStringLiteral("RESET")};
    FUZZ_CHECK(kRunTypes.contains(read.runType));
    FUZZ_CHECK(read.cmdParam >= -2 && read.cmdParam <= 2);
    for (const auto& param : read.extParams) {
        FUZZ_CHECK(!inputfile::containsControlCharacter(param.first));
        FUZZ_CHECK(clean(param.second));
    }
    for (const auto& item : read.files) {
        FUZZ_CHECK(!item.source.isEmpty());
        FUZZ_CHECK(clean(item.source) && clean(item.dest) && clean(item.param) && clean(item.board));
    }
}

// The value as the unit gets it.
inline QString unitText(const QVariant& value)
{
    return value.toString();
}

inline QHash<QString, QString> paramTexts(const QVector<QPair<QString, QVariant>>& params)
{
    QHash<QString, QString> texts;
    for (const auto& param : params)
        texts.insert(param.first, unitText(param.second));
    return texts;
}

inline bool sameFiles(const QVector<devicelib::utils::sPathItem>& a, const QVector<devicelib::utils::sPathItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].source != b[i].source || a[i].dest != b[i].dest || a[i].param != b[i].param
            || a[i].board != b[i].board)
            return false;
    }
    return true;
}

// True when every expanded entry still names a readable file and holds no
// "|", so that the writer can hand it on as it was read.
inline bool entriesStillWritable(const QVector<devicelib::utils::sPathItem>& files)
{
    for (const auto& item : files) {
        const QFileInfo source(item.source);
        if (!source.isFile() || !source.isReadable() || item.source.contains(QLatin1Char('|')))
            return false;
    }
    return true;
}

// The file entries in the order a reader meets the writer's keys: the store
// sorts keys as text, so from the hundredth entry on ("File_100" comes
// before "File_11") that is not the written order.
inline QVector<devicelib::utils::sPathItem> inStoreOrder(const QVector<devicelib::utils::sPathItem>& files)
{
    QMap<QString, devicelib::utils::sPathItem> byKey;
    for (int i = 0; i < files.size(); ++i)
        byKey.insert(inputfile::fileEntryKey(i + 1), files.at(i));
    return byKey.values().toVector();
}

// What the input dialog's writer is given for a reading the pass accepted.
inline inputfile::sProgramInput programInputOf(const sReadInput& read)
{
    inputfile::sProgramInput in;
    in.vin = read.vin;
    in.color = read.color;
    in.vehicleType = read.vehicleType;
    in.vehicleFuelType = read.fuelType;
    in.overthrowAngle = read.overthrowAngle;
    in.passengersCount = read.passengersCount;
    in.profileVersion = read.profileVersion;
    in.profileName = read.profileName;
    in.make3DPositioning = read.make3DPositioning;
    in.cmdParam = read.cmdParam;
    in.outFilePath = read.outFilePath;
    if (!read.csvFilePath.isEmpty()) {
        in.csvFilePath = read.csvFilePath;
        in.csvAddDateTime = read.csvAddDateTime;
    }
    for (const auto& param : read.extParams)
        in.extParams.insert(param.first, param.second);
    in.extParamsBoard = read.boardParams;
    in.files = read.files;
    return in;
}

// A key as the INI writer writes it. The reader hands a hand-made file's
// keys over as they stand, a slash at either end or a doubled one
// included; the writer folds those, so a table holding such a key cannot be
// written back as it was read.
inline bool writableKey(const QString& key)
{
    return !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/'))
           && !key.contains(QLatin1String("//"));
}

template <typename Keys>
bool writableKeys(const Keys& keys)
{
    for (const QString& key : keys) {
        if (!writableKey(key))
            return false;
    }
    return true;
}

// Everything the configuring pass takes from the file, but the run type and
// audio profile, which the writer fixes.
// True when the file's own encoding can carry every text of the reading.
// The reader takes "\xNN" escapes for any character; the writer, like the
// line systems, writes Windows-1251 and has a "?" for any other.
inline bool encodableTexts(const sReadInput& read)
{
    QStringList texts {read.outFilePath, read.csvFilePath, read.color, read.profileName, read.vin, read.vehicleType,
                       read.fuelType};
    for (const auto& param : read.extParams)
        texts << param.first << param.second.toString() << param.second.toStringList();
    for (auto it = read.boardParams.cbegin(); it != read.boardParams.cend(); ++it)
        texts << it.key() << it.value();
    for (const auto& item : read.files)
        texts << item.source << item.dest << item.param << item.board;
    return QTextCodec::codecForName("Windows-1251")->canEncode(texts.join(QString()));
}

// `filesSettled` says whether the folders of the entries held the same
// files at both readings; a shared one (the system's temporary folder) can
// gain or lose files in between.
inline void checkSame(const sReadInput& a, const sReadInput& b, bool filesSettled)
{
    FUZZ_CHECK(a.vin == b.vin);
    FUZZ_CHECK(a.color == b.color);
    FUZZ_CHECK(a.vehicleType == b.vehicleType);
    FUZZ_CHECK(a.fuelType == b.fuelType);
    FUZZ_CHECK(a.overthrowAngle == b.overthrowAngle);
    FUZZ_CHECK(a.passengersCount == b.passengersCount);
    FUZZ_CHECK(a.profileVersion == b.profileVersion);
    FUZZ_CHECK(a.profileName == b.profileName);
    FUZZ_CHECK(a.make3DPositioning == b.make3DPositioning);
    FUZZ_CHECK(a.cmdParam == b.cmdParam);
    FUZZ_CHECK(a.outFilePath == b.outFilePath);
    FUZZ_CHECK(a.csvFilePath == b.csvFilePath);
    FUZZ_CHECK(a.csvFilePath.isEmpty() || a.csvAddDateTime == b.csvAddDateTime);
    const QHash<QString, QString> params = paramTexts(a.extParams);
    if (writableKeys(params.keys()))
        FUZZ_CHECK(params == paramTexts(b.extParams));
    if (writableKeys(a.boardParams.keys()))
        FUZZ_CHECK(a.boardParams == b.boardParams);
    if (filesSettled)
        FUZZ_CHECK(sameFiles(inStoreOrder(a.files), b.files));
}

} // namespace inputcheck
