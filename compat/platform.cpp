/*
 * Supplies the Linux names, shell call and argument rules behind the platform header, each as a
 * fixed value or a short test without state.
 */
#include "compat/platform.h"

#include <QProcess>

namespace compat {

QString executableSuffix() { return QString(); }
QString scriptSuffix() { return QStringLiteral(".sh"); }
QString librarySuffix() { return QStringLiteral(".so"); }
QString commandInterpreter() { return QStringLiteral("/bin/sh"); }

QStringList commandInterpreterArgs(const QString& commandLine)
{
    return {QStringLiteral("-c"), commandLine};
}

QStringList splitNativeArguments(const QString& arguments)
{
    return QProcess::splitCommand(arguments);
}

} // namespace compat

namespace compat {

bool isSwitchArgument(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('/')))
        return false;
#if defined(_WIN32)
    return true;
#else
    // The search starts after the leading slash: "/c" finds none and is a switch, "/tmp/x" finds
    // one at index 4 and is a path.
    return argument.indexOf(QLatin1Char('/'), 1) < 0;
#endif
}

} // namespace compat
