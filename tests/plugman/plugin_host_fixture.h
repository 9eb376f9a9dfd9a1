#pragma once
// A temporary program folder for one test: "<root>/app" stands in for the
// program's folder, with a "plugins" folder holding the fixture plug-ins the
// test asks for and "<root>/etc" beside it; the settings store lives in a
// temporary home. start() builds the manager there, the destructor destroys
// it and puts the real folders back.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "plugman/iplugman.h"
#include "plugman/plug_man.h"
#include "tests/support/temp_home.h"

namespace plugman_test {

inline QString fixturePath(const QString& name)
{
    return QStringLiteral(PLUGMAN_FIXTURE_DIR "/") + name + QStringLiteral(".so");
}

class cPluginHost {
public:
    cPluginHost()
    {
        QDir(m_root.path()).mkpath(QStringLiteral("app/plugins"));
        QDir(m_root.path()).mkpath(QStringLiteral("etc"));
    }
    ~cPluginHost()
    {
        destroyPlugMan();
        cPlugMan::clearTestEnvironment();
    }

    QString appDir() const { return m_root.path() + QStringLiteral("/app"); }
    QString pluginDir() const { return appDir() + QStringLiteral("/plugins"); }
    QString etcDir() const { return m_root.path() + QStringLiteral("/etc"); }
    const zantor::test::TempHome& home() const { return m_home; }

    // Copies fixture "<name>.so" into the plugins folder, optionally under
    // another file name.
    bool add(const QString& name, const QString& asFile = QString())
    {
        return QFile::copy(fixturePath(name), pluginDir() + QLatin1Char('/') +
                                                  (asFile.isEmpty() ? name + QStringLiteral(".so") : asFile));
    }
    bool addFile(const QString& path, const QString& asFile)
    {
        return QFile::copy(path, pluginDir() + QLatin1Char('/') + asFile);
    }
    bool writeEtc(const QString& name, const QByteArray& content)
    {
        QFile f(etcDir() + QLatin1Char('/') + name);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }

    cPlugMan* start(const QStringList& arguments = {QStringLiteral("/opt/zantor/zantor")})
    {
        cPlugMan::setTestEnvironment(appDir(), arguments);
        return static_cast<cPlugMan*>(getPlugMan()->toQObject());
    }
    void stop() { destroyPlugMan(); }

private:
    zantor::test::TempHome m_home;
    QTemporaryDir m_root;
};

} // namespace plugman_test
