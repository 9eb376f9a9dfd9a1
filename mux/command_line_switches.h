#pragma once
// The command-line switches of the multiplexer and the network link
// ("/debugmuxmain", "/portwrap_debug", "/server", ...): whole arguments,
// compared case-sensitively. Objects read them once, when they are made.
#include <QString>
#include <QStringList>

namespace mux {

bool commandLineHas(const QString& sw);

// Tests put their own argument list in place (null: the application's again).
void setArgumentsOverride(const QStringList* arguments);

} // namespace mux
