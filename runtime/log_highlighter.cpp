/*
 * Paints each text block of a log document in one colour, picked by the level word after its time
 * stamp; a block that matches none of the four anchored patterns stays grey.
 */
#include "runtime/log_highlighter.h"

#include <QColor>
#include <QRegExp>

namespace logger {

namespace {

const QRegExp kErrorLine(QStringLiteral("^\\d+:\\d+:\\d+\\.\\d+\\s+ERROR"));
const QRegExp kWarningLine(QStringLiteral("^\\d+:\\d+:\\d+\\.\\d+\\s+WARNING"));
const QRegExp kInfoLine(QStringLiteral("^\\d+:\\d+:\\d+\\.\\d+\\s+INFO"));
const QRegExp kDebugLine(QStringLiteral("^\\d+:\\d+:\\d+\\.\\d+\\s+DEBUG"));

// Debug lines, continuation lines of multi-line messages and lines without a
// level word.
const QColor kGrey(112, 112, 112);

} // namespace

cHighlighter::cHighlighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
{
}

cHighlighter::cHighlighter(QObject* parent)
    : QSyntaxHighlighter(parent)
{
}

void cHighlighter::highlightBlock(const QString& text)
{
    QColor colour = kGrey;
    // The patterns exclude one another, so their order changes no colour; a debug match only
    // spares the other searches. "12:03:07.250 ERROR" turns red, while an indented line stays
    // grey.
    if (kDebugLine.indexIn(text) >= 0)
        colour = kGrey;
    else if (kErrorLine.indexIn(text) >= 0)
        colour = QColor(Qt::red);
    else if (kWarningLine.indexIn(text) >= 0)
        colour = QColor(Qt::blue);
    else if (kInfoLine.indexIn(text) >= 0)
        colour = QColor(Qt::black);
    setFormat(0, text.length(), colour);
}

} // namespace logger
