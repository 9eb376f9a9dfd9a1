#pragma once
// A script of a test package: it notes its name in the module's state
// folder, reaches the module through the tool folder and serial it was
// given, and prints the text its log is judged by.
#include <QByteArray>

inline QByteArray packageScript(const char* name, const QByteArray& says)
{
    return QByteArray("#!/bin/sh\necho ") + name + " >> \"$ZANTOR_LTE_STATE/scripts.log\"\n\"$1/adb\" -s \"$2\" shell sync\n"
           + "printf '%s\\n' '" + says + "'\n";
}
