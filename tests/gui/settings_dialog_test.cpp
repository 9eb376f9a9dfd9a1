// The settings dialog: what it shows from an empty or odd store, what OK
// and Cancel write, the adapter rules, the CAN adapter search through our
// adapter libraries with the simulated ECU on the virtual bus, the USB check
// through the discovery fixture (also after the dialog was reopened), and
// that no secret reaches it.
#include "discovery/port_scanner.h"
#include "gui/file_selector.h"
#include "gui/progress_indicator.h"
#include "gui/settings_dialog.h"
#include "gui/settings_dialog_form.h"
#include "gui/settings_store.h"
#include "sim/ecu/ecu_scenario.h"
#include "tests/gui/gui_test_support.h"
#include "tests/process/can/can_bench.h"
#include "tests/support/log_capture.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QListView>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

using namespace settingsstore;

sim::sUsbDeviceSpec usbUnit(quint16 vid, quint16 pid, const QString& serial, const QString& tty, const QString& text)
{
    sim::sUsbDeviceSpec device;
    device.vendorId = vid;
    device.productId = pid;
    device.serial = serial;
    device.manufacturer = QStringLiteral("Kelvarin");
    device.product = QStringLiteral("Test unit");
    sim::sUsbInterfaceSpec iface;
    iface.number = 0;
    iface.tty = tty;
    iface.text = text;
    device.interfaces.append(iface);
    return device;
}

sim::sUsbDeviceSpec teseoUnit()
{
    return usbUnit(0x0483, 0xCC01, "T1", "ttyACM0", "VELDOR GNSS");
}

sim::sUsbDeviceSpec sim7600Unit()
{
    return usbUnit(0x1E0E, 0x9001, "S1", "ttyUSB2", "SimTech AT Port");
}

struct SettingsDialogTest : ::testing::Test {
    guitest::GuiEnv env;
    zantor::test::UsbFixture usb;

    void TearDown() override { cPortScaner::destroy(); }

    static void store(const QString& group, const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.beginGroup(group);
        settings.setValue(key, value);
        settings.endGroup();
        settings.sync();
    }
    static QString stored(const QString& group, const QString& key)
    {
        return readValue(group, key, QStringLiteral("<absent>")).toString();
    }
};

TEST_F(SettingsDialogTest, EmptyStoreShowsTheDialogDefaultsWhileOtherReadersKeepTheirs)
{
    cSettingsDialog dialog;
    Ui_cSettingsDialog* ui = dialog.form();
    EXPECT_EQ(ui->adapterComboBox->currentText(), "Cummins Inline 6");
    EXPECT_EQ(ui->deviceIDSpinBox->value(), 254);
    EXPECT_EQ(ui->deviceIDComboBox->currentData().toString(), "TESEO");
    EXPECT_FALSE(ui->canSpeedCheckBox->isChecked());
    EXPECT_FALSE(ui->canSpeedComboBox->isEnabled());
    EXPECT_EQ(ui->canSpeedComboBox->currentText(), "500k");
    EXPECT_EQ(ui->obd11LocalAddrEdit->text(), "0x768");
    EXPECT_EQ(ui->obd11RemoteAddrEdit->text(), "0x778");
    EXPECT_EQ(ui->obd29LocalAddrEdit->text(), "0xF1");
    EXPECT_EQ(ui->obd29RemoteAddrEdit->text(), "0x4A");
    EXPECT_EQ(ui->outputLineEdit->text(), "");
    EXPECT_EQ(ui->langComboBox->currentData().toString(), "en");
    EXPECT_FALSE(ui->langComboBox->itemIcon(1).isNull());
    for (QCheckBox* on : {ui->autostartCheckBox, ui->autoexitCheckBox, ui->autostartSoundTestCheckBox,
                          ui->runSoundTestCheckBox, ui->rebootOnFinishCheckBox, ui->showReportCheckBox})
        EXPECT_TRUE(on->isChecked()) << on->objectName().toStdString();
    for (QCheckBox* off : {ui->gnssErrorsCheckBox, ui->useRawDTCErrorsCheckBox, ui->readQaternionCheckBox})
        EXPECT_FALSE(off->isChecked()) << off->objectName().toStdString();
    EXPECT_EQ(dialog.templateSelector()->fileName(), "./etc/params");
    EXPECT_TRUE(ui->j1939LocalAddrEdit->isHidden());
    EXPECT_TRUE(ui->labelJ1939Remote->isHidden());
    EXPECT_TRUE(ui->deviceIDComboBox->isHidden());
    EXPECT_FALSE(ui->deviceIDSpinBox->isHidden());
    EXPECT_TRUE(dialog.busyIndicator()->isHidden());
    EXPECT_EQ(dialog.busyIndicator()->size(), QSize(300, 300));

    const sMainWindowSettings main = readMainWindowSettings();
    EXPECT_EQ(main.adapter, "PEAKRP32");
    EXPECT_EQ(main.deviceId, -1);
}

TEST_F(SettingsDialogTest, OkWritesEveryKeyAndCancelNothing)
{
    {
        cSettingsDialog dialog;
        dialog.form()->outputLineEdit->setText("/logs");
        dialog.form()->gnssErrorsCheckBox->setChecked(true);
        QTest::mouseClick(dialog.form()->cancelBtn, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(QFile::exists(env.settingsFile())) << "Cancel writes nothing";

    {
        cSettingsDialog dialog;
        dialog.form()->gnssErrorsCheckBox->setChecked(true);
        dialog.form()->obd29RemoteAddrEdit->setText("1f4a");
        QTest::mouseClick(dialog.form()->okBtn, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    const QMap<QString, QString> expected {
        {"Settings/ADAPTERINFO/AdapterStr", "CMNSI632"},  {"Settings/ADAPTERINFO/DeviceID", "254"},
        {"Settings/ADAPTERINFO/DeviceID_USB", "TESEO"},   {"Settings/ADAPTERINFO/SetCANSpeed", "0"},
        {"Settings/ADAPTERINFO/CANSpeed", "500k"},        {"Settings/ADDRESSES/obd11LocalAddr", "0x768"},
        {"Settings/ADDRESSES/obd29LocalAddr", "0xF1"},    {"Settings/ADDRESSES/j1939LocalAddr", "0xF1"},
        {"Settings/ADDRESSES/obd11RemoteAddr", "0x778"},  {"Settings/ADDRESSES/obd29RemoteAddr", "0x1F4A"},
        {"Settings/ADDRESSES/j1939RemoteAddr", "0x4A"},   {"Settings/ZANTOR/Debug", ""},
        {"Settings/ZANTOR/Lang", "en"},                   {"Settings/ZANTOR/AutoStart", "1"},
        {"Settings/ZANTOR/AutoExit", "1"},                {"Settings/ZANTOR/AutoStartSoundTest", "1"},
        {"Settings/ZANTOR/RunSoundTest", "1"},            {"Settings/ZANTOR/GNSSErrors", "1"},
        {"Settings/ZANTOR/UseRawDTCErrors", "0"},         {"Settings/ZANTOR/RebootOnFinish", "1"},
        {"Settings/ZANTOR/ReadQaternion", "0"},           {"Settings/ZANTOR/ShowReport", "1"},
        {"Settings/ZANTOR/TemplatePath", "./etc/params"},
    };
    QSettings settings;
    QMap<QString, QString> written;
    for (const QString& key : settings.allKeys())
        written.insert(key, settings.value(key).toString());
    EXPECT_EQ(written, expected);

    // The writing order is the table's.
    QStringList order;
    for (const sSettingKey& key : dialogKeys())
        order << key.group.section('/', 1) + "/" + key.key;
    EXPECT_EQ(order, QStringList({"ADAPTERINFO/AdapterStr", "ADAPTERINFO/DeviceID", "ADAPTERINFO/DeviceID_USB",
                                  "ADAPTERINFO/SetCANSpeed", "ADAPTERINFO/CANSpeed", "ADDRESSES/obd11LocalAddr",
                                  "ADDRESSES/obd29LocalAddr", "ADDRESSES/j1939LocalAddr", "ADDRESSES/obd11RemoteAddr",
                                  "ADDRESSES/obd29RemoteAddr", "ADDRESSES/j1939RemoteAddr", "ZANTOR/Debug",
                                  "ZANTOR/Lang", "ZANTOR/AutoStart", "ZANTOR/AutoExit", "ZANTOR/AutoStartSoundTest",
                                  "ZANTOR/RunSoundTest", "ZANTOR/GNSSErrors", "ZANTOR/UseRawDTCErrors",
                                  "ZANTOR/RebootOnFinish", "ZANTOR/ReadQaternion", "ZANTOR/ShowReport",
                                  "ZANTOR/TemplatePath"}));

    // After one OK every reader agrees.
    const sMainWindowSettings main = readMainWindowSettings();
    EXPECT_EQ(main.adapter, "CMNSI632");
    EXPECT_EQ(main.deviceId, 254);
}

TEST_F(SettingsDialogTest, OddStoredValues)
{
    store(kAppGroup, kAutoExit, "true");
    store(kAppGroup, kShowReport, 2);
    store(kAdapterGroup, kSetCanSpeed, 2);
    store(kAdapterGroup, kDeviceIdUsb, "RTMUX");
    store(kAdapterGroup, kCanSpeed, "125k");
    store(kAdapterGroup, kAdapterStr, "PEAKRP32");
    store(kAdapterGroup, kDeviceId, 17);
    store(kAppGroup, kLang, "ru");
    EXPECT_FALSE(readMainWindowSettings().autoExit) << "the main window counts only exactly 1";
    EXPECT_FALSE(readMainWindowSettings().showReport);
    {
        cSettingsDialog dialog;
        Ui_cSettingsDialog* ui = dialog.form();
        EXPECT_TRUE(ui->autoexitCheckBox->isChecked());
        EXPECT_TRUE(ui->showReportCheckBox->isChecked());
        EXPECT_TRUE(ui->canSpeedCheckBox->isChecked());
        EXPECT_EQ(ui->deviceIDComboBox->currentData().toString(), "SIM7600");
        EXPECT_EQ(ui->canSpeedComboBox->currentText(), "500k");
        EXPECT_EQ(ui->adapterComboBox->currentText(), "Peak System PCAN-USB");
        EXPECT_EQ(ui->deviceIDSpinBox->value(), 17) << "the stored id wins over the adapter's default";
        EXPECT_EQ(ui->langComboBox->currentData().toString(), "ru");
        dialog.okSlot();
    }
    EXPECT_EQ(stored(kAppGroup, kAutoExit), "1");
    EXPECT_EQ(stored(kAppGroup, kShowReport), "1");
    EXPECT_EQ(stored(kAdapterGroup, kSetCanSpeed), "1");
    EXPECT_EQ(stored(kAdapterGroup, kDeviceIdUsb), "SIM7600");
    EXPECT_TRUE(readMainWindowSettings().autoExit);
    EXPECT_TRUE(startUpLanguageIsRussian());

    store(kAdapterGroup, kAdapterStr, "NOSUCH");
    cSettingsDialog dialog;
    EXPECT_EQ(dialog.form()->adapterComboBox->currentIndex(), -1);
    for (const char* lang : {"RU", "ru_RU", ""}) {
        store(kAppGroup, kLang, lang);
        EXPECT_FALSE(startUpLanguageIsRussian()) << lang;
    }
}

TEST_F(SettingsDialogTest, AdapterChoiceRules)
{
    cSettingsDialog dialog;
    Ui_cSettingsDialog* ui = dialog.form();
    ui->canSpeedCheckBox->setChecked(true);
    ui->adapterComboBox->setCurrentIndex(2);
    EXPECT_TRUE(ui->deviceIDSpinBox->isHidden());
    EXPECT_FALSE(ui->deviceIDComboBox->isHidden());
    EXPECT_FALSE(ui->canAdressesGroupBox->isEnabled());
    EXPECT_FALSE(ui->canSpeedCheckBox->isEnabled());
    EXPECT_FALSE(ui->canSpeedComboBox->isEnabled());
    ui->adapterComboBox->setCurrentIndex(1);
    EXPECT_EQ(ui->deviceIDSpinBox->value(), 5);
    EXPECT_FALSE(ui->deviceIDSpinBox->isHidden());
    EXPECT_TRUE(ui->canAdressesGroupBox->isEnabled());
    EXPECT_TRUE(ui->canSpeedComboBox->isEnabled());
    ui->canSpeedCheckBox->setChecked(false);
    EXPECT_FALSE(ui->canSpeedComboBox->isEnabled());
    ui->adapterComboBox->setCurrentIndex(0);
    EXPECT_EQ(ui->deviceIDSpinBox->value(), 254);

    ui->runSoundTestCheckBox->setChecked(false);
    EXPECT_FALSE(ui->autostartSoundTestCheckBox->isEnabled());
    EXPECT_TRUE(ui->autostartSoundTestCheckBox->isChecked());
    dialog.okSlot();
    EXPECT_EQ(stored(kAppGroup, kAutoStartSoundTest), "1");
    EXPECT_EQ(stored(kAppGroup, kRunSoundTest), "0");
}

TEST_F(SettingsDialogTest, ALogFolderThatCannotBeWrittenIsMarkedAsTheTemplateFolderIs)
{
    // A path under a regular file cannot be a folder, for root as well.
    const QString plain = env.tempDir() + "/plain";
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString blocked = plain + "/logs";
    store(kAppGroup, kDebug, blocked);
    store(kAppGroup, kTemplatePath, env.tempDir() + "/no/such/folder");

    cSettingsDialog dialog;
    Ui_cSettingsDialog* ui = dialog.form();
    const QString editMark = dialog.templateSelector()->lineEdit()->styleSheet();
    const QString buttonMark = dialog.templateSelector()->browseButton()->styleSheet();
    ASSERT_FALSE(editMark.isEmpty());
    ASSERT_FALSE(buttonMark.isEmpty());
    EXPECT_EQ(ui->outputLineEdit->styleSheet(), editMark);
    EXPECT_EQ(ui->chooseLogFolderBtn->styleSheet(), buttonMark);

    // Every path the logger can write to is unmarked: the default, a folder,
    // a new or existing file in a folder; typed or set alike.
    for (const QString& usable : {QString(), env.tempDir(), env.tempDir() + "/chosen.log", plain}) {
        ui->outputLineEdit->setText(blocked);
        ui->outputLineEdit->setText(usable);
        EXPECT_EQ(ui->outputLineEdit->styleSheet(), "") << usable.toStdString();
        EXPECT_EQ(ui->chooseLogFolderBtn->styleSheet(), "") << usable.toStdString();
    }
    ui->outputLineEdit->clear();
    QTest::keyClicks(ui->outputLineEdit, env.tempDir() + "/missing/x.log");
    EXPECT_EQ(ui->outputLineEdit->styleSheet(), editMark);
    EXPECT_EQ(ui->chooseLogFolderBtn->styleSheet(), buttonMark);

    // Only marked: OK still saves what the operator chose.
    dialog.okSlot();
    EXPECT_EQ(stored(kAppGroup, kDebug), env.tempDir() + "/missing/x.log");
}

TEST_F(SettingsDialogTest, CanSearchThroughOurAdapterLibrary)
{
    // Our adapter libraries lie in the program folder and take every device
    // id, so with the bus there the first id, 0, connects.
    struct sCase {
        const char* name;
        QString adapter; // empty: the stored adapter is none of the list
        bool bus;
        QByteArray knob; // an adapter setting for this case
        QByteArray knobValue;
        bool found;
        QStringList line; // one log line holds all of these
        int connected;    // "Connect succesful!" lines
        int refused;      // "Connect error:" lines
    };
    const QStringList refusedAtTheEnd {"Connect error:", "ERR_CONNECT_NOT_ALLOWED (149)", "ID: 254"};
    const QStringList noBusAtTheEnd {"Connect error:", "ERR_HARDWARE_NOT_RESPONDING (142)", "ID: 254"};
    const QStringList foundAtZero {"Connect succesful!", "CID = 0", "ID: 0"};
    const sCase cases[] = {
        {"CMNSI632 finds the unit", "CMNSI632", true, {}, {}, true, foundAtZero, 1, 0},
        {"PEAKRP32 finds the unit", "PEAKRP32", true, {}, {}, true, foundAtZero, 1, 0},
        {"failing disconnect", "CMNSI632", true, "ZANTOR_RP1210_FAIL_DISCONNECT", "1", false,
         {"Disconnect error:", "ERR_HARDWARE_NOT_RESPONDING (142)"}, 1, 0},
        {"connect refused for every id", "PEAKRP32", true, "ZANTOR_RP1210_REFUSE_PROTOCOL", "CAN", false,
         refusedAtTheEnd, 0, 255},
        {"adapter without its bus", "CMNSI632", false, {}, {}, false, noBusAtTheEnd, 0, 255},
        {"stored adapter not in the list", "", true, {}, {}, false, {"Api not resolved"}, 0, 0},
    };
    const auto settingsText = [this] {
        QFile file(env.settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<zantor::test::CanBench> bench;
        if (c.bus) {
            bench = std::make_unique<zantor::test::CanBench>(simecu::defaultScenario());
            ASSERT_TRUE(bench->isValid());
        }
        std::optional<zantor::test::ScopedEnv> noBus, knob;
        if (!bench)
            noBus.emplace("ZANTOR_CANBUS_PORT", QByteArray());
        if (!c.knob.isEmpty())
            knob.emplace(c.knob.constData(), c.knobValue);
        store(kAdapterGroup, kAdapterStr, c.adapter.isEmpty() ? "NOSUCH" : c.adapter);
        store(kAdapterGroup, kDeviceId, 77);
        const QByteArray before = settingsText();

        zantor::test::LogCapture log;
        cSettingsDialog dialog;
        Ui_cSettingsDialog* ui = dialog.form();
        ASSERT_EQ(ui->adapterComboBox->currentData().toString(), c.adapter);
        dialog.searchDevice();

        const QString colour = c.found ? cSettingsDialog::foundStyle() : cSettingsDialog::failedStyle();
        EXPECT_EQ(ui->deviceIDSpinBox->styleSheet(), colour);
        EXPECT_EQ(ui->deviceIDSpinBox->value(), c.found ? 0 : 77);
        const QStringList messages = log.messages();
        const auto holdsLine = [&c](const QString& message) {
            const auto inMessage = [&message](const QString& part) { return message.contains(part); };
            return std::all_of(c.line.begin(), c.line.end(), inMessage);
        };
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), holdsLine))
            << c.line.join(" ... ").toStdString() << "\n" << log.dump().toStdString();
        EXPECT_TRUE(log.contains("Using RP1210 lib: " + c.adapter));
        EXPECT_EQ(log.count("Connect succesful!"), c.connected);
        EXPECT_EQ(log.count("Connect error:"), c.refused) << "it stops at the first connection, else tries every id";
        EXPECT_FALSE(log.contains("PCANRP32")) << "PEAKRP32 binds from the program folder: no fall-back";
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_TRUE(dialog.busyIndicator()->isHidden());
        EXPECT_FALSE(dialog.busyIndicator()->isAnimated());

        ui->deviceIDSpinBox->setValue(ui->deviceIDSpinBox->value() + 1);
        EXPECT_TRUE(ui->deviceIDSpinBox->styleSheet().isEmpty()) << "editing the id removes the colour";
        dialog.reject();
        EXPECT_EQ(settingsText(), before) << "a search writes nothing";
    }
}

TEST_F(SettingsDialogTest, UsbCheckThroughDiscovery)
{
    struct sCase {
        const char* name;
        bool teseo;
        bool sim7600;
        QString style;
        int index;
        bool popup;
    };
    const QList<sCase> cases {
        {"none", false, false, cSettingsDialog::failedStyle(), 1, false},
        {"teseo", true, false, cSettingsDialog::foundStyle(), 0, false},
        {"sim7600", false, true, cSettingsDialog::foundStyle(), 1, false},
        {"both", true, true, cSettingsDialog::foundStyle(), 1, true},
    };
    for (const sCase& c : cases) {
        zantor::test::UsbFixture fixture;
        if (c.teseo) {
            ASSERT_TRUE(fixture.addDevice(teseoUnit()));
        }
        if (c.sim7600) {
            ASSERT_TRUE(fixture.addDevice(sim7600Unit()));
        }
        zantor::test::LogCapture log;
        cSettingsDialog dialog;
        Ui_cSettingsDialog* ui = dialog.form();
        ui->adapterComboBox->setCurrentIndex(2);
        ui->deviceIDComboBox->setCurrentIndex(1);
        dialog.show();
        dialog.searchDevice();
        EXPECT_EQ(ui->deviceIDComboBox->styleSheet(), c.style) << c.name;
        EXPECT_EQ(ui->deviceIDComboBox->currentIndex(), c.index) << c.name;
        EXPECT_EQ(ui->deviceIDComboBox->view()->isVisible(), c.popup) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("haveTESEO: %1").arg(c.teseo ? "true" : "false"))) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("haveSIM7600: %1").arg(c.sim7600 ? "true" : "false"))) << c.name;
        ui->deviceIDComboBox->hidePopup();
        dialog.hide();
    }
}

TEST_F(SettingsDialogTest, ReopenedDialogSearchesWithAFreshScanner)
{
    ASSERT_TRUE(usb.addDevice(teseoUnit()));
    auto* first = new cSettingsDialog;
    first->form()->adapterComboBox->setCurrentIndex(2);
    first->searchDevice();
    EXPECT_EQ(first->form()->deviceIDComboBox->currentData().toString(), "TESEO");
    const cPortScaner* old = cPortScaner::instance();
    delete first;

    // A unit plugged in between the two dialogs is found at once.
    ASSERT_TRUE(usb.addDevice(sim7600Unit()));
    zantor::test::LogCapture log;
    cSettingsDialog second;
    second.form()->adapterComboBox->setCurrentIndex(2);
    second.searchDevice();
    EXPECT_TRUE(log.contains("haveSIM7600: true")) << log.dump().toStdString();
    EXPECT_TRUE(log.contains("haveTESEO: true"));
    Q_UNUSED(old);
}

TEST_F(SettingsDialogTest, NoSecretIsShownAndNoneIsDropped)
{
    const QString keyFile = env.tempDir() + "/link.key";
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN PRIVATE KEY-----\nSECRETKEYCONTENT\n");
    file.close();
    store(kAppGroup, "TlsKeyFile", keyFile);

    cSettingsDialog dialog;
    dialog.show();
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        QString text;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            text = edit->text();
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            text = combo->currentText();
        }
        EXPECT_FALSE(text.contains("link.key") || text.contains("SECRET")) << w->objectName().toStdString();
        EXPECT_FALSE(w->toolTip().contains("SECRET"));
    }
    dialog.okSlot();
    EXPECT_EQ(stored(kAppGroup, "TlsKeyFile"), keyFile) << "the key setting is kept, not rewritten";
}

TEST_F(SettingsDialogTest, TakesItsParentsPlaceAndCentresTheBusyPanel)
{
    QWidget parent;
    parent.setGeometry(40, 50, 1000, 800);
    cSettingsDialog dialog(&parent);
    dialog.show();
    EXPECT_EQ(dialog.geometry(), parent.geometry());
    EXPECT_EQ(dialog.busyIndicator()->pos(), QPoint(1000 / 2 - 150, 800 / 2 - 150));
    EXPECT_TRUE(dialog.windowTitle().startsWith("Settings - "));
}

} // namespace
