/*
 * Tells whether a switch was given, from a mutex-guarded replacement list while one is set,
 * otherwise from the application's own arguments.
 */
#include "mux/command_line_switches.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

namespace mux {
namespace {
QMutex g_mutex;
QStringList g_override;
bool g_overridden = false;
} // namespace

bool commandLineHas(const QString& sw)
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_overridden)
            return g_override.contains(sw);
    }
    return QCoreApplication::arguments().contains(sw);
}

void setArgumentsOverride(const QStringList* arguments)
{
    QMutexLocker lock(&g_mutex);
    // An empty list still counts as an override: then no switch is found.
    g_overridden = arguments != nullptr;
    g_override = arguments ? *arguments : QStringList();
}

} // namespace mux
