/*
 * Moves the settings between QSettings and the form's widgets, and looks for an attached device on
 * request. The constructor builds the form, fills the lists and connects the signals before it
 * restores the stored values, so the restored values pass through the same slots as the operator's
 * edits. OK writes all values back through the key table in one go. A search runs inside the
 * button's slot, with the dialog disabled and events pumped by hand, and leaves its outcome as a
 * colour on the device id field. The port scanner is created with the dialog and dropped with it.
 */
#include "gui/settings_dialog.h"

#include "devicelib/rp1210_api.h"
#include "discovery/port_scanner.h"
#include "gui/file_selector.h"
#include "gui/progress_indicator.h"
#include "gui/settings_dialog_form.h"
#include "gui/settings_store.h"
#include "process/run_helpers.h"
#include "runtime/build_info.h"
#include "runtime/logger.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTextCodec>
#include <QThread>

#include <thread>

using namespace settingsstore;

namespace {

// Serves as both the visible text and the item data of the USB entry; every test for USB mode
// compares with it.
const QString kUsb = QStringLiteral("USB");

// The search's own binding, filled anew by every CAN search.
sRP1210Api& searchApi()
{
    // Built on first use and kept between searches; searchCanDevice resets it before loading a
    // driver.
    static sRP1210Api api;
    return api;
}

// Data that is not in the list gives index -1, which clears the selection; currentData then yields
// an empty string.
void selectData(QComboBox* box, const QString& data)
{
    box->setCurrentIndex(box->findData(data));
}

} // namespace

QString cSettingsDialog::foundStyle()
{
    return QStringLiteral("background-color: %1;").arg(QStringLiteral("rgb( 220, 255, 225 )"));
}

QString cSettingsDialog::failedStyle()
{
    return QStringLiteral("background-color: %1;").arg(QStringLiteral("rgb( 255, 225, 220 )"));
}

cSettingsDialog::cSettingsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_cSettingsDialog)
{
    // Has to come first: the form's pointers are not set until setupUi has run.
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("%1 - %2").arg(windowTitle(), build_info::title()));
    ui->canSpeedCheckBox->setToolTip(tr("If checked the CAN speed will be adjusted"));
    ui->canSpeedComboBox->setToolTip(tr("If checked the CAN speed will be adjusted"));

    // Belongs to no layout: it floats above the widgets, and showEvent centres it.
    m_indicator = new cProgressIndicator(false, this);
    m_indicator->resize(300, 300);
    m_indicator->hide();

    // A styled delegate lets the style sheet reach the entries of the drop-down list; the same is
    // done for the other two lists.
    ui->langComboBox->setItemDelegate(new QStyledItemDelegate(ui->langComboBox));
    ui->langComboBox->addItem(QIcon(QStringLiteral(":/icon/flag_en.ico")), tr("English"), QStringLiteral("en"));
    ui->langComboBox->addItem(QIcon(QStringLiteral(":/icon/flag_ru.ico")), tr("Russian"), QStringLiteral("ru"));
    ui->adapterComboBox->setItemDelegate(new QStyledItemDelegate(ui->adapterComboBox));
    // The item data is the driver name handed to loadRP1210Api, and also the value stored in the
    // settings.
    ui->adapterComboBox->addItem(QStringLiteral("Cummins Inline 6"), QStringLiteral("CMNSI632"));
    ui->adapterComboBox->addItem(QStringLiteral("Peak System PCAN-USB"), QStringLiteral("PEAKRP32"));
    ui->adapterComboBox->addItem(kUsb, kUsb);
    ui->deviceIDComboBox->setItemDelegate(new QStyledItemDelegate(ui->deviceIDComboBox));
    // The order matters: searchUsbDevice selects TESEO as index 0 and SIM7600 as index 1.
    ui->deviceIDComboBox->addItem(QStringLiteral("6.xx"), QStringLiteral("TESEO"));
    ui->deviceIDComboBox->addItem(QStringLiteral("7.xx"), QStringLiteral("SIM7600"));

    setWindowFlags(Qt::Window);

    // Connected after the lists are filled, so that adding the items does not run the slots.
    connect(ui->okBtn, &QPushButton::clicked, this, &cSettingsDialog::okSlot);
    connect(ui->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->searchDeviceBtn, &QToolButton::clicked, this, &cSettingsDialog::searchDevice);
    connect(ui->chooseLogFolderBtn, &QToolButton::clicked, this, &cSettingsDialog::selectOutput);
    connect(ui->outputLineEdit, &QLineEdit::textChanged, this, &cSettingsDialog::markLogFolder);
    connect(ui->deviceIDSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &cSettingsDialog::deviceIDEdited);
    connect(ui->deviceIDComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &cSettingsDialog::deviceIDSelected);
    // Choosing the entry that is already current changes no index, yet it must clear the search
    // colour too; activated covers that case.
    connect(ui->deviceIDComboBox, QOverload<int>::of(&QComboBox::activated), this,
            &cSettingsDialog::deviceIDSelected);
    connect(ui->adapterComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &cSettingsDialog::adapterIndexChanged);

    // Must exist before restoreSettings, which hands it the stored template folder.
    m_templateSelector =
        new cFileSelector(cFileSelector::Folder, this, QCoreApplication::translate("cFileSelector", "All files (*.*)"));
    ui->templatePathLayout->addWidget(m_templateSelector);

    // The form starts with the first box checked and the second enabled, so the two agree before
    // the first toggle.
    connect(ui->runSoundTestCheckBox, &QCheckBox::toggled, ui->autostartSoundTestCheckBox, &QCheckBox::setEnabled);
    connect(ui->canSpeedCheckBox, &QCheckBox::toggled, this, &cSettingsDialog::canSpeedCheckBoxToggled);

    restoreSettings();
    hideJ1939Row();

    cPortScaner::instance();
}

cSettingsDialog::~cSettingsDialog()
{
    // Frees the struct of pointers alone; the widgets are children of the dialog and go with it.
    delete ui;
    ui = nullptr;
    cPortScaner::destroy();
}

void cSettingsDialog::markLogFolder()
{
    // Marked as the template folder is: a log that cannot be written there
    // would stop the log file for the rest of the session.
    const bool usable = logger::logPathWritable(ui->outputLineEdit->text());
    ui->outputLineEdit->setStyleSheet(usable ? QString() : cFileSelector::invalidEditStyle());
    ui->chooseLogFolderBtn->setStyleSheet(usable ? QString() : cFileSelector::invalidButtonStyle());
}

QString cSettingsDialog::currentAdapter() const
{
    return ui->adapterComboBox->currentData().toString();
}

// Fills the widgets from the three settings groups, with a default for each absent key. The order
// within the adapter group matters, because choosing an adapter overwrites the device id.
void cSettingsDialog::restoreSettings()
{
    qDebug() << "Restoring settings";
    QSettings settings;
    settings.beginGroup(kAdapterGroup);
    selectData(ui->adapterComboBox, settings.value(kAdapterStr, QStringLiteral("CMNSI632")).toString());
    // Called directly because the signal stays silent when the stored adapter is already the
    // current one, as with the first entry.
    adapterIndexChanged(ui->adapterComboBox->currentIndex());
    // Must follow the adapter: for PEAKRP32 with a stored id of 12, the slot above sets 5 and this
    // line then restores 12.
    ui->deviceIDSpinBox->setValue(settings.value(kDeviceId, 254).toInt());
    QString usbKind = settings.value(kDeviceIdUsb, QStringLiteral("TESEO")).toString();
    // The list has no RTMUX entry, so without this mapping nothing would be selected. The next
    // save stores SIM7600.
    if (usbKind == QLatin1String("RTMUX"))
        usbKind = QStringLiteral("SIM7600");
    selectData(ui->deviceIDComboBox, usbKind);
    ui->canSpeedCheckBox->setChecked(settings.value(kSetCanSpeed, false).toBool());
    const int speed = ui->canSpeedComboBox->findText(settings.value(kCanSpeed, QStringLiteral("500k")).toString());
    // An unknown speed falls back to the first entry, 500k.
    ui->canSpeedComboBox->setCurrentIndex(speed < 0 ? 0 : speed);
    settings.endGroup();

    settings.beginGroup(kAddressGroup);
    // The result of findKey is used without a null check, so each key named here and in the flags
    // below must be in the settings table.
    const std::pair<QLineEdit*, const sSettingKey*> addresses[] = {
        {ui->obd11LocalAddrEdit, findKey(kAddressGroup, canaddress::kObd11LocalAddrKey)},
        {ui->obd11RemoteAddrEdit, findKey(kAddressGroup, canaddress::kObd11RemoteAddrKey)},
        {ui->obd29LocalAddrEdit, findKey(kAddressGroup, canaddress::kObd29LocalAddrKey)},
        {ui->obd29RemoteAddrEdit, findKey(kAddressGroup, canaddress::kObd29RemoteAddrKey)},
        {ui->j1939LocalAddrEdit, findKey(kAddressGroup, canaddress::kJ1939LocalAddrKey)},
        {ui->j1939RemoteAddrEdit, findKey(kAddressGroup, canaddress::kJ1939RemoteAddrKey)},
    };
    for (const auto& address : addresses)
        address.first->setText(settings.value(address.second->key, address.second->dialogDefault).toString());
    settings.endGroup();

    settings.beginGroup(kAppGroup);
    ui->outputLineEdit->setText(settings.value(kDebug, QString()).toString());
    selectData(ui->langComboBox, settings.value(kLang, QStringLiteral("en")).toString());
    const std::pair<QCheckBox*, QString> flags[] = {
        {ui->autostartCheckBox, kAutoStart},          {ui->autoexitCheckBox, kAutoExit},
        {ui->autostartSoundTestCheckBox, kAutoStartSoundTest}, {ui->runSoundTestCheckBox, kRunSoundTest},
        {ui->gnssErrorsCheckBox, kGnssErrors},        {ui->useRawDTCErrorsCheckBox, kUseRawDtcErrors},
        {ui->rebootOnFinishCheckBox, kRebootOnFinish}, {ui->readQaternionCheckBox, kReadQaternion},
        {ui->showReportCheckBox, kShowReport},
    };
    for (const auto& flag : flags)
        flag.first->setChecked(settings.value(flag.second, findKey(kAppGroup, flag.second)->dialogDefault).toBool());
    m_templateSelector->setFileName(settings.value(kTemplatePath, QStringLiteral("./etc/params")).toString());
    settings.endGroup();

    // Sets the speed list's enabled state even when the box was already in its stored state and
    // sent no signal.
    canSpeedCheckBoxToggled(ui->canSpeedCheckBox->isChecked());
}

// Gathers the widget values by key, then walks dialogKeys, which decides the group and the stored
// type of each one.
void cSettingsDialog::saveSettings()
{
    qDebug() << "Saving settings";
    // Indexed by key name without the group, so names must be unique across groups. A key listed
    // in dialogKeys but absent here would be stored as 0 or as empty text.
    const QHash<QString, QVariant> values {
        {kAdapterStr, currentAdapter()},
        {kDeviceId, ui->deviceIDSpinBox->value()},
        {kDeviceIdUsb, ui->deviceIDComboBox->currentData().toString()},
        {kSetCanSpeed, ui->canSpeedCheckBox->isChecked()},
        {kCanSpeed, ui->canSpeedComboBox->currentText()},
        {canaddress::kObd11LocalAddrKey, ui->obd11LocalAddrEdit->text()},
        {canaddress::kObd11RemoteAddrKey, ui->obd11RemoteAddrEdit->text()},
        {canaddress::kObd29LocalAddrKey, ui->obd29LocalAddrEdit->text()},
        {canaddress::kObd29RemoteAddrKey, ui->obd29RemoteAddrEdit->text()},
        {canaddress::kJ1939LocalAddrKey, ui->j1939LocalAddrEdit->text()},
        {canaddress::kJ1939RemoteAddrKey, ui->j1939RemoteAddrEdit->text()},
        {kDebug, ui->outputLineEdit->text()},
        {kLang, ui->langComboBox->currentData().toString()},
        {kAutoStart, ui->autostartCheckBox->isChecked()},
        {kAutoExit, ui->autoexitCheckBox->isChecked()},
        {kAutoStartSoundTest, ui->autostartSoundTestCheckBox->isChecked()},
        {kRunSoundTest, ui->runSoundTestCheckBox->isChecked()},
        {kGnssErrors, ui->gnssErrorsCheckBox->isChecked()},
        {kUseRawDtcErrors, ui->useRawDTCErrorsCheckBox->isChecked()},
        {kRebootOnFinish, ui->rebootOnFinishCheckBox->isChecked()},
        {kReadQaternion, ui->readQaternionCheckBox->isChecked()},
        {kShowReport, ui->showReportCheckBox->isChecked()},
        {kTemplatePath, m_templateSelector->fileName()},
    };
    QSettings settings;
    QString group;
    for (const sSettingKey& key : dialogKeys()) {
        // Opens a group when the name changes: keys of groups A, A, B give one A section with two
        // values, then B. The last group is closed after the loop.
        if (key.group != group) {
            if (!group.isEmpty())
                settings.endGroup();
            group = key.group;
            settings.beginGroup(group);
        }
        const QVariant value = values.value(key.key);
        switch (key.kind) {
        // Flags are stored as 1 or 0, which toBool reads back in restoreSettings.
        case eValueKind::Flag: settings.setValue(key.key, value.toBool() ? 1 : 0); break;
        case eValueKind::Integer: settings.setValue(key.key, value.toInt()); break;
        case eValueKind::Text: settings.setValue(key.key, value.toString()); break;
        }
    }
    if (!group.isEmpty())
        settings.endGroup();
    // Writes the values out now instead of leaving it to the event loop.
    settings.sync();
}

// Hides the widgets but keeps them in use: their addresses are still loaded and saved, so OK
// preserves the stored values.
void cSettingsDialog::hideJ1939Row()
{
    ui->j1939LocalAddrEdit->hide();
    ui->j1939RemoteAddrEdit->hide();
    ui->labelProtocolJ1939->hide();
    ui->labelJ1939Local->hide();
    ui->labelJ1939Remote->hide();
}

void cSettingsDialog::okSlot()
{
    // Saved before accept, so whoever waits for the dialog to close finds the new values in place.
    saveSettings();
    accept();
}

void cSettingsDialog::selectOutput()
{
    const QString answer = QFileDialog::getExistingDirectory(this, tr("Select output directory"),
                                                             ui->outputLineEdit->text(), QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string and leaves the path as it was.
    if (!answer.isEmpty())
        ui->outputLineEdit->setText(answer);
}

void cSettingsDialog::deviceIDEdited()
{
    ui->deviceIDSpinBox->setStyleSheet(QString());
}

void cSettingsDialog::deviceIDSelected()
{
    ui->deviceIDComboBox->setStyleSheet(QString());
}

// Fits the fields to the adapter: CAN adapters get a numeric id, speed and addresses, USB gets the
// unit list. An index of -1 yields empty data and is handled as CAN with the id unchanged.
void cSettingsDialog::adapterIndexChanged(int i)
{
    const QString adapter = ui->adapterComboBox->itemData(i).toString();
    if (adapter == QLatin1String("CMNSI632"))
        ui->deviceIDSpinBox->setValue(254);
    else if (adapter == QLatin1String("PEAKRP32"))
        ui->deviceIDSpinBox->setValue(5);
    const bool usb = adapter == kUsb;
    ui->canAdressesGroupBox->setEnabled(!usb);
    ui->canSpeedCheckBox->setEnabled(!usb);
    // Two conditions apply here, and canSpeedCheckBoxToggled tests the same pair; change them
    // together.
    ui->canSpeedComboBox->setEnabled(!usb && ui->canSpeedCheckBox->isChecked());
    ui->deviceIDSpinBox->setVisible(!usb);
    ui->deviceIDComboBox->setVisible(usb);
    // setValue sends no signal when the number stays the same, so the old search colour is cleared
    // explicitly.
    deviceIDEdited();
}

void cSettingsDialog::canSpeedCheckBoxToggled(bool checked)
{
    ui->canSpeedComboBox->setEnabled(checked && currentAdapter() != kUsb);
}

void cSettingsDialog::showEvent(QShowEvent*)
{
    if (parentWidget())
        setGeometry(parentWidget()->geometry());
    // Uses the size just taken from the parent: at a width of 630 the 300 wide indicator goes to x
    // = 315 - 150 = 165.
    m_indicator->move(width() / 2 - m_indicator->width() / 2, height() / 2 - m_indicator->height() / 2);
}

void cSettingsDialog::searchDevice()
{
    // The searches process events while they run; disabling the dialog keeps a second click from
    // starting a nested search.
    setEnabled(false);
    m_indicator->show();
    m_indicator->startAnimation();
    const QString adapter = currentAdapter();
    ui->deviceIDComboBox->setStyleSheet(QString());
    ui->deviceIDSpinBox->setStyleSheet(QString());
    if (adapter == kUsb)
        searchUsbDevice();
    else
        searchCanDevice(adapter);
    m_indicator->stopAnimation();
    m_indicator->hide();
    setEnabled(true);
}

void cSettingsDialog::searchCanDevice(const QString& adapter)
{
    sRP1210Api& api = searchApi();
    // Drops what the previous search loaded, so a failed load cannot leave old entry points in
    // use.
    api = sRP1210Api();
    bool bound = loadRP1210Api(adapter, &api);
    // This adapter's driver may also be installed under a second name; the binding is reset again
    // before that try.
    if (!bound && adapter == QLatin1String("PEAKRP32")) {
        api = sRP1210Api();
        bound = loadRP1210Api(QStringLiteral("PCANRP32"), &api);
    }
    if (!bound) {
        qDebug() << "Api not resolved";
        ui->deviceIDSpinBox->setStyleSheet(failedStyle());
        return;
    }
    // Kept in a variable because the loop passes its raw pointer to every connection attempt.
    const QByteArray protocol = QTextCodec::codecForLocale()->fromUnicode(QStringLiteral("CAN"));
    // Tries ids in ascending order and stops at the first that connects. If 0 to 2 fail and 3
    // connects, 3 goes into the field.
    for (int16_t id = 0; id <= 254; ++id) {
        const int16_t result = api.clientConnect(nullptr, id, protocol.constData(), 0, 0, 0);
        // RP1210 returns a client id from 0 to 127 on success; other values are error codes.
        if (result >= 0 && result <= 127) {
            qDebug() << "Connect succesful!" << "CID =" << result << "ID:" << id;
            // The connection was just a test and is released at once. If that fails, the search
            // counts as failed although the id answered.
            const int16_t disconnect = api.clientDisconnect(result);
            if (disconnect != 0) {
                qDebug() << "Disconnect error:" << rp1210ErrorString(disconnect, api);
                ui->deviceIDSpinBox->setStyleSheet(failedStyle());
                return;
            }
            ui->deviceIDSpinBox->setValue(id);
            // Set after the value, because a changed value runs deviceIDEdited, which clears the
            // colour.
            ui->deviceIDSpinBox->setStyleSheet(foundStyle());
            return;
        }
        qDebug() << "Connect error:" << rp1210ErrorString(result, api) << "ID:" << id;
        // Keeps the indicator moving between the blocking connection attempts.
        QApplication::processEvents();
    }
    ui->deviceIDSpinBox->setStyleSheet(failedStyle());
}

// Runs the lookup on a worker thread, so this one can go on animating the indicator.
void cSettingsDialog::searchUsbDevice()
{
    // The detached thread holds references to these locals, so the function must not return before
    // running is cleared.
    std::atomic<bool> haveTeseo {false};
    std::atomic<bool> haveSim7600 {false};
    std::atomic<bool> running {true};
    QApplication::processEvents();
    std::thread(usbPresenceCheck, std::ref(haveTeseo), std::ref(haveSim7600), std::ref(running)).detach();
    while (running.load()) {
        QThread::msleep(50);
        QApplication::processEvents();
    }
    const bool teseo = haveTeseo.load();
    const bool sim7600 = haveSim7600.load();
    if (teseo && sim7600) {
        // With both units attached the operator has to choose, so the list is opened instead of an
        // entry being selected.
        ui->deviceIDComboBox->showPopup();
        ui->deviceIDComboBox->setStyleSheet(foundStyle());
    } else if (teseo) {
        ui->deviceIDComboBox->setCurrentIndex(0);
        ui->deviceIDComboBox->setStyleSheet(foundStyle());
    } else if (sim7600) {
        ui->deviceIDComboBox->setCurrentIndex(1);
        ui->deviceIDComboBox->setStyleSheet(foundStyle());
    } else {
        ui->deviceIDComboBox->setStyleSheet(failedStyle());
    }
}

// Runs off the GUI thread, so it hands its results over through the atomics and touches no widget.
void usbPresenceCheck(std::atomic<bool>& haveTeseo, std::atomic<bool>& haveSim7600, std::atomic<bool>& running)
{
    const sDeviceLookup teseo = cPortScaner::lookup(QStringLiteral("TESEO"));
    const sDeviceLookup sim7600 = cPortScaner::lookup(QStringLiteral("SIM7600"));
    haveTeseo = teseo.found;
    haveSim7600 = sim7600.found;
    qDebug() << "haveTESEO:" << (teseo.found ? "true" : "false") << teseo.device.name;
    qDebug() << "haveSIM7600:" << (sim7600.found ? "true" : "false") << sim7600.device.name;
    // Must stay the last access to the references: once this is false the caller reads both
    // results and may return, ending the lifetime of all three.
    running = false;
}
