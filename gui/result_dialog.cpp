/*
 * Collects label/value rows and a pass result in the form's widgets and renders them again for
 * printing. Rows and result text are stored in the widgets themselves, so paintRequested reads the
 * table and label back when it draws. The run type is held apart, because it appears in the
 * printed heading alone. Printing goes from the button through the preview, whose signal calls
 * paintRequested for each rendering.
 */
#include "gui/result_dialog.h"

#include "ui_result_dialog.h"

#include <QBrush>
#include <QEvent>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableWidgetItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QTextTableCellFormat>

cResultDialog::cResultDialog(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::cResultDialog>())
{
    ui->setupUi(this);
    // Replaces the dialog window type with a plain window. This comes before the first show, since
    // changing the flags hides a visible widget.
    setWindowFlags(Qt::Window);

    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->printBtn, &QPushButton::clicked, this, &cResultDialog::printSlot);

    ui->tableWidget->setColumnCount(2);
    ui->tableWidget->horizontalHeader()->setStretchLastSection(true);
}

cResultDialog::~cResultDialog() = default;

void cResultDialog::setRunType(const QString& type)
{
    runType = type;
}

void cResultDialog::setResult(bool ok)
{
    // paintRequested prints this same text, without the colour, so the wording has to make sense
    // on paper too.
    ui->resultLabel->setText(tr("Result: %1").arg(ok ? QStringLiteral("OK") : tr("ERROR")));
    ui->resultLabel->setStyleSheet(QStringLiteral("color: %1;").arg(ok ? QStringLiteral("green") : QStringLiteral("red")));
}

void cResultDialog::addRow(const QString& label, const QString& value)
{
    const int row = ui->tableWidget->rowCount();
    // The row must exist before setItem can fill it: with 3 rows present, row is 3 and the count
    // becomes 4. The table takes ownership of both items.
    ui->tableWidget->setRowCount(row + 1);
    ui->tableWidget->setItem(row, 0, new QTableWidgetItem(label));
    auto* valueItem = new QTableWidgetItem(value);
    // Shows the whole value when the column is too narrow for it.
    valueItem->setToolTip(value);
    ui->tableWidget->setItem(row, 1, valueItem);
    // Columns fit their texts; the stretched last one still takes the rest.
    ui->tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

void cResultDialog::printSlot()
{
    QPrintPreviewDialog preview(this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &cResultDialog::paintRequested);
    preview.setWindowState(preview.windowState() | Qt::WindowMaximized);
    // Blocks until the preview is closed, so the local preview object outlives every paint request
    // it sends.
    preview.exec();
}

// Matches the stored run type exactly, case included. An unknown or unset type gives an empty
// string, and the heading then leaves the word out.
QString cResultDialog::runTypeWord() const
{
    if (runType == QLatin1String("TEST_AND_CFG"))
        return tr("test and config");
    if (runType == QLatin1String("READ_PARAMS"))
        return tr("read parameters");
    if (runType == QLatin1String("TEST_ONLY"))
        return tr("test");
    if (runType == QLatin1String("REBOOT"))
        return tr("reboot");
    return QString();
}

void cResultDialog::paintRequested(QPrinter* printer)
{
    if (!printer)
        return;

    QTextDocument document(this);
    QTextCursor cursor(&document);
    // This is a copy; a change to it takes effect at the next setCharFormat.
    QTextCharFormat format = cursor.charFormat();

    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(14);
    cursor.setCharFormat(format);
    const QString word = runTypeWord();
    cursor.insertText(word.isEmpty() ? tr("ZANTOR operation report:") : tr("ZANTOR %1 operation report:").arg(word));
    cursor.insertText(QStringLiteral("\n\n"));

    QTextTableCellFormat cellFormat;
    cellFormat.setLeftPadding(12);
    cellFormat.setRightPadding(12);
    cellFormat.setTopPadding(7);
    cellFormat.setBottomPadding(7);

    QTextTableFormat tableFormat;
    tableFormat.setAlignment(Qt::AlignLeft);
    tableFormat.setBorder(0.5);
    tableFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tableFormat.setBorderBrush(QBrush(Qt::lightGray, Qt::SolidPattern));
    tableFormat.setCellSpacing(0);
    tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));

    format.setFontWeight(QFont::Normal);
    format.setFontPointSize(11);
    cursor.setCharFormat(format);

    const int rows = ui->tableWidget->rowCount();
    // A table of no rows is not made at all.
    if (QTextTable* table = rows > 0 ? cursor.insertTable(rows, 2, tableFormat) : nullptr) {
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < 2; ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                cell.setFormat(cellFormat);
                // A cell without an item is printed empty.
                const QTableWidgetItem* item = ui->tableWidget->item(row, column);
                cell.firstCursorPosition().insertText(item ? item->text() : QString());
            }
        }
    }

    // insertTable leaves the cursor in the first cell, so it must move past the table before the
    // result is written.
    cursor.movePosition(QTextCursor::End);
    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(14);
    cursor.setCharFormat(format);
    cursor.insertText(QStringLiteral("\n\n"));
    cursor.insertText(ui->resultLabel->text());

    document.print(printer);
}

void cResultDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
