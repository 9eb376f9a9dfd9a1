#pragma once
// A one-line text field whose button opens a small modal editor in which
// the same text can be edited over several lines; the edited text comes
// back only when the operator confirms.
#include "gui/button_line_edit.h"

#include <QDialog>

class QDialogButtonBox;
class QPlainTextEdit;
class QVBoxLayout;

class cPlainTextDialog : public QDialog {
    Q_OBJECT
public:
    explicit cPlainTextDialog(QWidget* parent = nullptr);
    ~cPlainTextDialog() override;

    QString text() const;
    QPlainTextEdit* editor() const;
    QDialogButtonBox* buttonBox() const;

public slots:
    void setText(QString t);

private:
    struct sForm {
        QVBoxLayout* verticalLayout;
        QPlainTextEdit* plainTextEdit;
        QDialogButtonBox* buttonBox;
    };
    sForm* ui;
};

class cInlineTextEditor : public QwwButtonLineEdit {
    Q_OBJECT
public:
    explicit cInlineTextEditor(QWidget* parent = nullptr);

public slots:
    void buttonClickedSlot();
};
