#pragma once
// The device interface behind which every byte-stream endpoint hides: a COM
// port, a Qt serial port, one pipe of a multiplexed link, a network link.
// Nothing outside the I/O layer knows a concrete device class; everybody else
// holds an rt_handle_t (a pointer to the rt::iAbstractIODevice part) and
// converts it to the face it needs (toQObject, or dynamic_cast to
// rt::iSerialDevice / rt::iI2CDevice).
//
// The order of the virtual operations is part of the contract: keep it.
#include "port/rt_io_device.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QObject;

namespace rt {

// Reopens the channels of the unit it was made for after a communication
// error; owned by the device whose interface part holds it.
class iReopener {
public:
    virtual ~iReopener() = default;
    virtual bool reopen() = 0;
};

class iAbstractIODevice {
public:
    iAbstractIODevice() = default;
    iAbstractIODevice(const iAbstractIODevice&) = delete;
    iAbstractIODevice& operator=(const iAbstractIODevice&) = delete;

    // Deletes the device through the interface; the reopener goes with it.
    virtual ~iAbstractIODevice() { delete m_reopener; }

    // The implementing object seen as a Qt object; null when it is none.
    virtual QObject* toQObject() = 0;
    // The COM port name, the pipe name or the network host.
    virtual QString deviceName() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Abandons a connection or disconnection in progress, if any.
    virtual void cancelConnectDisconnect() = 0;
    virtual bool gpioGetState(const QString& line, bool* state) = 0;
    virtual bool gpioSetState(const QString& line, bool state) = 0;
    virtual bool hasGPIO(const QString& line) = 0;
    virtual QStringList enumerateGPIO() const = 0;

    // The reopener called on communication errors; null unless somebody sets
    // one. The device owns it: setting another (or null) deletes the old one.
    iReopener* reopener() const { return m_reopener; }
    void setReopener(iReopener* reopener)
    {
        if (reopener != m_reopener)
            delete m_reopener;
        m_reopener = reopener;
    }

protected:
    iReopener* m_reopener = nullptr;
};

class iSerialDevice : public iAbstractIODevice {
public:
    // Discards received data that nobody has read.
    virtual bool flush() = 0;
    virtual bool setBaudRate(quint32 baud) = 0;
    // Up to `size` bytes within `timeout_ms` in all; true also on a time-out
    // (the length of `out` tells what came), false when the device is
    // closed or gone.
    virtual bool read(QByteArray& out, int size, int timeout_ms) = 0;
    // Like read, but returns as soon as at least one byte was taken.
    virtual bool read_any(QByteArray& out, int max_size, int timeout_ms) = 0;
    // Sends all of `data`; `written` (may be null) receives the count taken.
    virtual bool write(const QByteArray& data, int* written) = 0;
    virtual void setOnDataCb(tfn_rt_serial_on_data cb) = 0;
    // Every implementer declares this as its Qt signal hasData().
    virtual void hasData() = 0;
};

class iI2CDevice : public iAbstractIODevice {
public:
    virtual bool read(quint8 address, int size, QByteArray& out) = 0;
    virtual bool write(quint8 address, const QByteArray& data, int* written) = 0;
};

} // namespace rt
