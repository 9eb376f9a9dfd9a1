#pragma once
// A serial port as a device on Qt's QSerialPort. It has no reader thread:
// reads wait on the port on the caller's thread, holding the buffer mutex.
#include "port/io_device.h"

#include <QByteArray>
#include <QMutex>
#include <QSerialPort>
#include <QString>

class cQtSerialDevice : public QSerialPort, public rt::iSerialDevice {
    Q_OBJECT

public:
    // `portName` is a system port name ("COM3"), or an absolute path. The
    // port is not opened.
    explicit cQtSerialDevice(const QString& portName, QObject* parent = nullptr);
    ~cQtSerialDevice() override;

    // Closes the port, flushing first; also serves QIODevice::close.
    void close() override;

    QString deviceName() override;
    QObject* toQObject() override;
    // Set the lines directly; the port's own result.
    virtual bool setDtr(bool on);
    virtual bool setRts(bool on);
    bool setBaudRate(quint32 baud) override;
    bool isOpen() const override;
    // Appends up to `size` bytes to `out` (earlier bytes stay in front);
    // false for a size that is not positive or a closed port.
    bool read(QByteArray& out, int size, int timeout_ms) override;
    // Returns once something came, or after `timeout_ms` (0: only what is
    // there; negative: at once, taking nothing).
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override;
    // Writes and waits until the bytes went out; `written` must not be null
    // and receives the port's count (-1 on an error, which gives false).
    bool write(const QByteArray& data, int* written) override;
    bool open() override;
    bool flush() override;
    void setOnDataCb(tfn_rt_serial_on_data cb) override;
    // The control lines cannot be read back through this device: always false.
    bool gpioGetState(const QString& line, bool* state) override;
    // "RTS" and "DTR" only.
    bool gpioSetState(const QString& line, bool state) override;
    bool hasGPIO(const QString& line) override;
    QStringList enumerateGPIO() const override;
    void cancelConnectDisconnect() override;

    using QSerialPort::open;
    using QSerialPort::read;
    using QSerialPort::write;

signals:
    void hasData() override;

public slots:
    void hasDataSlot();

private:
    void configurePort();
    // Moves the first `size` bytes (or all, when fewer) of the receive
    // buffer to the end of `out`. Call with the buffer mutex held.
    void handOver(QByteArray& out, int size);
    // Reads what the port has ready into the receive buffer. Mutex held.
    void fetchReady();
    // Waits for data, at most `ms`; false when the wait broke off on an
    // error (closed or vanished port). Mutex held.
    bool waitForData(int ms);
    // Whether the port broke off (its device closed or gone): a read that
    // found nothing then fails instead of reporting a quiet line, so that
    // no caller reads again at once without end. Logged once. Mutex held.
    bool lineLost();

    QString m_portName;
    tfn_rt_serial_on_data m_onData = nullptr;
    QMutex m_bufferMutex;
    QByteArray m_buffer;
    bool m_lossLogged = false;
};
