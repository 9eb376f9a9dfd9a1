#pragma once
// A checkable, auto-raised tool button that grows or shrinks its icon in a
// short animation between two sizes and shows its caption only once it has
// grown to the expanded size.
#include <QSize>
#include <QString>
#include <QToolButton>

class QAction;
class QPropertyAnimation;
class QVariantAnimation;

// The common timing of the interface's small animations: 90 ms, InQuad.
void setupAnimation(QVariantAnimation* animation);

class cAnimatedToolButton : public QToolButton {
    Q_OBJECT
public:
    cAnimatedToolButton(QWidget* parent, const QSize& expandedSize, const QSize& collapsedSize);

    void expandAnimated();
    void collapseAnimated();
    void bindAction(QAction* action);

    QSize expandedSize() const { return m_expanded; }
    QSize collapsedSize() const { return m_collapsed; }
    QString caption() const { return m_caption; }
    QPropertyAnimation* animation() const { return m_animation; }

public slots:
    void animationFinished();

private:
    void animateTo(const QSize& size);

    QSize m_expanded;
    QSize m_collapsed;
    QString m_caption;
    QPropertyAnimation* m_animation;
};
