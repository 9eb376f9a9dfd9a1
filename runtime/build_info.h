#pragma once
// The texts by which a build identifies itself: window titles, the start
// banner, the one-line build record, and the same record for the build
// values a plug-in reports. The host's values are fixed at configure time.
#include <QString>

#include "runtime/rt_build_info.h"

namespace build_info {

// The compiled-in build values.
struct sBuildValues {
    QString branch;
    QString revision;
    QString date;    // dd.MM.yyyy
    QString time;    // hh:mm
    QString kind;
    QString host;
    QString suffix;
};

const sBuildValues& values();

// "<application> [ <branch> @ <revision><suffix> ]"
QString title();
// "<application> application started on pc: ... builder pc: <host><suffix>"
QString startBanner();
// "[ <branch> @ <revision>, <date>, <time>, <kind> @ <host> ]"
QString text();
// The record format of text() filled from a plug-in's record; empty fields
// stay empty.
QString pluginBuildInfoText(const rt_build_info_t* info);

// The same texts for given values (the ones above use values()).
QString title(const sBuildValues& v);
QString startBanner(const sBuildValues& v);
QString text(const sBuildValues& v);

} // namespace build_info
