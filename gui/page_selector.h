#pragma once
// Navigation panels of tool buttons standing for actions: a plain bar
// (vertical or horizontal), and a side panel with a main-menu button, page
// buttons with indented secondary buttons, and a show/hide button that
// widens or narrows the panel in a short animation and remembers the
// choice in the settings group "PageSelector".
#include <QList>
#include <QSize>
#include <QWidget>

class QAction;
class QBoxLayout;
class QButtonGroup;
class QMenu;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;
class cAnimatedToolButton;

class cPageSelector : public QWidget {
    Q_OBJECT
public:
    enum eOrientation { Horizontal = 1, Vertical = 2 };

    cPageSelector(QWidget* parent, int orientation);

    void addAction(QAction* action);
    QSize sizeHint() const override;
    QList<QToolButton*> buttons() const { return m_buttons; }
    QSize iconSize() const { return m_iconSize; }

public slots:
    void setIconSize(QSize size);

private:
    void equalizeWidths();

    int m_orientation;
    QBoxLayout* m_layout;
    QList<QToolButton*> m_buttons;
    QSize m_iconSize {24, 24};
    int m_count = 0;
};

// The indented group of secondary buttons under a page button.
class cSecondaryWidget : public QWidget {
    Q_OBJECT
public:
    cSecondaryWidget(QWidget* parent, const QString& pageObjectName);
    QVBoxLayout* buttonLayout() const { return m_layout; }

private:
    QVBoxLayout* m_layout;
};

class cPageSelector2 : public QWidget {
    Q_OBJECT
public:
    explicit cPageSelector2(QWidget* parent = nullptr);
    ~cPageSelector2() override;

    void setMainMenu(QMenu* menu);
    void appendPageAction(QAction* action);
    void appendSecondaryAction(QAction* action, QAction* pageAction);
    void setIconSizes(const QSize& menuExpanded, const QSize& menuCollapsed, const QSize& pageExpanded,
                      const QSize& pageCollapsed, const QSize& secondaryExpanded, const QSize& secondaryCollapsed);

    bool isWidened() const { return m_widened; }
    QList<cAnimatedToolButton*> pageButtons() const { return m_pageButtons; }
    QList<cAnimatedToolButton*> secondaryButtons() const { return m_secondaryButtons; }
    QList<cSecondaryWidget*> secondaryWidgets() const { return m_secondaryWidgets; }
    cAnimatedToolButton* mainMenuButton() const { return m_mainMenuButton; }
    cAnimatedToolButton* showHideButton() const { return m_showHideButton; }
    QPropertyAnimation* widthAnimation() const { return m_widthAnimation; }

public slots:
    void mainMenuAboutToHide();
    void showHideBtnPressed();
    void updateWidth();

private:
    cSecondaryWidget* secondaryWidgetFor(QAction* pageAction);
    void insertBeforeStretch(QWidget* widget);
    QList<cAnimatedToolButton*> allButtons() const;

    QList<cAnimatedToolButton*> m_pageButtons;
    QList<cSecondaryWidget*> m_secondaryWidgets;
    QList<cAnimatedToolButton*> m_secondaryButtons;
    QButtonGroup* m_group;
    QSize m_menuExpanded {46, 46};
    QSize m_menuCollapsed {32, 32};
    QSize m_pageExpanded {46, 46};
    QSize m_pageCollapsed {32, 32};
    QSize m_secondaryExpanded {32, 32};
    QSize m_secondaryCollapsed {16, 16};
    QVBoxLayout* m_layout;
    int m_count = 0;
    cAnimatedToolButton* m_mainMenuButton;
    cAnimatedToolButton* m_showHideButton;
    QPropertyAnimation* m_widthAnimation;
    QMenu* m_menu = nullptr;
    bool m_widened = false;
};
