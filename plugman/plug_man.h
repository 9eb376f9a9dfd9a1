#pragma once
// The plug-in manager: loads every "<name>.so" of the "plugins" folder
// beside the program, binds it through get_interface, initialises it with
// the host's core table and a context of its own, keeps its settings, and
// serves lookups, flow callbacks and handle locks. The destructor
// de-initialises every plug-in before any library is unloaded.
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "plugman/iplugman.h"

class QLibrary;
class QSettings;

// What the manager keeps per accepted plug-in; the tables hold copies.
struct sPluginRecord {
    QString name;
    QString description;
    QSettings* settings = nullptr; // owned by the record in the record table
    iPlugin* plugin = nullptr;
    iFlasher* flasher = nullptr;
    iConverter* converter = nullptr;
    iLua* lua = nullptr;
    iDevice* device = nullptr;
    iStend* stend = nullptr;
};

class cPlugMan : public QObject, public iPlugMan {
    Q_OBJECT

public:
    cPlugMan();
    ~cPlugMan() override;

    // iPlugMan
    QObject* toQObject() override;
    iPlugin* getPluginInterface(const QString& name) override;
    iFlasher* getFlasherInterface(const QString& name) override;
    iConverter* getConverterInterface(const QString& name) override;
    iConverter* getDecoderByFormat(const QString& format) override;
    iLua* getLuaInterface(const QString& name) override;
    iDevice* getDeviceInterface(const QString& name) override;
    iDevice* getDeviceInterfaceByPortType(const QString& id, const QString& wrapId) override;
    iStend* getStendInterface(const QString& name) override;
    void registerFlow(rt_ctx_t ctx, tfn_rt_flow_progress progress, tfn_rt_flow_finished finished,
                      tfn_rt_flow_is_terminated isTerminated) override;
    void unregisterFlow(rt_ctx_t ctx) override;
    QStringList getPluginNames() override;
    QString getPluginDescription(const QString& name) override;
    int getPluginSettingsCount(const QString& name) override;
    const rt_setting_t* getPluginSettings(const QString& name) override;
    QSettings* getPluginQSettings(const QString& name) override;
    bool syncLock(rt_handle_t handle, rt_ctx_t ctx, int timeoutMs) override;
    bool syncUnlock(rt_handle_t handle, rt_ctx_t ctx) override;
    QString getPath(int kind) override;

    // Flow reports, behind the flow table.
    void flowProgress(uint8_t percent, rt_ctx_t ctx);
    void flowFinished(int result, rt_ctx_t ctx);
    int flowIsTerminated(rt_ctx_t ctx);

    // Handle locks, behind the sync table.
    rt_bool_t rt_sync_lock(rt_handle_t handle, rt_ctx_t ctx, int timeout);
    rt_bool_t rt_sync_unlock(rt_handle_t handle, rt_ctx_t ctx);
    // Forgets any lock on these handles (their devices are gone).
    void releaseHandleLocks(const rt_handle_t* handles, int count);

    // Settings, behind the env table.
    QSettings* loadSettings(const iPlugin* plugin, const QString& subGroup);
    rt_bool_t getSetting(const char* name, void* dst, int dstSize, int* outLen, int type, rt_ctx_t ctx);
    rt_bool_t setSetting(const char* name, const void* src, int size, int type, rt_ctx_t ctx);
    int settingSize(const char* name, int type, rt_ctx_t ctx);

    // The record kept for a plug-in's init context, or null. No lock: the
    // table is written only by the constructor and destructor.
    const sPluginRecord* recordForContext(rt_ctx_t ctx) const;
    // The context an accepted plug-in of that name was initialised with
    // (for diagnostics and tests), or null.
    rt_ctx_t initContextOf(const QString& name) const;

    // The manager the flat entry points use; null while there is none.
    static cPlugMan* instance();
    // The process-wide strings the flat entry points hand out.
    static const char* pathString(int kind);
    static int argumentCount();
    static const char* argumentString(int index);
    // New zero-filled local 8-bit copy of text in *target.
    static void makeStringVar(char** target, const QString& text);

    // For tests only: a folder that stands in for the program's folder (its
    // "plugins" folder, "etc" beside it, the APP path) and the argument
    // list, used by managers created afterwards. Empty/absent: the real ones.
    static void setTestEnvironment(const QString& appDir, const std::optional<QStringList>& arguments);
    static void clearTestEnvironment();

private:
    void loadPlugins(const QString& pluginDir);
    void loadPlugin(const QString& pluginDir, const QString& fileName);
    void readFileFormats();
    void logPathsAndArguments();
    // One setting lock per settings object: QSettings is not thread-safe.
    QMutex* settingsMutex(const QSettings* settings);

    static QString appDir();
    static QStringList appArguments();

    QMutex m_flowMutex;
    QHash<rt_ctx_t, tfn_rt_flow_progress> m_progress;
    QHash<rt_ctx_t, tfn_rt_flow_finished> m_finished;
    QHash<rt_ctx_t, tfn_rt_flow_is_terminated> m_terminated;
    QHash<rt_ctx_t, QLibrary*> m_libraries;
    QHash<rt_ctx_t, sPluginRecord> m_records;
    QHash<QString, sPluginRecord> m_byName;
    QHash<QString, sPluginRecord> m_byPortType;
    QHash<rt_handle_t, rt_ctx_t> m_handleLocks;
    QMutex m_lockMutex;
    bool m_handleLockDebug = false;
    QHash<QString, iConverter*> m_decoders;
    QHash<const QSettings*, std::shared_ptr<QMutex>> m_settingsMutexes;
};
