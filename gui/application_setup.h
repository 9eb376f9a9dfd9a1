#pragma once
// The steps of the program's start-up before the main window exists: the
// names that the settings store and the log use, the window icon and the
// application style sheet, and the language read once from the settings.
#include <QString>

class QApplication;
class QCoreApplication;

// Organisation and application names; call before anything reads a setting.
void prepareApplicationIdentity();

// Window icon and style sheet of the whole application.
void applyApplicationLook(QApplication& app);

// Installs the Russian catalogue when "Settings/ZANTOR"/"Lang" is exactly
// "ru". Returns whether a translator was installed.
bool installLanguage(QCoreApplication& app);
