/*
 * Lays out a form as one vertical stack: a profile row, a heading, a grid of vehicle parameters,
 * the output and CSV file rows, and a row of buttons. setupUi creates the widgets, calls
 * retranslateUi to fill in the texts, and last connects slots by object name, so both the names
 * and the order of these steps matter. The public pointers are the only state and have no value
 * until setupUi has run; after that retranslateUi may be called again on its own. Combo boxes with
 * fixed lists tie the two methods together: one adds blank items, the other sets their texts by
 * index.
 */
#pragma once
// The input dialog's widgets: built on the dialog by setupUi, every
// translatable text set by retranslateUi in the context "cInputDialog".
// No behaviour: the dialog connects, fills and enables.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

// The pointers are borrowed. Each widget is created with the dialog as its parent, and each layout
// ends up owned by the dialog or by an outer layout, so Qt deletes them with the dialog and no
// destructor is needed here. After that the pointers dangle and must not be used.
class Ui_cInputDialog {
public:
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout_3;
    QLabel* profileLabel;
    QComboBox* profileComboBox;
    QFrame* line1;
    // Heading above the grid, with the text "Common vehicle parameters:".
    QLabel* label_7;
    // One parameter per row: check box in column 0, caption in column 1, colon in column 2, input
    // field in column 4. Column 3 and rows 4 and 8 hold no widget.
    QGridLayout* gridLayout;
    QLabel* fuelTypeLabel;
    QComboBox* colorComboBox;
    QLabel* vehTypeLabel;
    QCheckBox* vinCheckBox;
    QLineEdit* vinEdit;
    // The labels with the suffix 2 hold just the ":" of their row. Having a column of their own
    // lines the colons up, however long the translated captions are.
    QLabel* angleLabel2;
    QLabel* angleLabel;
    QComboBox* vehTypeComboBox;
    QCheckBox* angleCheckBox;
    QCheckBox* passengersCheckBox;
    QLabel* vehTypeLabel2;
    QLabel* vinLabel;
    QLabel* vinLabel2;
    QComboBox* fuelTypeComboBox;
    QLabel* fuelTypeLabel2;
    QSpinBox* passengersEdit;
    QSpinBox* angleEdit;
    QLabel* passengersLabel2;
    QLabel* passengersLabel;
    QLabel* colorLabel2;
    QCheckBox* vehTypeCheckBox;
    QCheckBox* fuelTypeCheckBox;
    QLabel* colorLabel;
    QCheckBox* colorCheckBox;
    // The row of this box has a caption but no colon and no input field, so its check mark is the
    // one thing the operator can set there.
    QCheckBox* posCheckBox;
    QLabel* trackerModeLabel;
    QLabel* posLabel;
    QComboBox* trackerModeComboBox;
    QLabel* trackerModeLabel2;
    QCheckBox* trackerModeCheckBox;
    QFrame* line2;
    QHBoxLayout* horizontalLayout;
    QLabel* outputFileLabel;
    QHBoxLayout* horizontalLayout_2;
    QLineEdit* outputFileEdit;
    QToolButton* selectOutputBtn;
    QCheckBox* vinOutputCheckBox;
    QHBoxLayout* horizontalLayout_6;
    QCheckBox* csvCheckBox;
    QHBoxLayout* horizontalLayout_7;
    QLineEdit* csvFileEdit;
    QToolButton* csvSelectBtn;
    QCheckBox* csvAddDateTimeCheckBox;
    QFrame* line3;
    // Belongs to verticalLayout, not to the dialog's list of children, because a spacer is not a
    // widget.
    QSpacerItem* verticalSpacer;
    QHBoxLayout* horizontalLayout_4;
    QPushButton* programBtn;
    QPushButton* readBtn;
    QPushButton* testBtn;
    QPushButton* rebootBtn;
    QPushButton* cancelBtn;
    QPushButton* settingsBtn;

    // Call it once per dialog, before anything touches the members. Widgets take the dialog as
    // parent at construction; the inner layouts are made without a parent and get one when
    // addLayout puts them into an outer layout. No tab order is set here, so keyboard focus
    // follows the order in which the widgets are constructed: moving a block changes how Tab walks
    // through the form, even if its grid cell stays the same.
    void setupUi(QDialog* dialog)
    {
        // A name the caller has already given is kept. It can matter outside this class, since
        // style sheets and findChild look objects up by name.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("cInputDialog"));
        // Just the starting size; the layout still enforces the minimum its contents need, and the
        // user can resize from there.
        dialog->resize(794, 509);

        // Passing the dialog to the constructor installs this as the dialog's top-level layout. A
        // widget can have only one, which is why the other layouts are created without a parent
        // and nested into this one.
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setSpacing(10);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(11, 11, 11, 11);

        horizontalLayout_3 = new QHBoxLayout();
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        profileLabel = label(dialog, "profileLabel");
        horizontalLayout_3->addWidget(profileLabel);
        // Left without items here, as is colorComboBox: retranslateUi sets no item texts for
        // either, so their contents have to come from the dialog.
        profileComboBox = new QComboBox(dialog);
        profileComboBox->setObjectName(QStringLiteral("profileComboBox"));
        // MinimumExpanding lets the box claim the row's spare width, while the caption beside it
        // stays near its natural size. Fixed keeps the height at the size hint.
        profileComboBox->setSizePolicy(policy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed, profileComboBox));
        horizontalLayout_3->addWidget(profileComboBox);
        verticalLayout->addLayout(horizontalLayout_3);

        line1 = hline(dialog, "line1");
        verticalLayout->addWidget(line1);

        label_7 = label(dialog, "label_7");
        // A vertical Maximum policy stops the heading from growing beyond its size hint, so extra
        // dialog height goes to other parts of the stack.
        label_7->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Maximum, label_7));
        verticalLayout->addWidget(label_7);

        // The rows below are not added in visual order. The position comes from the addWidget
        // numbers (row, column, row span, column span), so "3, 1, 1, 1" is the caption cell of the
        // fourth row, even though it is the first call.
        gridLayout = new QGridLayout();
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setHorizontalSpacing(8);
        gridLayout->setVerticalSpacing(7);

        fuelTypeLabel = label(dialog, "fuelTypeLabel");
        fuelTypeLabel->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, fuelTypeLabel));
        gridLayout->addWidget(fuelTypeLabel, 3, 1, 1, 1);
        colorComboBox = new QComboBox(dialog);
        colorComboBox->setObjectName(QStringLiteral("colorComboBox"));
        // Editable, so the operator can type a text that is not in the list. Code that reads this
        // box should take its current text, as the index may not belong to what was typed.
        colorComboBox->setEditable(true);
        gridLayout->addWidget(colorComboBox, 1, 4, 1, 1);
        vehTypeLabel = label(dialog, "vehTypeLabel");
        vehTypeLabel->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, vehTypeLabel));
        gridLayout->addWidget(vehTypeLabel, 2, 1, 1, 1);
        vinCheckBox = rowBox(dialog, "vinCheckBox");
        vinCheckBox->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Fixed, vinCheckBox));
        gridLayout->addWidget(vinCheckBox, 0, 0, 1, 1);
        vinEdit = new QLineEdit(dialog);
        vinEdit->setObjectName(QStringLiteral("vinEdit"));
        vinEdit->setSizePolicy(policy(QSizePolicy::Expanding, QSizePolicy::Fixed, vinEdit));
        gridLayout->addWidget(vinEdit, 0, 4, 1, 1);
        angleLabel2 = colon(dialog, "angleLabel2");
        angleLabel2->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, angleLabel2));
        gridLayout->addWidget(angleLabel2, 6, 2, 1, 1);
        angleLabel = label(dialog, "angleLabel");
        angleLabel->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, angleLabel));
        gridLayout->addWidget(angleLabel, 6, 1, 1, 1);
        vehTypeComboBox = new QComboBox(dialog);
        // The items must exist before retranslateUi runs, because setItemText on a missing index
        // does nothing. The 13 has to match the vehicleTypes array and its loop there; a larger
        // number here would leave blank entries at the end of the list.
        for (int i = 0; i < 13; ++i)
            vehTypeComboBox->addItem(QString());
        vehTypeComboBox->setObjectName(QStringLiteral("vehTypeComboBox"));
        vehTypeComboBox->setSizePolicy(policy(QSizePolicy::Expanding, QSizePolicy::Fixed, vehTypeComboBox));
        gridLayout->addWidget(vehTypeComboBox, 2, 4, 1, 1);
        angleCheckBox = rowBox(dialog, "angleCheckBox");
        angleCheckBox->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Fixed, angleCheckBox));
        gridLayout->addWidget(angleCheckBox, 6, 0, 1, 1);
        passengersCheckBox = rowBox(dialog, "passengersCheckBox");
        gridLayout->addWidget(passengersCheckBox, 5, 0, 1, 1);
        vehTypeLabel2 = colon(dialog, "vehTypeLabel2");
        vehTypeLabel2->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, vehTypeLabel2));
        gridLayout->addWidget(vehTypeLabel2, 2, 2, 1, 1);
        vinLabel = label(dialog, "vinLabel");
        vinLabel->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, vinLabel));
        // Set here and not in retranslateUi, so this caption reads the same in every language.
        vinLabel->setText(QStringLiteral("VIN"));
        gridLayout->addWidget(vinLabel, 0, 1, 1, 1);
        vinLabel2 = colon(dialog, "vinLabel2");
        vinLabel2->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, vinLabel2));
        gridLayout->addWidget(vinLabel2, 0, 2, 1, 1);
        fuelTypeComboBox = new QComboBox(dialog);
        // Same pairing as for the vehicle types: the 15 must equal the size of the fuelTypes array
        // and its loop in retranslateUi.
        for (int i = 0; i < 15; ++i)
            fuelTypeComboBox->addItem(QString());
        fuelTypeComboBox->setObjectName(QStringLiteral("fuelTypeComboBox"));
        fuelTypeComboBox->setSizePolicy(policy(QSizePolicy::Expanding, QSizePolicy::Fixed, fuelTypeComboBox));
        gridLayout->addWidget(fuelTypeComboBox, 3, 4, 1, 1);
        fuelTypeLabel2 = colon(dialog, "fuelTypeLabel2");
        fuelTypeLabel2->setSizePolicy(policy(QSizePolicy::Preferred, QSizePolicy::Preferred, fuelTypeLabel2));
        gridLayout->addWidget(fuelTypeLabel2, 3, 2, 1, 1);
        passengersEdit = new QSpinBox(dialog);
        passengersEdit->setObjectName(QStringLiteral("passengersEdit"));
        // A QSpinBox runs from 0 to 99 unless told otherwise. This raises only the upper end, so
        // the field yields 0 to 65535 and cannot produce a negative number such as -1.
        passengersEdit->setMaximum(65535);
        gridLayout->addWidget(passengersEdit, 5, 4, 1, 1);
        angleEdit = new QSpinBox(dialog);
        angleEdit->setObjectName(QStringLiteral("angleEdit"));
        angleEdit->setSizePolicy(policy(QSizePolicy::Expanding, QSizePolicy::Fixed, angleEdit));
        // The range becomes 0 to 90, and the spin box clamps whatever code sets: setValue(120)
        // would leave 90 in the field.
        angleEdit->setMaximum(90);
        gridLayout->addWidget(angleEdit, 6, 4, 1, 1);
        passengersLabel2 = colon(dialog, "passengersLabel2");
        gridLayout->addWidget(passengersLabel2, 5, 2, 1, 1);
        passengersLabel = label(dialog, "passengersLabel");
        gridLayout->addWidget(passengersLabel, 5, 1, 1, 1);
        colorLabel2 = colon(dialog, "colorLabel2");
        gridLayout->addWidget(colorLabel2, 1, 2, 1, 1);
        vehTypeCheckBox = rowBox(dialog, "vehTypeCheckBox");
        gridLayout->addWidget(vehTypeCheckBox, 2, 0, 1, 1);
        fuelTypeCheckBox = rowBox(dialog, "fuelTypeCheckBox");
        gridLayout->addWidget(fuelTypeCheckBox, 3, 0, 1, 1);
        colorLabel = label(dialog, "colorLabel");
        gridLayout->addWidget(colorLabel, 1, 1, 1, 1);
        colorCheckBox = rowBox(dialog, "colorCheckBox");
        gridLayout->addWidget(colorCheckBox, 1, 0, 1, 1);
        // Row 9 gets this box and a caption only; columns 2 and 4 stay empty.
        posCheckBox = rowBox(dialog, "posCheckBox");
        gridLayout->addWidget(posCheckBox, 9, 0, 1, 1);
        trackerModeLabel = label(dialog, "trackerModeLabel");
        gridLayout->addWidget(trackerModeLabel, 7, 1, 1, 1);
        posLabel = label(dialog, "posLabel");
        gridLayout->addWidget(posLabel, 9, 1, 1, 1);
        trackerModeComboBox = new QComboBox(dialog);
        // The four blanks are filled one by one in retranslateUi, by the indexes 0 to 3.
        for (int i = 0; i < 4; ++i)
            trackerModeComboBox->addItem(QString());
        trackerModeComboBox->setObjectName(QStringLiteral("trackerModeComboBox"));
        gridLayout->addWidget(trackerModeComboBox, 7, 4, 1, 1);
        trackerModeLabel2 = colon(dialog, "trackerModeLabel2");
        gridLayout->addWidget(trackerModeLabel2, 7, 2, 1, 1);
        trackerModeCheckBox = rowBox(dialog, "trackerModeCheckBox");
        gridLayout->addWidget(trackerModeCheckBox, 7, 0, 1, 1);
        // Stretch factors are relative weights: 1 + 1 + 6 makes 8, so row 3 carries six eighths of
        // the stretch and the rows above it one eighth each. The other rows keep the default
        // factor 0 and stay close to their natural height.
        gridLayout->setRowStretch(1, 1);
        gridLayout->setRowStretch(2, 1);
        gridLayout->setRowStretch(3, 6);
        verticalLayout->addLayout(gridLayout);

        line2 = hline(dialog, "line2");
        verticalLayout->addWidget(line2);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        outputFileLabel = label(dialog, "outputFileLabel");
        horizontalLayout->addWidget(outputFileLabel);
        // The path field and its button get a layout of their own so that they can sit one pixel
        // apart, while the outer row keeps the normal spacing between the caption and this pair.
        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setSpacing(1);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        outputFileEdit = new QLineEdit(dialog);
        outputFileEdit->setObjectName(QStringLiteral("outputFileEdit"));
        horizontalLayout_2->addWidget(outputFileEdit);
        selectOutputBtn = new QToolButton(dialog);
        selectOutputBtn->setObjectName(QStringLiteral("selectOutputBtn"));
        // The dots are the same in every language; the translatable part of this button is its
        // tool tip, set in retranslateUi.
        selectOutputBtn->setText(QStringLiteral("..."));
        horizontalLayout_2->addWidget(selectOutputBtn);
        horizontalLayout->addLayout(horizontalLayout_2);
        verticalLayout->addLayout(horizontalLayout);

        // Built directly and not through rowBox, so it starts unchecked, unlike the boxes of the
        // grid. The same holds for the two CSV check boxes.
        vinOutputCheckBox = new QCheckBox(dialog);
        vinOutputCheckBox->setObjectName(QStringLiteral("vinOutputCheckBox"));
        verticalLayout->addWidget(vinOutputCheckBox);

        horizontalLayout_6 = new QHBoxLayout();
        horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
        csvCheckBox = new QCheckBox(dialog);
        csvCheckBox->setObjectName(QStringLiteral("csvCheckBox"));
        horizontalLayout_6->addWidget(csvCheckBox);
        horizontalLayout_7 = new QHBoxLayout();
        horizontalLayout_7->setSpacing(1);
        horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
        csvFileEdit = new QLineEdit(dialog);
        csvFileEdit->setObjectName(QStringLiteral("csvFileEdit"));
        horizontalLayout_7->addWidget(csvFileEdit);
        csvSelectBtn = new QToolButton(dialog);
        csvSelectBtn->setObjectName(QStringLiteral("csvSelectBtn"));
        csvSelectBtn->setText(QStringLiteral("..."));
        horizontalLayout_7->addWidget(csvSelectBtn);
        horizontalLayout_6->addLayout(horizontalLayout_7);
        csvAddDateTimeCheckBox = new QCheckBox(dialog);
        csvAddDateTimeCheckBox->setObjectName(QStringLiteral("csvAddDateTimeCheckBox"));
        horizontalLayout_6->addWidget(csvAddDateTimeCheckBox);
        // Index 1 is the nested layout with the CSV path field and its button: csvCheckBox is 0
        // and csvAddDateTimeCheckBox is 2. The pair takes the row's spare width. The call has to
        // come after the items are added, since setStretch ignores an index that does not exist
        // yet.
        horizontalLayout_6->setStretch(1, 1);
        verticalLayout->addLayout(horizontalLayout_6);

        line3 = hline(dialog, "line3");
        verticalLayout->addWidget(line3);

        // A blank area with a hint of 15 by 5 pixels that wants to grow in height. It takes up
        // spare room above the buttons, so they stay at the lower edge when the dialog is
        // enlarged.
        verticalSpacer = new QSpacerItem(15, 5, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
        verticalLayout->addItem(verticalSpacer);

        horizontalLayout_4 = new QHBoxLayout();
        horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
        programBtn = button(dialog, "programBtn");
        readBtn = button(dialog, "readBtn");
        testBtn = button(dialog, "testBtn");
        rebootBtn = button(dialog, "rebootBtn");
        cancelBtn = button(dialog, "cancelBtn");
        settingsBtn = button(dialog, "settingsBtn");
        // The order in this list is the order of the buttons in the row; the order of creation
        // above decides how Tab moves between them. Keep the two alike.
        for (QPushButton* b : {programBtn, readBtn, testBtn, rebootBtn, cancelBtn, settingsBtn})
            horizontalLayout_4->addWidget(b);
        verticalLayout->addLayout(horizontalLayout_4);

        // Needs every widget and every blank combo box item in place, as it uses the pointers
        // without checking them.
        retranslateUi(dialog);
        // Looks through the dialog's children for slots named on_<objectName>_<signal>. It must
        // stay last: a child that is created or named after this call would not be connected.
        // Renaming an object silently breaks such a slot, because the match is made by text at run
        // time.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Replaces texts only and leaves check marks, numbers, paths and the selected list entries
    // alone, so it can run again after another translator is installed without losing what the
    // operator entered. It needs the widgets of setupUi.
    void retranslateUi(QDialog* dialog)
    {
        // The context string is part of the lookup key and must equal the one in the translation
        // catalogue. When no translation is found, translate returns the source text, so the form
        // then shows English.
        auto tr = [](const char* text) { return QCoreApplication::translate("cInputDialog", text); };
        dialog->setWindowTitle(tr("Input data"));
        profileLabel->setText(tr("Vehicle profile:"));
        label_7->setText(tr("Common vehicle parameters:"));
        fuelTypeLabel->setText(tr("Fuel type"));
        vehTypeLabel->setText(tr("Vehicle type"));
        // The boxes of the grid carry no text of their own, because the label in column 1 of the
        // same row serves as the caption.
        vinCheckBox->setText(QString());
        angleLabel->setText(tr("Overthrow angle"));
        angleCheckBox->setText(QString());
        passengersCheckBox->setText(QString());
        // QT_TRANSLATE_NOOP only marks a literal for the translation tools and leaves it
        // unchanged. The static array therefore keeps the source texts, and the lookup happens in
        // the loop below on each call, which lets a later language change take effect.
        static const char* const vehicleTypes[13] = {
            QT_TRANSLATE_NOOP("cInputDialog", "Passenger class M1"),
            QT_TRANSLATE_NOOP("cInputDialog", "Buses class M2"),
            QT_TRANSLATE_NOOP("cInputDialog", "Buses class M3"),
            QT_TRANSLATE_NOOP("cInputDialog", "Light commercial class N1"),
            QT_TRANSLATE_NOOP("cInputDialog", "Heavy duty class N2"),
            QT_TRANSLATE_NOOP("cInputDialog", "Heavy duty class N3"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L1e"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L2e"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L3e"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L4e"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L5e"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L6e"),
            QT_TRANSLATE_NOOP("cInputDialog", "Motorcycles class L7e"),
        };
        // The index is the sole link between item and text: 0 shows "Passenger class M1", 6
        // "Motorcycles class L1e" and 12 "Motorcycles class L7e". Inserting a line in the middle
        // shifts the meaning of every index after it, so check whoever reads the index before
        // reordering.
        for (int i = 0; i < 13; ++i)
            vehTypeComboBox->setItemText(i, tr(vehicleTypes[i]));
        // Indexes 0 to 5 are single fuels and 6 to 14 are pairs, grouped by their first fuel: 6 to
        // 8 compressed natural gas, 9 to 11 liquid propane, 12 to 14 electricity. Index 10, for
        // example, is "Liquid propane + Diesel".
        static const char* const fuelTypes[15] = {
            QT_TRANSLATE_NOOP("cInputDialog", "Gasoline"),
            QT_TRANSLATE_NOOP("cInputDialog", "Diesel"),
            QT_TRANSLATE_NOOP("cInputDialog", "Compressed natural gas"),
            QT_TRANSLATE_NOOP("cInputDialog", "Liquid propane"),
            QT_TRANSLATE_NOOP("cInputDialog", "Electricity"),
            QT_TRANSLATE_NOOP("cInputDialog", "Hydrogen"),
            QT_TRANSLATE_NOOP("cInputDialog", "Compressed natural gas + Gasoline"),
            QT_TRANSLATE_NOOP("cInputDialog", "Compressed natural gas + Diesel"),
            QT_TRANSLATE_NOOP("cInputDialog", "Compressed natural gas + Electricity"),
            QT_TRANSLATE_NOOP("cInputDialog", "Liquid propane + Gasoline"),
            QT_TRANSLATE_NOOP("cInputDialog", "Liquid propane + Diesel"),
            QT_TRANSLATE_NOOP("cInputDialog", "Liquid propane + Electricity"),
            QT_TRANSLATE_NOOP("cInputDialog", "Electricity + Gasoline"),
            QT_TRANSLATE_NOOP("cInputDialog", "Electricity + Diesel"),
            QT_TRANSLATE_NOOP("cInputDialog", "Electricity + Hydrogen"),
        };
        for (int i = 0; i < 15; ++i)
            fuelTypeComboBox->setItemText(i, tr(fuelTypes[i]));
        passengersLabel->setText(tr("Passenger count"));
        vehTypeCheckBox->setText(QString());
        fuelTypeCheckBox->setText(QString());
        colorLabel->setText(tr("Color"));
        colorCheckBox->setText(QString());
        posCheckBox->setText(QString());
        trackerModeLabel->setText(tr("Telematics mode"));
        posLabel->setText(tr("Make 3D-positioning"));
        // Indexes 0 to 3 match the four blank items of setupUi; a fifth mode needs an item added
        // there as well.
        trackerModeComboBox->setItemText(0, tr("Only ERA"));
        trackerModeComboBox->setItemText(1, tr("Zero profile"));
        trackerModeComboBox->setItemText(2, tr("Passive profile"));
        trackerModeComboBox->setItemText(3, tr("Active profile"));
        trackerModeCheckBox->setText(QString());
        outputFileLabel->setText(tr("Output file:"));
        selectOutputBtn->setToolTip(tr("Choose file or folder"));
        vinOutputCheckBox->setText(tr("Use [VIN].ini as output file"));
        csvCheckBox->setText(tr("Write CSV file:"));
        csvSelectBtn->setToolTip(tr("Choose file"));
        csvAddDateTimeCheckBox->setText(tr("Add date and time to CSV file"));
        programBtn->setText(tr("Program device"));
        readBtn->setText(tr("Read device config"));
        testBtn->setText(tr("Make voice test"));
        rebootBtn->setText(tr("Reboot"));
        cancelBtn->setText(tr("Cancel"));
        settingsBtn->setText(tr("Settings"));
    }

private:
    // Builds a policy for one given widget and returns it; the caller still has to apply it. A
    // fresh QSizePolicy has its height-for-width flag off, so the flag is copied from the widget's
    // present policy. Without that copy, applying the result would switch the flag off for a
    // widget whose height depends on its width. Pass the same widget that receives the policy.
    static QSizePolicy policy(QSizePolicy::Policy h, QSizePolicy::Policy v, QWidget* w)
    {
        QSizePolicy p(h, v);
        p.setHorizontalStretch(0);
        p.setVerticalStretch(0);
        p.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
        return p;
    }
    // The text stays empty until retranslateUi sets it, or setupUi itself for a fixed text. The
    // name is read as Latin-1, so keep it plain ASCII.
    static QLabel* label(QWidget* parent, const char* name)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        return l;
    }
    static QLabel* colon(QWidget* parent, const char* name)
    {
        QLabel* l = label(parent, name);
        l->setText(QStringLiteral(":"));
        return l;
    }
    // Starts checked, so every parameter row of the grid is switched on when the form opens. The
    // mark is set before the caller gets the pointer, so no connected slot sees a toggle from it.
    static QCheckBox* rowBox(QWidget* parent, const char* name)
    {
        auto* c = new QCheckBox(parent);
        c->setObjectName(QLatin1String(name));
        c->setChecked(true);
        return c;
    }
    static QFrame* hline(QWidget* parent, const char* name)
    {
        auto* f = new QFrame(parent);
        f->setObjectName(QLatin1String(name));
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    }
    // Gives the button no place in a layout; setupUi adds it to the bottom row afterwards, and
    // retranslateUi sets its caption.
    static QPushButton* button(QWidget* parent, const char* name)
    {
        auto* b = new QPushButton(parent);
        b->setObjectName(QLatin1String(name));
        return b;
    }
};

namespace Ui {
// The Ui namespace lets the form and the dialog class share the name cInputDialog without a clash:
// the dialog's code refers to the form as Ui::cInputDialog.
class cInputDialog : public Ui_cInputDialog {};
} // namespace Ui
