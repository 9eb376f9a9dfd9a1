#pragma once
// The bounds every XML file from outside is read within (vehicle profiles,
// parameter templates, "cmd_param.xml"). Real files are a few kilobytes and
// a handful of levels deep; the DOM parser recurses once per level and
// builds a large tree per byte, so a file beyond the bounds would end the
// program, or hold it for minutes, rather than describe anything.
#include <QByteArray>
#include <QDomDocument>
#include <QString>

namespace devicelib::utils {

constexpr qint64 kMaxXmlBytes = 1024 * 1024;
constexpr int kMaxXmlDepth = 64;

enum class eXmlRead { Ok, TooLarge, TooDeep, Malformed };

// Parses `data` into `doc` when it is within both bounds. The depth is
// measured by a streaming pass first, which does not recurse. `why` gets a
// line for the log when the result is not Ok.
eXmlRead parseBoundedXml(const QByteArray& data, QDomDocument& doc, QString* why = nullptr);

} // namespace devicelib::utils
