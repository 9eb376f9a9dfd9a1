/*
 * Forwards serial-device calls to the link's shared container, adding this device's pipe number.
 * The open flag kept here gates transfers, and the container checks its own flag again on reads
 * and writes. While closed, transfers answer false without touching the container, which is not
 * owned here and must outlive its use.
 */
#include "mux/buf_io_device.h"

#include "mux/buf_io_device_container.h"
#include "mux/command_line_switches.h"
#include "runtime/log_prefix.h"

#include <QDebug>

// The "/portwrap_debug" lines name the operation through the prefix.
#define PIPE_TRACE()                                        \
    do {                                                    \
        if (m_logSwitch.load())                             \
            qDebug() << RT_LOG_PREFIX << m_name;            \
    } while (0)

cBufIODevice::cBufIODevice(const QString& name, quint32 pipe, cBufIODeviceContainer* container, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_pipe(pipe)
    , m_container(container)
{
    m_logSwitch = mux::commandLineHas(QStringLiteral("/portwrap_debug"));
    if (m_logSwitch.load())
        qDebug() << RT_LOG_PREFIX;
}

cBufIODevice::~cBufIODevice()
{
    PIPE_TRACE();
}

QObject* cBufIODevice::toQObject()
{
    return this;
}

QString cBufIODevice::deviceName()
{
    return m_name;
}

bool cBufIODevice::open()
{
    PIPE_TRACE();
    m_opened = true;
    return true;
}

void cBufIODevice::close()
{
    PIPE_TRACE();
    // The container still collects bytes for this pipe; flush() after reopening drops them.
    m_opened = false;
}

bool cBufIODevice::isOpen() const
{
    PIPE_TRACE();
    return m_opened.load();
}

void cBufIODevice::cancelConnectDisconnect()
{
    qDebug() << RT_LOG_PREFIX;
    // Cancels on the raw link the pipes share, whatever the open flag says.
    if (m_container)
        m_container->cancelConnectDisconnect();
}

bool cBufIODevice::gpioGetState(const QString& line, bool* state)
{
    PIPE_TRACE();
    // Only ROOT reaches the raw link's lines; other pipes get false.
    return m_opened.load() && m_container->gpioGetState(m_pipe, line, state);
}

bool cBufIODevice::gpioSetState(const QString& line, bool state)
{
    PIPE_TRACE();
    return m_opened.load() && m_container->gpioSetState(m_pipe, line, state);
}

bool cBufIODevice::hasGPIO(const QString& line)
{
    PIPE_TRACE();
    return m_opened.load() && m_container->hasGPIO(m_pipe, line);
}

QStringList cBufIODevice::enumerateGPIO() const
{
    PIPE_TRACE();
    if (!m_opened.load())
        return {};
    return m_container->enumerateGPIO(m_pipe);
}

bool cBufIODevice::flush()
{
    PIPE_TRACE();
    // Drops received bytes only; queued packets still go out.
    return m_opened.load() && m_container->clearPipe(m_pipe);
}

bool cBufIODevice::setBaudRate(quint32 baud)
{
    PIPE_TRACE();
    // Pipes other than ROOT report true and change nothing.
    return m_opened.load() && m_container->setBaudRate(m_pipe, baud);
}

bool cBufIODevice::read(QByteArray& out, int size, int timeout_ms)
{
    PIPE_TRACE();
    // A time-out still gives true: asked for 10 with 4 buffered, out holds 4.
    return m_opened.load() && m_container->read(m_pipe, out, size, timeout_ms);
}

bool cBufIODevice::read_any(QByteArray& out, int max_size, int timeout_ms)
{
    PIPE_TRACE();
    // A time-out gives true but leaves out untouched, so empty it beforehand.
    return m_opened.load() && m_container->readAny(m_pipe, out, max_size, timeout_ms);
}

bool cBufIODevice::write(const QByteArray& data, int* written)
{
    PIPE_TRACE();
    // True means queued, not sent; the container's thread sends later.
    return m_opened.load() && m_container->write(m_pipe, data, written);
}

void cBufIODevice::setOnDataCb(tfn_rt_serial_on_data)
{
}
