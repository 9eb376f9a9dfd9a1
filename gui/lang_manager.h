#pragma once
// The display languages an installation offers ("lang.xml" in the "etc"
// folder beside the program's folder) and the operator's choice, kept in
// the settings group "LangManager". Process-wide state, GUI thread only.
#include <QString>
#include <QStringList>

namespace LangManager {

// Loads the language list from "lang.xml" beside the program and the
// current id from the settings.
void init();
// The same from a given file path (empty: no file).
void initFrom(const QString& path);
QString currentLanguage();
QStringList languages();
QString languageName(const QString& id);
// Takes an id the list holds and saves it; any other id changes nothing.
void setCurrentLanguage(const QString& id);
void save();
// Forgets everything (a fresh process's state).
void reset();

} // namespace LangManager
