#pragma once
// One pipe of a multiplexed link as a serial device, so that plug-ins, the
// flat port API and the run read and write a pipe like a COM port. It holds
// no data: every transfer lands in its container's pipe-level operations.
#include "port/io_device.h"

#include <QObject>
#include <QString>

#include <atomic>

class cBufIODeviceContainer;

class cBufIODevice : public QObject, public rt::iSerialDevice {
    Q_OBJECT

public:
    cBufIODevice(const QString& name, quint32 pipe, cBufIODeviceContainer* container, QObject* parent = nullptr);
    ~cBufIODevice() override;

    QObject* toQObject() override;
    QString deviceName() override;
    // Only the device's own flag: the container is opened separately.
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
    bool read(QByteArray& out, int size, int timeout_ms) override;
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override;
    bool write(const QByteArray& data, int* written) override;
    void setOnDataCb(tfn_rt_serial_on_data cb) override;

    quint32 pipe() const { return m_pipe; }

signals:
    void hasData() override;

private:
    QString m_name;
    quint32 m_pipe;
    cBufIODeviceContainer* m_container;
    std::atomic_bool m_logSwitch {false};
    std::atomic_bool m_opened {false};
};
