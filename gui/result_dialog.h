#pragma once
// The result dialog: one pass's report as a two-column table of label/value
// rows, the pass result in green or red under it, and a print preview of the
// same rows headed by the run type.
//
// The widgets come from the Designer form "result_dialog.ui" and keep its
// object names ("tableWidget", "resultLabel", "printBtn", "closeBtn"), which
// the style sheet and the tests find them by. The form is held, not
// inherited, so that users of this header need not see the generated form
// header.
#include <QDialog>
#include <QString>

#include <memory>

class QEvent;
class QPrinter;

namespace Ui {
class cResultDialog;
}

class cResultDialog : public QDialog {
    Q_OBJECT

public:
    explicit cResultDialog(QWidget* parent = nullptr);
    ~cResultDialog() override;

    // Only names the printed heading; nothing on screen shows it.
    void setRunType(const QString& runType);
    void setResult(bool ok);
    void addRow(const QString& label, const QString& value);

public slots:
    void printSlot();
    // Builds the printed document afresh on every request, so page set-up
    // changes in the preview and the final print see the current rows.
    void paintRequested(QPrinter* printer);

protected:
    void changeEvent(QEvent* event) override;

private:
    QString runTypeWord() const;

    std::unique_ptr<Ui::cResultDialog> ui;
    QString runType;
};
