/*
 * Runs the repeating scan and hands its results to lookups and item models. A timer tick calls
 * scan(), which starts the thread; run() collects into m_pass, swaps the finished lists in, and
 * the queued finished signal then refills the models in the object's own thread. Where both are
 * needed, the pass mutex is taken before the list mutex, and new code must keep that order to
 * avoid a deadlock.
 */
#include "discovery/port_scanner.h"

#include "discovery/dongle_scanner.h"
#include "runtime/log_prefix.h"

#include <QBrush>
#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTimer>

namespace {

constexpr int kPassPeriodMs = 700;
constexpr int kRowRole = Qt::UserRole + 3;
constexpr int kRecordRole = Qt::UserRole + 4;

// Rebuilds the model from nothing, so items and indexes held from an earlier fill become invalid.
// Each item carries its row and a full copy of the record; busy devices stay listed but cannot be
// selected. The caller holds the list mutex.
void fillModel(QStandardItemModel* model, const QVector<port::sIODevice>& list)
{
    model->clear();
    for (int row = 0; row < list.size(); ++row) {
        const port::sIODevice& device = list[row];
        auto* item = new QStandardItem(device.name);
        item->setToolTip(device.description);
        item->setData(row, kRowRole);
        item->setData(QVariant::fromValue(device), kRecordRole);
        if (device.busy) {
            item->setEnabled(false);
            QFont font = item->font();
            font.setItalic(true);
            item->setFont(font);
            item->setForeground(QBrush(Qt::gray));
        }
        model->appendRow(item);
    }
}

} // namespace

// The dongle scanner and the finished connection must exist before scan(), as the pass may run at
// once. That call spares the first pass the 700 ms wait for a tick. The connection is queued so
// that the models are touched in the object's thread.
cPortScaner::cPortScaner(const QStringList& arguments)
    : QThread(nullptr)
    , iServerManager(this)
    , m_arguments(arguments)
{
    qRegisterMetaType<port::sIODevice>("port::sIODevice");
    m_thread = this;
    m_debug = false;
    m_scanLog = arguments.contains(QStringLiteral("/portscanlog"));
    m_join = !arguments.contains(QStringLiteral("/nojoinsimcom"));
    m_internalNaming = arguments.contains(QStringLiteral("/internalportnaming"));
    m_deviceModel = new QStandardItemModel(this);
    m_portModel = new QStandardItemModel(this);
    m_dongleScanner = new cSkorvinScanner(this, arguments);
    connect(this, &QThread::finished, this, &cPortScaner::scanFinishedSlot, Qt::QueuedConnection);
    scan();
    m_timer = new QTimer(this);
    m_timer->setInterval(kPassPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &cPortScaner::scan);
    startAutoScan();
}

cPortScaner::~cPortScaner()
{
    // No tick may start a pass, and no pass a dongle scan, while the
    // object dies: the timer stops first, the pass sees the interruption
    // before it would start a dongle scan, then the dongle scanner and the
    // own thread are stopped.
    m_timer->stop();
    requestInterruption();
    m_dongleScanner->stopThisThread(5000);
    stopThisThread(5000);
    // A pass or scan that overran its limit still uses this object.
    m_dongleScanner->wait();
    wait();
}

// A tick during a running pass is dropped, not queued: if a pass started at 0 ms takes 900 ms, the
// tick at 700 is ignored and the next pass starts at 1400.
void cPortScaner::scan()
{
    if (!isRunning())
        start(QThread::InheritPriority);
}

void cPortScaner::startAutoScan()
{
    qDebug() << RT_LOG_PREFIX << "Start autoscan";
    m_timer->start(kPassPeriodMs);
}

void cPortScaner::stopAutoScan()
{
    // The timer has to stop too, or the next tick after this returns would start a new pass.
    qDebug() << RT_LOG_PREFIX << "Stop autoscan";
    m_timer->stop();
    m_dongleScanner->stopThisThread(7200);
    stopThisThread(3000);
}

sDeviceLookup cPortScaner::findDevice(const QString& kind)
{
    QMutexLocker pass(&m_passMutex);
    // A scanner made a moment ago has no lists yet: its first pass is
    // already started, so wait for it (bounded, should it never come).
    const QDeadlineTimer deadline(10000);
    // Waiting releases the pass mutex, which run() needs to publish. The loop absorbs spurious
    // wakeups, and the fixed deadline keeps repeated waits within 10 seconds in total; after that
    // the search goes ahead and may find nothing.
    while (!m_published && m_firstPassDone.wait(&m_passMutex, deadline)) {
    }
    QMutexLocker lists(&m_listMutex);
    sDeviceLookup result;
    for (const port::sIODevice& device : qAsConst(m_devices)) {
        if (device.id == kind) {
            result.found = true;
            result.device = device;
            break;
        }
    }
    return result;
}

sDeviceLookup cPortScaner::lookup(const QString& kind)
{
    for (;;) {
        {
            QMutexLocker lock(&guard());
            if (cPortScaner* scanner = instanceLocked())
                return scanner->findDevice(kind);
        }
        // Reached with the guard released. The loop then checks again under the guard, since the
        // new scanner could be destroyed in between.
        instance();
    }
}

void cPortScaner::run()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QMutexLocker pass(&m_passMutex);
    m_pass = sPass();
    if (m_scanLog) {
        QMutexLocker log(&m_logMutex);
        m_logLines.clear();
    }
    // Without this, a dongle unplugged since the last pass would keep its old record.
    m_dongle2.clear();
    m_dongle0.clear();

    scanComPorts(discovery::availableSerialPorts());
    if (m_join)
        groupPipePorts();
    takeDongleResults();
    addRemoteDevices();

    // Filtering comes after the joining steps, so those still see the STPROG records.
    QVector<port::sIODevice> kept;
    for (const port::sIODevice& device : qAsConst(m_pass.devices)) {
        if (device.id != QLatin1String("STPROG"))
            kept.append(device);
    }
    m_pass.devices = kept;
    discovery::sortDevices(m_pass.devices);
    discovery::sortDevices(m_pass.ports);
    {
        QMutexLocker lists(&m_listMutex);
        m_devices.swap(m_pass.devices);
        m_ports.swap(m_pass.ports);
    }
    m_published = true;
    m_firstPassDone.wakeAll();
    // After the swap m_pass holds the previous lists; they are dropped here, outside the list
    // mutex.
    m_pass = sPass();

    if (m_scanLog) {
        QMutexLocker log(&m_logMutex);
        m_logLines.append(QStringLiteral("Scan time: %1 ms").arg(elapsed.elapsed()));
        qDebug().noquote() << QString::fromUtf8(m_logLines.join(QLatin1Char('\n')).toUtf8());
    }
}

void cPortScaner::scanFinishedSlot()
{
    {
        QMutexLocker lists(&m_listMutex);
        fillModel(m_deviceModel, m_devices);
        fillModel(m_portModel, m_ports);
    }
    // Emitted after the list mutex is released: a directly connected slot calling findDevice would
    // otherwise block on it forever.
    emit scanFinished();
}

void cPortScaner::appendLog(const QString& text)
{
    QMutexLocker log(&m_logMutex);
    m_logLines.append(text);
}

cTcpServer* cPortScaner::createTcpServer(ushort port, QObject* requester, const char* method)
{
    cTcpServer* server = createTcpServerPrivate(port, requester, method);
    emit tcpServerCreated(server);
    return server;
}

void cPortScaner::deleteTcpServer(cTcpServer* srv)
{
    deleteTcpServerPrivate(srv);
}

namespace discovery {

// The strict comparison leaves neighbours that compare equal in the order the pass found them.
void sortDevices(QVector<port::sIODevice>& list)
{
    for (int i = 1; i < list.size(); ++i) {
        int j = i;
        while (j > 0 && list[j] < list[j - 1]) {
            std::swap(list[j], list[j - 1]);
            --j;
        }
    }
}

QString firstPort(const port::sIODevice& device)
{
    return device.devices.isEmpty() ? QString() : device.devices.first().internalName;
}

} // namespace discovery
