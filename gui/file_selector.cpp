/*
 * Joins a line edit and a browse button, and sends typed, programmatic and browsed paths through
 * setFileNameInternal(). That step refreshes the tool tip and the validity marks, then emits
 * fileNameChanged. The mode decides both which dialog opens and which check applies.
 */
#include "gui/file_selector.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

cFileSelector::cFileSelector(int mode, QWidget* parent, const QString& filter)
    : QWidget(parent)
    , m_mode(mode)
    , m_filter(filter)
{
    m_edit = new QLineEdit(this);
    m_button = new QToolButton(this);
    m_button->setText(QStringLiteral("..."));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit, 0);
    layout->addWidget(m_button, 0);
    layout->setSpacing(0);
    connect(m_button, &QToolButton::clicked, this, &cFileSelector::tbClicked);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    m_edit->installEventFilter(this);
    // textEdited reports only the user's typing, not setText(), so setFileName() and tbClicked()
    // call the slot themselves and each change is announced once.
    connect(m_edit, &QLineEdit::textEdited, this, &cFileSelector::setFileNameInternal);
}

QString cFileSelector::fileName() const
{
    return m_edit->text();
}

void cFileSelector::setFileName(QString fn)
{
    m_edit->setText(fn);
    setFileNameInternal(fn);
}

void cFileSelector::setFileNameInternal(QString fn)
{
    m_edit->setToolTip(fn);
    // The check reads the field, not fn, so the field must already hold the new text.
    checkFileName();
    emit fileNameChanged(fn);
}

void cFileSelector::checkFileName()
{
    const QString text = m_edit->text();
    bool valid = true;
    // An empty field counts as valid, and so does any text in SaveFile mode, since a file to be
    // saved need not exist yet.
    if (!text.isEmpty()) {
        if (m_mode == OpenFile)
            valid = QFileInfo::exists(text);
        else if (m_mode == Folder)
            valid = QDir(QDir(text).absolutePath()).exists();
    }
    m_edit->setStyleSheet(valid ? QString() : invalidEditStyle());
    m_button->setStyleSheet(valid ? QString() : invalidButtonStyle());
}

QString cFileSelector::invalidEditStyle()
{
    return QStringLiteral("border: 1px solid red; background-color: rgb( 255, 245, 245 );");
}

QString cFileSelector::invalidButtonStyle()
{
    return QStringLiteral("border: 1px solid red;");
}

void cFileSelector::tbClicked()
{
    // The file dialogs start in the folder that holds the current file: "/a/b.txt" gives "/a". The
    // folder dialog gets the field's text itself.
    const QString start = QFileInfo(m_edit->text()).absolutePath();
    QString answer;
    if (m_mode == OpenFile)
        answer = QFileDialog::getOpenFileName(this, tr("Open file"), start, m_filter);
    else if (m_mode == SaveFile)
        answer = QFileDialog::getSaveFileName(this, tr("Save file"), start, m_filter);
    else
        answer = QFileDialog::getExistingDirectory(this, tr("Select folder"), m_edit->text(),
                                                   QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string; the old path stays and no signal goes out.
    if (answer.isEmpty())
        return;
    m_edit->setText(answer);
    setFileNameInternal(answer);
}

bool cFileSelector::eventFilter(QObject* watched, QEvent* event)
{
    // A double click in the enabled field opens the dialog too. Returning true stops the event
    // there, so the line edit does not also select a word.
    if (watched == m_edit && event->type() == QEvent::MouseButtonDblClick && m_edit->isEnabled()) {
        tbClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
