/*
 * Turns build values into one-line texts: title, start banner and build record. The host's own
 * values come from compile-time macros through values(), and the forms without an argument pass
 * them to the forms that take a record. A plug-in's record goes through fieldText field by field
 * and then into the same recordText that text() uses, so both read alike.
 */
#include "runtime/build_info.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <cstring>

#include "zantor_build_values.h"

namespace build_info {

namespace {

// A field of the plug-in record up to its terminator, never past the
// field's end even when a plug-in left no terminator in it.
QString fieldText(const char* field)
{
    // "main" followed by a terminator gives length 4; a field filled to its last byte gives null
    // here and so the full field size.
    const void* end = std::memchr(field, '\0', RT_BUILD_INFO_FIELD_SIZE);
    const int len = end ? int(static_cast<const char*>(end) - field) : RT_BUILD_INFO_FIELD_SIZE;
    return QString::fromUtf8(field, len);
}

QString recordText(const QString& branch, const QString& revision, const QString& date,
                   const QString& time, const QString& kind, const QString& host)
{
    // One pass over all placeholders: a value holding "%1" stays as it is.
    return QStringLiteral("[ %1 @ %2, %3, %4, %5 @ %6 ]")
        .arg(branch, revision, date, time, kind, host);
}

} // namespace

const sBuildValues& values()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The initialisers go by position and must follow the member order of sBuildValues.
    static const sBuildValues v{
        QStringLiteral(ZANTOR_BUILD_BRANCH), QStringLiteral(ZANTOR_BUILD_REVISION),
        QStringLiteral(ZANTOR_BUILD_DATE),   QStringLiteral(ZANTOR_BUILD_TIME),
        QStringLiteral(ZANTOR_BUILD_KIND),   QStringLiteral(ZANTOR_BUILD_HOST),
        QStringLiteral(ZANTOR_BUILD_SUFFIX),
    };
    return v;
}

QString title(const sBuildValues& v)
{
    return QStringLiteral("%1 [ %2 @ %3%4 ]")
        .arg(QCoreApplication::applicationName(), v.branch, v.revision, v.suffix);
}

QString startBanner(const sBuildValues& v)
{
    return QStringLiteral("%1 application started on pc: %2, build date: %3, %4, branch: %5, "
                          "rev: %6, builder: %7, builder pc: %8%9")
        .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName(), v.date, v.time,
             v.branch, v.revision, v.kind, v.host, v.suffix);
}

QString text(const sBuildValues& v)
{
    return recordText(v.branch, v.revision, v.date, v.time, v.kind, v.host);
}

QString title() { return title(values()); }
QString startBanner() { return startBanner(values()); }
QString text() { return text(values()); }

QString pluginBuildInfoText(const rt_build_info_t* info)
{
    // Without a record the text keeps its frame: "[  @ , , ,  @  ]".
    if (!info)
        return recordText({}, {}, {}, {}, {}, {});
    return recordText(fieldText(info->branch), fieldText(info->revision), fieldText(info->date),
                      fieldText(info->time), fieldText(info->kind), fieldText(info->host));
}

} // namespace build_info
