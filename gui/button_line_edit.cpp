/*
 * Keeps a square tool button inside the line edit and recomputes its place whenever the position
 * or the widget's size changes. placeButton() does all the geometry and also sets the text
 * margins, so both stay in step.
 */
#include "gui/button_line_edit.h"

#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>

QwwButtonLineEdit::QwwButtonLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    m_button = new QToolButton(this);
    m_button->setCursor(Qt::ArrowCursor);
    // Clicking the button leaves the keyboard focus where it was.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setText(QStringLiteral("..."));
    connect(m_button, &QToolButton::clicked, this, &QwwButtonLineEdit::buttonClicked);
    placeButton();
}

void QwwButtonLineEdit::setButtonPosition(Position position)
{
    m_position = position;
    placeButton();
}

QIcon QwwButtonLineEdit::icon() const
{
    return m_button->icon();
}

void QwwButtonLineEdit::setIcon(const QIcon& icon)
{
    m_button->setIcon(icon);
}

void QwwButtonLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeButton();
}

void QwwButtonLineEdit::placeButton()
{
    if (m_position == None) {
        m_button->hide();
        setTextMargins(0, 0, 0, 0);
        return;
    }
    // Outside positions sit on the frame's edge, inside ones within it.
    const bool outside = m_position == RightOutside || m_position == LeftOutside;
    const int frame = outside ? 0 : style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // The button is a square as high as the space inside the frame. With width 100, height 24 and
    // frame 2, RightInside gives side 20 at x 78; RightOutside gives side 24 at x 76. qMax keeps
    // the side from going negative in a very low widget.
    const int side = qMax(0, height() - 2 * frame);
    const bool right = m_position == RightOutside || m_position == RightInside;
    m_button->setGeometry(right ? width() - frame - side : frame, frame, side, side);
    m_button->show();
    if (right)
        setTextMargins(0, 0, side, 0);
    else
        setTextMargins(side, 0, 0, 0);
}
