/*
 * Collects the data for one pass, checks it and writes it to an input file in the temp folder
 * before the dialog accepts. A change to an entry runs a slot that refreshes the red marks and the
 * buttons, and a click runs the checks again, replaces the input file, saves the entries and
 * closes. A chosen profile sets and locks some of the rows, and its parameters stay in members
 * until Program copies them into the file. The slots share vinValid and profileInvalid, which
 * checkVin and vehicleProfileChanged must have set before updateActionsEnabled reads them. The
 * destructor deletes the input file, so a caller has to use it while the dialog lives.
 */
#include "gui/input_dialog.h"

#include "gui/input_codec.h"
#include "gui/input_file.h"
#include "gui/settings_dialog.h"
#include "gui/settings_store.h"
#include "gui/vehicle_profiles.h"
#include "process/run_helpers.h"
#include "runtime/build_info.h"
#include "runtime/log_prefix.h"
#include "runtime/regular_file.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QRegExpValidator>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace {

// saveSettings and restoreSettings both work inside this group, so a key renamed in one of them
// must be renamed in the other or the entry falls back to its default.
const QString kGroup = QStringLiteral("InputData");
const char* const kVinError = "border: 1px solid red; background-color: rgb( 255, 245, 245 );";
// The output field and its select button get the border alone, without the tinted background of
// the other marks.
const char* const kFolderError = "border: 1px solid red;";

// A profile field can come under either of two ids. Each list holds both, and
// vehicleProfileChanged and btnProgram look an id up with contains(), so a further spelling needs
// adding here and nowhere else.
const QStringList kAngleSwitchIds {QStringLiteral("is_overthrow_sens_on"),
                                   QStringLiteral("accelerometer.overthrow.enable")};
const QStringList kAngleValueIds {QStringLiteral("overthrow_angle_val"), QStringLiteral("accelerometer.overthrow.angle")};
const QStringList kPassengerIds {QStringLiteral("eCall_num_passenger"), QStringLiteral("vehicle.number_of_passengers")};
const QStringList kVehicleTypeIds {QStringLiteral("eCall_vehicletype"), QStringLiteral("vehicle.type")};
const QStringList kFuelIds {QStringLiteral("eCall_storage"), QStringLiteral("vehicle.fuel_type")};

// The order is a contract with the rows of vehTypeComboBox: fillTypeCodes ties code i to row i, so
// row 3 means "N1". Reordering one side without the other writes a wrong vehicle type with no
// error.
const char* const kVehicleCodes[13] = {"M1", "M2", "M3", "N1", "N2", "N3", "L1e",
                                       "L2e", "L3e", "L4e", "L5e", "L6e", "L7e"};
// Same contract with the rows of fuelTypeComboBox. A comma belongs to the code: row 6 carries the
// single string "GASOLINE,CGAZ", not two entries.
const char* const kFuelCodes[15] = {"GASOLINE",      "DIESEL",         "CGAZ",          "LGAZ",
                                    "ELECTRIC",      "HYDROGEN",       "GASOLINE,CGAZ", "DIESEL,CGAZ",
                                    "ELECTRIC,CGAZ", "GASOLINE,LGAZ",  "DIESEL,LGAZ",   "ELECTRIC,LGAZ",
                                    "GASOLINE,ELECTRIC", "DIESEL,ELECTRIC", "HYDROGEN,ELECTRIC"};

// The part of a default report name that tells the actions apart; Program has none, so its report
// is plain "result.ini" where Read gets "result.read.ini".
QString actionSuffix(cInputDialog::eActionType action)
{
    switch (action) {
    case cInputDialog::Read: return QStringLiteral(".read");
    case cInputDialog::Test: return QStringLiteral(".test");
    case cInputDialog::Reboot: return QStringLiteral(".reboot");
    case cInputDialog::Program: break;
    }
    return QString();
}

// Looks for the code that fillTypeCodes stored with a row, not for the visible label, so it works
// in any interface language. An empty or unknown code leaves the current selection as it was.
void selectByCode(QComboBox* box, const QString& code)
{
    if (code.isEmpty())
        return;
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i, Qt::UserRole).toString() == code) {
            box->setCurrentIndex(i);
            return;
        }
    }
}

// True for Int and Double alone. A bool or a text is not a number here, and neither is the invalid
// QVariant that QHash::value() gives for an absent key, so callers can test a key without checking
// that it exists.
bool isNumber(const QVariant& v)
{
    return v.type() == QVariant::Int || v.type() == QVariant::Double;
}

} // namespace

QString errorStyleSheet()
{
    return QLatin1String(kVinError);
}

// The order of the steps matters. The signals are connected before restoreSettings so that
// restored values run the same slots as typed ones, and the profile tree is built before it
// because a remembered profile is looked up there.
cInputDialog::cInputDialog(QWidget* parent)
    : QDialog(parent)
    , inputPath(QDir::tempPath() + QStringLiteral("/zantor_input.ini"))
{
    setupUi(this);
    setWindowFlags(Qt::Window);
    setWindowTitle(QStringLiteral("%1 - %2").arg(windowTitle(), build_info::title()));

    // Limits typing to Latin letters and digits. Length and the forbidden letters are left to
    // checkVin, since a half-typed VIN must remain possible.
    vinEdit->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[A-Za-z0-9]+"), Qt::CaseSensitive, QRegExp::RegExp), vinEdit));

    connect(programBtn, &QPushButton::clicked, this, &cInputDialog::btnProgram);
    connect(readBtn, &QPushButton::clicked, this, &cInputDialog::btnRead);
    connect(testBtn, &QPushButton::clicked, this, &cInputDialog::btnTest);
    connect(rebootBtn, &QPushButton::clicked, this, &cInputDialog::btnReboot);
    connect(cancelBtn, &QPushButton::clicked, this, &cInputDialog::btnCancel);
    connect(settingsBtn, &QPushButton::clicked, this, &cInputDialog::btnSettings);
    connect(vinCheckBox, &QCheckBox::toggled, this, &cInputDialog::vinCheckBoxToggled);
    connect(colorCheckBox, &QCheckBox::toggled, this, &cInputDialog::colorCheckBoxToggled);
    connect(angleCheckBox, &QCheckBox::toggled, this, &cInputDialog::angleCheckBoxToggled);
    connect(vehTypeCheckBox, &QCheckBox::toggled, this, &cInputDialog::vehTypeCheckBoxToggled);
    connect(fuelTypeCheckBox, &QCheckBox::toggled, this, &cInputDialog::fuelTypeCheckBoxToggled);
    connect(passengersCheckBox, &QCheckBox::toggled, this, &cInputDialog::passengersCheckBoxToggled);
    connect(trackerModeCheckBox, &QCheckBox::toggled, this, &cInputDialog::trackerModeCheckBoxToggled);
    connect(posCheckBox, &QCheckBox::toggled, this, &cInputDialog::posCheckBoxToggled);
    connect(vinOutputCheckBox, &QCheckBox::toggled, this, &cInputDialog::vinOutputCheckBoxToggled);
    // activated is emitted for a choice by the user, not for an index set by code. That is why
    // selectProfile calls vehicleProfileChanged itself.
    connect(profileComboBox, QOverload<int>::of(&QComboBox::activated), this, &cInputDialog::vehicleProfileChanged);
    connect(vinEdit, &QLineEdit::textChanged, this, &cInputDialog::vinEdited);
    connect(csvCheckBox, &QCheckBox::toggled, this, &cInputDialog::csvCheckBoxToggled);
    connect(selectOutputBtn, &QToolButton::clicked, this, &cInputDialog::selectOutput);
    connect(csvSelectBtn, &QToolButton::clicked, this, &cInputDialog::selectCSV);
    // A folder path becomes a report path once the operator has finished
    // with the field: rewritten while typing, every prefix naming a folder
    // would turn into ".../result.ini" under the operator's fingers.
    connect(outputFileEdit, &QLineEdit::editingFinished, this, &cInputDialog::decorateOutputFileEdit);
    // Marks and buttons follow each change of the text, unlike the folder rewriting above. The
    // slot takes no argument and reads the widgets afresh.
    connect(outputFileEdit, &QLineEdit::textChanged, this, &cInputDialog::updateActionsEnabled);
    connect(csvFileEdit, &QLineEdit::textChanged, this, &cInputDialog::updateActionsEnabled);
    connect(colorComboBox, &QComboBox::currentTextChanged, this, &cInputDialog::updateActionsEnabled);

    // The combo box shows its list through a tree view on the same model, so profiles can sit
    // inside folders. The view's current index, not the box's, is what currentProfilePath reads.
    profileModel = new QStandardItemModel(this);
    profileComboBox->setModel(profileModel);
    profileView = new QTreeView(this);
    profileView->setModel(profileModel);
    profileView->header()->hide();
    profileComboBox->setView(profileView);

    const QString templatePath = settingsstore::readTemplatePath();
    qDebug() << "Current template path:" << templatePath;
    buildProfileTree(templatePath, profileModel, profileView, true, QIcon(QStringLiteral(":/icon/folder.ico")));

    // Must come before restoreSettings: restoring can apply a profile, and selectByCode finds
    // nothing until the rows carry their codes.
    fillTypeCodes();
    restoreSettings();
}

cInputDialog::~cInputDialog()
{
    removeInputFile();
}

int cInputDialog::exec()
{
    settingsChangedFlag = false;
    return QDialog::exec();
}

// Stores the code beside the label under Qt::UserRole, where btnProgram and selectByCode read it.
// The second loop condition stops at the last row of a shorter box; rows beyond the table would
// get no code.
void cInputDialog::fillTypeCodes()
{
    for (int i = 0; i < 13 && i < vehTypeComboBox->count(); ++i)
        vehTypeComboBox->setItemData(i, QString::fromLatin1(kVehicleCodes[i]), Qt::UserRole);
    for (int i = 0; i < 15 && i < fuelTypeComboBox->count(); ++i)
        fuelTypeComboBox->setItemData(i, QString::fromLatin1(kFuelCodes[i]), Qt::UserRole);
}

// Refreshes vinValid, the red mark and the buttons together. The result does not depend on
// vinCheckBox; updateActionsEnabled and btnProgram take the tick into account. Only the capitals
// I, O and Q are refused here, so vinEdited has to turn the text to upper case first.
bool cInputDialog::checkVin()
{
    const QString vin = vinEdit->text();
    vinValid = vin.size() == 17 && vin != QLatin1String("00000000000000000") && !vin.contains(QLatin1Char('I'))
        && !vin.contains(QLatin1Char('O')) && !vin.contains(QLatin1Char('Q'))
        && !inputfile::containsControlCharacter(vin);
    vinEdit->setStyleSheet(vinValid ? QString() : QString::fromLatin1(kVinError));
    vinEdit->setToolTip(vinValid ? QString()
                                 : tr("A VIN is 17 letters and digits without I, O and Q, and not all zeros"));
    // After vinValid is set, because the state of the Program button is derived from it.
    updateActionsEnabled();
    return vinValid;
}

// The one text check that all four actions share, since each of them writes the report path.
bool cInputDialog::outputFits() const
{
    return inputcodec::fitsInputFile(outputFileEdit->text());
}

// Colour and CSV path count only while their rows are ticked, because btnProgram leaves them out
// of the file otherwise. An unticked colour with an unsupported character therefore does not hold
// Program back.
bool cInputDialog::programTextsFit() const
{
    return outputFits() && (!colorCheckBox->isChecked() || inputcodec::fitsInputFile(colorComboBox->currentText()))
        && (!csvCheckBox->isChecked() || inputcodec::fitsInputFile(csvFileEdit->text()));
}

void cInputDialog::updateActionsEnabled()
{
    // A text the input file cannot hold would reach it, the report and the
    // CSV line as "?": refused as the VIN refuses its bad characters, and
    // the field says why.
    const auto mark = [](QWidget* field, bool fits, const QString& reason) {
        field->setStyleSheet(fits ? QString() : QString::fromLatin1(kVinError));
        field->setToolTip(fits ? QString() : reason);
    };
    // The marks ignore the tick boxes, while programTextsFit below respects them, so a field can
    // be red with Program still enabled.
    mark(colorComboBox, inputcodec::fitsInputFile(colorComboBox->currentText()),
         tr("The colour holds a character Windows-1251 cannot hold"));
    mark(csvFileEdit, inputcodec::fitsInputFile(csvFileEdit->text()), pathRefusal());
    markOutputFileEdit();
    // Program needs a valid VIN if one is used, a profile that was not refused and texts that fit.
    // The other three actions write neither VIN nor profile, so the report path alone decides for
    // them.
    programBtn->setEnabled((!vinCheckBox->isChecked() || vinValid) && !profileInvalid && programTextsFit());
    for (QPushButton* action : {readBtn, testBtn, rebootBtn})
        action->setEnabled(outputFits());
}

QString cInputDialog::pathRefusal()
{
    return tr("The path holds a character Windows-1251 cannot hold");
}

// An unsupported character is reported ahead of a folder problem. The folder is examined only when
// the report is named after the VIN, as the field then holds a directory. A bad folder is shown
// but blocks no button: makeOutPath falls back to a plain name if the folder does not exist.
void cInputDialog::markOutputFileEdit()
{
    QString reason;
    if (!outputFits()) {
        reason = pathRefusal();
    } else if (vinOutputCheckBox->isChecked()) {
        const QFileInfo folder(QFileInfo(outputFileEdit->text()).absoluteFilePath());
        if (!folder.exists() || !folder.isDir() || !folder.isWritable())
            reason = tr("The folder does not exist or cannot be written");
    }
    const QString style = reason.isEmpty() ? QString() : QString::fromLatin1(kFolderError);
    outputFileEdit->setStyleSheet(style);
    outputFileEdit->setToolTip(reason);
    selectOutputBtn->setStyleSheet(style);
}

// A refused profile takes precedence over a missing one. The reason is built anew from
// profileRefusal and missingProfile at each call, which lets changeEvent show it in the new
// language.
void cInputDialog::markProfile()
{
    QString reason;
    if (profileInvalid)
        reason = profileRefusalText(profileRefusal);
    else if (!missingProfile.isEmpty())
        reason = tr("Profile not found in the template folder: %1").arg(missingProfile);
    profileComboBox->setStyleSheet(reason.isEmpty() ? QString() : QString::fromLatin1(kVinError));
    profileComboBox->setToolTip(reason);
}

// Turns the text to upper case while the operator types. setText would emit textChanged and enter
// this slot again, hence the blocker, and it would move the cursor to the end, hence the saved
// position. With the letters the validator admits the length stays the same, so the position still
// fits.
void cInputDialog::vinEdited()
{
    const int cursor = vinEdit->cursorPosition();
    {
        const QSignalBlocker block(vinEdit);
        vinEdit->setText(vinEdit->text().toUpper());
    }
    vinEdit->setCursorPosition(cursor);
    checkVin();
}

// Ticking the row changes whether the VIN counts, so checkVin runs to bring the Program button up
// to date.
void cInputDialog::vinCheckBoxToggled(bool checked)
{
    vinLabel->setEnabled(checked);
    vinLabel2->setEnabled(checked);
    vinEdit->setEnabled(checked);
    checkVin();
}

// The colour text counts for Program only while the row is ticked, so the buttons are worked out
// again.
void cInputDialog::colorCheckBoxToggled(bool checked)
{
    colorLabel->setEnabled(checked);
    colorLabel2->setEnabled(checked);
    colorComboBox->setEnabled(checked);
    updateActionsEnabled();
}

// Follows its argument, not the tick box: vehicleProfileChanged passes false for a row that is
// ticked but locked. The buttons need no update, since the codes come from a fixed table.
void cInputDialog::vehTypeCheckBoxToggled(bool checked)
{
    vehTypeLabel->setEnabled(checked);
    vehTypeLabel2->setEnabled(checked);
    vehTypeComboBox->setEnabled(checked);
}

void cInputDialog::fuelTypeCheckBoxToggled(bool checked)
{
    fuelTypeLabel->setEnabled(checked);
    fuelTypeLabel2->setEnabled(checked);
    fuelTypeComboBox->setEnabled(checked);
}

// As with the other profile rows, the argument may be false while the box is ticked.
void cInputDialog::angleCheckBoxToggled(bool checked)
{
    angleLabel->setEnabled(checked);
    angleLabel2->setEnabled(checked);
    angleEdit->setEnabled(checked);
}

void cInputDialog::passengersCheckBoxToggled(bool checked)
{
    passengersLabel->setEnabled(checked);
    passengersLabel2->setEnabled(checked);
    passengersEdit->setEnabled(checked);
}

void cInputDialog::trackerModeCheckBoxToggled(bool checked)
{
    trackerModeLabel->setEnabled(checked);
    trackerModeLabel2->setEnabled(checked);
    trackerModeComboBox->setEnabled(checked);
}

void cInputDialog::posCheckBoxToggled(bool checked)
{
    posLabel->setEnabled(checked);
}

// The CSV path counts for Program only while this box is ticked, which is why the buttons are
// refreshed.
void cInputDialog::csvCheckBoxToggled(bool checked)
{
    csvFileEdit->setEnabled(checked);
    csvSelectBtn->setEnabled(checked);
    csvAddDateTimeCheckBox->setEnabled(checked);
    updateActionsEnabled();
}

// One field serves both modes: a directory when the report is named after the VIN, otherwise a
// file. Switching back to a file may leave a directory in it, which decorateOutputFileEdit then
// turns into a report path.
void cInputDialog::vinOutputCheckBoxToggled(bool checked)
{
    outputFileLabel->setText(checked ? tr("Output directory:") : tr("Output file:"));
    decorateOutputFileEdit();
}

// Rewrites the field only in file mode and only when the text names an existing directory; a file
// path, an empty text or a directory in VIN mode is left alone. The buttons and marks are
// refreshed in each case, so callers need not do it.
void cInputDialog::decorateOutputFileEdit()
{
    const QString text = outputFileEdit->text();
    if (!vinOutputCheckBox->isChecked() && !text.isEmpty() && QFileInfo(text).isDir()) {
        const bool trailing = text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\'));
        const QString folder = trailing ? QDir(text).absolutePath() : QFileInfo(text).absolutePath();
        outputFileEdit->setText(QDir(folder).absoluteFilePath(QStringLiteral("result.ini")));
    }
    updateActionsEnabled();
}

void cInputDialog::selectOutput()
{
    QString answer;
    if (vinOutputCheckBox->isChecked())
        answer = QFileDialog::getExistingDirectory(this, tr("Select output directory"), outputFileEdit->text(),
                                                   QFileDialog::ShowDirsOnly);
    else
        answer = QFileDialog::getSaveFileName(this, tr("Select output file"));
    // A cancelled file dialog returns an empty string and must not wipe the field.
    if (!answer.isEmpty())
        outputFileEdit->setText(answer);
    // setText does not emit editingFinished, so the rewriting has to be asked for here.
    decorateOutputFileEdit();
}

void cInputDialog::selectCSV()
{
    const QString answer = QFileDialog::getSaveFileName(this, tr("Select output CSV file"));
    if (!answer.isEmpty())
        csvFileEdit->setText(answer);
}

// With the VIN option, folder "/out", VIN field "ABC123" and Read give "/out/ABC123.read.ini". If
// that folder does not exist, the result is the relative name "result.read.ini", as it is for an
// empty field in file mode. A file the operator named is returned as it stands, without a suffix,
// so the actions then share one report path.
QString cInputDialog::makeOutPath(eActionType action) const
{
    const QString suffix = actionSuffix(action);
    const QString text = outputFileEdit->text();
    if (vinOutputCheckBox->isChecked()) {
        const QDir folder(text);
        if (folder.exists())
            return folder.filePath(vinEdit->text() + suffix + QStringLiteral(".ini"));
        qWarning() << RT_LOG_PREFIX << "Output direcrory not exists!";
        qDebug() << RT_LOG_PREFIX << text;
        return QStringLiteral("result%1.ini").arg(suffix);
    }
    if (text.isEmpty())
        return QStringLiteral("result%1.ini").arg(suffix);
    return text;
}

// Clamps to the range of the box, as the box itself would: with a range of 0 to 10, 12 becomes 10
// and -3 becomes 0.
int cInputDialog::shownValue(const QSpinBox* box, int value)
{
    return qBound(box->minimum(), value, box->maximum());
}

// Repeats the checks behind the button state, because this is a public slot and can be called
// without a click. A refusal returns before the old input file is touched, and for a VIN or
// profile it puts the focus on the field to correct.
void cInputDialog::btnProgram()
{
    qInfo() << "Program request";
    // First, since it may replace the report path that programTextsFit and makeOutPath read.
    decorateOutputFileEdit();
    if (vinCheckBox->isChecked() && !checkVin()) {
        vinEdit->setFocus();
        return;
    }
    if (profileInvalid) {
        profileComboBox->setFocus();
        return;
    }
    if (!programTextsFit())
        return;
    // The previous file goes before the new one is written, so that a failed write is not mistaken
    // for a fresh file with old data.
    removeInputFile();

    inputfile::sProgramInput in;
    // An unticked VIN is written as "-1", and angle and passenger count below use the number -1,
    // which keeps "not given" apart from a real 0. Colour, vehicle type and fuel keep the default
    // of the structure instead.
    in.vin = vinCheckBox->isChecked() ? vinEdit->text() : QStringLiteral("-1");
    if (colorCheckBox->isChecked())
        in.color = colorComboBox->currentText();
    if (vehTypeCheckBox->isChecked())
        in.vehicleType = vehTypeComboBox->currentData(Qt::UserRole).toString();
    if (fuelTypeCheckBox->isChecked())
        in.vehicleFuelType = fuelTypeComboBox->currentData(Qt::UserRole).toString();
    in.overthrowAngle = angleCheckBox->isChecked() ? angleEdit->value() : -1;
    in.passengersCount = passengersCheckBox->isChecked() ? passengersEdit->value() : -1;
    in.profileVersion = profileVersion;
    in.profileName = profileName;
    in.make3DPositioning = posCheckBox->isChecked() ? 1 : 0;
    // The list is shifted by one: row 0 gives -1, row 1 gives 0. restoreSettings unticks and hides
    // this row, so cmdParam normally keeps its default.
    if (trackerModeCheckBox->isChecked())
        in.cmdParam = trackerModeComboBox->currentIndex() - 1;
    in.outFilePath = makeOutPath(Program);
    if (csvCheckBox->isChecked()) {
        in.csvFilePath = csvFileEdit->text();
        in.csvAddDateTime = csvAddDateTimeCheckBox->isChecked();
    }
    // A copy: the edits below go into the file and leave the member, which profileParams()
    // returns, unchanged.
    in.extParams = extParams;
    // The unit gets the angle and passenger count the operator sees.
    for (auto it = in.extParams.begin(); it != in.extParams.end(); ++it) {
        // Only numbers are replaced; a text or a bool stored under the same id goes to the file as
        // the profile gave it.
        if (!isNumber(it.value()))
            continue;
        if (kAngleValueIds.contains(it.key()))
            it.value() = angleEdit->value();
        else if (kPassengerIds.contains(it.key()))
            it.value() = passengersEdit->value();
    }
    in.extParamsBoard = extParamsBoard;
    in.files = profileFiles;
    if (!inputfile::writeProgramInput(inputPath, in))
        qCritical() << RT_LOG_PREFIX << "Input file not written:" << inputPath;

    // Saving and logging come before accept(), which ends exec() and hands control back to the
    // caller.
    saveSettings();
    dumpInputFile();
    accept();
}

// The common path of Read, Test and Reboot: the file gets just the run type and the report path,
// so neither VIN nor profile is checked. Otherwise the order is that of btnProgram: rewrite the
// path, check, remove the old file, write, save, accept.
void cInputDialog::writeAction(const char* logText, const QString& runType, eActionType action)
{
    qInfo() << logText;
    decorateOutputFileEdit();
    if (!outputFits()) {
        outputFileEdit->setFocus();
        return;
    }
    removeInputFile();
    if (!inputfile::writeActionInput(inputPath, runType, makeOutPath(action)))
        qCritical() << RT_LOG_PREFIX << "Input file not written:" << inputPath;
    saveSettings();
    dumpInputFile();
    accept();
}

void cInputDialog::btnRead()
{
    writeAction("Read param request", inputfile::kReadParams, Read);
}

void cInputDialog::btnTest()
{
    writeAction("Test request", inputfile::kTestOnly, Test);
}

void cInputDialog::btnReboot()
{
    writeAction("Reboot request", inputfile::kReboot, Reboot);
}

// Leaves no input file behind and does not save the entries, so the settings keep those of the
// last accepted action.
void cInputDialog::btnCancel()
{
    removeInputFile();
    reject();
}

// The tree is rebuilt only if the stored template path differs after the dialog, whichever way it
// was closed. The flag is only ever raised here; exec() lowers it at the start of a run.
void cInputDialog::btnSettings()
{
    const QString before = settingsstore::readTemplatePath();
    auto* dialog = new cSettingsDialog(this);
    if (dialog->exec() == QDialog::Accepted)
        settingsChangedFlag = true;
    delete dialog;
    const QString after = settingsstore::readTemplatePath();
    if (after != before) {
        qDebug() << "Template path changed from:" << before << "to:" << after;
        buildProfileTree(after, profileModel, profileView, true, QIcon(QStringLiteral(":/icon/folder.ico")));
    }
}

void cInputDialog::removeInputFile()
{
    if (QFile::exists(inputPath))
        QFile::remove(inputPath);
}

void cInputDialog::dumpInputFile()
{
    qDebug() << "Input file:" << inputPath;
    qDebug() << "-----------";
    QFile file;
    // noquote() keeps the line breaks of the file readable; qDebug would otherwise print them as
    // escapes inside quotes.
    if (regularfile::openForReading(file, inputPath))
        qDebug().noquote() << QStringLiteral("\n") + QString::fromLocal8Bit(file.readAll());
    else
        qDebug() << "Can't open file";
    qDebug() << "-----------";
}

// Values of unticked rows are stored as well, so an entry is still there when its row is ticked
// again in a later session.
void cInputDialog::saveSettings()
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("VINEnabled"), vinCheckBox->isChecked());
    settings.setValue(QStringLiteral("VIN"), vinEdit->text());
    settings.setValue(QStringLiteral("ColorEnabled"), colorCheckBox->isChecked());
    settings.setValue(QStringLiteral("ColorCurrent"), colorComboBox->currentText());
    // A typed colour joins the list for next time. The duplicate check is case-sensitive while the
    // sorting is not: "Red" and "Blue" with "amber" typed are stored as amber, Blue, Red, and
    // "red" would be kept beside "Red".
    QStringList colors;
    for (int i = 0; i < colorComboBox->count(); ++i)
        colors << colorComboBox->itemText(i);
    if (!colors.contains(colorComboBox->currentText()))
        colors << colorComboBox->currentText();
    std::sort(colors.begin(), colors.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    settings.setValue(QStringLiteral("ColorList"), colors);
    settings.setValue(QStringLiteral("VehicleTypeEnabled"), vehTypeCheckBox->isChecked());
    settings.setValue(QStringLiteral("VehicleType"), vehTypeComboBox->currentIndex());
    settings.setValue(QStringLiteral("VehicleFuelTypeEnabled"), fuelTypeCheckBox->isChecked());
    settings.setValue(QStringLiteral("VehicleFuelType"), fuelTypeComboBox->currentIndex());
    settings.setValue(QStringLiteral("OverthrowAngleEnabled"), angleCheckBox->isChecked());
    settings.setValue(QStringLiteral("OverthrowAngle"), angleEdit->value());
    settings.setValue(QStringLiteral("PassengersCountEnabled"), passengersCheckBox->isChecked());
    settings.setValue(QStringLiteral("PassengersCount"), passengersEdit->value());
    settings.setValue(QStringLiteral("TrackerModeEnabled"), trackerModeCheckBox->isChecked());
    settings.setValue(QStringLiteral("TrackerMode"), trackerModeComboBox->currentIndex());
    settings.setValue(QStringLiteral("VINOutputEnabled"), vinOutputCheckBox->isChecked());
    settings.setValue(QStringLiteral("Output"), outputFileEdit->text());
    settings.setValue(QStringLiteral("Make3DPositioning"), posCheckBox->isChecked());
    // The path, not the profile name, because selectProfile searches the tree by path.
    settings.setValue(QStringLiteral("CurrentTemplate"), currentProfilePath());
    settings.setValue(QStringLiteral("CSVEnabled"), csvCheckBox->isChecked());
    settings.setValue(QStringLiteral("CSVFile"), csvFileEdit->text());
    settings.setValue(QStringLiteral("CSVAddDateTime"), csvAddDateTimeCheckBox->isChecked());
    settings.endGroup();
    settings.sync();
}

// Runs once, from the constructor. Setting a widget to the value it already has emits no signal,
// so the slots that matter are called directly further down instead of relying on the connections.
void cInputDialog::restoreSettings()
{
    QSettings settings;
    settings.beginGroup(kGroup);
    vinCheckBox->setChecked(settings.value(QStringLiteral("VINEnabled"), true).toBool());
    vinEdit->setText(settings.value(QStringLiteral("VIN")).toString());
    colorCheckBox->setChecked(settings.value(QStringLiteral("ColorEnabled"), true).toBool());
    const QStringList defaultColors {tr("Black"), tr("White"), tr("Red"), tr("Green"), tr("Blue")};
    // The list goes in before the current colour is chosen, so that the stored colour can be found
    // among its items.
    colorComboBox->insertItems(0, settings.value(QStringLiteral("ColorList"), defaultColors).toStringList());
    colorComboBox->setCurrentText(settings.value(QStringLiteral("ColorCurrent"), tr("Black")).toString());
    vehTypeCheckBox->setChecked(settings.value(QStringLiteral("VehicleTypeEnabled"), true).toBool());
    vehTypeComboBox->setCurrentIndex(settings.value(QStringLiteral("VehicleType"), 0).toInt());
    fuelTypeCheckBox->setChecked(settings.value(QStringLiteral("VehicleFuelTypeEnabled"), true).toBool());
    fuelTypeComboBox->setCurrentIndex(settings.value(QStringLiteral("VehicleFuelType"), 0).toInt());
    angleCheckBox->setChecked(settings.value(QStringLiteral("OverthrowAngleEnabled"), true).toBool());
    angleEdit->setValue(settings.value(QStringLiteral("OverthrowAngle"), 0).toInt());
    passengersCheckBox->setChecked(settings.value(QStringLiteral("PassengersCountEnabled"), true).toBool());
    passengersEdit->setValue(settings.value(QStringLiteral("PassengersCount"), 0).toInt());

    // The row is switched off and hidden whatever was stored; its index alone is restored, so that
    // saveSettings writes it back unchanged.
    trackerModeCheckBox->setChecked(false);
    trackerModeComboBox->setCurrentIndex(settings.value(QStringLiteral("TrackerMode"), 0).toInt());
    trackerModeCheckBox->hide();
    trackerModeComboBox->hide();
    trackerModeLabel->hide();
    trackerModeLabel2->hide();

    // Before the path is restored: in file mode decorateOutputFileEdit would turn a stored output
    // directory into a file path.
    vinOutputCheckBox->setChecked(settings.value(QStringLiteral("VINOutputEnabled"), false).toBool());
    outputFileEdit->setText(settings.value(QStringLiteral("Output"), documentsFilePath(QStringLiteral("result.ini")))
                                .toString());
    decorateOutputFileEdit();
    posCheckBox->setChecked(settings.value(QStringLiteral("Make3DPositioning"), true).toBool());
    csvCheckBox->setChecked(settings.value(QStringLiteral("CSVEnabled"), false).toBool());
    csvFileEdit->setText(
        settings.value(QStringLiteral("CSVFile"), documentsFilePath(QStringLiteral("result.csv"))).toString());
    csvAddDateTimeCheckBox->setChecked(false);
    csvAddDateTimeCheckBox->hide();

    // Brings labels and fields in line with the tick boxes, including those whose state did not
    // change above and so emitted nothing.
    vinCheckBoxToggled(vinCheckBox->isChecked());
    colorCheckBoxToggled(colorCheckBox->isChecked());
    angleCheckBoxToggled(angleCheckBox->isChecked());
    passengersCheckBoxToggled(passengersCheckBox->isChecked());
    vinOutputCheckBoxToggled(vinOutputCheckBox->isChecked());
    posLabel->setEnabled(posCheckBox->isChecked());
    csvCheckBoxToggled(csvCheckBox->isChecked());

    const QString current = settings.value(QStringLiteral("CurrentTemplate")).toString();
    settings.endGroup();
    // After the rows are restored, because a profile overrides their ticks and values; the other
    // way round the stored entries would overwrite the profile's.
    selectProfile(current);
    checkVin();
}

// The path lies under Qt::UserRole + 1, the role selectProfile searches. With nothing selected the
// result is empty, and saveSettings then stores an empty path.
QString cInputDialog::currentProfilePath() const
{
    const QModelIndex index = profileView->currentIndex();
    if (!index.isValid())
        return QString();
    return index.data(Qt::UserRole + 1).toString();
}

// Clears the applied data as one set, so that parameters of one profile never mix with the name or
// files of another. The refusal state is separate and is reset by vehicleProfileChanged.
void cInputDialog::resetProfileData()
{
    extParams.clear();
    extParamsBoard.clear();
    profileFiles.clear();
    profileName.clear();
    profileVersion = 0;
}

// An empty path means nothing was remembered and changes nothing. Otherwise the whole tree is
// searched for the exact path, including case, and the first hit is applied.
void cInputDialog::selectProfile(const QString& path)
{
    if (path.isEmpty())
        return;
    const QModelIndexList found =
        profileModel->match(profileModel->index(0, 0), Qt::UserRole + 1, path, 1,
                            Qt::MatchFixedString | Qt::MatchCaseSensitive | Qt::MatchRecursive);
    if (!found.isEmpty()) {
        const QModelIndex index = found.first();
        profileView->setCurrentIndex(index);
        // A combo box counts rows below its root index, so the root is moved to the parent folder
        // for a moment: the third profile of a folder is row 2 there. The invalid index afterwards
        // makes the full tree available again.
        profileComboBox->setRootModelIndex(index.parent());
        profileComboBox->setCurrentIndex(index.row());
        profileComboBox->setRootModelIndex(QModelIndex());
        vehicleProfileChanged();
        return;
    }
    vehicleProfileChanged();
    // Set after vehicleProfileChanged, which clears it, and followed by a new markProfile to show
    // it.
    missingProfile = path;
    markProfile();
}

// Drops the former profile, unlocks its rows, reads the selected one and then takes one of three
// ways. A profile that was not loaded leaves the dialog without one, a loaded but invalid one
// blocks Program, and a valid one fills the members and the rows.
void cInputDialog::vehicleProfileChanged()
{
    const QString path = currentProfilePath();
    qDebug() << "Activated vehicle profile:" << path;
    resetProfileData();
    profileInvalid = false;
    profileRefusal = sVehicleProfile();
    missingProfile.clear();

    // The former profile may have locked these rows. Their boxes become available again but keep
    // their ticks, and each slot is called to bring its fields in line.
    const std::pair<QCheckBox*, void (cInputDialog::*)(bool)> rows[] = {
        {angleCheckBox, &cInputDialog::angleCheckBoxToggled},
        {passengersCheckBox, &cInputDialog::passengersCheckBoxToggled},
        {vehTypeCheckBox, &cInputDialog::vehTypeCheckBoxToggled},
        {fuelTypeCheckBox, &cInputDialog::fuelTypeCheckBoxToggled},
    };
    for (const auto& row : rows) {
        row.first->setEnabled(true);
        (this->*row.second)(row.first->isChecked());
    }

    const sVehicleProfile profile = readVehicleProfile(path);
    if (profile.loaded && !profile.valid) {
        // Nothing of a profile that could not be read whole is kept, and
        // Program stays off until another profile is chosen.
        profileInvalid = true;
        profileRefusal = profile;
    }
    // Before the early return, so that a refusal is shown and an old mark is cleared in all three
    // cases.
    markProfile();
    if (!profile.loaded || !profile.valid) {
        updateActionsEnabled();
        return;
    }
    profileVersion = profile.version;
    profileName = profile.name;
    extParams = profile.extParams;
    extParamsBoard = profile.extParamsBoard;
    profileFiles = profile.files;

    // Ticks the row so that its value reaches the input file, and locks box and field if the
    // profile forbids editing. setChecked may emit toggled(true), which enables the field, so the
    // direct slot call has to come last.
    auto lockRow = [this](QCheckBox* box, void (cInputDialog::*slot)(bool), bool editable) {
        box->setChecked(true);
        box->setEnabled(editable);
        (this->*slot)(editable && box->isChecked());
    };
    for (const sProfileField& field : profile.fields) {
        if (kAngleSwitchIds.contains(field.id)) {
            lockRow(angleCheckBox, &cInputDialog::angleCheckBoxToggled, field.editable);
        } else if (kAngleValueIds.contains(field.id)) {
            // The angle comes under two separate fields: the switch above locks the row, this one
            // sets the number. extParams then takes the clamped value from the box, so the
            // parameters agree with what is shown. An id absent from extParams fails isNumber and
            // is not added.
            angleEdit->setValue(shownValue(angleEdit, field.value));
            if (isNumber(extParams.value(field.id)))
                extParams[field.id] = angleEdit->value();
        } else if (kPassengerIds.contains(field.id)) {
            lockRow(passengersCheckBox, &cInputDialog::passengersCheckBoxToggled, field.editable);
            passengersEdit->setValue(shownValue(passengersEdit, field.value));
            if (isNumber(extParams.value(field.id)))
                extParams[field.id] = passengersEdit->value();
        } else if (kVehicleTypeIds.contains(field.id)) {
            lockRow(vehTypeCheckBox, &cInputDialog::vehTypeCheckBoxToggled, field.editable);
            // A value whose code matches no row leaves the earlier selection in place, though the
            // row is ticked all the same.
            selectByCode(vehTypeComboBox, vehicleClassCode(field.value));
        } else if (kFuelIds.contains(field.id)) {
            lockRow(fuelTypeCheckBox, &cInputDialog::fuelTypeCheckBoxToggled, field.editable);
            selectByCode(fuelTypeComboBox, fuelCode(field.value));
        }
    }
    updateActionsEnabled();
}

// retranslateUi sets the form's plain title again, so the build title is appended anew. The tool
// tips were translated when they were set: checkVin renews those of the VIN, colour, CSV and
// output fields, markProfile that of the profile.
void cInputDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi(this);
        setWindowTitle(QStringLiteral("%1 - %2").arg(windowTitle(), build_info::title()));
        checkVin();
        markProfile();
    }
}
