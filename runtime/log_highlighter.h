#pragma once
// Colours each line of the log view by the level word after its time stamp.
#include <QSyntaxHighlighter>

namespace logger {

class cHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit cHighlighter(QTextDocument* parent);
    explicit cHighlighter(QObject* parent);

protected:
    void highlightBlock(const QString& text) override;
};

} // namespace logger
