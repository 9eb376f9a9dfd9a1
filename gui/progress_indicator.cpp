/*
 * Builds the busy panel as a column of two rows, spinner above and optional button below, and
 * hands the animation calls and settings straight to the spinner. The panel keeps no animation
 * state of its own, so the getters report what the spinner holds.
 */
#include "gui/progress_indicator.h"

#include "runtime/q_progress_indicator.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

cProgressIndicator::cProgressIndicator(bool withCancel, QWidget* parent)
    : QWidget(parent)
    , m_withCancel(withCancel)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the panel's minimum and maximum size to those of its content, so it cannot be stretched
    // beyond the spinner and the button.
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    auto* spinnerRow = new QHBoxLayout();
    auto* buttonRow = new QHBoxLayout();
    for (QHBoxLayout* row : {spinnerRow, buttonRow}) {
        row->setSizeConstraint(QLayout::SetMinAndMaxSize);
        row->setSpacing(0);
        row->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(row, 0);
    }

    m_spinner = new QProgressIndicator(this);
    m_spinner->setMinimumSize(100, 100);
    m_spinner->setMaximumSize(100, 100);
    // Hides the spinner while it is not turning; setDisplayedWhenStopped can change this later.
    m_spinner->setDisplayedWhenStopped(false);
    spinnerRow->addWidget(m_spinner, 0);

    // Without the button, m_cancel stays null and cancelButton() returns null.
    if (m_withCancel) {
        m_cancel = new QPushButton(tr("Cancel"), this);
        // Connects signal to signal: a click only emits stop(), and the spinner turns on until
        // stopAnimation is called.
        connect(m_cancel, &QPushButton::clicked, this, &cProgressIndicator::stop);
        buttonRow->addWidget(m_cancel, 0);
    }
}

int cProgressIndicator::animationDelay() const
{
    return m_spinner->animationDelay();
}

bool cProgressIndicator::isAnimated() const
{
    return m_spinner->isAnimated();
}

bool cProgressIndicator::isDisplayedWhenStopped() const
{
    return m_spinner->isDisplayedWhenStopped();
}

QColor cProgressIndicator::color() const
{
    return m_spinner->color();
}

void cProgressIndicator::startAnimation()
{
    m_spinner->startAnimation();
}

void cProgressIndicator::stopAnimation()
{
    m_spinner->stopAnimation();
}

void cProgressIndicator::setAnimationDelay(int delay)
{
    m_spinner->setAnimationDelay(delay);
}

void cProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_spinner->setDisplayedWhenStopped(state);
}

void cProgressIndicator::setColor(QColor color)
{
    m_spinner->setColor(color);
}
