#pragma once
// The interface through which the rest of zantor reaches the plug-ins:
// lookups of a plug-in's tables by name, by port type or by file format,
// their settings, flow registration, handle locks and the host's folders.
// cPlugMan is its only implementation; getPlugMan() hands it out.
#include <QString>
#include <QStringList>

#include "plugman/rt_plugin_api.h"

class QObject;
class QSettings;

class iPlugMan {
public:
    virtual ~iPlugMan() = default;
    virtual QObject* toQObject() = 0;
    virtual iPlugin* getPluginInterface(const QString& name) = 0;
    virtual iFlasher* getFlasherInterface(const QString& name) = 0;
    virtual iConverter* getConverterInterface(const QString& name) = 0;
    virtual iConverter* getDecoderByFormat(const QString& format) = 0;
    virtual iLua* getLuaInterface(const QString& name) = 0;
    virtual iDevice* getDeviceInterface(const QString& name) = 0;
    // The key is wrapId when it is not empty, else id (exact match).
    virtual iDevice* getDeviceInterfaceByPortType(const QString& id, const QString& wrapId) = 0;
    virtual iStend* getStendInterface(const QString& name) = 0;
    virtual void registerFlow(rt_ctx_t ctx, tfn_rt_flow_progress progress, tfn_rt_flow_finished finished,
                              tfn_rt_flow_is_terminated isTerminated) = 0;
    virtual void unregisterFlow(rt_ctx_t ctx) = 0;
    virtual QStringList getPluginNames() = 0;
    virtual QString getPluginDescription(const QString& name) = 0;
    virtual int getPluginSettingsCount(const QString& name) = 0;
    virtual const rt_setting_t* getPluginSettings(const QString& name) = 0;
    virtual QSettings* getPluginQSettings(const QString& name) = 0;
    virtual bool syncLock(rt_handle_t handle, rt_ctx_t ctx, int timeoutMs) = 0;
    virtual bool syncUnlock(rt_handle_t handle, rt_ctx_t ctx) = 0;
    virtual QString getPath(int kind) = 0;
};

// The process-wide manager; the first call creates it and loads every
// plug-in. Not locked: the first call is made before worker threads exist.
iPlugMan* getPlugMan();
// De-initialises and unloads every plug-in and deletes the manager; a later
// getPlugMan() loads them all again.
void destroyPlugMan();
// The manager if one exists now; never creates one.
iPlugMan* existingPlugMan();

// Drops the handle locks held on the given handles. The port layer calls it
// when it releases a unit's devices, so a new device that happens to get
// the same address does not start out locked. Safe without a manager.
void plugman_release_handle_locks(const rt_handle_t* handles, int count);

// The same for the eight handles of a unit record.
void plugman_release_device_locks(const rt_io_device_t& device);

// Installs the port layer's handle-release hook, so that every handle the
// unit-closing code releases drops its handle lock at once. The hook works
// with or without a manager; call it once at start-up.
void plugman_install_handle_release_hook();
