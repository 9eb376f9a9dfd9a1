#pragma once
// Shared pieces of the operator-interface tests: a temporary home, config
// and temporary folder for one test, the profile fixture tree, reading an
// input file back group by group, and answering a modal dialog.
#include "tests/support/temp_home.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QWidget;

namespace guitest {

// HOME, XDG_CONFIG_HOME (the settings store) and TMPDIR point into
// temporary folders while the object lives; the gui resources are
// registered.
class GuiEnv {
public:
    GuiEnv();
    ~GuiEnv();
    QString tempDir() const { return m_tmp.path(); }
    QString homeDir() const { return m_home.path(); }
    QString documentsFile(const QString& name) const;
    QString settingsFile() const { return m_home.settingsFile(); }
    // Points Settings/ZANTOR/TemplatePath at a folder.
    void setTemplatePath(const QString& folder);

private:
    zantor::test::TempHome m_home;
    QTemporaryDir m_tmp;
    std::unique_ptr<zantor::test::ScopedEnv> m_tmpEnv;
};

// The profile fixture tree of the source folder.
QString templatesDir();

// Every key of an INI file read through the settings store with the codec
// Windows-1251, as "GROUP/Key" -> text (lists joined with ",").
QMap<QString, QString> readIni(const QString& path);
// The keys of one group in the store's order.
QStringList iniKeys(const QString& path, const QString& group);

// Runs `action` on the next modal widget to appear (within a few seconds).
void onNextModal(const std::function<void(QWidget*)>& action);

} // namespace guitest
