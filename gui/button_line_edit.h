#pragma once
// A line edit with a tool button embedded at one of its sides; the
// button's clicks come out as buttonClicked(). The button takes room from
// the text area, so typed text never runs under it.
#include <QIcon>
#include <QLineEdit>

class QToolButton;

class QwwButtonLineEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(Position buttonPosition READ buttonPosition WRITE setButtonPosition)
public:
    enum Position { None, RightOutside, RightInside, LeftOutside, LeftInside };
    Q_ENUM(Position)

    explicit QwwButtonLineEdit(QWidget* parent = nullptr);

    Position buttonPosition() const { return m_position; }
    void setButtonPosition(Position position);
    QIcon icon() const;
    QToolButton* button() const { return m_button; }

public slots:
    void setIcon(const QIcon& icon);

signals:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButton();

    QToolButton* m_button;
    Position m_position = RightInside;
};
