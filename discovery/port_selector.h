#pragma once
// A small widget for choosing a discovered unit or port from a drop-down
// list fed by the port scanner's models, with an optional refresh button, a
// busy indicator while a pass runs, and an optional action button.
#include "discovery/port_selector_form.h"
#include "port/device_records.h"

#include <QSortFilterProxyModel>
#include <QStringList>
#include <QWidget>

class QProgressIndicator;

// Hides rows whose name contains one of the excluded texts (any letter case).
class cPostSelectorProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit cPostSelectorProxy(const QStringList& excluded, QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QStringList m_excluded;
};

class cPortSelector : public QWidget, public Ui::cPortSelector {
    Q_OBJECT
public:
    enum eActionPosition { horizontal = 0, vertical = 1 };

    cPortSelector(QWidget* parent, bool portList, const QStringList& excluded = QStringList());

    void setCurrentDevice(const QString& kind);
    port::sIODevice currentDevice() const;
    int currentDeviceIndex() const;
    QString currentPortName() const;
    bool isEmpty() const;
    void setButtonIconSize(const QSize& size);

signals:
    void actionExecuted();
    void hasContent(bool flag);

public slots:
    void setMode(int mode);
    void setActionPosition(eActionPosition pos);
    void setActionName(QString name);
    void setActionEnabled(bool enabled);
    void scanPorts();
    void startScan();
    void stopScan();
    void scanFinished();
    void currentPortChanged(QString p);
    void ri();
    void deviceSelected(int index);

private:
    void applyCom1Rule();

    QProgressIndicator* m_indicator;
    int m_mode = 0;
    int m_actionPosition = vertical;
    QString m_port;
};
