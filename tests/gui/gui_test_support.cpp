/*
 * Gives a test a throwaway environment, a way to read back the input file, and a way to answer
 * modal dialogs. A GuiEnv has to exist before the dialog under test, since its constructor
 * redirects TMPDIR and registers the resources. readIni and iniKeys parse the file anew at each
 * call. onNextModal is called before the code that blocks in a modal dialog, and its timer then
 * fires inside that dialog's event loop.
 */
#include "tests/gui/gui_test_support.h"

#include "gui/gui_resources.h"
#include "gui/settings_store.h"
#include "runtime/ini_reader.h"
#include "tests/support/test_paths.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace guitest {

GuiEnv::GuiEnv()
{
    m_tmpEnv = std::make_unique<zantor::test::ScopedEnv>("TMPDIR", m_tmp.path().toLocal8Bit());
    guiresources::init();
}

GuiEnv::~GuiEnv() = default;

QString GuiEnv::documentsFile(const QString& name) const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') + name;
}

void GuiEnv::setTemplatePath(const QString& folder)
{
    QSettings settings;
    settings.beginGroup(settingsstore::kAppGroup);
    settings.setValue(settingsstore::kTemplatePath, folder);
    settings.endGroup();
    // Written out at once instead of at some later turn of the event loop.
    settings.sync();
}

QString templatesDir()
{
    return zantor::test::sourceDir() + QStringLiteral("/tests/gui/fixtures/templates");
}

// Read as the program's readers read the file: what it holds now, not
// what this process's settings store remembers having written there.
QMap<QString, QString> readIni(const QString& path)
{
    const inireader::cIniReader ini(path, "Windows-1251");
    QMap<QString, QString> values;
    for (const QString& key : ini.allKeys()) {
        const QVariant v = ini.value(key);
        values.insert(key, v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString());
    }
    return values;
}

QStringList iniKeys(const QString& path, const QString& group)
{
    inireader::cIniReader ini(path, "Windows-1251");
    ini.beginGroup(group);
    return ini.childKeys();
}

void onNextModal(const std::function<void(QWidget*)>& action)
{
    auto* timer = new QTimer;
    auto* tries = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped and freed before the action, which may run an event loop of its own in which
            // the timer must not fire again.
            timer->stop();
            timer->deleteLater();
            delete tries;
            action(modal);
        } else if (++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            delete tries;
        }
    });
    // One look every 20 ms; the 201st miss gives up, after about four seconds.
    timer->start(20);
}

} // namespace guitest
