#include "port/qt_serial_device.h"

#include "runtime/log_prefix.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

namespace {

const int kReceiveReserve = 4194304;
// How long a write may take to leave the port before it counts as failed.
const int kWriteDrainMs = 10000;

// Where QSerialPort finds a system port name: a COMn name lives in the
// folder of COM links when $ZANTOR_COM_DIR names one (as the COM-port layer
// resolves "\\.\COMn"); an absolute path, or a name without that folder,
// goes to QSerialPort unchanged.
QString systemLocation(const QString& portName)
{
    if (QDir::isAbsolutePath(portName))
        return portName;
    const QString comDir = qEnvironmentVariable("ZANTOR_COM_DIR");
    if (!comDir.isEmpty())
        return QDir(comDir).filePath(portName);
    return portName;
}

} // namespace

cQtSerialDevice::cQtSerialDevice(const QString& portName, QObject* parent)
    : QSerialPort(parent)
    , m_portName(portName)
{
    setPortName(systemLocation(portName));
    qDebug().noquote() << QStringLiteral("Using cQtSerialDevice, port: %1").arg(portName);
    m_buffer.reserve(kReceiveReserve);
}

cQtSerialDevice::~cQtSerialDevice()
{
    cQtSerialDevice::close();
}

QString cQtSerialDevice::deviceName()
{
    return m_portName;
}

QObject* cQtSerialDevice::toQObject()
{
    return this;
}

bool cQtSerialDevice::setDtr(bool on)
{
    return setDataTerminalReady(on);
}

bool cQtSerialDevice::setRts(bool on)
{
    return setRequestToSend(on);
}

bool cQtSerialDevice::setBaudRate(quint32 baud)
{
    return QSerialPort::setBaudRate(static_cast<qint32>(baud), QSerialPort::AllDirections);
}

bool cQtSerialDevice::isOpen() const
{
    return QSerialPort::isOpen();
}

bool cQtSerialDevice::open()
{
    const bool opened = QSerialPort::open(QIODevice::ReadWrite);
    m_lossLogged = false;
    configurePort();
    return opened;
}

void cQtSerialDevice::configurePort()
{
    setFlowControl(QSerialPort::NoFlowControl);
    setDataBits(QSerialPort::Data8);
    setParity(QSerialPort::NoParity);
    setStopBits(QSerialPort::OneStop);
    setBaudRate(115200u);
    // The line must not stay in the break state, or nothing can be sent.
    if (QSerialPort::isOpen())
        setBreakEnabled(false);
}

void cQtSerialDevice::close()
{
    if (!QSerialPort::isOpen())
        return;
    flush();
    QSerialPort::close();
}

bool cQtSerialDevice::flush()
{
    QMutexLocker lock(&m_bufferMutex);
    m_buffer.clear();
    if (!QSerialPort::isOpen())
        return false;
    // What arrived in the system's queue is unread as well.
    clear(QSerialPort::Input);
    return QSerialPort::flush();
}

void cQtSerialDevice::handOver(QByteArray& out, int size)
{
    const int n = std::min(size, m_buffer.size());
    out.append(m_buffer.constData(), n);
    m_buffer.remove(0, n);
}

void cQtSerialDevice::fetchReady()
{
    // Without an event loop QSerialPort has not looked at the line yet: a
    // wait of no time moves what the system holds into its own buffer.
    if (bytesAvailable() == 0)
        waitForReadyRead(0);
    m_buffer.append(readAll());
}

bool cQtSerialDevice::waitForData(int ms)
{
    if (waitForReadyRead(ms))
        return true;
    const QSerialPort::SerialPortError failure = error();
    return failure == QSerialPort::NoError || failure == QSerialPort::TimeoutError;
}

bool cQtSerialDevice::lineLost()
{
    const QSerialPort::SerialPortError failure = error();
    if (failure != QSerialPort::ResourceError && failure != QSerialPort::ReadError)
        return false;
    // One line for the loss: a caller that reads on in a loop would repeat it.
    if (!m_lossLogged) {
        m_lossLogged = true;
        qWarning() << RT_LOG_PREFIX << "Read failed:" << deviceName() << errorString();
    }
    return true;
}

bool cQtSerialDevice::read(QByteArray& out, int size, int timeout_ms)
{
    if (size <= 0)
        return false;
    QMutexLocker lock(&m_bufferMutex);
    if (!QSerialPort::isOpen())
        return false;
    if (m_buffer.size() >= size) {
        handOver(out, size);
        return true;
    }

    QElapsedTimer timer;
    timer.start();
    qint64 remaining = timeout_ms;
    if (timeout_ms <= 0) {
        fetchReady();
    } else {
        for (;;) {
            const bool usable = waitForData(static_cast<int>(remaining));
            fetchReady();
            if (m_buffer.size() >= size)
                break;
            remaining -= timer.restart();
            // A port that broke off waits no longer: what came is handed over.
            if (remaining <= 0 || !usable)
                break;
        }
    }
    if (m_buffer.isEmpty() && lineLost())
        return false;
    handOver(out, size);
    return true;
}

bool cQtSerialDevice::read_any(QByteArray& out, int max_size, int timeout_ms)
{
    QMutexLocker lock(&m_bufferMutex);
    if (!QSerialPort::isOpen())
        return false;
    out.clear();
    // As the COM-port device: a negative time-out has run out before the
    // first look, so nothing is taken (what waits stays for the next read).
    if (max_size <= 0 || timeout_ms < 0)
        return true;
    fetchReady();
    if (m_buffer.isEmpty() && timeout_ms > 0) {
        QElapsedTimer timer;
        timer.start();
        qint64 remaining = timeout_ms;
        while (m_buffer.isEmpty() && remaining > 0) {
            const bool usable = waitForData(static_cast<int>(remaining));
            fetchReady();
            if (!usable)
                break;
            remaining = timeout_ms - timer.elapsed();
        }
    }
    if (m_buffer.isEmpty() && lineLost())
        return false;
    handOver(out, max_size);
    return true;
}

bool cQtSerialDevice::write(const QByteArray& data, int* written)
{
    if (!written)
        return false;
    const qint64 count = QSerialPort::write(data);
    *written = static_cast<int>(count);
    if (count < 0) {
        qWarning() << RT_LOG_PREFIX << "Write failed:" << deviceName() << errorString();
        return false;
    }
    // Without an event loop on the caller's thread nothing would leave the
    // port's queue: wait until it did.
    QElapsedTimer timer;
    timer.start();
    while (bytesToWrite() > 0) {
        const qint64 remaining = kWriteDrainMs - timer.elapsed();
        if (remaining <= 0 || !waitForBytesWritten(static_cast<int>(remaining))) {
            qWarning() << RT_LOG_PREFIX << "Write did not complete:" << deviceName() << errorString();
            return false;
        }
    }
    return true;
}

void cQtSerialDevice::setOnDataCb(tfn_rt_serial_on_data cb)
{
    m_onData = cb;
}

bool cQtSerialDevice::gpioGetState(const QString& line, bool* state)
{
    Q_UNUSED(line);
    Q_UNUSED(state);
    return false;
}

bool cQtSerialDevice::gpioSetState(const QString& line, bool state)
{
    if (line == QLatin1String("RTS"))
        return setRts(state);
    if (line == QLatin1String("DTR"))
        return setDtr(state);
    return false;
}

bool cQtSerialDevice::hasGPIO(const QString& line)
{
    return line == QLatin1String("RTS") || line == QLatin1String("DTR");
}

QStringList cQtSerialDevice::enumerateGPIO() const
{
    return {QStringLiteral("RTS"), QStringLiteral("DTR")};
}

void cQtSerialDevice::cancelConnectDisconnect()
{
    // Opening and closing a serial port complete at once: nothing to cancel.
}

void cQtSerialDevice::hasDataSlot()
{
    if (m_onData)
        m_onData(this);
    emit hasData();
}
