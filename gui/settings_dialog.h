#pragma once
// The window in which the operator edits every key of the Settings groups:
// the road to the unit (an RP1210 CAN adapter with its device id, or the
// unit's USB ports with the unit kind), the CAN bit rate and addresses, the
// application flags, the language and the two folders. It can find a CAN
// adapter's device id by test connections and check which USB unit is
// attached. OK writes every key; Cancel writes nothing. Destroying it
// drops the port scanner, so the next device search starts afresh.
#include <QDialog>
#include <QString>

#include <atomic>

class cProgressIndicator;
class cFileSelector;
class Ui_cSettingsDialog;

class cSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit cSettingsDialog(QWidget* parent = nullptr);
    ~cSettingsDialog() override;

    Ui_cSettingsDialog* form() const { return ui; }
    cProgressIndicator* busyIndicator() const { return m_indicator; }
    cFileSelector* templateSelector() const { return m_templateSelector; }

    // The search's colours.
    static QString foundStyle();
    static QString failedStyle();

public slots:
    void okSlot();
    void searchDevice();
    void selectOutput();
    void deviceIDEdited();
    void deviceIDSelected();
    void adapterIndexChanged(int i);
    void canSpeedCheckBoxToggled(bool checked);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void saveSettings();
    void restoreSettings();
    void hideJ1939Row();
    void searchCanDevice(const QString& adapter);
    void searchUsbDevice();
    QString currentAdapter() const;
    void markLogFolder();

    Ui_cSettingsDialog* ui;
    cProgressIndicator* m_indicator;
    cFileSelector* m_templateSelector;
};

// The USB check's thread body: looks up a TESEO and a SIM7600 unit through
// the port scanner (created when absent), stores the two results, then
// clears `running`.
void usbPresenceCheck(std::atomic<bool>& haveTeseo, std::atomic<bool>& haveSim7600, std::atomic<bool>& running);
