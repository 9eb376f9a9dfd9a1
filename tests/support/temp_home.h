#pragma once
// A temporary folder that stands in for the user's home for one test:
// HOME, XDG_CONFIG_HOME (the settings store), XDG_DATA_HOME (application
// data) and XDG_CACHE_HOME point into it until the object is destroyed.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <utility>
#include <vector>

namespace zantor::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString configHome() const;
    QString dataHome() const;
    // The settings file Qt uses for Kelvarin/zantor under this home.
    QString settingsFile() const;

private:
    void setEnv(const char* name, const QString& value);

    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, std::pair<bool, QByteArray>>> m_saved;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace zantor::test
