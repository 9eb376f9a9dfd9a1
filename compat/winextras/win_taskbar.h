#pragma once
// Stand-in for the taskbar button of a window and its progress indicator, with
// the calls the main window makes. The state is kept so tests can read it;
// nothing is drawn.
#include <QObject>
#include <QPointer>
#include <QWindow>

class QWinTaskbarProgress : public QObject {
    Q_OBJECT
public:
    explicit QWinTaskbarProgress(QObject* parent = nullptr);

    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    bool isVisible() const { return m_visible; }
    bool isPaused() const { return m_paused; }
    bool isStopped() const { return m_stopped; }

public slots:
    void setValue(int value);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setRange(int minimum, int maximum);
    void setVisible(bool visible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    void setPaused(bool paused);
    void pause() { setPaused(true); }
    // Leaves the paused or stopped state.
    void resume();
    void stop();
    // Back to the minimum, running.
    void reset();

signals:
    void valueChanged(int value);
    void visibilityChanged(bool visible);

private:
    int m_value = 0;
    int m_minimum = 0;
    int m_maximum = 100;
    bool m_visible = false;
    bool m_paused = false;
    bool m_stopped = false;
};

class QWinTaskbarButton : public QObject {
    Q_OBJECT
public:
    explicit QWinTaskbarButton(QObject* parent = nullptr);

    void setWindow(QWindow* window) { m_window = window; }
    QWindow* window() const { return m_window; }
    QWinTaskbarProgress* progress() const { return m_progress; }

private:
    QPointer<QWindow> m_window;
    QWinTaskbarProgress* m_progress;
};
