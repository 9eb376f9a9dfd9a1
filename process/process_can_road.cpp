// The CAN road's steps of a pass. This build carries no CAN transport yet:
// a connection attempt on an adapter other than "USB" fails honestly and
// ends the attempts, so the run reports a connection error; the in-pass
// steps below are never reached and refuse with a clear text.
#include "process/process.h"

#include "runtime/log_prefix.h"

#include <QDebug>

namespace {

const QString kNoCanRoad = QStringLiteral("CAN road is not available in this build");

} // namespace

bool cProcess::connectCan(bool* stop)
{
    qCritical() << RT_LOG_PREFIX << kNoCanRoad << m_adapterStr;
    if (stop)
        *stop = true;
    return false;
}

void cProcess::disconnectDevice()
{
    if (m_clientId < 0)
        return;
    m_clientId = -1;
    m_connected = false;
    emit disconnectSignal();
}

bool cProcess::switchSession(QString& error)
{
    if (isUsb())
        return true;
    error = kNoCanRoad;
    return false;
}

bool cProcess::securityAccessCAN(QString& error)
{
    if (isUsb())
        return true;
    error = kNoCanRoad;
    return false;
}

bool cProcess::waitForStartCan(sPass& pass)
{
    return failStep(pass, 1, 3, kNoCanRoad);
}

bool cProcess::readCommandCodesCan(sPass& pass)
{
    return failStep(pass, 2, 6, kNoCanRoad);
}

bool cProcess::readFactoryNumberCan(sPass& pass)
{
    return failStep(pass, 2, 6, kNoCanRoad);
}

bool cProcess::setParam(const QString&, const QString&, QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::getParam(const QString&, QString&, QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::writeByteByIdCan(quint16, quint8, QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::writeVinCan(const QString&, QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::readVinCan(QString&, QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::startSoundTestCan()
{
    return false;
}

bool cProcess::soundTestIdleCan()
{
    return false;
}

cProcess::sDTCAnswer cProcess::getDTCCAN(bool)
{
    sDTCAnswer answer;
    answer.errorText = kNoCanRoad;
    return answer;
}

bool cProcess::getICCIDCAN(eICCIDType, sProcessSettings::sGSMInfo::eICCIDFormat, QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::getIMEICAN(QString& error)
{
    error = kNoCanRoad;
    return false;
}

bool cProcess::rebootCan(QString& error)
{
    error = kNoCanRoad;
    return false;
}
