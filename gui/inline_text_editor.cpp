/*
 * Builds the editor dialog in code and opens it from the line edit's button. Each press creates a
 * new dialog, fills it with the field's text and blocks in exec() until it closes. The text is
 * copied back only on acceptance, so cancelling leaves the field untouched.
 */
#include "gui/inline_text_editor.h"

#include "gui/sibling_paths.h"

#include <QDialogButtonBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QVBoxLayout>

cPlainTextDialog::cPlainTextDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new sForm)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("cPlainTextDialog"));
    resize(400, 300);
    ui->verticalLayout = new QVBoxLayout(this);
    ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    ui->verticalLayout->setSpacing(8);
    ui->verticalLayout->setContentsMargins(10, 10, 10, 10);
    ui->plainTextEdit = new QPlainTextEdit(this);
    ui->plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    ui->verticalLayout->addWidget(ui->plainTextEdit);
    ui->buttonBox = new QDialogButtonBox(this);
    ui->buttonBox->setObjectName(QStringLiteral("buttonBox"));
    ui->buttonBox->setOrientation(Qt::Horizontal);
    ui->buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ui->verticalLayout->addWidget(ui->buttonBox);
    setWindowTitle(tr("Text editor"));
    // These two connections set the result that exec() returns, on which the copy back depends.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QMetaObject::connectSlotsByName(this);
}

cPlainTextDialog::~cPlainTextDialog()
{
    // Only the struct of pointers is freed here; the layout and widgets are children of the
    // dialog, and Qt deletes them with it.
    delete ui;
}

QString cPlainTextDialog::text() const
{
    return ui->plainTextEdit->toPlainText();
}

QPlainTextEdit* cPlainTextDialog::editor() const
{
    return ui->plainTextEdit;
}

QDialogButtonBox* cPlainTextDialog::buttonBox() const
{
    return ui->buttonBox;
}

void cPlainTextDialog::setText(QString t)
{
    ui->plainTextEdit->setPlainText(t);
}

cInlineTextEditor::cInlineTextEditor(QWidget* parent)
    : QwwButtonLineEdit(parent)
{
    // Replaces the base class's RightInside default, so the button takes the field's full height.
    setButtonPosition(RightOutside);
    setIcon(resourceIcon(QStringLiteral("text_editor.ico")));
    connect(this, &QwwButtonLineEdit::buttonClicked, this, &cInlineTextEditor::buttonClickedSlot);
}

void cInlineTextEditor::buttonClickedSlot()
{
    auto* dialog = new cPlainTextDialog(this);
    dialog->setText(text());
    if (dialog->exec() == QDialog::Accepted)
        setText(dialog->text());
    // The dialog's parent is this field, so without the delete each press would leave another
    // hidden dialog alive until the field itself is destroyed.
    delete dialog;
}
