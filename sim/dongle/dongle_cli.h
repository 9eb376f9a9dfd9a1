#pragma once
// The dongle's command line on its CLI pipe (new dialect only): echo of each
// request line, the answer ending in "NVR: <status>.", and the prompt
// "CLI>". It keeps the dongle's Wi-Fi settings, plays one tracker reached
// over BLE (its address, services and attribute lists), records every
// attribute value it is sent, and tells a test when the tracker has been
// switched on and let go. Tests name faults by request prefix.
#include "sim/common/pipe_endpoint.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

namespace sim {

class cDongleCli : public cPipeEndpoint {
public:
    enum class eFault {
        silent,     // neither echo nor answer
        failStatus, // answered "NVR: FAIL."
    };

    cDongleCli();

    void onData(const QByteArray& data) override;
    void onReset() override;

    // --- the dongle and its tracker (thread-safe) --------------------------
    void setSetting(const QString& name, const QString& value);
    void removeSetting(const QString& name);
    void setTrackerMac(const QString& mac);
    // Service aliases the tracker offers ("wifi", "ble" by default).
    void setServiceAliases(const QStringList& aliases);
    void setWifiAttributeNames(const QStringList& names);
    void setBleAttributeNames(const QStringList& names);
    // Requests beginning with `prefix` meet the fault (until cleared).
    void setFault(const QString& prefix, eFault fault);
    // The lines "BLE DEVICE LIST GET" answers (MAC and advertisement lines
    // as a test scripts them, well-formed or not).
    void setDeviceList(const QStringList& lines);
    // Called on the dongle's thread when the tracker, switched on over BLE,
    // has been let go (its multiplexer over Wi-Fi is then up).
    void setOnTrackerWoken(std::function<void()> woken);

    // --- what the tool did ----------------------------------------------------
    QStringList requests() const;
    QByteArray received() const;
    // Attribute name -> value as the tool sent it.
    QMap<QString, QString> attributes() const;
    bool trackerConnected() const;
    bool trackerWoken() const;

private:
    void handleLine(const QByteArray& line);
    QString answer(const QString& request, QString* status);

    mutable QMutex m_mutex;
    QByteArray m_pending;
    QByteArray m_received;
    QStringList m_requests;
    QMap<QString, QString> m_settings;
    QString m_mac = QStringLiteral("C0:FF:EE:00:12:AB");
    QStringList m_aliases {QStringLiteral("wifi"), QStringLiteral("ble")};
    QStringList m_wifiNames;
    QStringList m_bleNames {QStringLiteral("ble.run.bdm"), QStringLiteral("ble.name")};
    QMap<QString, eFault> m_faults;
    QStringList m_deviceList;
    QMap<QString, QString> m_attributes;
    bool m_connected = false;
    bool m_woken = false;
    std::function<void()> m_onWoken;
};

} // namespace sim
