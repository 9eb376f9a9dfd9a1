/*
 * Redirects the home and XDG variables into a temporary folder and puts the earlier environment
 * back on destruction. Each change goes through setEnv(), which records the old state first;
 * ScopedEnv does the same for a single variable.
 */
#include "tests/support/temp_home.h"

#include <QDir>
#include <QSettings>

namespace zantor::test {

TempHome::TempHome()
{
    const QString root = m_dir.path();
    QDir(root).mkpath(QStringLiteral(".config"));
    QDir(root).mkpath(QStringLiteral(".local/share"));
    QDir(root).mkpath(QStringLiteral(".cache"));
    setEnv("HOME", root);
    setEnv("XDG_CONFIG_HOME", configHome());
    setEnv("XDG_DATA_HOME", dataHome());
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/.cache"));
    // QSettings caches paths per format; make it read the new home.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
}

TempHome::~TempHome()
{
    // Newest first, so a variable set twice ends with its oldest saved value.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second.first)
            qputenv(it->first.constData(), it->second.second);
        else
            qunsetenv(it->first.constData());
    }
}

QString TempHome::configHome() const { return m_dir.path() + QStringLiteral("/.config"); }
QString TempHome::dataHome() const { return m_dir.path() + QStringLiteral("/.local/share"); }

QString TempHome::settingsFile() const
{
    return configHome() + QStringLiteral("/Kelvarin/zantor.conf");
}

void TempHome::setEnv(const char* name, const QString& value)
{
    // Must come before the qputenv() below. The flag is needed because qgetenv() returns an empty
    // array both for an unset and for an empty variable.
    m_saved.push_back({QByteArray(name), {qEnvironmentVariableIsSet(name), qgetenv(name)}});
    qputenv(name, value.toLocal8Bit());
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
{
    qputenv(name, value);
}

// Nested objects for the same variable must be destroyed in reverse order, or an inner value is
// what remains.
ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

} // namespace zantor::test
