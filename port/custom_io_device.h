#pragma once
// A Windows serial (COM) port as a device: the port is opened for
// overlapped I/O, a reader thread of its own moves everything that arrives
// into a receive buffer, and read/read_any/write/flush and the "RTS"/"DTR"
// lines serve callers on their own threads. A read waiting for bytes
// sleeps until the reader appends some, the device closes or its time runs
// out; the reader emits hasData() after every append.
#include "port/io_device.h"
#include "runtime/thread_helper.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "compat/win32/windows_comm.h"
#endif

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// Logs a Win32 error code and the system's English text for it.
void logWinError(DWORD code);

class CustomIODevice : public QThread, public rt_threads::iThreadHelper, public rt::iSerialDevice {
    Q_OBJECT

public:
    // `portName` is the part after "\\.\"; `id` is only logged.
    CustomIODevice(const QString& portName, const QString& id, QObject* parent = nullptr,
                   bool allowClearCommState = false, bool tolerateFlushError0 = false,
                   bool useFlushFileBuffers = false);
    ~CustomIODevice() override;

    QObject* toQObject() override;
    QString deviceName() override;
    bool open() override;
    void close() override;
    bool isOpen() const override;
    void cancelConnectDisconnect() override;
    bool gpioGetState(const QString& line, bool* state) override;
    bool gpioSetState(const QString& line, bool state) override;
    bool hasGPIO(const QString& line) override;
    QStringList enumerateGPIO() const override;
    bool flush() override;
    bool setBaudRate(quint32 baud) override;
    bool read(QByteArray& out, int size, int ms) override;
    bool read_any(QByteArray& out, int max, int ms) override;
    bool write(const QByteArray& data, int* written) override;
    void setOnDataCb(tfn_rt_serial_on_data cb) override;

    void setTolerateFlushError0(bool tolerate);
    // The port carries a secret: its bytes are never dumped, whatever the
    // switches say.
    void markCarriesSecret() { m_debugIoData = false; }
    // Comm-error recovery: logs the port's error state, waits and reopens.
    bool callClearCommState(const QString& tag, bool repeat);

    // The most bytes the receive buffer holds; beyond it the oldest bytes
    // are dropped with a warning.
    static constexpr int receiveBufferLimit = 16 * 1024 * 1024;

    // The switches are read from the application's arguments at
    // construction; tests put their own argument list in place with this
    // (null goes back to the application's).
    static void setArgumentsOverride(const QStringList* arguments);

signals:
    void hasData() override;

protected:
    void run() override;
    // A deferred deletion while the reader still runs waits for its end.
    bool event(QEvent* event) override;

private:
    // The reader's last step: gives the port back when a close had to
    // leave it to the reader.
    void readerEnded(HANDLE port);
    void startThread();
    bool setComPortDefaults(const QString& portName);
    bool flushInternal();
    void closeInternal();
    void simpleCloseInternalHandle();
    // CloseHandle with its log lines under the caller's prefix.
    void closePortHandle(HANDLE port, const char* prefix);
    void releaseEvents();
    void dumpReceived(const QByteArray& data) const;
    // Moves up to `size` bytes from the front of the receive buffer to
    // `out`; the caller holds m_receiveMutex.
    int takeReceived(QByteArray& out, int size);
    // Lets every read waiting for bytes look again (the device closed).
    void wakeWaitingReads();
    // The critical line of a read on a device that is (or became) closed.
    void logClosedRead(const char* prefix) const;

    // Read by callers (write, read's log lines) while close() on another
    // thread gives it back.
    std::atomic<HANDLE> m_handle {INVALID_HANDLE_VALUE};
    QString m_portName;
    std::atomic<bool> m_open {false};
    char* m_readChunk = nullptr;
    int m_readChunkSize = 8192;
    std::atomic<bool> m_portwrapDebug {false};
    bool m_allowClearCommState;
    std::atomic<bool> m_readFlush {false};
    bool m_useFlushFileBuffers;
    std::atomic<bool> m_tolerateFlushError0;
    std::atomic<bool> m_ioStat {false};
    std::atomic<bool> m_debugIoData {false};
    std::atomic<bool> m_useReadFlush {false};
    OVERLAPPED m_readOverlapped {};
    OVERLAPPED m_writeOverlapped {};
    QByteArray m_received;
    bool m_overflowReported = false;
    QMutex m_receiveMutex;
    // Woken under m_receiveMutex when bytes are appended or the device
    // closes.
    QWaitCondition m_receiveChanged;
    // Between the start of a reader and the moment it is done with the
    // port; a close that finds the reader still running hands the port and
    // the events over to it (release at its end).
    QMutex m_readerMutex;
    bool m_readerActive = false;
    bool m_releaseAtReaderEnd = false;
};
