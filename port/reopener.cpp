/*
 * Walks the channels of the stored unit description, closing and then at once opening each
 * distinct device that is open, and folds the outcomes into one result.
 */
#include "port/reopener.h"

#include "runtime/log_prefix.h"

#include <QDebug>
#include <QSet>

cReopener::cReopener(const port::sIODevice& device)
    : m_device(device)
{
}

cReopener::~cReopener() = default;

bool cReopener::reopen()
{
    qDebug().noquote() << "Reopen called";
    qDebug() << RT_LOG_PREFIX << "Devices:" << m_device.devices.size();

    bool allReopened = true;
    // Several channels may share one device object; it is reopened once.
    QSet<rt_handle_t> done;
    for (const port::sIODeviceChannel& channel : qAsConst(m_device.devices)) {
        rt_handle_t device = channel.handle;
        if (!device) {
            qDebug() << RT_LOG_PREFIX << "Device handle is NULL, skipping";
            continue;
        }
        if (done.contains(device))
            continue;
        // A closed device does not count as a failure: a unit whose devices are all closed, or
        // that has none, still gives true.
        if (!device->isOpen()) {
            qDebug() << RT_LOG_PREFIX << "Device closed, skipping:" << device->deviceName();
            continue;
        }
        // Recorded before the attempt, so that a second channel with the same handle does not
        // close the device that was just opened again.
        done.insert(device);
        qDebug() << RT_LOG_PREFIX << "Device is open, reopening is possible";
        device->close();
        if (device->open()) {
            qDebug() << RT_LOG_PREFIX << "Reopened:" << device->deviceName();
        } else {
            qCritical() << RT_LOG_PREFIX << "Failed to reopen:" << device->deviceName();
            allReopened = false;
        }
    }

    if (!allReopened) {
        qCritical() << RT_LOG_PREFIX << "Failed to reopen device";
        return false;
    }
    qDebug() << RT_LOG_PREFIX << "Device reopened";
    return true;
}
