/*
 * Wraps the generated form and turns its three buttons into the signals start, ok and err.
 * Pressing start disables that button until init() is called again, while the two verdict buttons
 * are switched together by enableAnswer(). The window does not hide itself after a press.
 */
#include "gui/ask_dialog.h"

#include "ui_ask_dialog.h"

#include <QCloseEvent>
#include <QEvent>

cAskDialog::cAskDialog(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::cAskDialog>())
{
    ui->setupUi(this);

    // startSlot first, so the button is already off when start() goes out
    // and a second press cannot release the run twice.
    connect(ui->startBtn, &QPushButton::clicked, this, &cAskDialog::startSlot);
    connect(ui->startBtn, &QPushButton::clicked, this, &cAskDialog::start);
    connect(ui->okBtn, &QPushButton::clicked, this, &cAskDialog::ok);
    connect(ui->errorBtn, &QPushButton::clicked, this, &cAskDialog::err);

    setWindowModality(Qt::WindowModal);
    // Qt::Tool makes this a separate window even when it has a parent.
    setWindowFlags(Qt::Tool);
    setAutoFillBackground(true);
    hide();
}

cAskDialog::~cAskDialog() = default;

void cAskDialog::init()
{
    ui->startBtn->setEnabled(true);
    enableAnswer(false);
}

void cAskDialog::enableAnswer(bool ok)
{
    ui->okBtn->setEnabled(ok);
    ui->errorBtn->setEnabled(ok);
}

void cAskDialog::startSlot()
{
    ui->startBtn->setEnabled(false);
}

void cAskDialog::closeEvent(QCloseEvent* event)
{
    // An ignored close event leaves the window open, so hiding it takes an explicit call.
    event->ignore();
}

void cAskDialog::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
