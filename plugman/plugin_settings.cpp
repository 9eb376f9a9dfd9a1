// The plug-ins' settings: one QSettings per plug-in that declares any, in
// the group Plugins/<sub-group>/<name>, with the declared defaults written
// once. Calls for one plug-in are serialised by a lock per settings object,
// since a QSettings object is not safe to share between threads.
#include <QDebug>
#include <QMutexLocker>
#include <QSettings>
#include <cstring>

#include "plugman/plug_man.h"
#include "runtime/log_prefix.h"

namespace {

// The one key that getSetting overrides on a boolean read; loadSettings and setSetting treat it
// like the others.
const char* const kNorErase = "Nor erase";

// Callers test the pointer for null first; an empty name gives an empty key, which the get, set
// and size calls reject.
QString keyOf(const char* name)
{
    return QString::fromLatin1(name);
}

// Hands a number to the plug-in's buffer; false when the text is no number.
template <typename T>
bool putNumber(bool ok, T v, void* dst, int* outLen)
{
    // On failure neither dst nor outLen is touched. memcpy is used because the plug-in's buffer
    // need not be aligned for T.
    if (!ok)
        return false;
    std::memcpy(dst, &v, sizeof(v));
    if (outLen)
        *outLen = sizeof(v);
    return true;
}

// The default as the log shows it and as it is stored; false when the type
// is not one the host knows.
bool defaultValue(const rt_setting_t& setting, QString* text, QVariant* stored)
{
    // Apart from text, each case reads through default_value, so loadSettings must filter out null
    // defaults before the call.
    switch (setting.type) {
    case RT_SETTING_INT: {
        int v = 0;
        std::memcpy(&v, setting.default_value, sizeof(v));
        *stored = v;
        *text = QString::number(v);
        return true;
    }
    case RT_SETTING_DOUBLE: {
        double v = 0;
        std::memcpy(&v, setting.default_value, sizeof(v));
        *stored = v;
        *text = QString::number(v);
        return true;
    }
    case RT_SETTING_STRING: {
        QString v;
        if (setting.default_value) {
            const char* raw = static_cast<const char*>(setting.default_value);
            // A positive size cuts the text: "abcdef" with size 3 gives "abc". With 0 or -1 the
            // text runs to its NUL.
            v = setting.size > 0 ? QString::fromLocal8Bit(raw, setting.size) : QString::fromLocal8Bit(raw);
        }
        *stored = v;
        *text = v;
        return true;
    }
    case RT_SETTING_BOOL: {
        const bool v = *static_cast<const unsigned char*>(setting.default_value) != 0;
        *stored = v;
        *text = v ? QStringLiteral("1") : QStringLiteral("0");
        return true;
    }
    default:
        return false;
    }
}

QByteArray line(const QString& key, const QString& value)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the key is not
    // replaced by the value.
    return QStringLiteral("  '%1': %2").arg(key, value).toLocal8Bit();
}

} // namespace

// Returns a new object that the caller must own, or null when the plug-in has no name or declares
// no settings. Without that object, getSetting and setSetting return 0 for the plug-in.
QSettings* cPlugMan::loadSettings(const iPlugin* plugin, const QString& subGroup)
{
    if (!plugin || !plugin->get_name || subGroup.isEmpty())
        return nullptr;
    const char* rawName = plugin->get_name();
    const QString name = rawName ? QString::fromLatin1(rawName) : QString();
    if (name.isEmpty() || !plugin->get_settings)
        return nullptr;
    const rt_setting_t* descriptors = nullptr;
    const int count = plugin->get_settings(&descriptors);
    if (count <= 0 || !descriptors)
        return nullptr;

    auto* settings = new QSettings();
    // The three groups stay open for the object's lifetime, so the other methods can pass the bare
    // setting name and still land in this plug-in's own group.
    settings->beginGroup(QStringLiteral("Plugins"));
    settings->beginGroup(subGroup);
    settings->beginGroup(name);
    // Taken once, before any default is written. If two descriptors share a name that is not
    // stored yet, both are written and the later default wins.
    const QStringList stored = settings->childKeys();

    qDebug() << "Settings for plugin:" << name;
    for (int i = 0; i < count; ++i) {
        const rt_setting_t& descriptor = descriptors[i];
        // Only text may lack a default, which is then stored as empty; the other types would read
        // through the null pointer.
        if (!descriptor.default_value && descriptor.type != RT_SETTING_STRING)
            continue;
        const QString key = descriptor.name ? keyOf(descriptor.name) : QString();
        // A stored value takes precedence over the declared default, so changes made through
        // setSetting survive the next start.
        if (stored.contains(key)) {
            qDebug() << line(key, settings->value(key).toString()).constData();
            continue;
        }
        QString text;
        QVariant value;
        if (defaultValue(descriptor, &text, &value)) {
            qDebug() << line(key, text).constData() << "[default]";
            settings->setValue(key, value);
        }
        settings->sync();
    }
    return settings;
}

QMutex* cPlugMan::settingsMutex(const QSettings* settings)
{
    // Filled by the constructor only, so reading needs no lock.
    const auto it = m_settingsMutexes.constFind(settings);
    // The hash keeps ownership of the mutex. For an unknown object the result is null, and
    // QMutexLocker then locks nothing.
    return it == m_settingsMutexes.constEnd() ? nullptr : it.value().get();
}

rt_bool_t cPlugMan::getSetting(const char* name, void* dst, int dstSize, int* outLen, int type, rt_ctx_t ctx)
{
    // outLen is optional for numbers and flags, whose size is fixed, but required for text, which
    // is copied without a terminator.
    if (!name || !dst || dstSize <= 0 || (type == RT_SETTING_STRING && !outLen))
        return 0;
    const QString key = keyOf(name);
    if (key.isEmpty() || !ctx)
        return 0;
    // The context selects the record, so a plug-in names just the setting and reaches its own
    // group.
    const sPluginRecord* record = recordForContext(ctx);
    if (!record || !record->settings)
        return 0;
    QSettings* settings = record->settings;
    QMutexLocker locker(settingsMutex(settings));
    if (!settings->childKeys().contains(key))
        return 0;
    const QVariant value = settings->value(key);
    if (!value.isValid() || value.isNull())
        return 0;

    switch (type) {
    case RT_SETTING_BOOL: {
        bool flag = value.toBool();
        if (key == QLatin1String(kNorErase)) {
            if (appArguments().contains(QStringLiteral("/for_factory"))) {
                qDebug() << RT_LOG_PREFIX << "/for_factory key used with 'Nor erase' setting in TAVEN Process";
            } else {
                // Changes just the value handed out, not the stored one: a stored false reads as
                // 1, and as 0 when the program was started with /for_factory.
                flag = true;
                qInfo() << RT_LOG_PREFIX << "NOR erase is alwais on in TAVEN Process";
            }
        }
        *static_cast<unsigned char*>(dst) = flag ? 1 : 0;
        if (outLen)
            *outLen = 1;
        return RT_TRUE;
    }
    case RT_SETTING_INT: {
        bool ok = false;
        // Stored text such as "42" converts to 42, while "abc" clears ok and the call returns 0.
        const int v = value.toInt(&ok);
        return putNumber(ok, v, dst, outLen) ? RT_TRUE : 0;
    }
    case RT_SETTING_DOUBLE: {
        bool ok = false;
        const double v = value.toDouble(&ok);
        return putNumber(ok, v, dst, outLen) ? RT_TRUE : 0;
    }
    case RT_SETTING_STRING: {
        const QString text = value.toString();
        if (text.isEmpty())
            return 0;
        const QByteArray bytes = text.toLocal8Bit();
        // Text that does not fit is cut and still reported as success: 10 bytes into a buffer of 4
        // give 4 bytes and a length of 4. settingSize tells the full length beforehand.
        const int n = qMin(dstSize, bytes.size());
        std::memcpy(dst, bytes.constData(), static_cast<size_t>(n));
        *outLen = n;
        return RT_TRUE;
    }
    default:
        settings->sync();
        return 0;
    }
}

// Names are not checked against the declared settings, so an undeclared one is created. The value
// is converted before the lock is taken, and an unknown type returns without touching the store.
rt_bool_t cPlugMan::setSetting(const char* name, const void* src, int size, int type, rt_ctx_t ctx)
{
    if (!src || !name)
        return 0;
    const QString key = keyOf(name);
    if (key.isEmpty() || !ctx)
        return 0;
    const sPluginRecord* record = recordForContext(ctx);
    if (!record || !record->settings)
        return 0;
    QVariant value;
    switch (type) {
    case RT_SETTING_BOOL:
        value = *static_cast<const unsigned char*>(src) != 0;
        break;
    case RT_SETTING_INT: {
        int v = 0;
        std::memcpy(&v, src, sizeof(v));
        value = v;
        break;
    }
    case RT_SETTING_DOUBLE: {
        double v = 0;
        std::memcpy(&v, src, sizeof(v));
        value = v;
        break;
    }
    case RT_SETTING_STRING: {
        const char* raw = static_cast<const char*>(src);
        // size matters for text alone, by the same rule as for defaults; the other types read
        // their fixed width.
        value = size > 0 ? QString::fromLocal8Bit(raw, size) : QString::fromLocal8Bit(raw);
        break;
    }
    default:
        return 0;
    }
    QSettings* settings = record->settings;
    QMutexLocker locker(settingsMutex(settings));
    settings->setValue(key, value);
    // Written out while the lock is still held, so another call for this plug-in cannot use the
    // object midway.
    settings->sync();
    return RT_TRUE;
}

int cPlugMan::settingSize(const char* name, int type, rt_ctx_t ctx)
{
    // Fixed-width types are answered from the type alone, even if the setting does not exist; just
    // text needs the name, the context and a lookup. Failure is -1, since 0 can be a real length.
    switch (type) {
    case RT_SETTING_INT:
        return 4;
    case RT_SETTING_DOUBLE:
        return 8;
    case RT_SETTING_BOOL:
        return 1;
    case RT_SETTING_STRING:
        break;
    default:
        return -1;
    }
    const QString key = name ? keyOf(name) : QString();
    if (key.isEmpty() || !ctx)
        return -1;
    const sPluginRecord* record = recordForContext(ctx);
    if (!record || !record->settings)
        return -1;
    QSettings* settings = record->settings;
    QMutexLocker locker(settingsMutex(settings));
    if (!settings->childKeys().contains(key))
        return -1;
    const QVariant value = settings->value(key);
    if (!value.isValid() || value.isNull())
        return -1;
    // Counts bytes after the same local 8-bit conversion getSetting uses, not characters: "é"
    // counts as 2 where that encoding is UTF-8. No terminator is included.
    return value.toString().toLocal8Bit().size();
}
