#pragma once
// The report view: turns one pass's result report (an INI file in
// Windows-1251) into the label/value rows the operator sees, and shows them
// in the result dialog. The main window's showReport forwards here; its
// texts belong to the main window's translation context "cMainWindow".
#include <QList>
#include <QString>

class QWidget;

namespace report_view {

struct sRow {
    QString label;
    QString value;

    bool operator==(const sRow& other) const { return label == other.label && value == other.value; }
};

struct sReport {
    QString runType; // RESULTS/RunType as stored
    QList<sRow> rows;
};

// The rows of a report file in their fixed order, each under its condition
// and with its value made readable. Reads the file only; logs nothing. A
// missing or unreadable file reads as one with no keys.
sReport readReport(const QString& reportFileName);

// Shows the report modally in a result dialog with the pass result, and
// returns when the operator has closed it. An empty path shows nothing (a
// warning in the log); a missing file shows an error message box instead.
// inputFileName is only logged, to tie the report to its pass.
void show(QWidget* parent, bool ok, const QString& reportFileName, const QString& inputFileName);

} // namespace report_view
