#pragma once
// The face under which a unit description keeps the controller of a
// multiplexed link (key "RTMUX"): announcing or leaving one channel, and the
// Qt object behind it. The multiplexer container is its one implementer.
#include <QString>

class QObject;

namespace rt {

class iChannelController {
public:
    virtual bool channelConnectRequest(const QString& channel) = 0;
    virtual bool channelDisconnectRequest(const QString& channel) = 0;
    virtual QObject* toQObject() = 0;

protected:
    // Not deleted through this face: the owner deletes the Qt object.
    ~iChannelController() = default;
};

} // namespace rt
