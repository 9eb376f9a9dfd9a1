/*
 * Runs CLI commands and parameter reads of a plug-in over one multiplexed serial port. The
 * constructor builds the link objects and looks up the plug-in interface without opening anything.
 * open() then brings up the container, the pipe and the plug-in binding in that order, and only
 * after that does m_opened let execCmd() and getParam() through. Each plug-in call gets a freshly
 * filled device record and the shared m_ctx.
 */
#include "devicelib/mux_cli_executor.h"

#include "mux/buf_io_device.h"
#include "mux/buf_io_device_container.h"
#include "mux/mux_protocol.h"
#include "plugman/context.h"
#include "plugman/iplugman.h"
#include "port/device_records.h"
#include "runtime/log_prefix.h"

#include <QDebug>

#include <cstring>

cMuxCliExecutor::cMuxCliExecutor(const QString& portName, const QString& id, const QString& wrapId, QObject* parent)
    : QObject(parent)
{
    qDebug() << RT_LOG_PREFIX << "COM:" << portName << "ID:" << id << "WRAPID:" << wrapId;
    m_container = new cBufIODeviceContainer(portName, QString(), QString(), id, wrapId, QString(),
        QStringLiteral("MuxCliExecutor"), this);
    m_container->markCarriesSecret();
    m_cli = new cBufIODevice(QStringLiteral("CLI"), CLI, m_container, this);
    iPlugMan* man = getPlugMan();
    // May stay null, in which case open() and close() return false before touching the link.
    m_iface = man ? man->getDeviceInterfaceByPortType(id, wrapId) : nullptr;
}

cMuxCliExecutor::~cMuxCliExecutor()
{
    delete m_ctx;
    m_ctx = nullptr;
}

void cMuxCliExecutor::fillIoDevice(rt_io_device_t& dev)
{
    port::clear_io_device(dev);
    // Seven bytes: the six letters and the terminating zero.
    std::memcpy(dev.device_id, "STPROG", 7);
    dev.h_cli = static_cast<rt::iSerialDevice*>(m_cli);
}

bool cMuxCliExecutor::open()
{
    qDebug() << RT_LOG_PREFIX << "Open requested";
    if (!m_iface)
        return false;
    m_ctx = new cContext(QStringLiteral("CLI_EXECUTOR"));
    if (!m_container->open()) {
        delete m_ctx;
        m_ctx = nullptr;
        return false;
    }
    m_cli->open();
    rt_io_device_t dev;
    fillIoDevice(dev);
    if (m_iface->dev__init(dev, m_ctx, RT_DEVICE_INIT_AUTO) != RT_TRUE)
        return false;
    m_opened = true;
    return true;
}

bool cMuxCliExecutor::close()
{
    qDebug() << RT_LOG_PREFIX << "Close requested";
    if (!m_iface)
        return false;
    // Nothing reaches the plug-in once the binding is released.
    m_opened = false;
    rt_io_device_t dev;
    fillIoDevice(dev);
    // The plug-in lets go while the pipe and container are still open. m_ctx is deleted last
    // because this call still takes it.
    m_iface->dev__deinit(dev, m_ctx);
    if (m_cli->isOpen())
        m_cli->close();
    m_container->close();
    delete m_ctx;
    m_ctx = nullptr;
    return false;
}

devicelib::sStringAnswer cMuxCliExecutor::execCmd(const QString& cmd, int tm, const QString& logText)
{
    qDebug().noquote() << RT_LOG_PREFIX << "Exec CLI cmd:" << (logText.isEmpty() ? cmd : logText) << ", tm:" << tm;
    // The default answer has ok and portRefused both false, so a link that is not open looks like
    // a silent unit, not a refused port.
    if (!m_opened.load())
        return {};
    rt_io_device_t dev;
    fillIoDevice(dev);
    return devicelib::makeCliCommand(cmd, dev, m_iface, m_ctx, tm, 3, logText);
}

devicelib::sStringAnswer cMuxCliExecutor::getParam(const QString& name)
{
    qDebug() << RT_LOG_PREFIX << "Try get param:" << name;
    if (!m_opened.load())
        return {};
    rt_io_device_t dev;
    fillIoDevice(dev);
    return devicelib::getParamByCLI(dev, m_iface, name, m_ctx);
}
