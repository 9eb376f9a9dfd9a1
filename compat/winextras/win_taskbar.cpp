/*
 * Holds the range, value, visibility and run state of the progress indicator. Running, paused and
 * stopped are coded in two flags that are not both true at once: stop() clears the paused flag,
 * and setPaused() does nothing while stopped.
 */
#include "compat/winextras/win_taskbar.h"

#include <algorithm>

QWinTaskbarProgress::QWinTaskbarProgress(QObject* parent) : QObject(parent) {}

void QWinTaskbarProgress::setValue(int value)
{
    // Out-of-range values are ignored, as the taskbar does.
    if (value < m_minimum || value > m_maximum || value == m_value)
        return;
    m_value = value;
    emit valueChanged(m_value);
}

void QWinTaskbarProgress::setMinimum(int minimum)
{
    // Takes the maximum along when the new minimum passes it: with 0..100, a minimum of 150 gives
    // 150..150.
    setRange(minimum, std::max(minimum, m_maximum));
}

void QWinTaskbarProgress::setMaximum(int maximum)
{
    setRange(std::min(m_minimum, maximum), maximum);
}

void QWinTaskbarProgress::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    // A reversed range collapses onto its minimum; std::clamp below needs low <= high.
    m_maximum = std::max(minimum, maximum);
    m_value = std::clamp(m_value, m_minimum, m_maximum);
}

void QWinTaskbarProgress::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    emit visibilityChanged(m_visible);
}

void QWinTaskbarProgress::setPaused(bool paused)
{
    // A stopped indicator cannot be paused; only resume() or reset() leave it.
    if (m_stopped)
        return;
    m_paused = paused;
}

void QWinTaskbarProgress::resume()
{
    m_paused = false;
    m_stopped = false;
}

void QWinTaskbarProgress::stop()
{
    m_stopped = true;
    m_paused = false;
}

void QWinTaskbarProgress::reset()
{
    m_stopped = false;
    m_paused = false;
    if (m_value != m_minimum) {
        m_value = m_minimum;
        emit valueChanged(m_value);
    }
}

QWinTaskbarButton::QWinTaskbarButton(QObject* parent)
    : QObject(parent), m_progress(new QWinTaskbarProgress(this))
{
}
