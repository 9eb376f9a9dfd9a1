// The report view over result reports in Windows-1251: which rows a report
// gives, in which order and with which values, and what the operator sees
// for an empty path, a missing file and a real report.
#include "gui/report_view.h"

#include "gui/result_dialog.h"
#include "tests/support/log_capture.h"
#include "tests/gui/window_parts.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>


#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <ostream>
#include <vector>

namespace report_view {
// Failure messages show rows as text.
void PrintTo(const sRow& row, std::ostream* out)
{
    *out << '{' << row.label.toStdString() << " = " << row.value.toStdString() << '}';
}
} // namespace report_view

namespace {

using zantor::test::part;

using report_view::sRow;

// Compared as a standard vector, so a failure prints every row.
std::vector<sRow> asVector(const QList<sRow>& rows)
{
    return std::vector<sRow>(rows.begin(), rows.end());
}

using zantor::test::reportFixture;

// A fixture file with the run type and the rows that readReport() must give for it. The rows are
// compared as a whole, so an extra, missing or moved row fails.
struct sFixtureCase {
    const char* file;
    const char* runType;
    QList<sRow> rows;
};

// Every fixture with the whole list of rows it must give, in English.
const QList<sFixtureCase>& fixtureCases()
{
    // The ten rows of empty.ini come back in every other list, in the same order; the rest appear
    // by content. Both cfg_failed.ini and cfg_ok.ini have run type TEST_AND_CFG, but only the
    // first, with code 5, gives the test number and result rows. cfg_no_result_code.ini gives them
    // too, with empty values. A change to which rows are optional therefore shows up in several
    // lists at once.
    static const QList<sFixtureCase> cases = {
        {"empty.ini",
         "",
         {{"Date and time", ""},
          {"VIN", ""},
          {"Vehicle type", "Not set"},
          {"Vehicle fuel type", "Not set"},
          {"Serial number", ""},
          {"Passengers count", ""},
          {"ICCID", ""},
          {"Overthrow angle", ""},
          {"IMEI", ""},
          {"3D-positioning", "?"}}},
        {"cfg_failed.ini",
         "TEST_AND_CFG",
         {{"Date and time", "17-12-2026 08:15:42"},
          {"Test number", "7"},
          {"Result code", "5"},
          {"Result description", "Нет ответа от блока"},
          {"DTC errors", "B1000, U0100"},
          {"VIN", "XTA21099043576182"},
          {"Color", "Белый"},
          {"Vehicle type", "L1E"}, // no class has that code: shown as stored
          {"Vehicle fuel type", "DIESEL"},
          {"Serial number", "011234567890"},
          {"Passengers count", "5"},
          {"ICCID", "89701010000000000017"},
          {"Overthrow angle", "ON, 45 deg."},
          {"Current angle", "12 deg."},
          {"IMEI", "861234567890127"},
          {"Telematic ICCID", "89701020000000000025"},
          {"TID", "123567890"},
          {"Vehicle manufacturer", "ГАЗ"},
          {"Vehicle model", "Газель Next"},
          {"Vehicle parameters name", "gazel_n1"},
          {"Vehicle partnumber", "A21R23-3800010"},
          {"3D-positioning", "ON"},
          {"quaternion_1_0", "0.7071"},
          {"quaternion_1_1", "0"},
          {"quaternion_1_2", "-0.7071"},
          {"User data 1", "партия 12"},
          {"User data 3", "line B"},
          {"Flag gprs", "1"},
          {"Flag voice call", "0"}}},
        {"read_params.ini",
         "READ_PARAMS",
         {{"Date and time", "17-12-2026 09:01:00"},
          {"VIN", "Не задан"},
          {"Vehicle type", "Buses class M3"},
          {"Vehicle fuel type", "GASOLINE,CGAZ"},
          {"Serial number", "011234567891"},
          {"Passengers count", "2"},
          {"ICCID", ""},
          {"Overthrow angle", "Not set"},
          {"Current angle", "Error"},
          {"IMEI", "861234567890200"},
          {"3D-positioning", "OFF"},
          {"Flag gprs", "0"},
          {"Flag voice call", "0"}}},
        {"cfg_no_result_code.ini",
         "TEST_AND_CFG",
         {{"Date and time", "17-12-2026 09:30:00"},
          {"Test number", ""},
          {"Result code", ""},
          {"Result description", ""},
          {"VIN", ""},
          {"Vehicle type", "?"},
          {"Vehicle fuel type", "?"},
          {"Serial number", ""},
          {"Passengers count", ""},
          {"ICCID", ""},
          {"Overthrow angle", "Not set"},
          {"IMEI", ""},
          {"3D-positioning", "?"},
          {"Flag voice call", "1"}}},
        {"lower_case_run_type.ini",
         "test_and_cfg",
         {{"Date and time", "17-12-2026 10:00:00"},
          {"VIN", "XTA21099043576183"},
          {"Vehicle type", "Buses class M3"},
          {"Vehicle fuel type", "DIESEL,CGAZ"},
          {"Serial number", "011234567892"},
          {"Passengers count", "9"},
          {"ICCID", ""},
          {"Overthrow angle", "30"},
          {"IMEI", ""},
          {"3D-positioning", "OFF"}}},
        {"cfg_ok.ini",
         "TEST_AND_CFG",
         {{"Date and time", "17-12-2026 10:05:00"},
          {"VIN", "XTA21099043576184"},
          {"Color", "Синий"},
          {"Vehicle type", "Buses class M3"},
          {"Vehicle fuel type", "GASOLINE"},
          {"Serial number", "011234567893"},
          {"Passengers count", "4"},
          {"ICCID", "89701010000000000033"},
          {"Overthrow angle", "ON, 60 deg."},
          {"Current angle", " -3  deg."},
          {"IMEI", "861234567890309"},
          {"3D-positioning", "ON"}}},
    };
    return cases;
}

class ReportViewTest : public ::testing::Test {
protected:
    zantor::test::TempHome home;

    // A report written as the bytes given, in Windows-1251 as the run writes;
    // each in a file of its own, so no reader can answer from what it read
    // of an earlier one.
    QString writeReport(const QByteArray& utf8Text)
    {
        const QString path = home.filePath(QStringLiteral("result%1.ini").arg(++m_reports));
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used
        // in a function that returns the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The bytes go out without recoding. That fits as long as the text is ASCII, which is the
        // same in UTF-8 and Windows-1251, as it is for the reports passed in below.
        file.write(utf8Text);
        // The file closes as the function returns, so its buffered bytes are on disk before the
        // caller reads the path.
        return path;
    }

private:
    // Raised before use, so the first report of a test is result1.ini and no name comes twice
    // within one fixture object.
    int m_reports = 0;
};

TEST_F(ReportViewTest, FixturesGiveTheirExactRows)
{
    for (const sFixtureCase& c : fixtureCases()) {
        const QString path = reportFixture(c.file);
        // A missing file reads as an empty report with ten rows. Without this check a mistyped
        // name would show up as a puzzling difference in rows, and an absent empty.ini could even
        // pass.
        ASSERT_TRUE(QFile::exists(path)) << c.file;
        const report_view::sReport report = report_view::readReport(path);
        EXPECT_EQ(report.runType, QString::fromLatin1(c.runType)) << c.file;
        EXPECT_EQ(asVector(report.rows), asVector(c.rows)) << c.file;
    }
}

TEST_F(ReportViewTest, SingleValueRules)
{
    struct sCase {
        const char* ini;   // what the report holds
        const char* label; // the row looked at
        const char* value; // its value; null: no such row
    };
    // Each report holds just the keys its rule needs. A fuel type of 48, which is 16 + 32, gives
    // two names joined by a comma, while text such as GASOLINE,ELECTRIC passes through. Vehicle
    // types 0 and -2 give a question mark, but the unknown word Truck is shown as stored. A
    // current angle keeps its sign, so +7 gives "+7 deg."; 1.5 gives Error and an empty value
    // gives no row. Flags come out as 0 or 1 whatever the spelling: FaLsE is 0, and 2 is 1.
    const sCase cases[] = {
        {"[RESULTS]\nVehicleType=0\n", "Vehicle type", "?"},
        {"[RESULTS]\nVehicleType=M3\n", "Vehicle type", "Buses class M3"},
        {"[RESULTS]\nVehicleType=13\n", "Vehicle type", "Motorcycles class L7e"},
        {"[RESULTS]\nVehicleType=-2\n", "Vehicle type", "?"},
        {"[RESULTS]\nVehicleType=Truck\n", "Vehicle type", "Truck"},
        {"[RESULTS]\nVehicleFuelType=48\n", "Vehicle fuel type", "HYDROGEN,ELECTRIC"},
        {"[RESULTS]\nVehicleFuelType=\"  \"\n", "Vehicle fuel type", "Not set"},
        {"[RESULTS]\nVehicleFuelType=\"GASOLINE,ELECTRIC\"\n", "Vehicle fuel type", "GASOLINE,ELECTRIC"},
        {"[ROLLOVER]\nAngle=-1\nAngleStr=\n", "Overthrow angle", "Not set"},
        {"[ROLLOVER]\nAngle=-1\nAngleStr=\"OFF\"\n", "Overthrow angle", "OFF"},
        {"[ROLLOVER]\nAngleCurrent=+7\n", "Current angle", "+7 deg."},
        {"[ROLLOVER]\nAngleCurrent=\n", "Current angle", nullptr},
        {"[ROLLOVER]\nAngleCurrent=1.5\n", "Current angle", "Error"},
        {"[OTHER]\nMake3DPos=\n", "3D-positioning", "OFF"},
        {"[OTHER]\nflag_gprs_era=true\n", "Flag gprs", "1"},
        {"[OTHER]\nflag_gprs_era=FaLsE\n", "Flag gprs", "0"},
        {"[OTHER]\nflag_voice_call_era=2\n", "Flag voice call", "1"},
        {"[OTHER]\nuser_custom_data_2=\n", "User data 2", nullptr},
        {"[RESULTS]\nRunType=TEST_AND_CFG\nColor=\n", "Color", nullptr},
        {"[RESULTS]\nRunType=TEST_AND_CFG\nResultCode=00\n", "Result code", "00"},
        {"[TELEMATICS]\nTID=\nMTSICCID=8970\n", "TID", nullptr},
        {"not an ini file at all\n\x01\x02", "Date and time", ""},
    };
    for (const sCase& c : cases) {
        const QList<sRow> rows = report_view::readReport(writeReport(c.ini)).rows;
        // Takes the first row with this label, or end() when there is none; the branches below
        // must rule out end() before they read the row.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const sRow& r) { return r.label == c.label; });
        // Null is handled first because fromUtf8() turns it into an empty string, which would ask
        // for a row with an empty value instead of no row. A missing row is added as a failure
        // without leaving the loop, so the remaining cases still run.
        if (!c.value)
            EXPECT_EQ(row, rows.end()) << c.ini;
        else if (row == rows.end())
            ADD_FAILURE() << "no row " << c.label << " for " << c.ini;
        else
            EXPECT_EQ(row->value, QString::fromUtf8(c.value)) << c.ini;
    }
}

// The run rewrites one report path pass after pass, often with a report of
// the same size within the same second: each reading shows the file as it
// is now.
TEST_F(ReportViewTest, ARewrittenReportReadsAfresh)
{
    const QString path = home.filePath(QStringLiteral("rewritten.ini"));
    // Both writes get this same time, and the two VINs have 17 characters each, so path, size and
    // time are equal for both. A reader that used these to decide whether the file had changed
    // would answer with the first VIN on the second round.
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000000);
    for (const char* vin : {"XTA21099043576181", "XTA21099043576182"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[RESULTS]\nVINSaved=") + vin + '\n');
        // The data must be on disk before the time is set: a write that came later, at close(),
        // would move the time on again and the two files would differ.
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();
        const QList<sRow> rows = report_view::readReport(path).rows;
        EXPECT_TRUE(rows.contains(sRow {"VIN", vin})) << vin;
    }
}

TEST_F(ReportViewTest, MissingFileReadsAsAnEmptyReport)
{
    // Ten is the number of rows listed for empty.ini, so a report that isn't there gives as many
    // rows as one without content.
    EXPECT_EQ(report_view::readReport(home.filePath("absent.ini")).rows.size(), 10);
}

TEST_F(ReportViewTest, RussianLabelsAndValueWords)
{
    QList<sRow> failed;
    QList<sRow> read;
    QList<sRow> empty;
    {
        // The Russian texts hold only within this block, and the comparisons come after it. The
        // rows carry finished strings, so the labels keep the language in which they were read.
        zantor::test::RussianTexts russian;
        // Without the translation the labels would stay English and each Russian comparison would
        // fail, so the test stops here with the real cause.
        ASSERT_TRUE(russian.loaded());
        failed = report_view::readReport(reportFixture("cfg_failed.ini")).rows;
        read = report_view::readReport(reportFixture("read_params.ini")).rows;
        empty = report_view::readReport(reportFixture("empty.ini")).rows;
    }

    // The positions are those of the English lists in fixtureCases(). Position 13 of
    // cfg_failed.ini, for example, is the current angle, "12 deg." there and "12 гр." here. A row
    // added or dropped ahead of it moves the numbers in both places.
    EXPECT_EQ(failed.at(0).label, "Дата и время");
    EXPECT_EQ(failed.at(1).label, "Номер теста");
    EXPECT_EQ(failed.at(5), (sRow{"VIN", "XTA21099043576182"}));
    EXPECT_EQ(failed.at(13), (sRow{"Текущий угол", "12 гр."}));
    EXPECT_EQ(failed.at(21), (sRow{"3D-позиционирование", "ВКЛ"}));
    // No Russian entries for the flags: they stay English.
    EXPECT_EQ(failed.at(27).label, "Flag gprs");
    EXPECT_EQ(read.at(7), (sRow{"Угол переворота", "Не задан"}));
    EXPECT_EQ(read.at(8), (sRow{"Текущий угол", "Ошибка"}));
    EXPECT_EQ(read.at(10), (sRow{"3D-позиционирование", "ВЫКЛ"}));
    EXPECT_EQ(empty.at(2), (sRow{"Класс ТС", "Не задан"}));
    EXPECT_EQ(empty.at(3), (sRow{"Тип топлива ТС", "Не задан"}));
}

// ---- what the operator sees ----

class ReportViewShowTest : public ReportViewTest {
protected:
    // Never shown; it is there to be the parent of the windows that show() opens, which the tests
    // then check.
    QWidget mainWindow;
    zantor::test::LogCapture log;

    // Runs show() and looks at the first modal window it opens, then
    // closes it; a watchdog ends a view that opened none.
    template <typename Look>
    void showAndLook(bool ok, const QString& report, Look look)
    {
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        // show() doesn't return while its modal window is open, so the look has to come from a
        // timer that fires inside that window's event loop.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // Stopped before the look, so that events handled during it can't start a second
                // one.
                poll.stop();
                seen = true;
                // A failed ASSERT in the look returns from the look alone. The window is still
                // closed on the next line, and show() can come back.
                look(modal);
                modal->close();
            }
        });
        poll.start();
        // poll is the context of this shot, so the shot is dropped when poll goes out of scope and
        // can't close a window of a later test. While show() is still running, it also closes a
        // second modal window, which poll no longer watches.
        QTimer::singleShot(15000, &poll, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        // The last path is the one the log must name as the input file; the tests here don't
        // create it.
        report_view::show(&mainWindow, ok, report, QStringLiteral("/tmp/zantor_input.ini"));
        poll.stop();
        lastSeen = seen;
    }
    bool lastSeen = false;
};

TEST_F(ReportViewShowTest, EmptyPathShowsNothingAndWarns)
{
    // The pass is given as successful, so it is the empty path alone that keeps the dialog away.
    showAndLook(true, QString(), [](QWidget*) {});
    QApplication::processEvents();
    EXPECT_FALSE(lastSeen);
    EXPECT_TRUE(log.contains(QtWarningMsg, "Skip result dialog, output filename is empty")) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("Preparing result dialog from input file: /tmp/zantor_input.ini"));
}

TEST_F(ReportViewShowTest, MissingFileShowsTheErrorBoxAndNoDialog)
{
    const QString missing = home.filePath("gone.ini");
    QString title;
    QString text;
    // Starts as true so that the check below fails if the look never ran; only a modal window of
    // another type sets it to false.
    bool resultDialog = true;
    showAndLook(true, missing, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        resultDialog = qobject_cast<cResultDialog*>(modal) != nullptr;
        // With some other window the texts stay empty, and the comparisons after the call report
        // it instead of a null pointer being read here.
        if (box) {
            title = box->windowTitle();
            text = box->text();
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->parentWidget(), &mainWindow);
        }
    });
    EXPECT_TRUE(lastSeen);
    EXPECT_FALSE(resultDialog);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "Report file not found");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Skip result dialog, output file not exists: " + missing)) << log.dump().toStdString();
}

TEST_F(ReportViewShowTest, ReportShowsItsRowsAndResultModallyAndLogsTheFile)
{
    const QString path = reportFixture("cfg_failed.ini");
    // The expected rows come from the same reader that the fixture test checks against fixed
    // lists. What is tested here is that the dialog shows them all, unchanged and in order.
    const QList<sRow> expected = report_view::readReport(path).rows;
    QList<sRow> shown;
    QString result;
    QWidget* parent = nullptr;
    // The pass is given as failed, and this flag must give "Result: ERROR". Everything needed is
    // copied out during the look, because the dialog no longer exists afterwards; the parent
    // pointer is only compared.
    showAndLook(false, path, [&](QWidget* modal) {
        auto* dialog = qobject_cast<cResultDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        parent = dialog->parentWidget();
        result = part<QLabel>(*dialog, "resultLabel")->text();
        const QTableWidget* table = part<QTableWidget>(*dialog, "tableWidget");
        for (int row = 0; row < table->rowCount(); ++row)
            shown.append({table->item(row, 0)->text(), table->item(row, 1)->text()});
    });
    EXPECT_TRUE(lastSeen);
    EXPECT_EQ(parent, &mainWindow);
    EXPECT_EQ(result, "Result: ERROR");
    EXPECT_EQ(asVector(shown), asVector(expected));
    // The dialog is gone once the call returns.
    EXPECT_TRUE(mainWindow.findChildren<cResultDialog*>().isEmpty());
    EXPECT_TRUE(log.contains("Report file: " + path));
    EXPECT_TRUE(log.contains("---------- out file ----------"));
    EXPECT_TRUE(log.contains("vehicle_manufacturer=ГАЗ")) << "the dump is decoded from Windows-1251";
    EXPECT_TRUE(log.contains("Status: " + path + " NoError"));
}

// The run writes the report in this same process. Its settings store
// remembers the values it was given; the operator must see (and print) what
// the file holds in its code page.
TEST_F(ReportViewShowTest, ShowsTheReportAsSaved)
{
    const QString path = home.filePath(QStringLiteral("saved.ini"));
    {
        QSettings writer(path, QSettings::IniFormat);
        // Set before the value is written, because the codec is applied when the file is saved.
        writer.setIniCodec("Windows-1251");
        writer.setValue(QStringLiteral("RESULTS/VINSaved"), QStringLiteral("XTA \u03a9 Не задан"));
        // Forces the write now, so that status() on the next line covers the saving itself and the
        // file is complete before the view opens it.
        writer.sync();
        ASSERT_EQ(writer.status(), QSettings::NoError);
    }
    QString shownVin;
    showAndLook(true, path, [&](QWidget* modal) {
        auto* dialog = qobject_cast<cResultDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        const QTableWidget* table = part<QTableWidget>(*dialog, "tableWidget");
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() == QLatin1String("VIN"))
                shownVin = table->item(row, 1)->text();
        }
    });
    EXPECT_TRUE(lastSeen);
    // The question mark proves that the file was read; a value taken from the store's memory would
    // still have the original letter.
    EXPECT_EQ(shownVin, QStringLiteral("XTA ? Не задан"));
}

} // namespace
