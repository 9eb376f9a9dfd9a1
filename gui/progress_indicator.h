#pragma once
// The busy panel: a 100 x 100 turning spinner and, when asked for, a
// "Cancel" button under it whose click is passed on as stop(). The owner
// shows, places and sizes the panel.
#include <QColor>
#include <QWidget>

class QProgressIndicator;
class QPushButton;

class cProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit cProgressIndicator(bool withCancel, QWidget* parent = nullptr);

    int animationDelay() const;
    bool isAnimated() const;
    bool isDisplayedWhenStopped() const;
    QColor color() const;

    QProgressIndicator* spinner() const { return m_spinner; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void stop();

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(QColor color);

private:
    bool m_withCancel;
    QProgressIndicator* m_spinner;
    QPushButton* m_cancel = nullptr;
};
