#pragma once
// Speaks a device plug-in's CLI over the CLI pipe of a multiplexed serial
// link that it opens and owns by itself (no unit description, no port
// layer): its own container on one COM port, one pipe device on the CLI
// pipe, the device interface of the plug-in that serves the port type, and
// commands and parameter reads through the device command library. The
// tracker wake-up is its one user; its link carries the dongle's Wi-Fi
// password, so the link never dumps its bytes.
#include "devicelib/device_commands.h"

#include <QObject>
#include <QString>

#include <atomic>

class cBufIODevice;
class cBufIODeviceContainer;
class cContext;

class cMuxCliExecutor : public QObject {
    Q_OBJECT

public:
    cMuxCliExecutor(const QString& portName, const QString& id, const QString& wrapId, QObject* parent = nullptr);
    ~cMuxCliExecutor() override;

    // Opens the link and binds the unit in the plug-in; true when both did.
    bool open();
    // Releases the binding and closes the link; always false.
    bool close();
    // `logText`, when not empty, stands for a command that carries a secret
    // in every log line of the call.
    devicelib::sStringAnswer execCmd(const QString& cmd, int tm, const QString& logText = QString());
    devicelib::sStringAnswer getParam(const QString& name);

private:
    void fillIoDevice(rt_io_device_t& dev);

    cBufIODeviceContainer* m_container = nullptr;
    cBufIODevice* m_cli = nullptr;
    iDevice* m_iface = nullptr;
    cContext* m_ctx = nullptr;
    std::atomic_bool m_opened {false};
};
