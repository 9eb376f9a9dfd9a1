/*
 * Loads the plug-in libraries found beside the program, keeps a record of each, and serves
 * lookups, flow callbacks and handle locks to host and plug-ins. The constructor does all the
 * loading; each plug-in gets a context whose address is its identity and the key of its record and
 * library. Further tables lead from names, port types and file formats to the same interfaces.
 * Flow callbacks and handle locks each have a mutex, while the lookups take none and rely on
 * tables filled during construction. The destructor de-initialises the plug-ins before it unloads
 * code and frees shared strings.
 */
#include "plugman/plug_man.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plugman/context.h"
#include "plugman/host_api.h"
#include "port/port_api.h"
#include "runtime/build_info.h"
#include "runtime/log_prefix.h"

namespace {

// Process-wide state read by the flat entry points; written only by the
// manager's constructor and destructor.
std::atomic<cPlugMan*> g_instance{nullptr};
// Kept as plain C strings because pathString hands out the raw pointers, which stay valid until
// the manager is destroyed.
char* g_paths[5] = {};
// -1 means not set, which di_get_arg reports differently from an index outside the list.
int g_argc = -1;
char** g_argv = nullptr;

// Set only once the constructor has returned, whereas g_instance is set early inside it. During
// loading, instance() therefore finds the manager while existingPlugMan() still gives null.
cPlugMan* g_singleton = nullptr;

// An empty appDir means no override, but the argument list is optional, so that an empty list can
// be an override too.
struct sTestEnvironment {
    QString appDir;
    std::optional<QStringList> arguments;
};

sTestEnvironment& testEnvironment()
{
    static sTestEnvironment env;
    return env;
}

const char* const kCtorSignature = "cPlugMan::cPlugMan()";
const char* const kInitContextName = "plugman_init_ctx";
const char* const kSettingsSubGroup = "Flash";

QByteArray text8(const QString& text)
{
    return text.toLocal8Bit();
}

void logRejected(const QString& fileName, const QString& reason)
{
    qCritical() << logger::callPrefix(kCtorSignature, __LINE__).constData()
                << text8(QStringLiteral("Plugin '%1' was not loaded. Reason: %2.").arg(fileName, reason)).constData();
}

// Matched against the name the plug-in reports, not its file name, and case-sensitively. A plug-in
// not listed here gets no port type and cannot be found by one.
QStringList portTypesFor(const QString& pluginName)
{
    if (pluginName == QLatin1String("gnssflash"))
        return {QStringLiteral("TESEO"), QStringLiteral("CP2103")};
    if (pluginName == QLatin1String("modemflash"))
        return {QStringLiteral("SIM7600")};
    if (pluginName == QLatin1String("dongleflash"))
        return {QStringLiteral("STPROG"), QStringLiteral("SKORVIN"), QStringLiteral("IPMUX"), QStringLiteral("IPMUXTLS")};
    return {};
}

// A folder beside the program's folder ("etc", "scripts"); the steps are
// not checked, so a missing folder leaves the parent's path.
QString besideAppDir(const QString& appDir, const QString& name)
{
    // For "/opt/x/bin" and "etc" this gives "/opt/x/etc"; if that folder is missing, cd changes
    // nothing and the result is "/opt/x".
    QDir dir(appDir);
    dir.cdUp();
    dir.cd(name);
    return QDir::cleanPath(dir.absolutePath());
}

} // namespace

// ---------------------------------------------------------------------------
// Singleton

iPlugMan* getPlugMan()
{
    // g_singleton is still null while the constructor runs, so nothing called from there, a
    // plug-in's init included, may call getPlugMan(): it would start a second manager.
    if (!g_singleton)
        g_singleton = new cPlugMan();
    return g_singleton;
}

iPlugMan* existingPlugMan()
{
    return g_singleton;
}

void destroyPlugMan()
{
    // Deleting null does nothing, so this may be called twice or with no manager.
    delete g_singleton;
    g_singleton = nullptr;
}

void plugman_release_handle_locks(const rt_handle_t* handles, int count)
{
    // Goes through instance() and not getPlugMan(), so that releasing a handle does not create a
    // manager and load plug-ins.
    if (cPlugMan* man = cPlugMan::instance())
        man->releaseHandleLocks(handles, count);
}

// ---------------------------------------------------------------------------
// Process-wide state

cPlugMan* cPlugMan::instance()
{
    return g_instance.load();
}

const char* cPlugMan::pathString(int kind)
{
    if (!instance() || kind < 0 || kind > 4)
        return nullptr;
    return g_paths[kind];
}

int cPlugMan::argumentCount()
{
    return g_argc;
}

const char* cPlugMan::argumentString(int index)
{
    if (!g_argv || index < 0 || index >= g_argc)
        return nullptr;
    return g_argv[index];
}

void cPlugMan::makeStringVar(char** target, const QString& text)
{
    if (!target) {
        qCritical() << RT_LOG_PREFIX << "Failed to set string var";
        return;
    }
    // The copy is one zeroed byte longer than the text, which ends the string. An earlier value in
    // the target is overwritten without being freed, so the slot must be empty; when memory runs
    // out it becomes null.
    const QByteArray bytes = text.toLocal8Bit();
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(bytes.size()) + 1, 1));
    if (copy)
        std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    *target = copy;
}

// Must be called before the manager is created, because the constructor reads the folder and the
// arguments and keeps its own copies.
void cPlugMan::setTestEnvironment(const QString& appDir, const std::optional<QStringList>& arguments)
{
    testEnvironment().appDir = appDir;
    testEnvironment().arguments = arguments;
}

void cPlugMan::clearTestEnvironment()
{
    testEnvironment() = sTestEnvironment();
}

QString cPlugMan::appDir()
{
    const QString& overridden = testEnvironment().appDir;
    return overridden.isEmpty() ? QCoreApplication::applicationDirPath() : QDir::cleanPath(overridden);
}

QStringList cPlugMan::appArguments()
{
    const std::optional<QStringList>& overridden = testEnvironment().arguments;
    return overridden ? *overridden : QCoreApplication::arguments();
}

// ---------------------------------------------------------------------------
// Construction and destruction

cPlugMan::cPlugMan() : QObject(nullptr)
{
    const QStringList arguments = appArguments();
    m_handleLockDebug = arguments.contains(QStringLiteral("/handle_lock_debug"));
    // Published before any plug-in is loaded: the log, settings and path entries that a plug-in
    // may call from its init all go through instance().
    g_instance.store(this);
    // Locks are keyed by handle and outlive the devices: a unit's released
    // handles must not leave a lock behind for a new device at that address.
    plugman_install_handle_release_hook();

    // Paths and arguments are filled in before loadPlugins, so a plug-in can already ask for them
    // in its init.
    const QString app = appDir();
    makeStringVar(&g_paths[RT_PATH_APP], app);
    makeStringVar(&g_paths[RT_PATH_TMP], QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation)));
    makeStringVar(&g_paths[RT_PATH_APPDATA],
                  QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    makeStringVar(&g_paths[RT_PATH_ETC], besideAppDir(app, QStringLiteral("etc")));
    makeStringVar(&g_paths[RT_PATH_SCRIPTS], besideAppDir(app, QStringLiteral("scripts")));

    // The spare zeroed slot ends the array with a null pointer, as in main's argv. g_argc leaves
    // -1 only after the strings are copied, so it stays "not set" if this allocation fails.
    g_argv = static_cast<char**>(std::calloc(static_cast<size_t>(arguments.size()) + 1, sizeof(char*)));
    if (g_argv) {
        for (int i = 0; i < arguments.size(); ++i)
            makeStringVar(&g_argv[i], arguments.at(i));
        g_argc = arguments.size();
    }

    // A missing folder is no error; the manager then simply has no plug-ins.
    const QString pluginDir = app + QStringLiteral("/plugins");
    if (QDir(pluginDir).exists())
        loadPlugins(pluginDir);

    // Has to come after loadPlugins, because formats are tied to converters looked up in m_byName.
    readFileFormats();
    logPathsAndArguments();
}

void cPlugMan::loadPlugins(const QString& pluginDir)
{
    const QDir dir(pluginDir);
    // Unsorted means the directory's own order, so the order in which plug-ins are loaded and
    // initialised may differ between machines and must not be relied on.
    QStringList files = dir.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Unsorted);
    // Debug builds of a plug-in end in "d"; only the exact lower-case
    // letters count.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& f) { return f.endsWith(QLatin1String("d.so"), Qt::CaseSensitive); }),
                files.end());
    qDebug() << "Library paths:" << QCoreApplication::libraryPaths();
    for (const QString& file : qAsConst(files))
        loadPlugin(pluginDir, file);
}

void cPlugMan::loadPlugin(const QString& pluginDir, const QString& fileName)
{
    // Judges only the suffix of the name; the file itself is first opened by load() below.
    if (!QLibrary::isLibrary(fileName)) {
        logRejected(fileName, QStringLiteral("it is not a library"));
        return;
    }
    auto* library = new QLibrary(QDir(pluginDir).absoluteFilePath(fileName), this);
    if (!library->load()) {
        logRejected(fileName, QStringLiteral("can't load library"));
        qCritical() << logger::callPrefix(kCtorSignature, __LINE__).constData()
                    << text8(library->errorString()).constData();
        delete library;
        return;
    }
    // The address of this object identifies the plug-in from here on: it keys m_records and
    // m_libraries, is passed to init, and comes back as ctx in the plug-in's calls.
    auto* ctx = new cContext(QString::fromLatin1(kInitContextName));
    // Undoes the load of a plug-in that is turned down. Afterwards the tables in the record point
    // into unloaded code, so the caller must return at once, and must first take ctx out of any
    // hash that holds it.
    const auto discard = [&]() {
        library->unload();
        delete library;
        delete ctx;
    };

    sPluginRecord record;
    const auto getInterface = reinterpret_cast<tfn_get_interface>(library->resolve(RT_GET_INTERFACE_SYMBOL));
    QStringList typeWords;
    // A library without the entry symbol is not turned down here; its interface pointers stay null
    // and the validity check below rejects it.
    if (getInterface) {
        record.plugin = static_cast<iPlugin*>(const_cast<void*>(getInterface(RT_IFACE_PLUGIN)));
        record.flasher = static_cast<iFlasher*>(const_cast<void*>(getInterface(RT_IFACE_FLASHER)));
        record.converter = static_cast<iConverter*>(const_cast<void*>(getInterface(RT_IFACE_CONVERTER)));
        record.lua = static_cast<iLua*>(const_cast<void*>(getInterface(RT_IFACE_LUA)));
        record.device = static_cast<iDevice*>(const_cast<void*>(getInterface(RT_IFACE_DEVICE)));
        record.stend = static_cast<iStend*>(const_cast<void*>(getInterface(RT_IFACE_STEND)));
    }
    // The words are for the log line, but they also show whether the plug-in offers anything
    // beyond the basic table: an empty list makes it invalid.
    if (record.flasher)
        typeWords << QStringLiteral("flasher");
    if (record.converter)
        typeWords << QStringLiteral("converter");
    if (record.lua)
        typeWords << QStringLiteral("lua");
    if (record.device)
        typeWords << QStringLiteral("device");
    if (record.stend)
        typeWords << QStringLiteral("stend");

    const iPlugin* plugin = record.plugin;
    // The pointer is tested first, so that its fields are not read through null. get_description
    // and get_settings are not demanded; their absence is handled where they are used.
    const bool valid = plugin && plugin->get_name && plugin->init && plugin->deinit && plugin->get_version &&
                       plugin->get_build_info && !typeWords.isEmpty();
    if (!valid) {
        logRejected(fileName, QStringLiteral("incorrect plugin, possibly error in it's API"));
        discard();
        return;
    }

    const char* rawName = plugin->get_name();
    record.name = rawName ? QString::fromLocal8Bit(rawName) : QString();
    if (plugin->get_description) {
        const char* rawDescription = plugin->get_description();
        record.description = rawDescription ? QString::fromLocal8Bit(rawDescription) : QString();
    }
    if (record.name.isEmpty()) {
        logRejected(fileName, QStringLiteral("empty plugin name"));
        discard();
        return;
    }

    record.settings = loadSettings(plugin, QString::fromLatin1(kSettingsSubGroup));
    // One mutex for each settings object, keyed by its address, so both must be dropped together
    // when the plug-in fails or the manager goes.
    if (record.settings)
        m_settingsMutexes.insert(record.settings, std::make_shared<QMutex>());
    // Registered before init, because init may already log or use settings, and those calls find
    // the plug-in through this hash.
    m_records.insert(ctx, record);
    m_libraries.insert(ctx, library);

    // A failed init is rolled back without calling deinit. The record goes first, so ctx no longer
    // resolves, then the mutex and the settings it belongs to, and finally the library and the
    // context.
    if (!plugin->init(const_cast<rt_core_api_t*>(rt_core_api()), ctx)) {
        logRejected(fileName, QStringLiteral("cannot initialize plugin"));
        m_records.remove(ctx);
        if (record.settings) {
            m_settingsMutexes.remove(record.settings);
            delete record.settings;
        }
        m_libraries.remove(ctx);
        discard();
        return;
    }

    // Only an initialised plug-in can be found by name. This is a copy of the record; if two
    // plug-ins report the same name, the later one answers lookups while both stay in m_records
    // and are de-initialised at the end.
    m_byName.insert(record.name, record);
    qDebug() << text8(QStringLiteral("Plugin '%1' (%2) was loaded, type: [%3]")
                          .arg(record.name, fileName, typeWords.join(QStringLiteral(", "))))
                    .constData();
    qDebug() << text8(QStringLiteral("'%1': %2")
                          .arg(record.name,
                               record.description.isEmpty() ? QStringLiteral("no description") : record.description))
                    .constData();
    qDebug() << (record.settings ? "Has settings" : "Has no settings");

    rt_build_info_t info;
    // Cleared first, so fields the plug-in leaves alone read as zero instead of stack contents.
    std::memset(&info, 0, sizeof(info));
    plugin->get_build_info(&info);
    qDebug() << "Build info:" << text8(build_info::pluginBuildInfoText(&info)).constData();

    for (const QString& portType : portTypesFor(record.name))
        m_byPortType.insert(portType, record);
}

// Ties file format ids to the converters of loaded plug-ins. It is optional: a missing file,
// broken XML or another root element leaves m_decoders empty and start-up goes on.
void cPlugMan::readFileFormats()
{
    QString path;
    QDir dir(appDir());
    // Without an etc folder the path stays empty and fails the exists test below, so a missing
    // folder and a missing file end in the same warning.
    if (dir.cdUp() && dir.cd(QStringLiteral("etc")))
        path = dir.absoluteFilePath(QStringLiteral("file_formats.xml"));
    if (!QFile::exists(path)) {
        qWarning() << text8(QStringLiteral("No device formats descriptor found (%1)").arg(path)).constData();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument document;
    if (!document.setContent(&file)) {
        // Part of the constructor's work: its lines carry the constructor's
        // call site, like the rejection lines.
        qCritical() << logger::callPrefix(kCtorSignature, __LINE__).constData()
                    << text8(QStringLiteral("Error parsing XML file '%1'").arg(path)).constData();
        return;
    }
    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("formats"))
        return;
    for (QDomElement format = root.firstChildElement(QStringLiteral("format")); !format.isNull();
         format = format.nextSiblingElement(QStringLiteral("format"))) {
        // An entry lacking either attribute ends the reading, with the formats before it kept. An
        // entry whose attribute is present but empty is only skipped.
        if (!format.hasAttribute(QStringLiteral("id")) || !format.hasAttribute(QStringLiteral("decoder")))
            break;
        const QString id = format.attribute(QStringLiteral("id"));
        const QString decoder = format.attribute(QStringLiteral("decoder"));
        if (id.isEmpty() || decoder.isEmpty())
            continue;
        // A decoder that is not loaded, or has no converter table, is passed over without a log
        // line. Ids are stored in upper case to match getDecoderByFormat, so "bin" and "BIN" are
        // one format and the last entry wins.
        const auto it = m_byName.constFind(decoder);
        if (it != m_byName.constEnd() && it->converter)
            m_decoders.insert(id.toUpper(), it->converter);
    }
}

void cPlugMan::logPathsAndArguments()
{
    qDebug() << "APP path:" << g_paths[RT_PATH_APP];
    qDebug() << "TMP path:" << g_paths[RT_PATH_TMP];
    qDebug() << "APPDATA path:" << g_paths[RT_PATH_APPDATA];
    qDebug() << "ETC path:" << g_paths[RT_PATH_ETC];
    qDebug() << "Command line arguments:";
    // If the arguments could not be stored, g_argc is still -1 and the loop does not run.
    for (int i = 0; i < g_argc; ++i) {
        qDebug() << text8(QStringLiteral("  arg[ %1 ]: %2").arg(QString::number(i), QString::fromLocal8Bit(di_get_arg(i))))
                        .constData();
    }
}

cPlugMan::~cPlugMan()
{
    // Every plug-in is de-initialised before any library goes away.
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        // deinit runs before this plug-in's settings are written out and deleted, so values it
        // stores while shutting down still reach the file.
        if (it->plugin && it->plugin->deinit)
            it->plugin->deinit();
        if (it->settings) {
            it->settings->sync();
            delete it->settings;
            it->settings = nullptr;
        }
    }
    m_settingsMutexes.clear();
    // The second pass starts only when every deinit has run. The context is deleted after its
    // library is unloaded, since the plug-in's code may hold the pointer until then.
    for (auto it = m_libraries.begin(); it != m_libraries.end(); ++it) {
        it.value()->unload();
        delete it.value();
        delete it.key();
    }
    m_libraries.clear();
    m_records.clear();
    m_byName.clear();
    m_byPortType.clear();
    m_decoders.clear();

    // Freed after the libraries are gone, because plug-ins may keep pointers obtained from
    // rt_get_path or di_get_arg.
    for (char*& path : g_paths) {
        std::free(path);
        path = nullptr;
    }
    if (g_argv) {
        for (int i = 0; i < g_argc; ++i)
            std::free(g_argv[i]);
        std::free(g_argv);
    }
    g_argv = nullptr;
    g_argc = -1;
    // Cleared last, so deinit and unloading code can still reach the host entries that need a
    // manager.
    g_instance.store(nullptr);
}

// ---------------------------------------------------------------------------
// Lookups

QObject* cPlugMan::toQObject()
{
    return this;
}

// The result points into m_records and is good only until that hash changes, so use it at once and
// do not store it.
const sPluginRecord* cPlugMan::recordForContext(rt_ctx_t ctx) const
{
    const auto it = m_records.constFind(ctx);
    return it == m_records.constEnd() ? nullptr : &it.value();
}

// Walks all records, because m_byName does not hold the context. Plug-ins still inside their init
// are found too, as they are already registered.
rt_ctx_t cPlugMan::initContextOf(const QString& name) const
{
    for (auto it = m_records.constBegin(); it != m_records.constEnd(); ++it) {
        if (it->name == name)
            return it.key();
    }
    return nullptr;
}

iPlugin* cPlugMan::getPluginInterface(const QString& name)
{
    // An unknown name yields a default record with null tables, so this lookup and the similar
    // ones below return null without a separate test.
    return m_byName.value(name).plugin;
}

iFlasher* cPlugMan::getFlasherInterface(const QString& name)
{
    return m_byName.value(name).flasher;
}

iConverter* cPlugMan::getConverterInterface(const QString& name)
{
    return m_byName.value(name).converter;
}

iConverter* cPlugMan::getDecoderByFormat(const QString& format)
{
    return m_decoders.value(format.toUpper(), nullptr);
}

iLua* cPlugMan::getLuaInterface(const QString& name)
{
    return m_byName.value(name).lua;
}

iDevice* cPlugMan::getDeviceInterface(const QString& name)
{
    return m_byName.value(name).device;
}

iDevice* cPlugMan::getDeviceInterfaceByPortType(const QString& id, const QString& wrapId)
{
    return m_byPortType.value(wrapId.isEmpty() ? id : wrapId).device;
}

iStend* cPlugMan::getStendInterface(const QString& name)
{
    return m_byName.value(name).stend;
}

QStringList cPlugMan::getPluginNames()
{
    // The keys come in no useful order, so they are sorted for display without regard to case.
    QStringList names = m_byName.keys();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return names;
}

QString cPlugMan::getPluginDescription(const QString& name)
{
    return m_byName.value(name).description;
}

int cPlugMan::getPluginSettingsCount(const QString& name)
{
    // -1 stands for an unknown plug-in and 0 for one without get_settings; otherwise the plug-in's
    // own count is passed on.
    const auto it = m_byName.constFind(name);
    if (it == m_byName.constEnd())
        return -1;
    if (!it->plugin->get_settings)
        return 0;
    const rt_setting_t* settings = nullptr;
    return it->plugin->get_settings(&settings);
}

const rt_setting_t* cPlugMan::getPluginSettings(const QString& name)
{
    const auto it = m_byName.constFind(name);
    if (it == m_byName.constEnd() || !it->plugin->get_settings)
        return nullptr;
    const rt_setting_t* settings = nullptr;
    // The pointer is passed on only with a positive count, so a caller that gets one has at least
    // one entry to read.
    return it->plugin->get_settings(&settings) > 0 ? settings : nullptr;
}

QSettings* cPlugMan::getPluginQSettings(const QString& name)
{
    return m_byName.value(name).settings;
}

bool cPlugMan::syncLock(rt_handle_t handle, rt_ctx_t ctx, int timeoutMs)
{
    return rt_sync_lock(handle, ctx, timeoutMs) == RT_TRUE;
}

bool cPlugMan::syncUnlock(rt_handle_t handle, rt_ctx_t ctx)
{
    return rt_sync_unlock(handle, ctx) == RT_TRUE;
}

QString cPlugMan::getPath(int kind)
{
    const char* path = pathString(kind);
    return path ? QString::fromLocal8Bit(path) : QString();
}

// ---------------------------------------------------------------------------
// Flow callbacks

void cPlugMan::registerFlow(rt_ctx_t ctx, tfn_rt_flow_progress progress, tfn_rt_flow_finished finished,
                            tfn_rt_flow_is_terminated isTerminated)
{
    // The three hashes are filled and emptied together under this mutex. Null callbacks are stored
    // as well, so a registered context may lack some of them, which is why the callers below test
    // the pointer again.
    QMutexLocker locker(&m_flowMutex);
    const char* const replaced = "this context was already registered before, function [%1] replaced";
    if (m_progress.contains(ctx))
        qWarning() << RT_LOG_PREFIX << text8(QString::fromLatin1(replaced).arg(QLatin1String("progress"))).constData();
    m_progress.insert(ctx, progress);
    if (m_finished.contains(ctx))
        qWarning() << RT_LOG_PREFIX << text8(QString::fromLatin1(replaced).arg(QLatin1String("finished"))).constData();
    m_finished.insert(ctx, finished);
    if (m_terminated.contains(ctx))
        qWarning() << RT_LOG_PREFIX << text8(QString::fromLatin1(replaced).arg(QLatin1String("terminated"))).constData();
    m_terminated.insert(ctx, isTerminated);
    qDebug() << "Flow registered";
}

void cPlugMan::unregisterFlow(rt_ctx_t ctx)
{
    QMutexLocker locker(&m_flowMutex);
    const char* const missing = "this context was not registered before (%1)";
    // Removing an absent key does nothing, so a second call for the same context only logs the
    // warnings.
    if (!m_progress.contains(ctx))
        qWarning() << RT_LOG_PREFIX << text8(QString::fromLatin1(missing).arg(QLatin1String("progress"))).constData();
    m_progress.remove(ctx);
    if (!m_finished.contains(ctx))
        qWarning() << RT_LOG_PREFIX << text8(QString::fromLatin1(missing).arg(QLatin1String("finished"))).constData();
    m_finished.remove(ctx);
    if (!m_terminated.contains(ctx))
        qWarning() << RT_LOG_PREFIX << text8(QString::fromLatin1(missing).arg(QLatin1String("terminated"))).constData();
    m_terminated.remove(ctx);
    qDebug() << "Flow unregistered";
}

// Callbacks run after the flow mutex is released, so they may register or
// unregister flows themselves.
void cPlugMan::flowProgress(uint8_t percent, rt_ctx_t ctx)
{
    tfn_rt_flow_progress callback = nullptr;
    {
        QMutexLocker locker(&m_flowMutex);
        const auto it = m_progress.constFind(ctx);
        if (it == m_progress.constEnd())
            return;
        callback = it.value();
    }
    if (callback)
        callback(percent, ctx);
}

void cPlugMan::flowFinished(int result, rt_ctx_t ctx)
{
    tfn_rt_flow_finished callback = nullptr;
    {
        QMutexLocker locker(&m_flowMutex);
        const auto it = m_finished.constFind(ctx);
        if (it == m_finished.constEnd())
            return;
        callback = it.value();
    }
    if (callback)
        callback(result, ctx);
}

int cPlugMan::flowIsTerminated(rt_ctx_t ctx)
{
    // An unknown context and a null callback both give 0, the same answer rt_flow_is_terminated
    // gives without a manager.
    tfn_rt_flow_is_terminated callback = nullptr;
    {
        QMutexLocker locker(&m_flowMutex);
        const auto it = m_terminated.constFind(ctx);
        if (it == m_terminated.constEnd())
            return 0;
        callback = it.value();
    }
    return callback ? callback(ctx) : 0;
}

// ---------------------------------------------------------------------------
// Handle locks

rt_bool_t cPlugMan::rt_sync_lock(rt_handle_t handle, rt_ctx_t ctx, int timeout)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Widened to 64 bits before multiplying: 5000 ms is 5000000000 ns, too much for a 32-bit int.
    const qint64 limitNs = static_cast<qint64>(timeout) * 1000000;
    for (;;) {
        {
            // Held only for the look at the table and released before the sleep, otherwise the
            // holder could not unlock while others wait.
            QMutexLocker locker(&m_lockMutex);
            const auto it = m_handleLocks.constFind(handle);
            // A missing entry means the handle is free. Test and insert happen under one hold of
            // the mutex, so two waiting threads cannot both get it.
            if (it == m_handleLocks.constEnd()) {
                m_handleLocks.insert(handle, ctx);
                if (m_handleLockDebug)
                    qDebug() << "handle locked";
                return RT_TRUE;
            }
            // The lock belongs to a context, not a thread, and keeps no count: after locking twice
            // with one context, a single unlock frees the handle.
            if (it.value() == ctx) {
                qWarning() << "this handle was already locked with this context";
                return RT_TRUE;
            }
        }
        // Time is checked only after each pause. A timeout of 250 tries at about 0, 100 and 200 ms
        // and gives up near 300 ms; a timeout of 0 or less tries once and fails after about 100
        // ms.
        rt_sleep(100);
        if (elapsed.nsecsElapsed() >= limitNs)
            break;
    }
    qCritical() << RT_LOG_PREFIX << "handle lock failed: timeout exceeded";
    return 0;
}

rt_bool_t cPlugMan::rt_sync_unlock(rt_handle_t handle, rt_ctx_t ctx)
{
    QMutexLocker locker(&m_lockMutex);
    const auto it = m_handleLocks.find(handle);
    if (it == m_handleLocks.end()) {
        qCritical() << RT_LOG_PREFIX << "handle was not locked before, cannot unlock it";
        return 0;
    }
    // Only the context that took the lock can release it this way; for another one the lock stays
    // in place.
    if (it.value() != ctx) {
        qCritical() << RT_LOG_PREFIX << "handle was locked with different context";
        return 0;
    }
    m_handleLocks.erase(it);
    if (m_handleLockDebug)
        qDebug() << "handle unlocked";
    return RT_TRUE;
}

void cPlugMan::releaseHandleLocks(const rt_handle_t* handles, int count)
{
    if (!handles || count <= 0)
        return;
    QMutexLocker locker(&m_lockMutex);
    for (int i = 0; i < count; ++i) {
        // The holder is not asked, since the device itself is going away. Null handles are
        // skipped, and the debug line appears only for handles that really were locked.
        if (handles[i] && m_handleLocks.remove(handles[i]) && m_handleLockDebug)
            qDebug() << "handle lock dropped with its device";
    }
}

namespace {

// Treats the single released handle as an array of one. With no manager the call does nothing, so
// the hook can stay installed after destroyPlugMan().
void dropLockOfReleasedHandle(rt_handle_t handle)
{
    plugman_release_handle_locks(&handle, 1);
}

} // namespace

void plugman_install_handle_release_hook()
{
    port::setHandleReleaseHook(dropLockOfReleasedHandle);
}

void plugman_release_device_locks(const rt_io_device_t& device)
{
    // The count of 8 passed below must match this list. Slots without a device may be null, as
    // releaseHandleLocks skips them.
    const rt_handle_t handles[] = {device.h_cli, device.h_ftp, device.h_log, device.h_nmea,
                                   device.h_audio, device.h_raw, device.h_at, device.h_auto_tests};
    plugman_release_handle_locks(handles, 8);
}
