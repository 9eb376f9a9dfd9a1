/*
 * Implements small widgets that do not depend on each other. cClosableProgress builds its bar and
 * button in code and passes the button's release on as closeRequest; it neither hides nor deletes
 * itself, so the receiver decides what closing means. cUIntValidator judges text against two
 * stored bounds at each call.
 */
#include "gui/small_widgets.h"

#include "gui/sibling_paths.h"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QProgressBar>
#include <QToolButton>
#include <QWheelEvent>

cClosableProgress::cClosableProgress(QWidget* parent)
    : QWidget(parent)
    , ui(new sForm)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("cClosableProgress"));
    resize(116, 20);
    ui->horizontalLayout = new QHBoxLayout(this);
    ui->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    ui->horizontalLayout->setSpacing(5);
    ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    ui->progressBar = new QProgressBar(this);
    ui->progressBar->setObjectName(QStringLiteral("progressBar"));
    ui->progressBar->setMaximumSize(QSize(16777215, 20));
    ui->progressBar->setValue(0);
    ui->progressBar->setTextVisible(false);
    ui->progressBar->setFormat(QStringLiteral("%p%"));
    ui->horizontalLayout->addWidget(ui->progressBar);
    ui->closeButton = new QToolButton(this);
    ui->closeButton->setObjectName(QStringLiteral("closeButton"));
    ui->closeButton->setMinimumSize(QSize(20, 20));
    ui->closeButton->setMaximumSize(QSize(20, 20));
    ui->closeButton->setIconSize(QSize(16, 16));
    ui->closeButton->setAutoRaise(true);
    ui->horizontalLayout->addWidget(ui->closeButton);
    setWindowTitle(tr("Form"));
    ui->closeButton->setText(tr("X"));
    QMetaObject::connectSlotsByName(this);
    ui->closeButton->setIcon(resourceIcon(QStringLiteral("close.ico")));
    connect(ui->closeButton, &QToolButton::released, this, &cClosableProgress::closeRequest);
}

cClosableProgress::~cClosableProgress()
{
    // Frees only the struct of pointers. The layout and both child widgets belong to this widget
    // and go with the QWidget base.
    delete ui;
}

QProgressBar* cClosableProgress::progressBar() const
{
    return ui->progressBar;
}

QToolButton* cClosableProgress::closeButton() const
{
    return ui->closeButton;
}

void cClosableProgress::setProgress(int p)
{
    ui->progressBar->setValue(p);
}

cUIntValidator::cUIntValidator(QObject* parent)
    : cUIntValidator(0, 4294967295u, parent)
{
}

cUIntValidator::cUIntValidator(quint32 bottom, quint32 top, QObject* parent)
    : QValidator(parent)
    , m_bottom(bottom)
    , m_top(top)
{
}

void cUIntValidator::setRange(quint32 bottom, quint32 top)
{
    m_bottom = bottom;
    m_top = top;
}

// Empty text passes whatever the range, so a caller that needs a number must test for it. With the
// range 10 to 99, "5" is Intermediate, which lets the user type on to "50"; "x", "-1" and
// 4294967296, which overflows, are Invalid and cannot be typed.
QValidator::State cUIntValidator::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return Acceptable;
    bool ok = false;
    const quint32 value = input.toUInt(&ok, 10);
    if (!ok)
        return Invalid;
    if (value < m_bottom || value > m_top)
        return Intermediate;
    return Acceptable;
}

cComboBox::cComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

void cComboBox::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event goes on to the parent, and as the base class is not called the
    // selection stays put.
    event->ignore();
}

cDarkFrame::cDarkFrame(QWidget* parent)
    : QFrame(parent)
{
}
