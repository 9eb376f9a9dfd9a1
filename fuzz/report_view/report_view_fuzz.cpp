// The result report as the report view reads it. Any file, whatever it
// holds, reads as the view's fixed rows; and a report the pass's own writer
// makes of any values (and its CSV line) reads back with those values.
#include "devicelib/number_rules.h"
#include "fuzz/input_file/process_probe.h"
#include "fuzz/input_file/scratch_files.h"
#include "fuzz/support/fuzz_support.h"
#include "gui/report_view.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QFile>
#include <QStringList>
#include <QTextCodec>

#include <optional>

namespace {

// The report's file is Windows-1251: the values it can hold are the ones
// that codec can encode, so the values are drawn as its bytes.
QString reportText(FuzzedDataProvider& in)
{
    static QTextCodec* const codec = QTextCodec::codecForName("Windows-1251");
    const std::string bytes = in.ConsumeRandomLengthString(40);
    const QString text = codec->toUnicode(bytes.data(), int(bytes.size()));
    return codec->canEncode(text) ? text : QString();
}

sReportValues valuesOf(FuzzedDataProvider& in)
{
    static const char* const kRunTypes[] = {"TEST_AND_CFG", "READ_PARAMS", "TEST_ONLY", "REBOOT", "RESET"};
    sReportValues v;
    const size_t runType = in.ConsumeIntegralInRange<size_t>(0, 5);
    v.runType = runType < 5 ? QString::fromLatin1(kRunTypes[runType]) : reportText(in);
    v.testNum = in.ConsumeIntegral<quint8>();
    v.resultCode = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int>();
    v.csvAddDateTime = in.ConsumeBool();
    v.audioProfile = in.ConsumeIntegral<quint32>();
    v.cmdParam = in.ConsumeIntegral<qint8>();
    v.overthrowAngle = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int>();
    v.make3DPos = in.ConsumeBool();
    v.flagGprsEra = in.ConsumeBool();
    v.flagVoiceCallEra = in.ConsumeBool();
    for (QString* text : {&v.resultDescription, &v.vinSaved, &v.color, &v.profileName, &v.vehicleType,
                          &v.vehicleFuelType, &v.factoryNumber, &v.passengersCountText, &v.dtcErrors, &v.iccid,
                          &v.angleStr, &v.angleCurrent, &v.imei, &v.iccidTlm, &v.vehicle[0], &v.vehicle[1],
                          &v.vehicle[2], &v.vehicle[3], &v.quaternion[0], &v.quaternion[1], &v.quaternion[2],
                          &v.userCustomData[0], &v.userCustomData[1], &v.userCustomData[2]})
        *text = reportText(in);
    return v;
}

std::optional<QString> rowValue(const report_view::sReport& report, const QString& label)
{
    for (const report_view::sRow& row : report.rows) {
        if (row.label == label)
            return row.value;
    }
    return std::nullopt;
}

// A row that shows `value` only when it is not empty.
void checkOptional(const report_view::sReport& report, const char* label, const QString& value)
{
    const auto shown = rowValue(report, QString::fromLatin1(label));
    if (value.isEmpty())
        FUZZ_CHECK(!shown);
    else
        FUZZ_CHECK(shown && *shown == value);
}

void checkRow(const report_view::sReport& report, const char* label, const QString& value)
{
    const auto shown = rowValue(report, QString::fromLatin1(label));
    FUZZ_CHECK(shown && *shown == value);
}

void checkReadBack(const sReportValues& v, const report_view::sReport& report)
{
    FUZZ_CHECK(report.runType == v.runType);
    const bool configuring = v.runType == QLatin1String("TEST_AND_CFG");
    const bool failed = configuring && v.resultCode != 0;
    checkOptional(report, "Test number", failed ? QString::number(v.testNum) : QString());
    checkOptional(report, "Result code", failed ? QString::number(v.resultCode) : QString());
    if (failed)
        checkRow(report, "Result description", v.resultDescription);
    else
        FUZZ_CHECK(!rowValue(report, QStringLiteral("Result description")));
    checkOptional(report, "DTC errors", v.dtcErrors.trimmed());
    checkRow(report, "VIN", v.vinSaved.isEmpty() ? QStringLiteral("Not set") : v.vinSaved);
    checkOptional(report, "Color", configuring ? v.color : QString());
    FUZZ_CHECK(rowValue(report, QStringLiteral("Vehicle type")));
    FUZZ_CHECK(rowValue(report, QStringLiteral("Vehicle fuel type")));
    checkRow(report, "Serial number", v.factoryNumber);
    checkRow(report, "Passengers count", v.passengersCountText);
    checkRow(report, "ICCID", v.iccid);
    const QString angle = v.angleStr.isEmpty() ? QString::number(v.overthrowAngle) : v.angleStr;
    checkRow(report, "Overthrow angle", angle == QLatin1String("-1") ? QStringLiteral("Not set") : angle);
    FUZZ_CHECK(bool(rowValue(report, QStringLiteral("Current angle"))) == !v.angleCurrent.isEmpty());
    checkRow(report, "IMEI", v.imei);
    checkOptional(report, "Telematic ICCID", v.iccidTlm);
    checkOptional(report, "TID", devicelib::utils::makeNewUserNumber(v.factoryNumber));
    const char* const vehicle[] = {"Vehicle manufacturer", "Vehicle model", "Vehicle parameters name",
                                   "Vehicle partnumber"};
    for (int i = 0; i < 4; ++i)
        checkOptional(report, vehicle[i], v.vehicle[i]);
    checkRow(report, "3D-positioning", v.make3DPos ? QStringLiteral("ON") : QStringLiteral("OFF"));
    for (int i = 0; i < 3; ++i) {
        checkOptional(report, QStringLiteral("quaternion_1_%1").arg(i).toLatin1().constData(), v.quaternion[i]);
        checkOptional(report, QStringLiteral("User data %1").arg(i + 1).toLatin1().constData(), v.userCustomData[i]);
    }
    checkRow(report, "Flag gprs", v.flagGprsEra ? QStringLiteral("1") : QStringLiteral("0"));
    checkRow(report, "Flag voice call", v.flagVoiceCallEra ? QStringLiteral("1") : QStringLiteral("0"));
}

// The records of a CSV text (";" between fields, quoted fields with doubled
// quotes, a line break ending each record); nothing when it is malformed.
std::optional<QList<QStringList>> csvRecords(const QString& text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool atFieldStart = true;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == QLatin1Char('"') && atFieldStart) {
            quoted = true;
            atFieldStart = false;
        } else if (c == QLatin1Char('"')) {
            return std::nullopt;
        } else if (c == QLatin1Char(';') || c == QLatin1Char('\n')) {
            fields << field;
            field.clear();
            atFieldStart = true;
            if (c == QLatin1Char('\n')) {
                records << fields;
                fields.clear();
            }
        } else {
            field += c;
            atFieldStart = false;
        }
    }
    if (quoted || !field.isEmpty() || !fields.isEmpty())
        return std::nullopt;
    return records;
}

// The CSV line of a good pass: ICCID, VIN, an empty column, the profile's
// name and the colour (and the time when asked), none shifted by what the
// values hold.
void checkCsvLine(const sReportValues& v, const QString& csvPath)
{
    QFile file(csvPath);
    if (v.resultCode != 0) {
        FUZZ_CHECK(!file.exists());
        return;
    }
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    QTextCodec* const codec = QTextCodec::codecForLocale();
    const auto records = csvRecords(codec->toUnicode(file.readAll()));
    FUZZ_CHECK(records && records->size() == 1);
    const QStringList& fields = records->first();
    FUZZ_CHECK(fields.size() == (v.csvAddDateTime ? 6 : 5));
    const QStringList expected = {v.iccid, v.vinSaved, QString(), v.profileName, v.color};
    for (int i = 0; i < expected.size(); ++i) {
        // The line is written in the machine's own encoding.
        if (codec->canEncode(expected[i]))
            FUZZ_CHECK(fields[i] == expected[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    startFileHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kFileSizeCap)
        return 0;
    cScratchFiles files;

    // Any text: the fixed rows, the date first, and the run type as stored.
    const report_view::sReport any = report_view::readReport(files.write(QStringLiteral("any.ini"), fuzz::bytes(data, size)));
    FUZZ_CHECK(!any.rows.isEmpty() && any.rows.first().label == QLatin1String("Date and time"));
    for (const report_view::sRow& row : any.rows)
        FUZZ_CHECK(!row.label.isEmpty());
    FUZZ_CHECK(rowValue(any, QStringLiteral("VIN")) && rowValue(any, QStringLiteral("3D-positioning")));

    // The writer's report of values drawn from the same bytes.
    FuzzedDataProvider in(data, size);
    sReportValues values = valuesOf(in);
    values.outFilePath = files.path(QStringLiteral("result.ini"));
    values.csvFilePath = files.path(QStringLiteral("result.csv"));
    FUZZ_CHECK(cProcessFileProbe::writeReport(values) == values.outFilePath);
    checkReadBack(values, report_view::readReport(values.outFilePath));
    checkCsvLine(values, values.csvFilePath);
    return 0;
}
