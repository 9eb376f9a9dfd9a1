#pragma once
// What the platform calls things the target names after Windows: the suffix
// of programs (".exe" there), of scripts (".bat" there), of plug-in
// libraries (".dll" there), and the system command interpreter.
#include <QString>
#include <QStringList>

namespace compat {

// "" here, ".exe" on the target.
QString executableSuffix();
// ".sh" here, ".bat" on the target.
QString scriptSuffix();
// ".so" here, ".dll" on the target.
QString librarySuffix();
// The interpreter and its arguments that run one command line:
// "/bin/sh" "-c" <line> here, "cmd.exe" "/c" <line> on the target.
QString commandInterpreter();
QStringList commandInterpreterArgs(const QString& commandLine);
// Splits a native argument string into arguments the way the platform's
// program start-up would (quotes group, no shell expansion).
QStringList splitNativeArguments(const QString& arguments);
// Whether a command-line argument that begins with "/" is a switch. On the
// target every such argument is one; here an absolute path also begins with
// "/", so only a "/" followed by a word without a further "/" is a switch.
bool isSwitchArgument(const QString& argument);

} // namespace compat
