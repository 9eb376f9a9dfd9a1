/*
 * Runs one property animation on the button's own iconSize, in either direction. While the icon is
 * small or moving, the visible text is a single space and the real caption waits in m_caption; the
 * animation's finished signal brings it back. bindAction supplies the caption and icon and links
 * the button with an action both ways.
 */
#include "gui/animated_tool_button.h"

#include "runtime/log_prefix.h"

#include <QAction>
#include <QDebug>
#include <QEasingCurve>
#include <QPropertyAnimation>

void setupAnimation(QVariantAnimation* animation)
{
    if (!animation) {
        qCritical() << RT_LOG_PREFIX << "No animation";
        return;
    }
    animation->setDuration(90);
    animation->setEasingCurve(QEasingCurve::InQuad);
}

cAnimatedToolButton::cAnimatedToolButton(QWidget* parent, const QSize& expandedSize, const QSize& collapsedSize)
    : QToolButton(parent)
    , m_expanded(expandedSize)
    , m_collapsed(collapsedSize)
    , m_caption(QStringLiteral(" "))
{
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setText(QStringLiteral(" "));
    setCheckable(true);
    setAutoRaise(true);
    setIconSize(m_collapsed);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_animation = new QPropertyAnimation(this, "iconSize", this);
    setupAnimation(m_animation);
    connect(m_animation, &QPropertyAnimation::finished, this, &cAnimatedToolButton::animationFinished);
}

void cAnimatedToolButton::animateTo(const QSize& size)
{
    // Starting from the current size, not from a fixed end, lets a collapse that interrupts a
    // growing icon continue without a jump. stop() does not emit finished, so an interrupted run
    // restores no caption.
    m_animation->stop();
    m_animation->setStartValue(iconSize());
    m_animation->setEndValue(size);
    m_animation->start();
}

void cAnimatedToolButton::expandAnimated()
{
    animateTo(m_expanded);
}

void cAnimatedToolButton::collapseAnimated()
{
    setText(QStringLiteral(" "));
    animateTo(m_collapsed);
}

void cAnimatedToolButton::animationFinished()
{
    // The signal also ends a collapse; comparing sizes keeps the caption hidden then.
    if (iconSize() == m_expanded)
        setText(m_caption);
}

void cAnimatedToolButton::bindAction(QAction* action)
{
    if (!action)
        return;
    m_caption = action->text();
    setText(QStringLiteral(" "));
    setIcon(action->icon());
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // No loop arises between the two connections, because setChecked() does not emit clicked.
    connect(this, &QToolButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::toggled, this, &QToolButton::setChecked);
}
