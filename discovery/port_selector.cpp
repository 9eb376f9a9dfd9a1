/*
 * Shows one of the shared port scanner's models in a drop-down and keeps the chosen entry across
 * scan passes. The model reaches the combo box through a filtering proxy, so row numbers here are
 * those of the filtered list. scanPorts() stores the current text in m_port, makes the widget busy
 * and starts a pass; the scanner's scanFinished signal leads to the slot of that name, which ends
 * the busy state and looks the text up again.
 */
#include "discovery/port_selector.h"

#include "discovery/port_scanner.h"
#include "runtime/log_prefix.h"
#include "runtime/q_progress_indicator.h"

#include <QAbstractItemView>
#include <QDebug>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

namespace {
// Both numbers must match the roles under which the scanner's models store their data; an unknown
// role yields an empty variant, read as 0 or a default record.
constexpr int kRowRole = Qt::UserRole + 3;
constexpr int kRecordRole = Qt::UserRole + 4;
} // namespace

cPostSelectorProxy::cPostSelectorProxy(const QStringList& excluded, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_excluded(excluded)
{
}

bool cPostSelectorProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QString text = sourceModel()->index(sourceRow, 0, sourceParent).data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return true;
    // A match anywhere in the name counts: an entry "com1" hides COM1 and also COM10. An empty
    // entry would hide each named row, since every text contains the empty one.
    for (const QString& excluded : m_excluded) {
        if (text.contains(excluded, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

cPortSelector::cPortSelector(QWidget* parent, bool portList, const QStringList& excluded)
    : QWidget(parent)
{
    setupUi(this);
    indicatorWidget->hide();
    connect(scanBtn, &QToolButton::clicked, this, &cPortSelector::scanPorts);
    connect(selectorActionBtn, &QPushButton::clicked, this, &cPortSelector::actionExecuted);
    // textActivated fires only on a choice by the user, so setCurrentIndex() calls leave m_port
    // alone.
    connect(portSelector, &QComboBox::textActivated, this, &cPortSelector::currentPortChanged);
    connect(portSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &cPortSelector::deviceSelected);
    m_indicator = new QProgressIndicator(this);
    indicatorLayout->addWidget(m_indicator);
    setMode(0);
    setActionPosition(vertical);

    cPortScaner* scanner = cPortScaner::instance();
    auto* proxy = new cPostSelectorProxy(excluded, this);
    proxy->setSourceModel(portList ? scanner->portModel() : scanner->deviceModel());
    portSelector->setModel(proxy);
    applyCom1Rule();
    connect(scanner, &cPortScaner::scanFinished, this, &cPortSelector::scanFinished);
    const bool any = portSelector->count() > 0;
    portSelector->setEnabled(any);
    selectorActionBtn->setEnabled(any);
    portSelector->view()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    portSelector->setItemDelegate(new QStyledItemDelegate(portSelector));
}

// A bit mask: 1 shows the refresh button, 2 the action button, so 3 shows both and the
// constructor's 0 neither.
void cPortSelector::setMode(int mode)
{
    m_mode = mode;
    scanBtn->setVisible(mode & 1);
    selectorActionBtn->setVisible(mode & 2);
}

void cPortSelector::setActionPosition(eActionPosition pos)
{
    m_actionPosition = pos;
    if (pos == horizontal) {
        actionVertLayout->removeWidget(selectorActionBtn);
        actionHorLayout->addWidget(selectorActionBtn);
    } else if (pos == vertical) {
        actionHorLayout->removeWidget(selectorActionBtn);
        actionVertLayout->addWidget(selectorActionBtn);
    }
}

void cPortSelector::setActionName(QString name)
{
    selectorActionBtn->setText(name);
    selectorActionBtn->setToolTip(name);
}

void cPortSelector::setActionEnabled(bool enabled)
{
    selectorActionBtn->setEnabled(enabled);
}

void cPortSelector::scanPorts()
{
    indicatorWidget->show();
    m_indicator->startAnimation();
    portSelector->setEnabled(false);
    selectorActionBtn->setEnabled(false);
    scanBtn->hide();
    // Stored before the pass, which may replace the rows and with them the current index.
    m_port = portSelector->currentText();
    cPortScaner::instance()->scan();
}

void cPortSelector::startScan()
{
    cPortScaner::instance()->startAutoScan();
}

void cPortSelector::stopScan()
{
    cPortScaner::instance()->stopAutoScan();
}

// COM1 gives way to another row if there is one: with COM1 current at row 0 and COM5 at row 1, row
// 1 is taken; with COM1 current at row 2, row 0. A lone COM1 stays selected.
void cPortSelector::applyCom1Rule()
{
    if (portSelector->currentText() == QLatin1String("COM1") && portSelector->count() >= 2)
        portSelector->setCurrentIndex(portSelector->currentIndex() == 0 ? 1 : 0);
    else
        portSelector->setCurrentIndex(0);
}

void cPortSelector::scanFinished()
{
    const bool any = portSelector->count() > 0;
    portSelector->setEnabled(any);
    selectorActionBtn->setEnabled(any);
    emit hasContent(any);
    indicatorWidget->hide();
    scanBtn->show();
    // An empty list leaves m_port as it is, so a remembered port is selected again when a later
    // pass brings it back.
    if (any) {
        // An empty m_port is not searched for, because the proxy lets rows without a text through
        // and one of them could match.
        const int remembered = m_port.isEmpty() ? -1 : portSelector->findText(m_port, Qt::MatchExactly);
        if (remembered >= 0) {
            portSelector->setCurrentIndex(remembered);
        } else {
            applyCom1Rule();
            // The replacement becomes the remembered port; a selector that had none stays without,
            // and the next pass applies the rule afresh.
            if (!m_port.isEmpty())
                m_port = portSelector->currentText();
        }
    }
    m_indicator->stopAnimation();
}

void cPortSelector::currentPortChanged(QString p)
{
    m_port = p;
}

void cPortSelector::ri()
{
    if (portSelector->view()->isVisible())
        portSelector->view()->adjustSize();
}

void cPortSelector::deviceSelected(int)
{
}

// Searches the filtered rows only; an id that is excluded or not listed leaves the selection and
// m_port unchanged.
void cPortSelector::setCurrentDevice(const QString& kind)
{
    qDebug() << RT_LOG_PREFIX << "ID:" << kind;
    for (int row = 0; row < portSelector->count(); ++row) {
        const port::sIODevice device = portSelector->itemData(row, kRecordRole).value<port::sIODevice>();
        if (device.id == kind) {
            portSelector->setCurrentIndex(row);
            portSelector->setEnabled(true);
            m_port = portSelector->currentText();
            return;
        }
    }
}

port::sIODevice cPortSelector::currentDevice() const
{
    return portSelector->currentData(kRecordRole).value<port::sIODevice>();
}

// Gives the number stored with the row, not its place in the drop-down. With nothing selected it
// is 0 too, so isEmpty() has to tell the cases apart.
int cPortSelector::currentDeviceIndex() const
{
    return portSelector->currentData(kRowRole).toInt();
}

QString cPortSelector::currentPortName() const
{
    return portSelector->currentText();
}

bool cPortSelector::isEmpty() const
{
    return portSelector->count() == 0;
}

void cPortSelector::setButtonIconSize(const QSize& size)
{
    scanBtn->setIconSize(size);
    setMinimumHeight(size.height());
    portSelector->setMinimumHeight(size.height());
}
