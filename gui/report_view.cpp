/*
 * Turns a saved report file into labelled rows and shows them in a modal result dialog. rowsOf
 * does the reading for both entry points: readReport returns the rows alone, while show also
 * checks the file, writes its content to the log and fills the dialog. The small helpers above
 * rowsOf turn raw INI values into display text and decide what a missing or odd value looks like.
 */
#include "gui/report_view.h"

#include "devicelib/vehicle_names.h"
#include "gui/result_dialog.h"
#include "runtime/ini_reader.h"
#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTextCodec>
#include <QVariant>

namespace report_view {

namespace {

// The translations are looked up under this context, so the texts here have to be listed under it
// in the translation files; a text not found there appears as written in the source.
const char kContext[] = "cMainWindow";
// Used both for reading the INI values and for logging the raw file, so the two show the same
// characters.
const char kCodec[] = "Windows-1251";

QString tr(const char* source)
{
    return QCoreApplication::translate(kContext, source);
}

// A value as text; absent keys read as the empty text. An unquoted value
// with commas comes back from the INI reader as a list: its text is the
// list joined again.
QString text(const inireader::cIniReader& reader, const QString& key)
{
    const QVariant value = reader.value(key);
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Accepts whole numbers only: "12" passes, "12.5" and the empty text do not. On failure *number
// keeps its value, and a null pointer is allowed when only the check matters.
bool decimalInteger(const QString& value, int* number)
{
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (ok && number)
        *number = n;
    return ok;
}

// The value may be a number or a name: a number is looked up by index, other text by name.
QString vehicleType(const QString& value)
{
    if (value.isEmpty())
        return tr("Not set");
    int number = 0;
    // A negative number is looked up as 0; a plain cast to unsigned would turn -1 into a huge
    // index.
    if (decimalInteger(value, &number))
        return devicelib::vehicleTypeTextByIndex(number < 0 ? 0U : static_cast<unsigned int>(number));
    return devicelib::vehicleTypeText(value);
}

QString fuelType(const QString& raw)
{
    // Trimmed first, so a value of nothing but spaces also reads as not set.
    const QString value = raw.trimmed();
    if (value.isEmpty())
        return tr("Not set");
    int number = 0;
    if (decimalInteger(value, &number))
        return devicelib::fuelTypeCode(number < 0 ? 0U : static_cast<unsigned int>(number));
    return devicelib::fuelTypeText(value);
}

// AngleStr takes precedence and Angle is used only when it is empty. The text "-1" from either key
// means not set; with both keys empty the row shows an empty value.
QString overthrowAngle(const inireader::cIniReader& reader)
{
    QString value = text(reader, QStringLiteral("ROLLOVER/AngleStr"));
    if (value.isEmpty())
        value = text(reader, QStringLiteral("ROLLOVER/Angle"));
    return value == QLatin1String("-1") ? tr("Not set") : value;
}

// Whole degrees only: "45" becomes "45" with the unit after it, while "45.5" gives the error text.
// rowsOf leaves the row out when the value is empty.
QString currentAngle(const QString& value)
{
    if (!decimalInteger(value, nullptr))
        return tr("Error");
    return value + QLatin1Char(' ') + tr("deg.");
}

// A missing key falls back to -1 and shows "?", which keeps unknown apart from a stored 0, shown
// as off.
QString positioning(const inireader::cIniReader& reader)
{
    const int value = reader.value(QStringLiteral("OTHER/Make3DPos"), -1).toInt();
    if (value < 0)
        return QStringLiteral("?");
    return value == 0 ? tr("OFF") : tr("ON");
}

// Empty, "0" and "false" in any letter case give "0"; all other text gives "1", so "2" is shown as
// "1".
QString flag(const QString& value)
{
    if (value.isEmpty() || value == QLatin1String("0") || value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("0");
    return QStringLiteral("1");
}

// The rows under their conditions, in their fixed order. The run type is
// read after the first row, as the result dialog expects it.
sReport rowsOf(const inireader::cIniReader& reader)
{
    sReport report;
    QList<sRow>& rows = report.rows;
    auto add = [&rows](const QString& label, const QString& value) { rows.append({label, value}); };
    auto addUnlessEmpty = [&add, &reader](const QString& label, const QString& key) {
        const QString value = text(reader, key);
        if (!value.isEmpty())
            add(label, value);
    };

    // Added without a condition, so the list is never empty and show always reaches the point
    // after row 0 where it sets the run type.
    add(tr("Date and time"), text(reader, QStringLiteral("RESULTS/DateTime")));

    report.runType = text(reader, QStringLiteral("RESULTS/RunType"));
    const bool configuring = report.runType == QLatin1String("TEST_AND_CFG");

    // The result rows appear only for this run type and a code other than "0". A missing code
    // reads as empty text, which also differs from "0", so the rows are then shown.
    if (configuring && text(reader, QStringLiteral("RESULTS/ResultCode")) != QLatin1String("0")) {
        add(tr("Test number"), text(reader, QStringLiteral("RESULTS/TestNum")));
        add(tr("Result code"), text(reader, QStringLiteral("RESULTS/ResultCode")));
        add(tr("Result description"), text(reader, QStringLiteral("RESULTS/ResultDescription")));
    }

    const QString dtc = text(reader, QStringLiteral("RESULTS/DTCErrors")).trimmed();
    if (!dtc.isEmpty())
        add(tr("DTC errors"), dtc);

    add(QStringLiteral("VIN"), text(reader, QStringLiteral("RESULTS/VINSaved")));
    if (configuring)
        addUnlessEmpty(tr("Color"), QStringLiteral("RESULTS/Color"));
    add(tr("Vehicle type"), vehicleType(text(reader, QStringLiteral("RESULTS/VehicleType"))));
    add(tr("Vehicle fuel type"), fuelType(text(reader, QStringLiteral("RESULTS/VehicleFuelType"))));
    add(tr("Serial number"), text(reader, QStringLiteral("RESULTS/SerialNumber")));
    add(tr("Passengers count"), text(reader, QStringLiteral("RESULTS/PassengersCount")));

    add(QStringLiteral("ICCID"), text(reader, QStringLiteral("ICCID/ICCID")));

    add(tr("Overthrow angle"), overthrowAngle(reader));
    const QString current = text(reader, QStringLiteral("ROLLOVER/AngleCurrent"));
    if (!current.isEmpty())
        add(tr("Current angle"), currentAngle(current));

    add(QStringLiteral("IMEI"), text(reader, QStringLiteral("TELEMATICS/IMEI")));
    addUnlessEmpty(tr("Telematic ICCID"), QStringLiteral("TELEMATICS/MTSICCID"));
    addUnlessEmpty(QStringLiteral("TID"), QStringLiteral("TELEMATICS/TID"));

    addUnlessEmpty(tr("Vehicle manufacturer"), QStringLiteral("VEHICLE/vehicle_manufacturer"));
    addUnlessEmpty(tr("Vehicle model"), QStringLiteral("VEHICLE/vehicle_model"));
    addUnlessEmpty(tr("Vehicle parameters name"), QStringLiteral("VEHICLE/vehicle_parameters_name"));
    addUnlessEmpty(tr("Vehicle partnumber"), QStringLiteral("VEHICLE/vehicle_part_number"));

    add(tr("3D-positioning"), positioning(reader));
    // The key's own name serves as the label here and is not translated.
    for (const char* key : {"quaternion_1_0", "quaternion_1_1", "quaternion_1_2"})
        addUnlessEmpty(QString::fromLatin1(key), QStringLiteral("OTHER/") + QLatin1String(key));
    addUnlessEmpty(tr("User data 1"), QStringLiteral("OTHER/user_custom_data_1"));
    addUnlessEmpty(tr("User data 2"), QStringLiteral("OTHER/user_custom_data_2"));
    addUnlessEmpty(tr("User data 3"), QStringLiteral("OTHER/user_custom_data_3"));

    const QString gprs = QStringLiteral("OTHER/flag_gprs_era");
    // Tests for the key, not for its text: a flag that is present but empty gets a row with "0",
    // and an absent one gets no row.
    if (reader.contains(gprs))
        add(tr("Flag gprs"), flag(text(reader, gprs)));
    const QString voiceCall = QStringLiteral("OTHER/flag_voice_call_era");
    if (reader.contains(voiceCall))
        add(tr("Flag voice call"), flag(text(reader, voiceCall)));

    return report;
}

// A file that cannot be opened is logged as empty text between the two marker lines.
void logFileContent(const QString& reportFileName)
{
    QFile file(reportFileName);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QTextCodec* codec = QTextCodec::codecForName(kCodec);
    qDebug() << "---------- out file ----------";
    // noquote keeps line breaks and quotes as they are in the file instead of escaping them.
    // Latin-1 steps in when Qt has no codec of that name.
    qDebug().noquote() << QLatin1Char('\n') + (codec ? codec->toUnicode(content) : QString::fromLatin1(content));
    qDebug() << "------------------------------";
}

} // namespace

sReport readReport(const QString& reportFileName)
{
    return rowsOf(inireader::cIniReader(reportFileName, kCodec));
}

// Blocks until the dialog is closed. An empty report name is only logged, while a named file that
// does not exist also brings up an error box; both cases return before a dialog is created.
void show(QWidget* parent, bool ok, const QString& reportFileName, const QString& inputFileName)
{
    qDebug().noquote() << "Preparing result dialog from input file:" << inputFileName;
    qDebug().noquote() << "Report file:" << reportFileName;

    if (reportFileName.isEmpty()) {
        qWarning() << RT_LOG_PREFIX << "Skip result dialog, output filename is empty";
        return;
    }
    if (!QFile::exists(reportFileName)) {
        qCritical().noquote() << RT_LOG_PREFIX << "Skip result dialog, output file not exists:" << reportFileName;
        QMessageBox::critical(parent, tr("Error"), tr("Report file not found"), QMessageBox::Ok);
        return;
    }

    // Held by a guard: the parent may take the dialog with it while the
    // dialog's own event loop runs.
    QPointer<cResultDialog> dialog = new cResultDialog(parent);
    dialog->setResult(ok);

    // Logged before parsing, so the log holds the raw text to compare with the rows.
    logFileContent(reportFileName);

    // The file as saved: the run's settings store, in this same process,
    // would answer with the values it was given, not with what the file
    // holds in its code page.
    const inireader::cIniReader reader(reportFileName, kCodec);
    qDebug().noquote() << "Status:" << reader.fileName() << inireader::cIniReader::statusText(reader.status());

    const sReport report = rowsOf(reader);
    for (int i = 0; i < report.rows.size(); ++i) {
        dialog->addRow(report.rows.at(i).label, report.rows.at(i).value);
        if (i == 0)
            dialog->setRunType(report.runType);
    }

    dialog->exec();
    // If the parent has already deleted the dialog, the guard reads null, and deleting null does
    // nothing.
    delete dialog;
}

} // namespace report_view
