/*
 * Keeps the list of languages and the chosen id in two function-local statics that every function
 * here shares. initFrom fills the list from XML first and then reads the saved choice, because its
 * fallback needs the list.
 */
#include "gui/lang_manager.h"

#include "gui/sibling_paths.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QMap>
#include <QSettings>

namespace LangManager {

namespace {

const QString kGroup = QStringLiteral("LangManager");
const QString kKey = QStringLiteral("CurrentLanguage");

// Built on first use, so it does not depend on the order in which global objects are initialised.
QString& current()
{
    static QString id;
    return id;
}

QMap<QString, QString>& names()
{
    static QMap<QString, QString> map;
    return map;
}

void loadFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.exists()) {
        qCritical() << "lang.xml not exist";
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "lang.xml not open";
        return;
    }
    QDomDocument doc;
    if (doc.setContent(&file) && doc.documentElement().tagName() == QLatin1String("languages")) {
        // A repeated id replaces the earlier name, as the map holds one name per id.
        for (QDomElement e = doc.documentElement().firstChildElement(QStringLiteral("lang")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("lang")))
            names().insert(e.attribute(QStringLiteral("id")), e.attribute(QStringLiteral("name")));
    }
    file.close();
}

} // namespace

void init()
{
    initFrom(siblingFolderPath(QStringLiteral("lang.xml"), QStringLiteral("etc")));
}

void initFrom(const QString& path)
{
    loadFile(path);
    QSettings settings;
    settings.beginGroup(kGroup);
    current() = settings.value(kKey, QString()).toString();
    settings.endGroup();
    // The map is sorted, so with "ru" and "en" the fallback is "en". It is not saved until
    // setCurrentLanguage or save runs.
    if (current().isEmpty() && !names().isEmpty())
        current() = names().firstKey();
}

QString currentLanguage()
{
    return current();
}

QStringList languages()
{
    return names().keys();
}

QString languageName(const QString& id)
{
    // An unknown id gives an empty string.
    return names().value(id);
}

void setCurrentLanguage(const QString& id)
{
    if (!names().contains(id))
        return;
    current() = id;
    save();
}

void save()
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(kKey, current());
    settings.endGroup();
    settings.sync();
}

void reset()
{
    current().clear();
    names().clear();
}

} // namespace LangManager
