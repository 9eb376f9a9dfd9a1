/*
 * Creates the settings dialog's widgets and layouts in code and keeps a pointer to each for the
 * dialog to use. setupUi builds the tree from top to bottom with the small private helpers, then
 * calls retranslateUi, which needs the widgets to exist. The checks and numbers set here are
 * starting states that the dialog replaces with stored settings. Texts that need no translation
 * are set during building, the others in retranslateUi.
 */
#pragma once
// The settings dialog's widgets: built on the dialog by setupUi, every
// translatable text set by retranslateUi in the context "cSettingsDialog".
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

// Holds plain pointers that have no value until setupUi has run. The widgets belong to their Qt
// parents and the layouts to the widgets they are installed on, so destroying this object deletes
// none of them.
class Ui_cSettingsDialog {
public:
    QVBoxLayout* verticalLayout_3;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    QLabel* label;
    QComboBox* adapterComboBox;
    QSpacerItem* horizontalSpacer;
    QLabel* label_2;
    QHBoxLayout* horizontalLayout_7;
    QHBoxLayout* horizontalLayout_8;
    // Shares one place with deviceIDComboBox; the dialog shows this one for CAN adapters and the
    // list for USB.
    QSpinBox* deviceIDSpinBox;
    QComboBox* deviceIDComboBox;
    QToolButton* searchDeviceBtn;
    QHBoxLayout* horizontalLayout_3;
    // Holds nothing but a stretching spacer, which pushes the CAN speed controls to the right.
    QHBoxLayout* seedLayout;
    QSpacerItem* horizontalSpacer_2;
    QCheckBox* canSpeedCheckBox;
    QComboBox* canSpeedComboBox;
    QGroupBox* groupBox_2;
    QVBoxLayout* verticalLayout_2;
    QHBoxLayout* horizontalLayout_6;
    QVBoxLayout* verticalLayout_5;
    QCheckBox* autostartCheckBox;
    QCheckBox* autoexitCheckBox;
    QCheckBox* runSoundTestCheckBox;
    QCheckBox* autostartSoundTestCheckBox;
    QCheckBox* gnssErrorsCheckBox;
    QCheckBox* useRawDTCErrorsCheckBox;
    QCheckBox* rebootOnFinishCheckBox;
    QCheckBox* readQaternionCheckBox;
    QVBoxLayout* verticalLayout_6;
    QCheckBox* showReportCheckBox;
    QSpacerItem* verticalSpacer;
    QVBoxLayout* verticalLayout_4;
    QHBoxLayout* horizontalLayout_4;
    QSpacerItem* horizontalSpacer_3;
    QLabel* label_7;
    QComboBox* langComboBox;
    // Disabled as a whole when the USB adapter is chosen, which disables the address fields inside
    // it.
    QGroupBox* canAdressesGroupBox;
    QVBoxLayout* verticalLayout_8;
    QLabel* labelProtocolOBD11bit;
    QHBoxLayout* horizontalLayout_9;
    QLabel* label_13;
    QLineEdit* obd11LocalAddrEdit;
    QSpacerItem* horizontalSpacer_4;
    QLabel* label_16;
    QLineEdit* obd11RemoteAddrEdit;
    QLabel* labelProtocolOBD29bit;
    QHBoxLayout* horizontalLayout_10;
    QLabel* label_14;
    QLineEdit* obd29LocalAddrEdit;
    QSpacerItem* horizontalSpacer_5;
    QLabel* label_17;
    QLineEdit* obd29RemoteAddrEdit;
    // This label and the row below it are hidden by the dialog, so all five widgets need pointers
    // of their own.
    QLabel* labelProtocolJ1939;
    QHBoxLayout* horizontalLayout_11;
    QLabel* labelJ1939Local;
    QLineEdit* j1939LocalAddrEdit;
    QSpacerItem* horizontalSpacer_6;
    QLabel* labelJ1939Remote;
    QLineEdit* j1939RemoteAddrEdit;
    QSpacerItem* verticalSpacer_2;
    QGridLayout* gridLayout;
    QLabel* label_8;
    QLabel* label_5;
    QHBoxLayout* horizontalLayout_5;
    QLineEdit* outputLineEdit;
    QToolButton* chooseLogFolderBtn;
    QLabel* label_6;
    QLabel* label_9;
    // Stays empty here; the dialog adds its folder selector to it.
    QHBoxLayout* templatePathLayout;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* okBtn;
    QPushButton* cancelBtn;

    // Call it once, on a dialog that has no layout yet, and before any other use of the members.
    void setupUi(QDialog* dialog)
    {
        // Keeps a name the caller has already given.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("cSettingsDialog"));
        // A starting size; the dialog takes over its parent's geometry when it is shown with one.
        dialog->resize(630, 578);

        verticalLayout_3 = vbox(nullptr, "verticalLayout_3", 13);
        // Installing the layout makes the dialog its owner and the parent of the widgets managed
        // by it.
        dialog->setLayout(verticalLayout_3);

        groupBox = new QGroupBox(dialog);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        verticalLayout = vbox(nullptr, "verticalLayout", 13);
        groupBox->setLayout(verticalLayout);
        verticalLayout->setContentsMargins(11, 11, 11, 10);

        horizontalLayout = hbox("horizontalLayout", 8);
        label = makeLabel(groupBox, "label");
        horizontalLayout->addWidget(label);
        adapterComboBox = combo(groupBox, "adapterComboBox");
        horizontalLayout->addWidget(adapterComboBox);
        horizontalSpacer = new QSpacerItem(25, 9, QSizePolicy::Fixed, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        label_2 = makeLabel(groupBox, "label_2");
        horizontalLayout->addWidget(label_2);
        horizontalLayout_7 = hbox("horizontalLayout_7", 2);
        // Both id fields sit here without spacing. A hidden widget takes no room, so the visible
        // one fills the whole place.
        horizontalLayout_8 = hbox("horizontalLayout_8", 0);
        deviceIDSpinBox = new QSpinBox(groupBox);
        deviceIDSpinBox->setObjectName(QStringLiteral("deviceIDSpinBox"));
        // The maximum must be raised before the value is set: with the spin box default of 99, the
        // 254 below would be cut to 99.
        deviceIDSpinBox->setMaximum(255);
        deviceIDSpinBox->setValue(254);
        horizontalLayout_8->addWidget(deviceIDSpinBox);
        deviceIDComboBox = combo(groupBox, "deviceIDComboBox");
        horizontalLayout_8->addWidget(deviceIDComboBox);
        horizontalLayout_7->addLayout(horizontalLayout_8);
        searchDeviceBtn = new QToolButton(groupBox);
        searchDeviceBtn->setObjectName(QStringLiteral("searchDeviceBtn"));
        // Needs no translation, so it is set here and not in retranslateUi.
        searchDeviceBtn->setText(QStringLiteral("..."));
        horizontalLayout_7->addWidget(searchDeviceBtn);
        horizontalLayout->addLayout(horizontalLayout_7);
        // Indices count the spacer too: 0 label, 1 adapter list, 2 spacer, 3 label, 4 id field
        // with its button. The adapter list and the id part thus share the spare width 2 to 1.
        horizontalLayout->setStretch(1, 2);
        horizontalLayout->setStretch(4, 1);
        verticalLayout->addLayout(horizontalLayout);

        horizontalLayout_3 = hbox("horizontalLayout_3", 8);
        // A spacing of -1 makes the helper leave the style's default.
        seedLayout = hbox("seedLayout", -1);
        horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        seedLayout->addItem(horizontalSpacer_2);
        // The other items in this row have no stretch, so the spacer's layout takes the spare
        // width.
        horizontalLayout_3->addLayout(seedLayout, 3);
        canSpeedCheckBox = check(groupBox, "canSpeedCheckBox", true);
        horizontalLayout_3->addWidget(canSpeedCheckBox);
        canSpeedComboBox = combo(groupBox, "canSpeedComboBox");
        // The dialog stores this text and finds it again with findText, so the entries must stay
        // untranslated. The first one is also the fallback for an unknown stored speed.
        canSpeedComboBox->addItem(QStringLiteral("500k"));
        canSpeedComboBox->addItem(QStringLiteral("250k"));
        horizontalLayout_3->addWidget(canSpeedComboBox);
        verticalLayout->addLayout(horizontalLayout_3);
        verticalLayout_3->addWidget(groupBox);

        groupBox_2 = new QGroupBox(dialog);
        groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
        verticalLayout_2 = vbox(nullptr, "verticalLayout_2", 13);
        groupBox_2->setLayout(verticalLayout_2);
        verticalLayout_2->setContentsMargins(11, 10, 11, 10);
        horizontalLayout_6 = hbox("horizontalLayout_6", -1);
        verticalLayout_5 = vbox(nullptr, "verticalLayout_5", 4);
        // The last two arguments are the starting check and whether the box may grow in width;
        // boxes without the fourth keep the default size policy.
        autostartCheckBox = check(groupBox_2, "autostartCheckBox", true, true);
        autoexitCheckBox = check(groupBox_2, "autoexitCheckBox", true, true);
        runSoundTestCheckBox = check(groupBox_2, "runSoundTestCheckBox", true, true);
        autostartSoundTestCheckBox = check(groupBox_2, "autostartSoundTestCheckBox", true, true);
        gnssErrorsCheckBox = check(groupBox_2, "gnssErrorsCheckBox", false, true);
        useRawDTCErrorsCheckBox = check(groupBox_2, "useRawDTCErrorsCheckBox", false);
        rebootOnFinishCheckBox = check(groupBox_2, "rebootOnFinishCheckBox", true, true);
        readQaternionCheckBox = check(groupBox_2, "readQaternionCheckBox", false);
        // The order of this list is the order on screen, from top to bottom.
        for (QCheckBox* box : {autostartCheckBox, autoexitCheckBox, runSoundTestCheckBox, autostartSoundTestCheckBox,
                               gnssErrorsCheckBox, useRawDTCErrorsCheckBox, rebootOnFinishCheckBox,
                               readQaternionCheckBox})
            verticalLayout_5->addWidget(box);
        verticalLayout_6 = vbox(nullptr, "verticalLayout_6", 0);
        showReportCheckBox = check(groupBox_2, "showReportCheckBox", true, true);
        verticalLayout_6->addWidget(showReportCheckBox);
        // Takes up the spare height below the last check box, so the boxes stay together at the
        // top.
        verticalSpacer = new QSpacerItem(20, 1, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout_6->addItem(verticalSpacer);
        verticalLayout_5->addLayout(verticalLayout_6);
        horizontalLayout_6->addLayout(verticalLayout_5);

        verticalLayout_4 = vbox(nullptr, "verticalLayout_4", 17);
        horizontalLayout_4 = hbox("horizontalLayout_4", 8);
        horizontalSpacer_3 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout_4->addItem(horizontalSpacer_3);
        label_7 = makeLabel(groupBox_2, "label_7");
        horizontalLayout_4->addWidget(label_7);
        langComboBox = combo(groupBox_2, "langComboBox");
        horizontalLayout_4->addWidget(langComboBox);
        // Item 0 is the spacer and item 2 the language list, so spare width is shared 5 to 2 and
        // the label between them gets none.
        horizontalLayout_4->setStretch(0, 5);
        horizontalLayout_4->setStretch(2, 2);
        verticalLayout_4->addLayout(horizontalLayout_4);

        // Must exist before the address rows are built, because addressRow and addressEdit use
        // this member as the parent.
        canAdressesGroupBox = new QGroupBox(groupBox_2);
        canAdressesGroupBox->setObjectName(QStringLiteral("canAdressesGroupBox"));
        verticalLayout_8 = vbox(nullptr, "verticalLayout_8", 13);
        canAdressesGroupBox->setLayout(verticalLayout_8);
        labelProtocolOBD11bit = makeLabel(canAdressesGroupBox, "labelProtocolOBD11bit");
        verticalLayout_8->addWidget(labelProtocolOBD11bit);
        // addressRow creates the five items and stores them through the reference arguments, so
        // the members are valid once it returns.
        horizontalLayout_9 = addressRow("horizontalLayout_9", label_13, "label_13", obd11LocalAddrEdit,
                                        "obd11LocalAddrEdit", horizontalSpacer_4, label_16, "label_16",
                                        obd11RemoteAddrEdit, "obd11RemoteAddrEdit");
        verticalLayout_8->addLayout(horizontalLayout_9);
        labelProtocolOBD29bit = makeLabel(canAdressesGroupBox, "labelProtocolOBD29bit");
        verticalLayout_8->addWidget(labelProtocolOBD29bit);
        horizontalLayout_10 = addressRow("horizontalLayout_10", label_14, "label_14", obd29LocalAddrEdit,
                                         "obd29LocalAddrEdit", horizontalSpacer_5, label_17, "label_17",
                                         obd29RemoteAddrEdit, "obd29RemoteAddrEdit");
        verticalLayout_8->addLayout(horizontalLayout_10);
        labelProtocolJ1939 = makeLabel(canAdressesGroupBox, "labelProtocolJ1939");
        verticalLayout_8->addWidget(labelProtocolJ1939);
        // Built in full although the dialog hides it, since loading and saving the settings use
        // both of its fields.
        horizontalLayout_11 = addressRow("horizontalLayout_11", labelJ1939Local, "labelJ1939Local",
                                         j1939LocalAddrEdit, "j1939LocalAddrEdit", horizontalSpacer_6,
                                         labelJ1939Remote, "labelJ1939Remote", j1939RemoteAddrEdit,
                                         "j1939RemoteAddrEdit");
        verticalLayout_8->addLayout(horizontalLayout_11);
        // Keeps the address rows at the top of the box when the window grows.
        verticalSpacer_2 = new QSpacerItem(20, 1, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout_8->addItem(verticalSpacer_2);
        verticalLayout_4->addWidget(canAdressesGroupBox);
        horizontalLayout_6->addLayout(verticalLayout_4);
        verticalLayout_2->addLayout(horizontalLayout_6);

        // Row 0 is the log folder and row 1 the template folder; the columns are label, colon and
        // field.
        gridLayout = new QGridLayout();
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setSpacing(5);
        label_8 = makeLabel(groupBox_2, "label_8");
        gridLayout->addWidget(label_8, 0, 0, 1, 1);
        label_5 = makeLabel(groupBox_2, "label_5");
        // The colon has a column of its own, so the two line up however long the translated labels
        // are.
        label_5->setText(QStringLiteral(":"));
        label_5->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(label_5, 0, 1, 1, 1);
        horizontalLayout_5 = hbox("horizontalLayout_5", 1);
        outputLineEdit = new QLineEdit(groupBox_2);
        outputLineEdit->setObjectName(QStringLiteral("outputLineEdit"));
        horizontalLayout_5->addWidget(outputLineEdit);
        chooseLogFolderBtn = new QToolButton(groupBox_2);
        chooseLogFolderBtn->setObjectName(QStringLiteral("chooseLogFolderBtn"));
        chooseLogFolderBtn->setText(QStringLiteral("..."));
        horizontalLayout_5->addWidget(chooseLogFolderBtn);
        gridLayout->addLayout(horizontalLayout_5, 0, 2, 1, 1);
        label_6 = makeLabel(groupBox_2, "label_6");
        gridLayout->addWidget(label_6, 1, 0, 1, 1);
        label_9 = makeLabel(groupBox_2, "label_9");
        label_9->setText(QStringLiteral(":"));
        label_9->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(label_9, 1, 1, 1, 1);
        // Left empty on purpose of the grid's third column: the cell is reserved for the selector
        // the dialog adds later.
        templatePathLayout = hbox("templatePathLayout", -1);
        gridLayout->addLayout(templatePathLayout, 1, 2, 1, 1);
        // Gives the spare width to the path fields; the label and colon columns keep the width
        // they need.
        gridLayout->setColumnStretch(2, 1);
        verticalLayout_2->addLayout(gridLayout);
        verticalLayout_3->addWidget(groupBox_2);
        // Item 1 is the application group. The other items have no stretch, so it takes the extra
        // height when the window grows.
        verticalLayout_3->setStretch(1, 2);

        horizontalLayout_2 = hbox("horizontalLayout_2", 8);
        okBtn = new QPushButton(dialog);
        okBtn->setObjectName(QStringLiteral("okBtn"));
        horizontalLayout_2->addWidget(okBtn);
        cancelBtn = new QPushButton(dialog);
        cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
        horizontalLayout_2->addWidget(cancelBtn);
        verticalLayout_3->addLayout(horizontalLayout_2);

        // Must follow the creation of the last widget, because it dereferences the labels, boxes
        // and buttons made above.
        retranslateUi(dialog);
        // Connects slots by the on_object_signal naming pattern; the dialog's slots are not named
        // that way and are connected in its constructor.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Touches texts alone, never values or checks, so it can run again after a language change.
    // The list entries are not covered, because the dialog adds them itself.
    void retranslateUi(QDialog* dialog)
    {
        // Fixes the translation context, whatever class the dialog has. The English texts are the
        // lookup keys, so changing one here loses its translation until the translation files are
        // updated to match.
        auto tr = [](const char* text) { return QCoreApplication::translate("cSettingsDialog", text); };
        // Sets the bare title; the dialog's constructor reads it back and appends the build title,
        // so a later call here would drop that part.
        dialog->setWindowTitle(tr("Settings"));
        groupBox->setTitle(tr("Adapter info"));
        label->setText(tr("Adapter:"));
        label_2->setText(tr("Device ID:"));
        searchDeviceBtn->setToolTip(tr("Search for device ID"));
        canSpeedCheckBox->setText(tr("CAN speed:"));
        groupBox_2->setTitle(tr("Application setings"));
        autostartCheckBox->setText(tr("Autostart"));
        autoexitCheckBox->setText(tr("Autoexit"));
        runSoundTestCheckBox->setText(tr("Run sound test in config mode"));
        autostartSoundTestCheckBox->setText(tr("Autostart sound test"));
        gnssErrorsCheckBox->setText(tr("Take into account GNSS errors"));
        useRawDTCErrorsCheckBox->setText(tr("Use raw DTC error codes in report"));
        rebootOnFinishCheckBox->setText(tr("Reboot on finish"));
        readQaternionCheckBox->setText(tr("Read quaternions"));
        showReportCheckBox->setText(tr("Show report"));
        label_7->setText(tr("Language:"));
        canAdressesGroupBox->setTitle(tr("CAN adresses"));
        labelProtocolOBD11bit->setText(tr("OBD 11bit"));
        // Equal source texts in one context share a single translation, so the address labels of
        // all the rows change together.
        label_13->setText(tr("Local address:"));
        label_16->setText(tr("Remote address:"));
        labelProtocolOBD29bit->setText(tr("OBD 29bit / J1939"));
        label_14->setText(tr("Local address:"));
        label_17->setText(tr("Remote address:"));
        labelProtocolJ1939->setText(tr("J1939"));
        labelJ1939Local->setText(tr("Local address:"));
        labelJ1939Remote->setText(tr("Remote address:"));
        label_8->setText(tr("Where to store logs"));
        chooseLogFolderBtn->setToolTip(tr("Choose folder"));
        label_6->setText(tr("Path to templates"));
        okBtn->setText(tr("OK"));
        cancelBtn->setText(tr("Cancel"));
    }

private:
    // With a parent the new layout is installed on it at once; with null it has no owner until the
    // caller installs it or adds it to another layout.
    static QVBoxLayout* vbox(QWidget* parent, const char* name, int spacing)
    {
        auto* l = parent ? new QVBoxLayout(parent) : new QVBoxLayout();
        l->setObjectName(QLatin1String(name));
        // A negative spacing means the style's default is kept; 0 is a real value and leaves no
        // gap.
        if (spacing >= 0)
            l->setSpacing(spacing);
        return l;
    }
    // The row has no parent here, so the caller must add it to a layout that takes ownership.
    static QHBoxLayout* hbox(const char* name, int spacing)
    {
        auto* l = new QHBoxLayout();
        l->setObjectName(QLatin1String(name));
        if (spacing >= 0)
            l->setSpacing(spacing);
        return l;
    }
    // Returns a label without text; the caller or retranslateUi supplies it.
    static QLabel* makeLabel(QWidget* parent, const char* name)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        return l;
    }
    // Returns an empty list. The speeds are added in setupUi and the other lists are filled by the
    // dialog.
    static QComboBox* combo(QWidget* parent, const char* name)
    {
        auto* c = new QComboBox(parent);
        c->setObjectName(QLatin1String(name));
        return c;
    }
    static QCheckBox* check(QWidget* parent, const char* name, bool checked, bool expanding = false)
    {
        auto* c = new QCheckBox(parent);
        c->setObjectName(QLatin1String(name));
        // Happens before the dialog connects its slots, so the starting state runs no handler.
        c->setChecked(checked);
        // Lets the box grow beyond its size hint in width, while its height stays fixed.
        if (expanding)
            c->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        return c;
    }
    // Not static like the helpers above, because it takes canAdressesGroupBox as the parent.
    QLineEdit* addressEdit(const char* name)
    {
        auto* e = new QLineEdit(canAdressesGroupBox);
        e->setObjectName(QLatin1String(name));
        // The backslashes make 0 and x fixed characters, which would otherwise be mask codes. The
        // > turns what follows into upper case, and each H takes one hex digit, so typing 7e8
        // gives 0x7E8.
        e->setInputMask(QStringLiteral("\\0\\x>HHHH"));
        // Set through the mask, so the prefix falls on the fixed characters and a single 0 remains
        // as the digit.
        e->setText(QStringLiteral("0x0"));
        // Room for the whole "0x" and four digits.
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("0xFFFF")) + 16);
        return e;
    }
    // Builds one local/remote address line. The widget pointers are passed by reference so that
    // the caller's members are filled in, and the returned row still has to be added to a layout.
    QHBoxLayout* addressRow(const char* rowName, QLabel*& local, const char* localName, QLineEdit*& localEdit,
                            const char* localEditName, QSpacerItem*& spacer, QLabel*& remote,
                            const char* remoteName, QLineEdit*& remoteEdit, const char* remoteEditName)
    {
        QHBoxLayout* row = hbox(rowName, 4);
        local = makeLabel(canAdressesGroupBox, localName);
        row->addWidget(local);
        localEdit = addressEdit(localEditName);
        row->addWidget(localEdit);
        // A fixed gap, the same in every row, so it does not widen with the window.
        spacer = new QSpacerItem(17, 5, QSizePolicy::Fixed, QSizePolicy::Minimum);
        row->addItem(spacer);
        remote = makeLabel(canAdressesGroupBox, remoteName);
        row->addWidget(remote);
        remoteEdit = addressEdit(remoteEditName);
        row->addWidget(remoteEdit);
        return row;
    }
};

namespace Ui {
// Adds nothing; it offers the form under the Ui namespace name as well, while the dialog itself
// uses the global class.
class cSettingsDialog : public Ui_cSettingsDialog {};
} // namespace Ui
