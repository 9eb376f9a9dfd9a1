/*
 * Draws a busy spinner driven by one widget timer. Each tick advances the angle and requests a
 * repaint, which draws the fading spokes from that angle. The timer id doubles as the running
 * state, -1 meaning stopped, so starting, stopping and changing the delay all keep it current.
 */
#include "runtime/q_progress_indicator.h"

#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int kSpokes = 12;
constexpr int kStepDegrees = 360 / kSpokes;
} // namespace

QProgressIndicator::QProgressIndicator(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

bool QProgressIndicator::isAnimated() const
{
    return m_timerId != -1;
}

void QProgressIndicator::startAnimation()
{
    m_angle = 0;
    // A second start only rewinds the angle; another timer would leave the first running with its
    // id lost.
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay);
}

void QProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    m_delay = delay;
    // A running timer keeps its interval, so it is replaced; the angle carries on.
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = startTimer(m_delay);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize QProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    m_angle = (m_angle + kStepDegrees) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent*)
{
    if (!m_displayedWhenStopped && !isAnimated())
        return;
    const int side = qMin(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int outer = (side - 1) / 2;
    const int inner = outer / 2;
    // For side 20: outer 9, inner 4, height 5, width 1 (1.75 truncated), radius 0.
    const int capsuleHeight = outer - inner;
    const int capsuleWidth = side > 32 ? capsuleHeight * 0.23 : capsuleHeight * 0.35;
    const int radius = capsuleWidth / 2;
    for (int i = 0; i < kSpokes; ++i) {
        QColor color = m_color;
        color.setAlphaF(1.0 - (double(i) / kSpokes));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.save();
        painter.translate(rect().center());
        // Later, fainter spokes lie further anticlockwise, so the tail trails the clockwise turn:
        // at angle 30, spoke 1 stands at 0.
        painter.rotate(m_angle - i * kStepDegrees);
        painter.drawRoundedRect(-capsuleWidth / 2, -(inner + capsuleHeight), capsuleWidth, capsuleHeight, radius, radius);
        painter.restore();
    }
}
