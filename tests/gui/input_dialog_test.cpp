// The input dialog: its first start, the VIN rule, the four actions and the
// file each writes, the report destination, what it remembers, Cancel, the
// settings button and a language change.
#include "gui/file_selector.h"
#include "gui/input_dialog.h"
#include "gui/settings_dialog.h"
#include "gui/settings_dialog_form.h"
#include "gui/settings_store.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QTextCodec>
#include <QTranslator>

namespace {

using guitest::readIni;

// The environment is declared first, so the temporary folders are in force before the USB tree is
// built and before a test creates its dialog. They also outlive the dialogs, which are local to
// the test bodies.
struct InputDialogTest : ::testing::Test {
    guitest::GuiEnv env;
    zantor::test::UsbFixture usb; // the settings dialog's scanner sees no real port

    // The folder does not exist, so the profile list holds just "No profile" until a test picks
    // another folder.
    void SetUp() override { env.setTemplatePath(env.tempDir() + QStringLiteral("/no-templates")); }
    // The path is worked out without a dialog, so a test can still look for the file after the
    // dialog has gone.
    QString inputFile() const { return env.tempDir() + QStringLiteral("/zantor_input.ini"); }
};

TEST_F(InputDialogTest, FirstStartShowsTheDefaults)
{
    cInputDialog dialog;
    EXPECT_EQ(dialog.inputFilePath(), inputFile());
    for (QCheckBox* box : {dialog.vinCheckBox, dialog.colorCheckBox, dialog.vehTypeCheckBox, dialog.fuelTypeCheckBox,
                           dialog.angleCheckBox, dialog.passengersCheckBox, dialog.posCheckBox})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    // The fields have different classes, and a braced list in a range-for needs one common type,
    // hence the casts.
    for (QWidget* row : {static_cast<QWidget*>(dialog.vinEdit), static_cast<QWidget*>(dialog.colorComboBox),
                         static_cast<QWidget*>(dialog.vehTypeComboBox), static_cast<QWidget*>(dialog.fuelTypeComboBox),
                         static_cast<QWidget*>(dialog.angleEdit), static_cast<QWidget*>(dialog.passengersEdit),
                         static_cast<QWidget*>(dialog.posLabel)})
        EXPECT_TRUE(row->isEnabled()) << row->objectName().toStdString();
    // The bare form has this box checked; the dialog switches it off and hides the mode list.
    EXPECT_FALSE(dialog.trackerModeCheckBox->isChecked());
    EXPECT_TRUE(dialog.trackerModeComboBox->isHidden());
    EXPECT_TRUE(dialog.csvAddDateTimeCheckBox->isHidden());
    EXPECT_EQ(dialog.vinEdit->text(), "");
    // An empty VIN already counts as a wrong one, so the first start shows a marked field and
    // Program off, with no entry made by the operator.
    EXPECT_EQ(dialog.vinEdit->styleSheet(), errorStyleSheet());
    EXPECT_FALSE(dialog.programBtn->isEnabled());
    QStringList colors;
    for (int i = 0; i < dialog.colorComboBox->count(); ++i)
        colors << dialog.colorComboBox->itemText(i);
    // The first start keeps this order. Once entries have been saved, the remembered list is
    // sorted instead.
    EXPECT_EQ(colors, QStringList({"Black", "White", "Red", "Green", "Blue"}));
    EXPECT_EQ(dialog.colorComboBox->currentText(), "Black");
    EXPECT_FALSE(dialog.vinOutputCheckBox->isChecked());
    EXPECT_EQ(dialog.outputFileLabel->text(), "Output file:");
    // Both default paths lie in the documents folder, which the temporary home moves away from the
    // real one.
    EXPECT_EQ(dialog.outputFileEdit->text(), env.documentsFile("result.ini"));
    EXPECT_FALSE(dialog.csvCheckBox->isChecked());
    EXPECT_FALSE(dialog.csvFileEdit->isEnabled());
    EXPECT_EQ(dialog.csvFileEdit->text(), env.documentsFile("result.csv"));
    // The last item of each list: 12 of 13 vehicle types and 14 of 15 fuels. The item data is the
    // code that goes into the input file, while the item text follows the language.
    EXPECT_EQ(dialog.vehTypeComboBox->itemData(12).toString(), "L7e");
    EXPECT_EQ(dialog.fuelTypeComboBox->itemData(14).toString(), "HYDROGEN,ELECTRIC");
    EXPECT_EQ(dialog.profileComboBox->count(), 1);
    EXPECT_EQ(dialog.profileComboBox->itemText(0), "No profile");
}

TEST_F(InputDialogTest, VinRuleDecidesTheProgramButton)
{
    cInputDialog dialog;
    dialog.vinEdit->setFocus();
    // Traced: "xta" becomes XTA, the hyphen is refused, 21 goes in, the space is refused and 099
    // goes in, eight characters in all.
    QTest::keyClicks(dialog.vinEdit, "xta-21 099");
    EXPECT_EQ(dialog.vinEdit->text(), "XTA21099") << "lower case shows as capitals, other characters are refused";

    // The rule from each side: 16 and 18 characters, all zeros, and one text each with I, O and Q.
    // Sixteen zeros and a 1 pass, so only a VIN of nothing but zeros is refused for its zeros. The
    // last text is 17 characters long with its line feed, so a check of the length alone would let
    // it through.
    const QList<QPair<QString, bool>> cases {
        {"XTA21099071234567", true},  {"XTA2109907123456", false}, {"XTA210990712345678", false},
        {"00000000000000000", false}, {"XTA21099I71234567", false}, {"XTA21099O71234567", false},
        {"XTA21099Q71234567", false}, {"00000000000000001", true},
        // Restored or set text never passes the validator: a control
        // character must still keep Program off.
        {QStringLiteral("XTA2109907123456\n"), false},
    };
    const QString reason = QStringLiteral("A VIN is 17 letters and digits without I, O and Q, and not all zeros");
    for (const auto& c : cases) {
        // setText goes round the validator that shaped the typed text above, so it is the rule
        // behind the Program button that decides here.
        dialog.vinEdit->setText(c.first);
        EXPECT_EQ(dialog.programBtn->isEnabled(), c.second) << c.first.toStdString();
        EXPECT_EQ(dialog.vinEdit->styleSheet().isEmpty(), c.second) << c.first.toStdString();
        // The red field says why, and the reason goes with the mark.
        EXPECT_EQ(dialog.vinEdit->toolTip(), c.second ? QString() : reason) << c.first.toStdString();
    }

    // An invalid VIN with the row on: Program only moves the focus.
    dialog.show();
    dialog.vinEdit->setText("XTA");
    // Focus is put elsewhere first, so that its move to the VIN field can be seen.
    dialog.readBtn->setFocus();
    // The slot is called directly because a click on the disabled button would do nothing.
    dialog.btnProgram();
    EXPECT_FALSE(QFile::exists(dialog.inputFilePath()));
    // focusWidget() names the field the dialog would give the focus to, so the check does not
    // depend on the window being active.
    EXPECT_EQ(dialog.focusWidget(), dialog.vinEdit);

    // With the VIN row off Program is on and the file gets "-1".
    dialog.vinCheckBox->setChecked(false);
    // The field still holds "XTA", which is refused while the row is on; switching the row off
    // takes the VIN out of the decision.
    EXPECT_TRUE(dialog.programBtn->isEnabled());
    EXPECT_FALSE(dialog.vinEdit->isEnabled());
    QTest::mouseClick(dialog.programBtn, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(readIni(dialog.inputFilePath()).value("INPUT/VIN"), "-1");
}

// One pass with nearly every row filled in, compared as a whole, then a second dialog with the
// optional rows off, where the keys that vanish are checked one by one.
TEST_F(InputDialogTest, ProgramWritesTheEntries)
{
    zantor::test::LogCapture log;
    cInputDialog dialog;
    dialog.vinEdit->setText("XTA21099071234567");
    dialog.colorComboBox->setCurrentText("Red");
    dialog.vehTypeComboBox->setCurrentIndex(6);
    // Index 6 is shown as "Compressed natural gas + Gasoline" and written as "GASOLINE,CGAZ";
    // index 6 of the vehicle types above is written as "L1e".
    dialog.fuelTypeComboBox->setCurrentIndex(6);
    dialog.angleEdit->setValue(45);
    dialog.passengersEdit->setValue(3);
    dialog.posCheckBox->setChecked(false);
    dialog.csvCheckBox->setChecked(true);
    dialog.csvFileEdit->setText("/out/pass.csv");
    dialog.outputFileEdit->setText("/out/report.ini");
    QTest::mouseClick(dialog.programBtn, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The whole map is compared, so a key too many fails the test just as a missing one does. No
    // profile is chosen, hence the empty profile name and the version 0. The date option is
    // written as "false" although its box is hidden, because the CSV row is on.
    const QMap<QString, QString> expected {
        {"INPUT/RunType", "TEST_AND_CFG"},    {"INPUT/VIN", "XTA21099071234567"},
        {"INPUT/Color", "Red"},               {"INPUT/VehicleType", "L1e"},
        {"INPUT/VehicleFuelType", "GASOLINE,CGAZ"},
        {"INPUT/AudioProfile", "255"},        {"INPUT/OverthrowAngle", "45"},
        {"INPUT/PassengersCount", "3"},       {"INPUT/ProfileVersion", "0"},
        {"INPUT/ProfileName", ""},            {"INPUT/Make3DPositioning", "0"},
        {"OUTPUT/OutFilePath", "/out/report.ini"},
        {"OUTPUT/CSVFilePath", "/out/pass.csv"},
        {"OUTPUT/CSVAddDateTime", "false"},
    };
    EXPECT_EQ(readIni(dialog.inputFilePath()), expected);
    EXPECT_TRUE(log.contains(QtInfoMsg, "Program request"));
    EXPECT_TRUE(log.contains("Input file:"));
    EXPECT_TRUE(log.contains("VIN=XTA21099071234567")) << log.dump().toStdString();

    // Rows switched off leave their keys out, or write -1.
    cInputDialog second;
    second.vinEdit->setText("XTA21099071234567");
    // Both dialogs use the same input file, so the second Program replaces what the first one
    // wrote.
    for (QCheckBox* box : {second.colorCheckBox, second.vehTypeCheckBox, second.fuelTypeCheckBox,
                           second.angleCheckBox, second.passengersCheckBox, second.csvCheckBox})
        box->setChecked(false);
    // Set explicitly, since the first dialog ran with this box off and its entries may have been
    // remembered.
    second.posCheckBox->setChecked(true);
    second.btnProgram();
    const QMap<QString, QString> written = readIni(second.inputFilePath());
    for (const char* key : {"INPUT/Color", "INPUT/VehicleType", "INPUT/VehicleFuelType", "OUTPUT/CSVFilePath",
                            "OUTPUT/CSVAddDateTime", "INPUT/cmd_param"})
        EXPECT_FALSE(written.contains(key)) << key;
    // The angle and the passenger count keep their keys and say -1 when off, unlike the colour,
    // the types and the CSV path, whose keys disappear. The position row always writes its key
    // here: 0 above, 1 now.
    EXPECT_EQ(written.value("INPUT/OverthrowAngle"), "-1");
    EXPECT_EQ(written.value("INPUT/PassengersCount"), "-1");
    EXPECT_EQ(written.value("INPUT/Make3DPositioning"), "1");
}

// Key presses carrying the text (QTest's key clicks take Latin-1 only).
void typeText(QWidget* widget, const QString& text)
{
    // One event for each UTF-16 unit. The texts typed with it, "Grün" and a Cyrillic colour, have
    // one unit per letter; a character beyond U+FFFF would arrive in two halves.
    for (const QChar c : text) {
        // Key code 0 is enough, since a line edit inserts the text an event carries.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        // Delivered straight to the widget and handled before the call returns, so the dialog
        // needs neither to be shown nor to be active.
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Texts the input file (Windows-1251) cannot hold would be saved as "?":
// the report and the CSV line would say another colour than the one shown,
// or go to another path. Each such field is refused as the VIN field
// refuses its bad characters.
TEST_F(InputDialogTest, TextsTheInputFileCannotHoldAreRefused)
{
    // One description for each field, so the same steps run for all three. The box is a pointer to
    // a member because every round builds a new dialog.
    struct sField {
        const char* name;
        std::function<QWidget*(cInputDialog&)> field;
        std::function<void(cInputDialog&, const QString&)> set;
        QCheckBox* cInputDialog::*box; // the row's box, or nullptr
        // The report path is in the file of every action, whereas the colour and the CSV path are
        // written by Program alone. That decides which buttons a refused field switches off.
        bool allActions;               // the field goes into every action's file
        QString reason;                // the field's tool tip while refused
    };
    const QString pathReason = QStringLiteral("The path holds a character Windows-1251 cannot hold");
    const sField fields[] = {
        {"colour", [](cInputDialog& d) -> QWidget* { return d.colorComboBox; },
         [](cInputDialog& d, const QString& t) { d.colorComboBox->setCurrentText(t); }, &cInputDialog::colorCheckBox,
         false, QStringLiteral("The colour holds a character Windows-1251 cannot hold")},
        {"csv", [](cInputDialog& d) -> QWidget* { return d.csvFileEdit; },
         [](cInputDialog& d, const QString& t) { d.csvFileEdit->setText(t); }, &cInputDialog::csvCheckBox, false,
         pathReason},
        {"output", [](cInputDialog& d) -> QWidget* { return d.outputFileEdit; },
         [](cInputDialog& d, const QString& t) { d.outputFileEdit->setText(t); }, nullptr, true, pathReason},
    };
    // Three kinds of text outside Windows-1251: a Latin letter with an umlaut, Chinese characters,
    // and a character beyond U+FFFF, which QString holds as two units.
    const QString outside[] = {QStringLiteral("Gr\u00fcn"), QStringLiteral("\u84dd\u8272"),
                               QStringLiteral("Rouge \U0001F353")};
    for (const sField& f : fields) {
        SCOPED_TRACE(f.name);
        cInputDialog dialog;
        // A Read below remembers the refused text of an earlier field.
        dialog.vinEdit->setText("XTA21099071234567");
        dialog.colorComboBox->setCurrentText("Black");
        dialog.csvFileEdit->setText("/out/pass.csv");
        dialog.outputFileEdit->setText("/out/report.ini");
        // The CSV field counts only while its row is on.
        dialog.csvCheckBox->setChecked(true);
        // Reads the four buttons anew at each call, in the order Program, Read, Test, Reboot.
        const auto actions = [&] {
            return QList<bool> {dialog.programBtn->isEnabled(), dialog.readBtn->isEnabled(),
                                dialog.testBtn->isEnabled(), dialog.rebootBtn->isEnabled()};
        };
        // The starting point has to be clear: were an action off for another reason, the refusals
        // below would prove nothing.
        ASSERT_EQ(actions(), (QList<bool> {true, true, true, true}));
        for (const QString& text : outside) {
            f.set(dialog, text);
            EXPECT_FALSE(f.field(dialog)->styleSheet().isEmpty()) << text.toStdString();
            EXPECT_EQ(f.field(dialog)->toolTip(), f.reason) << text.toStdString();
            // For the colour and the CSV path this is {false, true, true, true}, for the report
            // path four times false.
            EXPECT_EQ(actions(), (QList<bool> {false, !f.allActions, !f.allActions, !f.allActions}))
                << text.toStdString();
            // Should an action still be triggered, nothing is written.
            dialog.btnProgram();
            // Read does not write the colour or the CSV path, so with those two refused it still
            // creates its file. With the report path refused neither slot may leave one, which is
            // what the next check separates.
            dialog.btnRead();
            EXPECT_EQ(QFile::exists(dialog.inputFilePath()), !f.allActions) << text.toStdString();
            // Removed so that the next text starts without a file and cannot pass on an old one.
            QFile::remove(dialog.inputFilePath());
        }
        // A row that is off writes nothing of its field.
        if (f.box) {
            (dialog.*f.box)->setChecked(false);
            EXPECT_TRUE(dialog.programBtn->isEnabled());
            (dialog.*f.box)->setChecked(true);
            // Switching the row off did not clear its text; with the row on again the same text is
            // refused again.
            EXPECT_FALSE(dialog.programBtn->isEnabled());
        }
        // Cyrillic fits: the field is clear again.
        f.set(dialog, QStringLiteral("/out/\u0412\u0438\u0448\u043d\u0451\u0432\u044b\u0439"));
        // The same path-like text serves the colour field too, since only its characters matter to
        // this rule.
        EXPECT_TRUE(f.field(dialog)->styleSheet().isEmpty());
        EXPECT_EQ(f.field(dialog)->toolTip(), "") << "the reason goes with the mark";
        EXPECT_EQ(actions(), (QList<bool> {true, true, true, true}));
    }

    // A refused text remembered by an earlier Read is refused at the next
    // start as well.
    cInputDialog dialog;
    dialog.vinEdit->setText("XTA21099071234567");
    ASSERT_TRUE(dialog.csvCheckBox->isChecked());
    // The last Read that went through was in the CSV round with the third text. In the round after
    // it the report path was refused, so that round's "/out/pass.csv" was not remembered.
    EXPECT_EQ(dialog.csvFileEdit->text(), outside[2]);
    EXPECT_FALSE(dialog.csvFileEdit->styleSheet().isEmpty());
    EXPECT_FALSE(dialog.programBtn->isEnabled());
    // With this the last refused field is in order, so the colour alone decides about Program
    // below.
    dialog.csvFileEdit->setText("/out/pass.csv");

    // Typed into the editable colour box, and saved as shown.
    dialog.colorComboBox->clearEditText();
    // Goes in as key events, so it takes the way an operator's typing takes through the box's line
    // edit, unlike setCurrentText above.
    typeText(dialog.colorComboBox->lineEdit(), QStringLiteral("Gr\u00fcn"));
    EXPECT_FALSE(dialog.programBtn->isEnabled());
    dialog.colorComboBox->clearEditText();
    const QString cherry = QStringLiteral("\u0412\u0438\u0448\u043d\u0451\u0432\u044b\u0439");
    typeText(dialog.colorComboBox->lineEdit(), cherry);
    ASSERT_TRUE(dialog.programBtn->isEnabled());
    dialog.btnProgram();
    QFile written(dialog.inputFilePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compared as raw bytes. readIni would decode the file and hide the encoding, and the encoding
    // is the point here: the colour must stand in the file as Windows-1251.
    EXPECT_TRUE(written.readAll().contains("Color=" + QTextCodec::codecForName("Windows-1251")->fromUnicode(cherry)));
}

// Four actions times four settings of the destination, sixteen runs in all, each with a dialog of
// its own.
TEST_F(InputDialogTest, EachActionWritesItsRunTypeAndReportPath)
{
    struct sAction {
        void (cInputDialog::*slot)();
        QString runType;
        QString suffix;
        QString logLine;
    };
    const QList<sAction> actions {
        {&cInputDialog::btnProgram, "TEST_AND_CFG", "", "Program request"},
        {&cInputDialog::btnRead, "READ_PARAMS", ".read", "Read param request"},
        {&cInputDialog::btnTest, "TEST_ONLY", ".test", "Test request"},
        {&cInputDialog::btnReboot, "REBOOT", ".reboot", "Reboot request"},
    };
    const QString folder = env.tempDir() + QStringLiteral("/reports");
    // VIN mode uses the folder only if it exists, so it is made before the runs.
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const sAction& a : actions) {
        struct sMode {
            bool vinMode;
            QString field;
            QString expected;
        };
        // For Read the four give "result.read.ini"; "/x/my.ini" as entered, without the suffix;
        // the folder with "XTA21099071234567.read.ini"; and "result.read.ini" again because the
        // folder is missing. Program has no suffix, so its default is plain "result.ini".
        const QList<sMode> modes {
            {false, "", "result" + a.suffix + ".ini"},
            {false, "/x/my.ini", "/x/my.ini"},
            {true, folder, folder + "/XTA21099071234567" + a.suffix + ".ini"},
            {true, env.tempDir() + "/missing", "result" + a.suffix + ".ini"},
        };
        for (const sMode& m : modes) {
            zantor::test::LogCapture log;
            cInputDialog dialog;
            dialog.vinEdit->setText("XTA21099071234567");
            // The mode is set before the text, so the text is entered under the mode being tested.
            dialog.vinOutputCheckBox->setChecked(m.vinMode);
            dialog.outputFileEdit->setText(m.field);
            (dialog.*a.slot)();
            // Read while the dialog is alive, because its destructor deletes the file.
            const QMap<QString, QString> ini = readIni(dialog.inputFilePath());
            EXPECT_EQ(ini.value("INPUT/RunType"), a.runType);
            EXPECT_EQ(ini.value("OUTPUT/OutFilePath"), m.expected) << a.runType.toStdString() << " " << m.field.toStdString();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(log.contains(QtInfoMsg, a.logLine));
            // The warning is expected in the missing-folder run and must stay away in the other
            // three.
            EXPECT_EQ(log.contains(QtWarningMsg, "Output direcrory not exists!"), m.field.endsWith("/missing"));
            if (a.runType != "TEST_AND_CFG") {
                // Just the run type and the report path. Program is the one action that also
                // writes the entries.
                EXPECT_EQ(ini.size(), 2);
            }
        }
    }

    // VIN mode takes the field's text even with the VIN row off; an empty
    // VIN gives the bare name.
    cInputDialog dialog;
    dialog.vinOutputCheckBox->setChecked(true);
    dialog.outputFileEdit->setText(folder);
    dialog.vinCheckBox->setChecked(false);
    dialog.vinEdit->setText("ABC");
    // "ABC" is no valid VIN, yet it names the report: building the path does not apply the VIN
    // rule. The action's suffix comes between the name and ".ini".
    EXPECT_EQ(dialog.makeOutPath(cInputDialog::Read), folder + "/ABC.read.ini");
    dialog.vinEdit->setText("");
    EXPECT_EQ(dialog.makeOutPath(cInputDialog::Read), folder + "/.read.ini");
}

TEST_F(InputDialogTest, ReportDestinationField)
{
    const QString folder = env.tempDir() + QStringLiteral("/reports");
    // Creates both levels at once. The rewriting below depends on "inner" being a folder that
    // exists.
    ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
    cInputDialog dialog;
    // File mode: a typed folder becomes result.ini in its parent, or inside
    // it with a trailing separator.
    dialog.outputFileEdit->setText(folder + "/inner");
    // Called directly, so the rule is checked without any editing events. "reports/inner" gives
    // "reports/result.ini", and "reports/inner/" gives "reports/inner/result.ini".
    dialog.decorateOutputFileEdit();
    EXPECT_EQ(dialog.outputFileEdit->text(), folder + "/result.ini");
    dialog.outputFileEdit->setText(folder + "/inner/");
    dialog.decorateOutputFileEdit();
    EXPECT_EQ(dialog.outputFileEdit->text(), folder + "/inner/result.ini");
    EXPECT_TRUE(dialog.outputFileEdit->styleSheet().isEmpty());

    // VIN mode marks a folder that is missing.
    dialog.vinOutputCheckBox->setChecked(true);
    EXPECT_EQ(dialog.outputFileLabel->text(), "Output directory:");
    dialog.outputFileEdit->setText(folder + "/none");
    dialog.decorateOutputFileEdit();
    EXPECT_EQ(dialog.outputFileEdit->styleSheet(), "border: 1px solid red;");
    // The mark goes on the field and on its select button together, and comes off again for a
    // folder that exists.
    EXPECT_EQ(dialog.selectOutputBtn->styleSheet(), "border: 1px solid red;");
    dialog.outputFileEdit->setText(folder);
    dialog.decorateOutputFileEdit();
    EXPECT_TRUE(dialog.selectOutputBtn->styleSheet().isEmpty());
}

// A path the operator types or pastes stays as entered while the field is
// being edited; a path naming a folder becomes the report beside it (or in
// it, with a trailing separator) once the editing ends, and every action
// writes the rewritten path.
TEST_F(InputDialogTest, AnEnteredOutputPathIsRewrittenOnlyWhenTheEditingEnds)
{
    const QString folder = env.tempDir() + QStringLiteral("/reports");
    ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
    // How the path gets into the field. Pasting makes one change; typing passes through every
    // shorter path on the way.
    struct sEntry {
        const char* name;
        std::function<void(QLineEdit*, const QString&)> enter;
    };
    // Typing "reports/inner/pass.ini" goes through "reports" and "reports/inner", both existing
    // folders. A rewrite at each change would replace the text there, and the remaining keys would
    // land in the wrong path.
    const sEntry entries[] = {
        {"typed key by key", [](QLineEdit* e, const QString& t) { QTest::keyClicks(e, t); }},
        {"pasted",
         [](QLineEdit* e, const QString& t) {
             QApplication::clipboard()->setText(t);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }},
    };
    struct sPath {
        QString entered;
        QString result;
    };
    // The third path names a file inside a folder that exists, and must come out unchanged.
    const sPath paths[] = {
        {folder + "/inner", folder + "/result.ini"},
        {folder + "/inner/", folder + "/inner/result.ini"},
        {folder + "/inner/pass.ini", folder + "/inner/pass.ini"},
    };
    struct sEnd {
        const char* name;
        std::function<void(cInputDialog&)> end;
        bool writes; // an action: the input file holds the report path
    };
    // Four ways for the editing to end. click() does not move the focus to the button, so in the
    // last two the action itself has to see to the rewriting before it writes the file.
    const sEnd ends[] = {
        {"focus leaves", [](cInputDialog& d) { d.vinEdit->setFocus(); }, false},
        {"Enter", [](cInputDialog& d) { QTest::keyClick(d.outputFileEdit, Qt::Key_Return); }, false},
        {"Read pressed", [](cInputDialog& d) { d.readBtn->click(); }, true},
        {"Program pressed", [](cInputDialog& d) { d.programBtn->click(); }, true},
    };
    for (const sEntry& entry : entries) {
        for (const sPath& path : paths) {
            for (const sEnd& end : ends) {
                SCOPED_TRACE(std::string(entry.name) + ", " + end.name + ": " + path.entered.toStdString());
                // Without this, a file from an earlier one of the 24 rounds could satisfy the
                // check at the end.
                QFile::remove(inputFile());
                cInputDialog dialog;
                dialog.vinEdit->setText("XTA21099071234567");
                dialog.show();
                QApplication::setActiveWindow(&dialog);
                // Focus changes reach the fields only in an active window; without it the "focus
                // leaves" round would end no editing at all.
                ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
                // Removes the path the dialog starts with, so the entered text stands alone.
                dialog.outputFileEdit->clear();
                dialog.outputFileEdit->setFocus();
                ASSERT_TRUE(dialog.outputFileEdit->hasFocus());
                entry.enter(dialog.outputFileEdit, path.entered);
                EXPECT_EQ(dialog.outputFileEdit->text(), path.entered);
                // The cursor at the very end is a second sign that nothing replaced the text
                // during the entry.
                EXPECT_EQ(dialog.outputFileEdit->cursorPosition(), path.entered.size());
                end.end(dialog);
                EXPECT_EQ(dialog.outputFileEdit->text(), path.result);
                if (end.writes) {
                    EXPECT_EQ(readIni(inputFile()).value("OUTPUT/OutFilePath"), path.result);
                }
            }
        }
    }

    // In VIN mode the field names the folder itself: never rewritten, and
    // a folder that is not there is marked with the reason.
    cInputDialog dialog;
    // From here on the field names a folder, so Enter must not add "result.ini" to it.
    dialog.vinOutputCheckBox->setChecked(true);
    dialog.outputFileEdit->clear();
    QTest::keyClicks(dialog.outputFileEdit, folder + "/inner");
    QTest::keyClick(dialog.outputFileEdit, Qt::Key_Return);
    EXPECT_EQ(dialog.outputFileEdit->text(), folder + "/inner");
    EXPECT_EQ(dialog.outputFileEdit->toolTip(), "");
    // Typed on at the end of the text, which makes "reports/inner/none". The mark and its reason
    // are there without Enter or a loss of focus, so in this mode the field is checked while it is
    // being edited.
    QTest::keyClicks(dialog.outputFileEdit, "/none");
    EXPECT_EQ(dialog.outputFileEdit->styleSheet(), "border: 1px solid red;");
    EXPECT_EQ(dialog.outputFileEdit->toolTip(), "The folder does not exist or cannot be written");
    dialog.outputFileEdit->setText(folder);
    // Setting the text is enough to clear the mark as well.
    EXPECT_TRUE(dialog.outputFileEdit->styleSheet().isEmpty());
    EXPECT_EQ(dialog.outputFileEdit->toolTip(), "");
}

// The reasons of refused fields are in the operator's language, and follow
// a change of it while the field is refused.
TEST_F(InputDialogTest, RefusalReasonsAreShownInTheOperatorsLanguage)
{
    cInputDialog dialog;
    // Brings the CSV row into play, so its path can be refused like the rest. By the VIN line
    // below, four fields are refused at once, each for its own reason.
    dialog.csvCheckBox->setChecked(true);
    dialog.colorComboBox->setCurrentText(QStringLiteral("Gr\u00fcn"));
    dialog.csvFileEdit->setText(QStringLiteral("/out/\u84dd.csv"));
    dialog.vinOutputCheckBox->setChecked(true);
    dialog.outputFileEdit->setText(env.tempDir() + "/missing");
    dialog.vinEdit->setText("XTA21099I71234567");
    // Colour, CSV, report, VIN: the lists of expected texts keep this order.
    const auto tips = [&] {
        return QStringList {dialog.colorComboBox->toolTip(), dialog.csvFileEdit->toolTip(),
                            dialog.outputFileEdit->toolTip(), dialog.vinEdit->toolTip()};
    };
    const QStringList english {"The colour holds a character Windows-1251 cannot hold",
                               "The path holds a character Windows-1251 cannot hold",
                               "The folder does not exist or cannot be written",
                               "A VIN is 17 letters and digits without I, O and Q, and not all zeros"};
    EXPECT_EQ(tips(), english);

    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/tr/zantor.qm")));
    QCoreApplication::installTranslator(&translator);
    // Installing a translator posts the language change to the windows; it reaches the dialog only
    // when the events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(tips(), (QStringList {QStringLiteral("Цвет содержит символ, которого нет в Windows-1251"),
                                    QStringLiteral("Путь содержит символ, которого нет в Windows-1251"),
                                    QStringLiteral("Папка не существует или недоступна для записи"),
                                    QStringLiteral("VIN состоит из 17 латинских букв и цифр без I, O и Q и "
                                                   "не из одних нулей")}));
    // Accepted again: the Russian reason goes as well.
    dialog.colorComboBox->setCurrentText(QStringLiteral("Вишнёвый"));
    EXPECT_EQ(dialog.colorComboBox->toolTip(), "");
    // Refused again while Russian is on, so that all four reasons are present when the language
    // goes back.
    dialog.colorComboBox->setCurrentText(QStringLiteral("Gr\u00fcn"));
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
    // The reasons follow the change in both directions, with no field edited after the translator
    // was removed.
    EXPECT_EQ(tips(), english);
}

// Fills in one dialog, ends it with an action, and looks at the result twice: as raw keys in the
// settings store, and as a second dialog shows them.
TEST_F(InputDialogTest, EntriesAreRememberedInInputData)
{
    {
        cInputDialog dialog;
        dialog.vinEdit->setText("XTA21099071234567");
        dialog.colorCheckBox->setChecked(false);
        dialog.colorComboBox->setCurrentText("aubergine");
        dialog.vehTypeComboBox->setCurrentIndex(4);
        dialog.fuelTypeCheckBox->setChecked(false);
        dialog.fuelTypeComboBox->setCurrentIndex(9);
        dialog.angleEdit->setValue(60);
        dialog.passengersCheckBox->setChecked(false);
        dialog.passengersEdit->setValue(7);
        dialog.posCheckBox->setChecked(false);
        dialog.vinOutputCheckBox->setChecked(true);
        dialog.outputFileEdit->setText(env.tempDir());
        dialog.csvCheckBox->setChecked(true);
        dialog.csvFileEdit->setText("/c.csv");
        // Test puts just its run type and report path into the input file, yet all the entries of
        // the dialog are remembered.
        dialog.btnTest();
    }
    QSettings settings;
    settings.beginGroup("InputData");
    // The colour entered by hand joins the five defaults, and the list is sorted without regard to
    // case: a sort by character code would put "aubergine" behind "White".
    EXPECT_EQ(settings.value("ColorList").toStringList(),
              QStringList({"aubergine", "Black", "Blue", "Green", "Red", "White"}));
    EXPECT_EQ(settings.value("VINEnabled").toString(), "true");
    EXPECT_EQ(settings.value("CSVAddDateTime").toString(), "false");
    EXPECT_EQ(settings.value("TrackerModeEnabled").toString(), "false");
    // No profile was chosen, and this is kept as an empty text.
    EXPECT_EQ(settings.value("CurrentTemplate").toString(), "");

    cInputDialog again;
    EXPECT_EQ(again.vinEdit->text(), "XTA21099071234567");
    EXPECT_FALSE(again.colorCheckBox->isChecked());
    // A row that was off comes back disabled but keeps its value, as the colour, the fuel and the
    // passenger count show.
    EXPECT_FALSE(again.colorComboBox->isEnabled());
    EXPECT_EQ(again.colorComboBox->currentText(), "aubergine");
    EXPECT_EQ(again.colorComboBox->count(), 6);
    EXPECT_EQ(again.vehTypeComboBox->currentIndex(), 4);
    EXPECT_FALSE(again.fuelTypeCheckBox->isChecked());
    EXPECT_FALSE(again.fuelTypeComboBox->isEnabled());
    EXPECT_EQ(again.fuelTypeComboBox->currentIndex(), 9);
    EXPECT_EQ(again.angleEdit->value(), 60);
    EXPECT_FALSE(again.passengersEdit->isEnabled());
    EXPECT_EQ(again.passengersEdit->value(), 7);
    EXPECT_FALSE(again.posLabel->isEnabled());
    EXPECT_TRUE(again.vinOutputCheckBox->isChecked());
    EXPECT_EQ(again.outputFileEdit->text(), env.tempDir());
    EXPECT_TRUE(again.csvCheckBox->isChecked());
    EXPECT_TRUE(again.csvFileEdit->isEnabled());
    EXPECT_FALSE(again.csvAddDateTimeCheckBox->isChecked());
    // The restored VIN is checked at the start, so Program is on without an edit.
    EXPECT_TRUE(again.programBtn->isEnabled());
}

TEST_F(InputDialogTest, CancelDeletesTheFileOfTheLastAction)
{
    cInputDialog dialog;
    dialog.btnReboot();
    ASSERT_TRUE(QFile::exists(dialog.inputFilePath()));
    // The Reboot before it had accepted the dialog; Cancel takes back both that result and the
    // file.
    dialog.btnCancel();
    EXPECT_FALSE(QFile::exists(dialog.inputFilePath()));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    {
        cInputDialog other;
        // No Cancel here: the dialog just goes out of scope, so the input file has to be used
        // while its dialog still lives.
        other.btnRead();
        ASSERT_TRUE(QFile::exists(other.inputFilePath()));
    }
    EXPECT_FALSE(QFile::exists(inputFile())) << "the destructor deletes the file";
}

TEST_F(InputDialogTest, AnInputFileThatCannotBeWrittenIsLoggedAndTheDialogStillAccepts)
{
    // A plain file takes the place of the temporary folder. No path below it can be created,
    // whatever rights the user running the tests has.
    QFile blocker(env.tempDir() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Put over the fixture's TMPDIR before the dialog is built, and gone again before the fixture
    // itself is taken down.
    zantor::test::ScopedEnv tmp("TMPDIR", blocker.fileName().toLocal8Bit());
    zantor::test::LogCapture log;
    cInputDialog dialog;
    dialog.btnReboot();
    // The failure shows in the log alone; a caller that looks only at the result cannot tell that
    // no file was written.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Input file not written:"));
    EXPECT_TRUE(log.contains("Can't open file"));
}

TEST_F(InputDialogTest, AnAcceptedSettingsDialogIsNotUndoneByALaterCancel)
{
    cInputDialog dialog;
    // Has to be called before btnSettings, which does not return until the modal window is closed;
    // the answer comes from a timer inside it.
    auto answer = [](bool ok) {
        guitest::onNextModal([ok](QWidget* modal) {
            auto* settings = qobject_cast<cSettingsDialog*>(modal);
            ASSERT_NE(settings, nullptr);
            if (ok) {
                settings->form()->autoexitCheckBox->setChecked(false);
                settings->form()->showReportCheckBox->setChecked(false);
                settings->form()->outputLineEdit->setText("/logs/here");
                QTest::mouseClick(settings->form()->okBtn, Qt::LeftButton);
            } else {
                QTest::mouseClick(settings->form()->cancelBtn, Qt::LeftButton);
            }
        });
    };
    answer(true);
    dialog.btnSettings();
    EXPECT_TRUE(dialog.settingsChanged());
    answer(false);
    dialog.btnSettings();
    // The flag gathers over several settings dialogs: OK sets it, and the Cancel after it leaves
    // it set.
    EXPECT_TRUE(dialog.settingsChanged()) << "the main window must still reload what the first one wrote";

    // Read back from the settings store, so this also shows that the cancelled dialog wrote
    // nothing over the accepted values. The sound-test option was never touched and keeps its
    // value.
    const settingsstore::sMainWindowSettings read = settingsstore::readMainWindowSettings();
    EXPECT_FALSE(read.autoExit);
    EXPECT_FALSE(read.showReport);
    EXPECT_TRUE(read.autoStartSoundTest);
    EXPECT_EQ(read.logFolder, "/logs/here");
    EXPECT_EQ(read.adapter, "CMNSI632");
    EXPECT_EQ(read.deviceId, 254);

    // The next run of the dialog starts without a recorded change.
    guitest::onNextModal([](QWidget* modal) { modal->close(); });
    // The modal window closed here is the input dialog itself. exec() starts with a cleared flag,
    // which the slots called directly above did not do.
    dialog.exec();
    EXPECT_FALSE(dialog.settingsChanged());
}

TEST_F(InputDialogTest, ANewTemplateFolderRebuildsTheProfileTree)
{
    zantor::test::LogCapture log;
    cInputDialog dialog;
    // Just "No profile", because the fixture points at a folder that does not exist.
    ASSERT_EQ(dialog.profileComboBox->count(), 1);
    guitest::onNextModal([](QWidget* modal) {
        auto* settings = qobject_cast<cSettingsDialog*>(modal);
        ASSERT_NE(settings, nullptr);
        // The folder goes straight into the selector, and the slot is called in place of a press
        // on OK, so no file dialog opens.
        settings->templateSelector()->setFileName(guitest::templatesDir());
        settings->okSlot();
    });
    dialog.btnSettings();
    EXPECT_TRUE(log.contains("Template path changed from:"));
    EXPECT_EQ(dialog.profileComboBox->count(), 4) << "No profile, Sedan and two folders at the top level";

    // An unchanged folder leaves the tree (and the chosen profile) alone.
    dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
    // OK with nothing altered, which must not count as a new template folder.
    guitest::onNextModal([](QWidget* modal) { qobject_cast<cSettingsDialog*>(modal)->okSlot(); });
    dialog.btnSettings();
    EXPECT_EQ(dialog.currentProfilePath(), QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
}

TEST_F(InputDialogTest, LanguageChangeRetranslatesWithoutTouchingState)
{
    cInputDialog dialog;
    // A choice and a switched-off row that differ from the defaults, so a reset during the
    // translation would show.
    dialog.vehTypeComboBox->setCurrentIndex(3);
    dialog.angleCheckBox->setChecked(false);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/tr/zantor.qm")));
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.programBtn->text(), QStringLiteral("Программировать"));
    EXPECT_EQ(dialog.vehTypeComboBox->itemText(0), QStringLiteral("Автомобиль класс М1"));
    EXPECT_EQ(dialog.fuelTypeComboBox->itemText(14), QStringLiteral("Электричество + Водород"));
    // The tool tip and the VIN label read the same with the Russian translator installed.
    EXPECT_EQ(dialog.selectOutputBtn->toolTip(), "Choose file or folder");
    EXPECT_EQ(dialog.vinLabel->text(), "VIN");
    EXPECT_TRUE(dialog.windowTitle().startsWith(QStringLiteral("Входные данные - ")));
    EXPECT_EQ(dialog.vehTypeComboBox->currentIndex(), 3);
    // Only the item texts are translated. The data stays "N1", so the input file does not depend
    // on the operator's language.
    EXPECT_EQ(dialog.vehTypeComboBox->itemData(3).toString(), "N1");
    EXPECT_FALSE(dialog.angleCheckBox->isChecked());
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
    // Removing the translator brings the English texts back into the same dialog.
    EXPECT_EQ(dialog.programBtn->text(), "Program device");
}

} // namespace
