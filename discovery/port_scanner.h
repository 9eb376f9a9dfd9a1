#pragma once
// The one process-wide object that knows every way the PC can reach a unit
// right now. A pass on the scanner's own thread, every 700 ms, rebuilds the
// device list (classified USB serial ports, pipe sets joined into units,
// internal multiplexer twins, units behind the SKORVIN dongle, remote
// units) and the port list (every serial port as a plain entry); callers
// ask for the first unit of a kind.
//
// A pass builds its lists aside and swaps them in under the list mutex, so
// the model refill never reads a list being changed. findDevice takes the
// pass mutex: a lookup made during a pass returns that pass's result.
#include "discovery/serial_port_source.h"
#include "discovery/singleton.h"
#include "mux/tcp_server.h"
#include "port/device_records.h"
#include "runtime/thread_helper.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

class QStandardItemModel;
class QTimer;
class cSkorvinScanner;

struct sDeviceLookup {
    bool found = false;
    port::sIODevice device;
};

class cPortScaner : public QThread,
                    public rt_threads::iThreadHelper,
                    public cSingletonT<cPortScaner>,
                    public iServerManager {
    Q_OBJECT
public:
    // `arguments` are the program's arguments, switches looked up whole.
    explicit cPortScaner(const QStringList& arguments = QCoreApplication::arguments());
    ~cPortScaner() override;

    // The first device of the kind in the last pass's list; waits for a
    // running pass.
    sDeviceLookup findDevice(const QString& kind);
    // findDevice on the process-wide scanner (created when absent) with the
    // singleton's guard held, so a concurrent destroy() waits for it.
    static sDeviceLookup lookup(const QString& kind);

    QStandardItemModel* deviceModel() const { return m_deviceModel; }
    QStandardItemModel* portModel() const { return m_portModel; }

    // Uncalled by the program: CAN interfaces of a Qt serial-bus plug-in
    // as multiplexed entries, appended to `target`.
    void scanCanAdapters(QVector<port::sIODevice>& target, const QString& plugin = QStringLiteral("peakcan"));
    // Uncalled by the program: one port classified by name.
    bool classifyPort(const QString& portName, port::sIODevice& target);

    cSkorvinScanner* dongleScanner() const { return m_dongleScanner; }

public slots:
    void scan();
    void startAutoScan();
    void stopAutoScan();
    cTcpServer* createTcpServer(ushort port, QObject* requester, const char* method) override;
    void deleteTcpServer(cTcpServer* srv) override;

signals:
    void scanFinished();
    void tcpServerCreated(cTcpServer* srv) override;

protected:
    void run() override;

private slots:
    void scanFinishedSlot();

private:
    // What one pass builds before it is published.
    struct sPass {
        QVector<port::sIODevice> devices;
        QVector<port::sIODevice> ports;
    };

    void scanComPorts(const QList<discovery::sSerialPortInfo>& ports);
    void classifyOne(const discovery::sSerialPortInfo& info);
    QString dongleInterfaceOf(const QString& portName) const;
    void groupPipePorts();
    void takeDongleResults();
    void addRemoteDevices();
    void appendLog(const QString& text);
    void logGroup(const QString& text);

    QStandardItemModel* m_deviceModel;
    QStandardItemModel* m_portModel;
    QVector<port::sIODevice> m_devices;
    QVector<port::sIODevice> m_ports;
    QMutex m_listMutex;
    QMutex m_passMutex;
    // Set once the first pass has published its lists (under the pass
    // mutex): a lookup on a new scanner waits for it.
    bool m_published = false;
    QWaitCondition m_firstPassDone;
    QTimer* m_timer = nullptr;
    bool m_scanLog;
    QMutex m_logMutex;
    QStringList m_logLines;
    bool m_join;
    bool m_internalNaming;
    port::sIODevice m_dongle2;
    port::sIODevice m_dongle0;
    cSkorvinScanner* m_dongleScanner;
    QVector<port::sIODevice> m_dongleResults;

    QStringList m_arguments;
    sPass m_pass; // the pass thread's own
};

namespace discovery {
// Appends a multiplexed entry of eight pipe channels to `target`.
void makeMuxDevice(QVector<port::sIODevice>& target, const QString& name, const QString& description,
                   const QString& rawPort, const QString& atPort, const QString& kind, const QString& wrapKind);
// The two words of an external unit's name for a group key.
QPair<QString, QString> muxFamilyWords(const QString& kind);
// Insertion sort by port::sIODevice's order: stays inside the list whatever
// the order does (it is not transitive).
void sortDevices(QVector<port::sIODevice>& list);
// The port of a record: the internalName of its first channel.
QString firstPort(const port::sIODevice& device);
} // namespace discovery

// The dongle entry of one of its interfaces; `target` is left as it was
// unless the interface record has an id, name and description.
void makeDongleMuxDevice(const port::sIODevice& iface, port::sIODevice& target);
