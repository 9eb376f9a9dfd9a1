#pragma once
// The operator's way to start a pass without an input file on the command
// line: vehicle data, a vehicle profile, where the report goes and one of
// four actions, each of which writes the input file and accepts. Remembers
// its entries in the settings group "InputData".
#include "devicelib/file_entries.h"
#include "gui/input_dialog_form.h"
#include "gui/vehicle_profiles.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

class QStandardItemModel;
class QTreeView;

// The red mark of an invalid entry field.
QString errorStyleSheet();

class cInputDialog : public QDialog, public Ui::cInputDialog {
    Q_OBJECT
public:
    enum eActionType { Program = 0, Read = 1, Test = 2, Reboot = 3 };

    explicit cInputDialog(QWidget* parent = nullptr);
    ~cInputDialog() override;

    QString inputFilePath() const { return inputPath; }
    // True when the operator accepted a settings dialog opened from here
    // during the last run of this dialog (a later Cancel does not undo it).
    bool settingsChanged() const { return settingsChangedFlag; }

    // Each run starts with no settings change recorded.
    int exec() override;

    QString makeOutPath(eActionType action) const;
    bool checkVin();
    QString currentProfilePath() const;
    void selectProfile(const QString& path);

    // The applied profile (for the main window's log and for tests).
    const QHash<QString, QVariant>& profileParams() const { return extParams; }
    const QHash<QString, QString>& profileParamsBoard() const { return extParamsBoard; }
    const QVector<devicelib::utils::sPathItem>& profileFileEntries() const { return profileFiles; }
    int appliedProfileVersion() const { return profileVersion; }
    QString appliedProfileName() const { return profileName; }
    bool profileIsValid() const { return !profileInvalid; }

public slots:
    void btnProgram();
    void btnRead();
    void btnTest();
    void btnReboot();
    void btnCancel();
    void btnSettings();
    void vinCheckBoxToggled(bool checked);
    void colorCheckBoxToggled(bool checked);
    void angleCheckBoxToggled(bool checked);
    void vehTypeCheckBoxToggled(bool checked);
    void fuelTypeCheckBoxToggled(bool checked);
    void passengersCheckBoxToggled(bool checked);
    void trackerModeCheckBoxToggled(bool checked);
    void posCheckBoxToggled(bool checked);
    void vinOutputCheckBoxToggled(bool checked);
    void csvCheckBoxToggled(bool checked);
    void vehicleProfileChanged();
    void vinEdited();
    void selectOutput();
    void selectCSV();
    void decorateOutputFileEdit();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fillTypeCodes();
    void saveSettings();
    void restoreSettings();
    void dumpInputFile();
    void removeInputFile();
    void writeAction(const char* logText, const QString& runType, eActionType action);
    void resetProfileData();
    // The action buttons by the entries they would write; marks the fields
    // that hold a text the input file cannot.
    void updateActionsEnabled();
    void markOutputFileEdit();
    // Red with its reason as tool tip, or clear: an unreadable or a
    // remembered but missing profile.
    void markProfile();
    static QString pathRefusal();
    bool outputFits() const;
    bool programTextsFit() const;
    // The value a spin box of a profile field shows for `value`.
    static int shownValue(const QSpinBox* box, int value);

    QString inputPath;
    QStandardItemModel* profileModel = nullptr;
    QTreeView* profileView = nullptr;
    QHash<QString, QVariant> extParams;
    QHash<QString, QString> extParamsBoard;
    int profileVersion = 0;
    QString profileName;
    QVector<devicelib::utils::sPathItem> profileFiles;
    bool settingsChangedFlag = false;
    bool profileInvalid = false;
    sVehicleProfile profileRefusal; // the refused profile's reason, when profileInvalid
    QString missingProfile;          // a remembered profile the tree does not hold
    bool vinValid = false;
};
