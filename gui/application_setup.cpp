#include "gui/application_setup.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QTranslator>

void prepareApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvarin"));
    QCoreApplication::setApplicationName(QStringLiteral("zantor"));
}

QString applicationStyleSheet()
{
    QString style;
    for (const char* path : {":/css/zantor.css", ":/css/qt_combobox.css"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        style += QString::fromUtf8(file.readAll());
    }
    return style;
}

void applyApplicationLook(QApplication& app)
{
    app.setWindowIcon(QIcon(QStringLiteral(":/icon/car.ico")));
    app.setStyleSheet(applicationStyleSheet());
}

bool installLanguage(QCoreApplication& app)
{
    QSettings settings;
    const QString lang = settings.value(QStringLiteral("Settings/ZANTOR/Lang"), QStringLiteral("en")).toString();
    if (lang != QLatin1String("ru"))
        return false;
    // Lives until the process ends; installed whatever the load reports.
    auto* translator = new QTranslator();
    translator->load(QStringLiteral(":/tr/zantor.qm"));
    app.installTranslator(translator);
    return true;
}
