/*
 * Three QObject-based fakes implement the plain, serial and I2C device interfaces. A test sets the
 * public result fields, runs the code under test against the interface, and then reads back the
 * recorded arguments and counters. Calls return at once: time-outs are recorded, not waited for.
 * The fields have no locking, so the test and the code it drives should use them from one thread.
 */
#pragma once
// Scripted devices for tests of code that only sees handles: each records
// what it was asked and answers what the test told it to.
#include "port/io_device.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

namespace zantor::test {

// Only the abstract face: fails every serial or I2C conversion.
class FakePlainDevice : public QObject, public rt::iAbstractIODevice {
    Q_OBJECT
public:
    explicit FakePlainDevice(const QString& name = QStringLiteral("PLAIN"))
        : m_name(name)
    {
    }

    // The QObject and the interface are separate bases of one object, so their addresses may
    // differ; the conversion picks the right one. The caller gets no ownership.
    QObject* toQObject() override { return this; }
    QString deviceName() override { return m_name; }
    bool open() override
    {
        ++openCalls;
        // A scripted failure also clears an earlier open state, so isOpen() agrees with the last
        // answer.
        opened = openResult;
        return openResult;
    }
    void close() override
    {
        ++closeCalls;
        opened = false;
    }
    bool isOpen() const override { return opened; }
    void cancelConnectDisconnect() override {}
    bool gpioGetState(const QString& line, bool* state) override
    {
        lastLine = line;
        // On failure the caller's variable stays untouched, so a test can see whether its preset
        // value survived. On success the pointer must not be null.
        if (gpioResult)
            *state = gpioLevel;
        return gpioResult;
    }
    bool gpioSetState(const QString& line, bool state) override
    {
        lastLine = line;
        // Recorded even when the call is told to fail. gpioLevel does not follow it, so a later
        // gpioGetState still gives the scripted level.
        lastSetState = state;
        return gpioResult;
    }
    // Has to agree with the list from enumerateGPIO(). The get and set calls do not consult it and
    // accept other names too.
    bool hasGPIO(const QString& line) override { return line == QLatin1String("DTR"); }
    QStringList enumerateGPIO() const override { return {QStringLiteral("DTR")}; }

    bool opened = false;
    bool openResult = true;
    int openCalls = 0;
    int closeCalls = 0;
    bool gpioResult = true;
    bool gpioLevel = true;
    bool lastSetState = false;
    QString lastLine;

private:
    QString m_name;
};

class FakeSerialDevice : public QObject, public rt::iSerialDevice {
    Q_OBJECT
public:
    QObject* toQObject() override { return this; }
    QString deviceName() override { return QStringLiteral("FAKE"); }
    bool open() override
    {
        ++openCalls;
        opened = true;
        return true;
    }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    void cancelConnectDisconnect() override {}
    bool gpioGetState(const QString&, bool*) override { return false; }
    bool gpioSetState(const QString&, bool) override { return false; }
    bool hasGPIO(const QString&) override { return false; }
    QStringList enumerateGPIO() const override { return {}; }

    bool flush() override { return flushResult; }
    bool setBaudRate(quint32 baud) override
    {
        lastBaud = baud;
        return baudResult;
    }
    // The size is only recorded: the whole of readData is appended behind what the buffer already
    // holds, and the next call delivers it again. A closed device fails, but the request is
    // recorded first.
    bool read(QByteArray& out, int size, int timeout_ms) override
    {
        lastSize = size;
        lastTimeout = timeout_ms;
        // Taken before the append, which may grow the buffer, so it shows what the caller had
        // reserved.
        reservedAtRead = out.capacity();
        if (!opened)
            return false;
        out.append(readData);
        return true;
    }
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override
    {
        ++readAnyCalls;
        // Passes through read(), so lastSize and lastTimeout change too; only the counter tells
        // the two kinds apart.
        return read(out, max_size, timeout_ms);
    }
    bool write(const QByteArray& data, int* written) override
    {
        lastWrite = data;
        // Kept for comparing addresses, which shows whether the caller's bytes arrived without
        // being copied.
        writeDataPointer = data.constData();
        // For 10 bytes, a writtenCount of -1 reports 10 and one of 3 reports 3. The count is given
        // even when writeResult is false.
        if (written)
            *written = writtenCount < 0 ? data.size() : writtenCount;
        return writeResult;
    }
    void setOnDataCb(tfn_rt_serial_on_data cb) override { callback = cb; }

signals:
    // The body comes from moc. Nothing in this class emits it or calls the stored callback, so a
    // test has to do that itself.
    void hasData() override;

public:
    // Starts open, so reads work without a call to open().
    bool opened = true;
    int openCalls = 0;
    bool flushResult = true;
    bool baudResult = true;
    quint32 lastBaud = 0;
    QByteArray readData;
    int lastSize = -1;
    int lastTimeout = -1;
    int reservedAtRead = 0;
    int readAnyCalls = 0;
    QByteArray lastWrite;
    const char* writeDataPointer = nullptr;
    int writtenCount = -1;   // -1: report the full length
    bool writeResult = true;
    tfn_rt_serial_on_data callback = nullptr;
};

// Counts as open at all times, whatever open() and close() are asked. One result field decides
// both reads and writes.
class FakeI2CDevice : public QObject, public rt::iI2CDevice {
    Q_OBJECT
public:
    QObject* toQObject() override { return this; }
    QString deviceName() override { return QStringLiteral("I2C"); }
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    void cancelConnectDisconnect() override {}
    bool gpioGetState(const QString&, bool*) override { return false; }
    bool gpioSetState(const QString&, bool) override { return false; }
    bool hasGPIO(const QString&) override { return false; }
    QStringList enumerateGPIO() const override { return {}; }

    bool read(quint8 address, int size, QByteArray& out) override
    {
        lastAddress = address;
        lastSize = size;
        if (!result)
            return false;
        // Replaces the buffer's content, where the serial fake appends; on failure the buffer
        // keeps what it had.
        out = readData;
        return true;
    }
    bool write(quint8 address, const QByteArray& data, int* written) override
    {
        lastAddress = address;
        lastWrite = data;
        if (written)
            *written = data.size();
        return result;
    }

    bool result = true;
    quint8 lastAddress = 0;
    int lastSize = -1;
    QByteArray readData;
    QByteArray lastWrite;
};

} // namespace zantor::test
