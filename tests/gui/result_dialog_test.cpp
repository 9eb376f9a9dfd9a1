// The result dialog: its rows and result line, how it ends, its printed
// report (printed to PDF and read back with pdftotext), and the screenshots
// of the two windows of the end of a pass in English and Russian.
#include "gui/ask_dialog.h"
#include "gui/report_view.h"
#include "gui/result_dialog.h"

#include "tests/gui/window_parts.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>


#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <functional>

namespace {

using zantor::test::part;

using zantor::test::RussianTexts;
using zantor::test::russianCatalogue;

// Runs the action once the dialog's own event loop runs, then returns what
// exec() gave. A watchdog ends a loop the action failed to end.
int execWith(QDialog& dialog, const std::function<void()>& action)
{
    // The zero-delay timer fires once exec() is processing events, so the action meets a running
    // modal dialog. Both timers use the dialog as context, so destroying it cancels a watchdog
    // that is still pending. The watchdog's -1 differs from Accepted (1) and Rejected (0), so a
    // hang can't pass for either ending.
    QTimer::singleShot(0, &dialog, action);
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(-1); });
    return dialog.exec();
}

class ResultDialogTest : public ::testing::Test {
protected:
    // Built before the test body runs, so it is in place before a test creates its dialogs and
    // outlives them.
    zantor::test::TempHome home;
};

TEST_F(ResultDialogTest, IsBuiltEmptyFromItsForm)
{
    cResultDialog dialog;
    const QTableWidget* table = part<QTableWidget>(dialog, "tableWidget");
    const QHBoxLayout* buttons = part<QHBoxLayout>(dialog, "horizontalLayout");
    EXPECT_EQ(dialog.objectName(), "cResultDialog");
    EXPECT_EQ(dialog.size(), QSize(474, 526));
    // QDialog's own default type is Qt::Dialog, so this holds only if the dialog sets its window
    // flags itself.
    EXPECT_EQ(dialog.windowType(), Qt::Window);
    EXPECT_EQ(dialog.windowTitle(), "Result");
    // The placeholder stays in the label until setResult() fills it.
    EXPECT_EQ(part<QLabel>(dialog, "resultLabel")->text(), "Result: %1");
    EXPECT_EQ(part<QLabel>(dialog, "resultLabel")->alignment(), Qt::AlignCenter);
    EXPECT_EQ(part<QPushButton>(dialog, "printBtn")->text(), "Print");
    EXPECT_EQ(part<QPushButton>(dialog, "closeBtn")->text(), "Close");
    EXPECT_EQ(part<QVBoxLayout>(dialog, "verticalLayout")->spacing(), 13);
    EXPECT_EQ(buttons->spacing(), 15);
    // Fatal on a wrong count, because itemAt() returns null past the end and the next lines
    // dereference it.
    ASSERT_EQ(buttons->count(), 4);
    EXPECT_EQ(buttons->itemAt(1)->widget(), part<QPushButton>(dialog, "printBtn"));
    EXPECT_EQ(buttons->itemAt(2)->widget(), part<QPushButton>(dialog, "closeBtn"));
    // The expected stretches are 1, 2, 2, 1: each button gets twice the share of an outer item,
    // which keeps the pair centred.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buttons->stretch(i), (i == 0 || i == 3) ? 1 : 2);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(table->horizontalHeader()->isHidden());
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_TRUE(table->horizontalHeader()->stretchLastSection());
}

TEST_F(ResultDialogTest, ResultLineIsGreenOkOrRedErrorInBothLanguages)
{
    cResultDialog dialog;
    const QLabel* label = part<QLabel>(dialog, "resultLabel");
    dialog.setResult(true);
    EXPECT_EQ(label->text(), "Result: OK");
    EXPECT_EQ(label->styleSheet(), "color: green;");
    // The second call on the same dialog shows that the line is built afresh: the text "Result:
    // OK" has no %1 left to fill.
    dialog.setResult(false);
    EXPECT_EQ(label->text(), "Result: ERROR");
    EXPECT_EQ(label->styleSheet(), "color: red;");

    // The dialog was built in English and lives on, so setResult() must look its words up at the
    // time of the call. "OK" stays the same in Russian; only the error word changes.
    RussianTexts russian;
    ASSERT_TRUE(russian.loaded()) << russianCatalogue().toStdString();
    dialog.setResult(true);
    EXPECT_EQ(label->text(), "Результат: OK");
    dialog.setResult(false);
    EXPECT_EQ(label->text(), "Результат: ОШИБКА");
    EXPECT_EQ(label->styleSheet(), "color: red;");
}

TEST_F(ResultDialogTest, RowsKeepTheirOrderWithTheWholeValueInTheToolTipAndFittedColumns)
{
    cResultDialog dialog;
    const QTableWidget* table = part<QTableWidget>(dialog, "tableWidget");
    // 304 characters with a distinct tail, so a value cut short in the cell or in the tool tip
    // fails the comparison.
    const QString longValue = QString(300, QLatin1Char('x')) + QStringLiteral(" end");
    dialog.addRow("Date and time", "17-12-2026 08:15:42");
    dialog.addRow("Result description", longValue);
    // An empty label and value must still make a row with real items: the count below is 3, and
    // item(2, 0) is dereferenced.
    dialog.addRow("", "");

    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "Date and time");
    EXPECT_EQ(table->item(0, 1)->text(), "17-12-2026 08:15:42");
    EXPECT_EQ(table->item(1, 0)->text(), "Result description");
    EXPECT_EQ(table->item(1, 1)->text(), longValue);
    EXPECT_EQ(table->item(1, 1)->toolTip(), longValue);
    EXPECT_TRUE(table->item(2, 0)->text().isEmpty());
    const QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_TRUE(header->stretchLastSection());
}

TEST_F(ResultDialogTest, CloseButtonAcceptsAndTheWindowsCloseControlRejects)
{
    cResultDialog byButton;
    EXPECT_EQ(execWith(byButton, [&] { QTest::mouseClick(part<QPushButton>(byButton, "closeBtn"), Qt::LeftButton); }), QDialog::Accepted);
    cResultDialog byWindow;
    // QDialog answers a close event by calling reject() while it is visible, so close() has to be
    // called from inside the running loop.
    EXPECT_EQ(execWith(byWindow, [&] { byWindow.close(); }), QDialog::Rejected);
}

TEST_F(ResultDialogTest, LanguageChangeRetranslatesTheFormTexts)
{
    // Both dialogs exist before the catalogue is loaded, so the Russian texts can reach them only
    // by retranslation. The inner block ends the life of the translator object, and the checks
    // after it expect the same dialogs to be back in English.
    cResultDialog result;
    cAskDialog ask;
    {
        RussianTexts russian;
        ASSERT_TRUE(russian.loaded());
        EXPECT_EQ(result.windowTitle(), "Результат");
        EXPECT_EQ(part<QLabel>(result, "resultLabel")->text(), "Результат: %1");
        EXPECT_EQ(part<QPushButton>(result, "printBtn")->text(), "Печать");
        EXPECT_EQ(part<QPushButton>(result, "closeBtn")->text(), "Закрыть");
        EXPECT_EQ(ask.windowTitle(), "Тест звука");
        EXPECT_EQ(part<QPushButton>(ask, "startBtn")->text(), "Начать тест");
        EXPECT_EQ(part<QPushButton>(ask, "okBtn")->text(), "Тест звука пройден");
        EXPECT_EQ(part<QPushButton>(ask, "errorBtn")->text(), "Ошибка");
        EXPECT_TRUE(part<QLabel>(ask, "label")->text().startsWith("После нажатия кнопки \"Начать тест\""));
    }
    EXPECT_EQ(result.windowTitle(), "Result");
    EXPECT_EQ(ask.windowTitle(), "Sound test");
    EXPECT_EQ(part<QPushButton>(ask, "errorBtn")->text(), "Error");
}

// ---- printing ----

class ResultPrintTest : public ResultDialogTest {
protected:
    // Prints the dialog's report into a PDF and returns its text, line by
    // line, blank lines dropped. The last line is the page number that the
    // document's printing puts under each page.
    QStringList printedLines(cResultDialog& dialog)
    {
        const QString pdf = home.filePath(QStringLiteral("report.pdf"));
        // One test may print several times into the same home, as the heading test does for its
        // seven cases. Removing the old PDF keeps a failed print from being read as the previous
        // report.
        QFile::remove(pdf);
        {
            // The block destroys the printer before pdftotext opens the PDF, so no output is still
            // held by it.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            dialog.paintRequested(&printer);
        }
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (tool.isEmpty()) {
            // The ASSERT macros need a void function, so the failure is recorded here and an empty
            // list returned, which then fails the caller's comparison too.
            ADD_FAILURE() << "pdftotext (poppler-utils) is not installed";
            return {};
        }
        QProcess process;
        // "-layout" keeps the cells of a table row on one text line, and the final "-" sends the
        // text to standard output.
        process.start(tool, {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
        // waitForFinished() also returns false when the tool could not be started, so one test
        // covers a failed start, a timeout of 30 seconds and an error exit.
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            ADD_FAILURE() << "pdftotext failed: " << process.readAllStandardError().toStdString();
            return {};
        }
        // Compatibility forms undo the font's ligatures ("fi").
        const QString text = QString::fromUtf8(process.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
        // simplified() shrinks the wide column gap left by "-layout" to one space, so label and
        // value compare as "VIN XTA21099043576182". A form feed at a page end counts as white
        // space, so a line holding nothing else is dropped.
        QStringList lines;
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                lines << line.simplified();
        return lines;
    }
};

TEST_F(ResultPrintTest, HeadingNamesTheRunTypeWhenItIsOneOfTheFour)
{
    // The last three cases must get the general heading: an unknown type, a known type in lower
    // case, which shows that case matters, and an empty type.
    const std::pair<const char*, const char*> cases[] = {
        {"TEST_AND_CFG", "ZANTOR test and config operation report:"},
        {"READ_PARAMS", "ZANTOR read parameters operation report:"},
        {"TEST_ONLY", "ZANTOR test operation report:"},
        {"REBOOT", "ZANTOR reboot operation report:"},
        {"RESET", "ZANTOR operation report:"},
        {"test_and_cfg", "ZANTOR operation report:"},
        {"", "ZANTOR operation report:"},
    };
    for (const auto& [runType, heading] : cases) {
        // A fresh dialog for each case, since addRow() appends and rows of earlier cases would
        // show up in the report.
        cResultDialog dialog;
        dialog.setRunType(runType);
        dialog.setResult(true);
        dialog.addRow("VIN", "XTA21099043576182");
        EXPECT_EQ(printedLines(dialog), QStringList({heading, "VIN XTA21099043576182", "Result: OK", "1"})) << runType;
    }
}

TEST_F(ResultPrintTest, PrintedTableHoldsTheRowsInOrderAndTheResultLineAsShownNow)
{
    cResultDialog dialog;
    dialog.setRunType("READ_PARAMS");
    dialog.setResult(true);
    dialog.addRow("Date and time", "17-12-2026 08:15:42");
    dialog.addRow("Vehicle manufacturer", "ГАЗ");
    // A row with an empty value is still printed, as its label alone.
    dialog.addRow("ICCID", "");
    dialog.addRow("3D-positioning", "ON");
    // The result changes after the rows are added, and the report must say ERROR: printing uses
    // the latest result, not the first one.
    dialog.setResult(false);

    EXPECT_EQ(printedLines(dialog), QStringList({"ZANTOR read parameters operation report:", "Date and time 17-12-2026 08:15:42",
                                  "Vehicle manufacturer ГАЗ", "ICCID", "3D-positioning ON", "Result: ERROR", "1"}));
}

TEST_F(ResultPrintTest, RussianReportAndAnEmptyTable)
{
    RussianTexts russian;
    ASSERT_TRUE(russian.loaded());
    cResultDialog dialog;
    dialog.setRunType("TEST_AND_CFG");
    // With no rows the result line follows the heading directly, then page number 1. Joining the
    // lines with spaces gives the same string whether or not the heading wrapped.
    dialog.setResult(false);
    // The long heading may wrap on the page.
    EXPECT_EQ(printedLines(dialog).join(' '), "Отчет об операции тестирования и конфигурирования ZANTOR: Результат: ОШИБКА 1");
}

TEST_F(ResultPrintTest, NullPrinterPrintsNothing)
{
    cResultDialog dialog;
    dialog.addRow("VIN", "1");
    // The call must return without using the pointer; the row count afterwards shows that the
    // dialog kept its contents.
    dialog.paintRequested(nullptr);
    EXPECT_EQ(part<QTableWidget>(dialog, "tableWidget")->rowCount(), 1);
}

TEST_F(ResultPrintTest, PrintButtonOpensAMaximisedPreviewOfThePages)
{
    cResultDialog dialog;
    dialog.setRunType("TEST_ONLY");
    dialog.addRow("VIN", "XTA21099043576182");
    bool previewSeen = false;
    bool maximised = false;
    int pages = 0;
    // Two event loops are nested here: the dialog's own and, inside the click, the preview's. The
    // inspecting timer must be set before the click, because the click does not return until the
    // preview is closed.
    execWith(dialog, [&] {
        // The preview runs its own loop; look at it from inside that loop.
        QTimer::singleShot(200, [&] {
            auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            // If no preview is open the cast gives null, the flags keep their false values, and
            // the test fails at its checks instead of hanging.
            if (preview) {
                previewSeen = true;
                maximised = preview->windowState().testFlag(Qt::WindowMaximized);
                if (auto* widget = preview->findChild<QPrintPreviewWidget*>())
                    pages = widget->pageCount();
                // The inner loop is ended first, so that the click can return; accept() then ends
                // the outer one, whether or not a preview was found.
                preview->reject();
            }
            dialog.accept();
        });
        QTest::mouseClick(part<QPushButton>(dialog, "printBtn"), Qt::LeftButton);
    });
    EXPECT_TRUE(previewSeen);
    EXPECT_TRUE(maximised);
    EXPECT_EQ(pages, 1);
    // A modal window left open would block input to the windows of later tests.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- screenshots ----

// Not blank: the picture shows more than its background colour and more
// than a sliver of drawing.
void expectDrawn(const QImage& image, const QString& name)
{
    // Fatal because pixel() can't be used on a null image. It leaves only this function; the
    // caller goes on.
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    // The top left pixel stands for the background.
    const QRgb background = image.pixel(0, 0);
    QSet<QRgb> colours;
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            drawn += pixel != background;
        }
    EXPECT_GT(colours.size(), 8) << name.toStdString();
    // More than one pixel in a hundred must differ: a 474 x 526 picture has 249324 pixels, so at
    // least 2494.
    EXPECT_GT(drawn, image.width() * image.height() / 100) << name.toStdString();
}

// The build tree's "screenshots" folder; a user who may not write the
// build tree gets a folder in the temporary home instead.
QString shotFolder(const zantor::test::TempHome& home)
{
    const QString inBuild = zantor::test::buildDir() + QStringLiteral("/screenshots");
    // mkpath() also succeeds for a folder that already exists, so the right to write there is
    // tested separately.
    if (QDir().mkpath(inBuild) && QFileInfo(inBuild).isWritable())
        return inBuild;
    // This folder is not created here; saveShot() does that before it saves.
    return home.filePath(QStringLiteral("screenshots"));
}

void saveShot(QWidget& window, const QString& folder, const QString& name)
{
    window.show();
    // Grabbing waits until the window is exposed and its pending events are handled, so that
    // layout and style are applied in the picture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    expectDrawn(image, name);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    // Hiding lets the same window be shown and exposed anew for its next picture.
    window.hide();
}

// The program's style sheet, when the build carries it, so the pictures
// look as the operator sees them.
QString programStyleSheet()
{
    QString sheet;
    // The order matters: where rules of equal weight clash, the sheet appended later wins. A
    // resource that can't be opened is skipped, so the result may be empty, which leaves the
    // default style.
    for (const char* name : {":/css/zantor.css", ":/css/qt_combobox.css"}) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            sheet += QString::fromUtf8(file.readAll());
    }
    return sheet;
}

// The language argument only names the files and picks the result colour; the caller must have the
// matching translator installed before the call.
void shootEndOfPassWindows(const QString& folder, const QString& language)
{
    cAskDialog ask;
    ask.init();
    saveShot(ask, folder, QStringLiteral("ask_dialog_start_") + language);
    ask.startSlot();
    ask.enableAnswer();
    saveShot(ask, folder, QStringLiteral("ask_dialog_answer_") + language);

    // The rows a successful configuring pass shows; red in Russian, so the
    // pictures show both result colours.
    cResultDialog result;
    result.setResult(language == QLatin1String("en"));
    for (const report_view::sRow& row : report_view::readReport(zantor::test::reportFixture("cfg_ok.ini")).rows)
        result.addRow(row.label, row.value);
    saveShot(result, folder, QStringLiteral("result_dialog_") + language);
}

TEST_F(ResultDialogTest, ScreenshotsOfTheSoundTestWindowAndTheResultDialogAreDrawn)
{
    // The style sheet belongs to the whole application, so the previous one is kept to be put back
    // for later tests.
    const QString previousSheet = qApp->styleSheet();
    qApp->setStyleSheet(programStyleSheet());
    const QString folder = shotFolder(home);
    // Each round saves three pictures, so both languages give six files, told apart by the "en" or
    // "ru" ending.
    shootEndOfPassWindows(folder, QStringLiteral("en"));
    {
        RussianTexts russian;
        ASSERT_TRUE(russian.loaded());
        shootEndOfPassWindows(folder, QStringLiteral("ru"));
    }
    qApp->setStyleSheet(previousSheet);
}

} // namespace
