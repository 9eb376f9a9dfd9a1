/*
 * Refuses data by size first, then by nesting depth, and only then lets the DOM parser build a
 * tree from it. This order matters, because the recursive parser must not see data that the
 * streaming pass has not measured.
 */
#include "devicelib/bounded_xml.h"

#include <QXmlStreamReader>

namespace devicelib::utils {

eXmlRead parseBoundedXml(const QByteArray& data, QDomDocument& doc, QString* why)
{
    const auto refuse = [why](eXmlRead result, const QString& text) {
        if (why)
            *why = text;
        return result;
    };
    if (data.size() > kMaxXmlBytes)
        return refuse(eXmlRead::TooLarge, QStringLiteral("larger than %1 bytes").arg(kMaxXmlBytes));
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Counts the open elements, the root being level 1: 64 levels pass, and the 65th nested
        // start tag is refused.
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxXmlDepth)
            return refuse(eXmlRead::TooDeep, QStringLiteral("nested deeper than %1 levels").arg(kMaxXmlDepth));
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    QString error;
    int line = 0;
    int column = 0;
    // The loop also ends on a parse error, so this must be asked before setContent; both sources
    // of failure share one message with its position.
    if (reader.hasError()) {
        error = reader.errorString();
        line = int(reader.lineNumber());
        column = int(reader.columnNumber());
    } else if (doc.setContent(data, &error, &line, &column)) {
        return eXmlRead::Ok;
    }
    return refuse(eXmlRead::Malformed,
                  QStringLiteral("not well-formed XML: %1 (line %2, column %3)").arg(error).arg(line).arg(column));
}

} // namespace devicelib::utils
