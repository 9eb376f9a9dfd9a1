// The two dialog forms on a bare dialog: what setupUi builds and what
// retranslateUi changes, and the address fields' input mask.
#include "gui/gui_resources.h"
#include "gui/input_dialog_form.h"
#include "gui/settings_dialog_form.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTranslator>

namespace {

TEST(InputDialogForm, BuildsEmptyItemsAndTranslatesByIndex)
{
    // The Russian catalogue loaded further down is read from the gui resources, so they have to be
    // registered first.
    guiresources::init();
    QDialog dialog;
    Ui_cInputDialog form;
    form.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "cInputDialog");
    EXPECT_EQ(dialog.windowTitle(), "Input data");
    EXPECT_EQ(form.vehTypeComboBox->count(), 13);
    EXPECT_EQ(form.fuelTypeComboBox->count(), 15);
    EXPECT_EQ(form.trackerModeComboBox->count(), 4);
    // The form leaves the profiles and the colours empty; a cInputDialog fills them, with one
    // profile entry and five colours at its first start.
    EXPECT_EQ(form.profileComboBox->count(), 0);
    EXPECT_EQ(form.colorComboBox->count(), 0);
    EXPECT_TRUE(form.colorComboBox->isEditable());
    // The items carry texts only. Codes such as "L7e" for the vehicle type at index 12 are
    // attached by cInputDialog, not by the form.
    EXPECT_FALSE(form.vehTypeComboBox->itemData(0, Qt::UserRole).isValid());
    EXPECT_EQ(form.fuelTypeComboBox->itemText(6), "Compressed natural gas + Gasoline");
    EXPECT_EQ(form.trackerModeComboBox->itemText(3), "Active profile");
    for (QCheckBox* box : {form.vinCheckBox, form.colorCheckBox, form.vehTypeCheckBox, form.fuelTypeCheckBox,
                           form.passengersCheckBox, form.angleCheckBox, form.trackerModeCheckBox, form.posCheckBox})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    for (QCheckBox* box : {form.vinOutputCheckBox, form.csvCheckBox, form.csvAddDateTimeCheckBox})
        EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(form.passengersEdit->maximum(), 65535);
    EXPECT_EQ(form.angleEdit->maximum(), 90);
    EXPECT_EQ(form.angleEdit->minimum(), 0);

    QTranslator translator;
    ASSERT_TRUE(translator.load(guiresources::russianCatalogue()));
    QCoreApplication::installTranslator(&translator);
    // A choice other than the first, so the check after retranslateUi can tell texts replaced in
    // place from a list cleared and filled again, which would lose index 5.
    form.vehTypeComboBox->setCurrentIndex(5);
    // Called by hand: a bare QDialog gets the language change event but has nothing that passes it
    // on to the form.
    form.retranslateUi(&dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Входные данные"));
    EXPECT_EQ(form.trackerModeComboBox->itemText(0), QStringLiteral("Только ЭРА"));
    EXPECT_EQ(form.vehTypeComboBox->currentIndex(), 5);
    // These three texts read the same with the Russian translator installed.
    EXPECT_EQ(form.csvSelectBtn->toolTip(), "Choose file");
    EXPECT_EQ(form.selectOutputBtn->text(), "...");
    EXPECT_EQ(form.angleLabel2->text(), ":");
    // Other tests in the same process expect the English texts.
    QCoreApplication::removeTranslator(&translator);
}

TEST(SettingsDialogForm, BuildsEveryRowAndMasksAddresses)
{
    guiresources::init();
    QDialog dialog;
    Ui_cSettingsDialog form;
    form.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "cSettingsDialog");
    EXPECT_EQ(form.deviceIDSpinBox->value(), 254);
    EXPECT_EQ(form.deviceIDSpinBox->maximum(), 255);
    // The dialog is never shown, so isVisible would be false for every field. isHidden tells
    // whether the field itself was hidden, and on the bare form both the spin box and the combo
    // box for the device ID are there.
    EXPECT_FALSE(form.deviceIDSpinBox->isHidden());
    EXPECT_FALSE(form.deviceIDComboBox->isHidden());
    EXPECT_FALSE(form.j1939LocalAddrEdit->isHidden());
    EXPECT_EQ(form.canSpeedComboBox->count(), 2);
    EXPECT_EQ(form.canSpeedComboBox->itemText(1), "250k");
    // As in the input form, the items have texts and no data.
    EXPECT_FALSE(form.canSpeedComboBox->itemData(0).isValid());
    EXPECT_TRUE(form.canSpeedCheckBox->isChecked());
    EXPECT_FALSE(form.gnssErrorsCheckBox->isChecked());
    EXPECT_EQ(form.obd11LocalAddrEdit->text(), "0x0");

    QLineEdit* edit = form.obd29RemoteAddrEdit;
    edit->clear();
    edit->setFocus();
    // Traced: "a" and "1" go in as A1, "z" is refused, "f" and "9" fill the last two places, and
    // "c" finds none left, which gives 0xA1F9.
    QTest::keyClicks(edit, "a1zf9c");
    EXPECT_EQ(edit->text(), "0xA1F9") << "hex digits only, upper case, four at most";
    // The cursor now stands before the fixed prefix; Delete from there must not take the "0x"
    // away.
    edit->setCursorPosition(0);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_TRUE(edit->text().startsWith("0x"));

    QTranslator translator;
    ASSERT_TRUE(translator.load(guiresources::russianCatalogue()));
    QCoreApplication::installTranslator(&translator);
    form.retranslateUi(&dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Настройки"));
    // "OK" and "J1939" are the same in both languages, while the title, the close button and the
    // group box change.
    EXPECT_EQ(form.okBtn->text(), "OK");
    EXPECT_EQ(form.labelProtocolJ1939->text(), "J1939");
    EXPECT_EQ(form.cancelBtn->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(form.groupBox_2->title(), QStringLiteral("Настройки приложения"));
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
