// Start wait and identification: the unit's start, its board type and
// version, its factory number (which tells old firmware apart) and whether
// the vehicle profile fits it.
#include "process/process.h"

#include "devicelib/device_commands.h"
#include "devicelib/number_rules.h"
#include "process/process_fail.h"

#include <QDebug>

bool cProcess::waitForStart(sPass& pass)
{
    if (!isUsb())
        return waitForStartCan(pass);
    if (!devicelib::checkDeviceStartByCLI(pass.record, pass.iface, m_ctx))
        return RUN_FAIL(pass, 1, 3, QStringLiteral("Device failed to start"));
    return true;
}

bool cProcess::readBoard(sPass& pass)
{
    QString board;
    bool hasBoardCommand = false;
    // -1: the device library asks the unit's CLI version itself.
    if (!devicelib::getBoardTypeAndVersion(board, hasBoardCommand, pass.record, pass.iface, m_ctx, -1))
        return RUN_FAIL(pass, 1, 3, QStringLiteral("Failed to get board type and version"));
    if (board.isEmpty())
        return RUN_FAIL(pass, 1, 3, QStringLiteral("Board type and version is empty"));
    qDebug() << "Board type and version:" << board;
    pass.board = board;
    return true;
}

bool cProcess::readFactoryNumber(sPass& pass)
{
    if (isUsb()) {
        devicelib::sStringAnswer answer =
            devicelib::getParamByCLI(pass.record, pass.iface, QStringLiteral("device.factory_number"), m_ctx);
        pass.isOldParams = false;
        if (!answer.ok && pass.cliVersion <= 1) {
            qDebug() << "Trying old style parameters...";
            answer = devicelib::getParamByCLI(pass.record, pass.iface, QStringLiteral("factory_number"), m_ctx);
            pass.isOldParams = true;
        }
        // The answer is the first line the unit printed, which may be a
        // console message of its own; only a number of letters and digits
        // may reach the report as the unit's serial number.
        if (!answer.ok || !devicelib::utils::isValidFactoryNumber(answer.text)) {
            if (answer.ok)
                qWarning() << RT_LOG_PREFIX << "Incorrect factory number:" << answer.text;
            return RUN_FAIL(pass, 2, 6, QStringLiteral("Failed to get factory number"));
        }
        m_factoryNumber = answer.text;
    } else if (!readFactoryNumberCan(pass)) {
        return false;
    }
    emit fnChanged(m_factoryNumber);
    emit progress(20);
    if (pass.isOldParams) {
        qDebug() << RT_LOG_PREFIX << "Old firmware, set -1 as cmd_param";
        m_cmdParam = -1;
    }
    return true;
}

bool cProcess::checkProfileVersion(sPass& pass)
{
    const bool misfit = (pass.profileVersion == 2 && pass.isOldParams) || (pass.profileVersion == 1 && !pass.isOldParams);
    if (misfit)
        return RUN_FAIL(pass, 2, 1, QStringLiteral("Incorrect vehicle profile version for this device"));
    return true;
}
