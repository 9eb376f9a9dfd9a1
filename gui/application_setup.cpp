/*
 * Sets up process-wide state in separate steps, of which the names come first because the settings
 * are looked up under them.
 */
#include "gui/application_setup.h"

#include "gui/gui_resources.h"
#include "gui/settings_store.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

void prepareApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvarin"));
    QCoreApplication::setApplicationName(QStringLiteral("zantor"));
    settingsstore::guardStoreFiles();
}

void applyApplicationLook(QApplication& app)
{
    guiresources::init();
    app.setWindowIcon(QIcon(QStringLiteral(":/icon/car.ico")));
    app.setStyleSheet(guiresources::applicationStyleSheet());
}

bool installLanguage(QCoreApplication& app)
{
    // Repeated here so the catalogue is registered even if applyApplicationLook() has not run;
    // init() does its work only once.
    guiresources::init();
    if (!settingsstore::startUpLanguageIsRussian())
        return false;
    // Lives until the process ends; installed whatever the load reports.
    auto* translator = new QTranslator();
    translator->load(guiresources::russianCatalogue());
    app.installTranslator(translator);
    return true;
}
