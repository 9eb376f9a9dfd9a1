/*
 * Arranges tool buttons for actions in two kinds of panel. The plain bar inserts each button ahead
 * of a trailing stretch and, when vertical, gives its buttons one common width. The side panel
 * ties a page button to its group of secondary buttons through object names, so a page has to be
 * appended before its secondary actions. Its wide or narrow state is one flag: read from the
 * settings in the constructor, flipped by the show/hide button, turned into animations by
 * updateWidth and written back by the destructor.
 */
#include "gui/page_selector.h"

#include "gui/animated_tool_button.h"
#include "gui/sibling_paths.h"
#include "runtime/log_prefix.h"

#include <QAction>
#include <QButtonGroup>
#include <QDebug>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kGroup = QStringLiteral("PageSelector");
const QString kKey = QStringLiteral("IsShowHideBtnPressed");
const int kWideWidth = 78;
const int kNarrowWidth = 38;
} // namespace

// Any orientation other than Horizontal is taken as Vertical, so the later comparisons have just
// two cases to tell apart.
cPageSelector::cPageSelector(QWidget* parent, int orientation)
    : QWidget(parent)
    , m_orientation(orientation == Horizontal ? Horizontal : Vertical)
{
    if (m_orientation == Vertical) {
        m_layout = new QVBoxLayout(this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    } else {
        m_layout = new QHBoxLayout(this);
        setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    }
    m_layout->addStretch();
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Hides the non-virtual QWidget::addAction: the same call made through a QWidget pointer creates
// no button.
void cPageSelector::addAction(QAction* action)
{
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setDefaultAction(action);
    button->setToolButtonStyle(m_orientation == Vertical ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    button->setIconSize(m_iconSize);
    button->setAutoFillBackground(false);
    // The stretch from the constructor stays last, because m_count is the number of buttons before
    // it: the first button goes in at 0, the second at 1.
    m_layout->insertWidget(m_count++, button);
    m_buttons.append(button);
    equalizeWidths();
}

void cPageSelector::setIconSize(QSize size)
{
    m_iconSize = size;
    for (QToolButton* button : m_buttons)
        button->setIconSize(size);
    equalizeWidths();
}

// The width comes from the widest button as it currently stands, with the icon width as the lower
// limit; the height is left to the layout.
QSize cPageSelector::sizeHint() const
{
    const QSize plain = QWidget::sizeHint();
    if (m_buttons.isEmpty())
        return plain;
    int width = m_iconSize.width();
    for (const QToolButton* button : m_buttons)
        width = qMax(width, button->width());
    return QSize(width, plain.height());
}

// Runs after each added button and each icon size change. sizeHint reads the widths the buttons
// have now, so a width fixed by an earlier call counts in the next one.
void cPageSelector::equalizeWidths()
{
    if (m_orientation != Vertical)
        return;
    const int width = sizeHint().width();
    for (QToolButton* button : m_buttons) {
        button->setMinimumWidth(width);
        button->setMaximumWidth(width);
    }
}

cSecondaryWidget::cSecondaryWidget(QWidget* parent, const QString& pageObjectName)
    : QWidget(parent)
{
    // The page's name inside this object name is what secondaryWidgetFor searches for when a
    // further action of the same page arrives.
    setObjectName(pageObjectName + QStringLiteral("_WIDGET"));
    // A rule without a selector also applies to child widgets, so the buttons placed in here get
    // the margin too.
    setStyleSheet(QStringLiteral("margin-left: 15px;"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

cPageSelector2::cPageSelector2(QWidget* parent)
    : QWidget(parent)
{
    m_group = new QButtonGroup(this);
    m_layout = new QVBoxLayout(this);
    m_layout->addSpacing(20);
    m_layout->addStretch();
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);

    m_mainMenuButton = new cAnimatedToolButton(this, m_menuExpanded, m_menuCollapsed);
    m_mainMenuButton->setObjectName(QStringLiteral("mainMenuToolButton"));
    m_mainMenuButton->hide();
    m_mainMenuButton->setAutoRaise(true);
    m_mainMenuButton->setIconSize(m_menuCollapsed);
    m_mainMenuButton->setPopupMode(QToolButton::InstantPopup);
    m_mainMenuButton->setAutoFillBackground(false);
    m_mainMenuButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_mainMenuButton->setArrowType(Qt::NoArrow);
    m_mainMenuButton->setMinimumHeight(m_menuCollapsed.height() + 6);
    m_mainMenuButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Goes in ahead of the spacing and the stretch, which gives the order that insertBeforeStretch
    // counts on. m_count starts at 1 for this button.
    m_layout->insertWidget(0, m_mainMenuButton);
    m_count = 1;
    setMinimumWidth(kNarrowWidth);

    m_widthAnimation = new QPropertyAnimation(this, "minimumWidth", this);
    setupAnimation(m_widthAnimation);

    m_showHideButton = new cAnimatedToolButton(this, m_menuExpanded, m_menuCollapsed);
    m_showHideButton->setObjectName(QStringLiteral("showHideBtn"));
    m_showHideButton->setAutoRaise(true);
    m_showHideButton->setIconSize(m_menuCollapsed);
    m_showHideButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_showHideButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_showHideButton->setAutoFillBackground(false);
    m_showHideButton->setMinimumHeight(m_menuCollapsed.height() + 6);
    m_showHideButton->setCheckable(false);
    m_layout->addWidget(m_showHideButton);

    QSettings settings;
    // Only the flag is restored here; the panel is still at its narrow minimum width until
    // updateWidth acts on it.
    m_widened = settings.value(kGroup + QLatin1Char('/') + kKey, false).toBool();
    connect(m_showHideButton, &QToolButton::clicked, this, &cPageSelector2::showHideBtnPressed);
    // Applies the restored state once the event loop has run for half a second, so buttons
    // appended in the meantime are expanded or collapsed along with the rest. The show/hide button
    // also gets its first icon there.
    QTimer::singleShot(500, this, &cPageSelector2::updateWidth);
}

cPageSelector2::~cPageSelector2()
{
    QSettings settings;
    settings.setValue(kGroup + QLatin1Char('/') + kKey, m_widened);
    settings.sync();
}

// Passing null hides the menu button. The menu is not owned and updateWidth reads the pointer, so
// a menu has to be replaced or cleared here before it is deleted.
void cPageSelector2::setMainMenu(QMenu* menu)
{
    // Drops the old menu's connection, so that only the current menu reports to this panel.
    if (m_menu)
        disconnect(m_menu, nullptr, this, nullptr);
    m_menu = menu;
    m_mainMenuButton->setVisible(menu != nullptr);
    m_mainMenuButton->setMenu(menu);
    if (menu)
        connect(menu, &QMenu::aboutToHide, this, &cPageSelector2::mainMenuAboutToHide);
}

// m_count covers the menu button and the inserted widgets but not the spacing, hence the + 1. The
// first insertion has m_count 1 and goes in at index 2, the stretch's place, pushing the stretch
// to 3; the next goes in at 3.
void cPageSelector2::insertBeforeStretch(QWidget* widget)
{
    // Items: [main menu button, spacing, inserted..., stretch, show/hide].
    m_layout->insertWidget(m_count + 1, widget);
    ++m_count;
}

// The action needs its object name before this call, since the button's name is built from it:
// "log" gives "log_BTN", which secondaryWidgetFor looks for later.
void cPageSelector2::appendPageAction(QAction* action)
{
    auto* button = new cAnimatedToolButton(this, m_pageExpanded, m_pageCollapsed);
    button->setObjectName(action->objectName() + QStringLiteral("_BTN"));
    insertBeforeStretch(button);
    m_pageButtons.append(button);
    // A button group is exclusive by default, so among checkable page buttons one at a time is
    // checked. Secondary buttons do not join it.
    m_group->addButton(button);
    button->bindAction(action);
}

// Returns the page's existing group or creates one directly under the page button. The result is
// null when no button in the layout carries the page's name.
cSecondaryWidget* cPageSelector2::secondaryWidgetFor(QAction* pageAction)
{
    const QString name = pageAction ? pageAction->objectName() : QString();
    for (cSecondaryWidget* widget : m_secondaryWidgets) {
        if (widget->objectName().contains(name))
            return widget;
    }
    for (int i = 0; i < m_layout->count(); ++i) {
        // Spacing and stretch items have no widget; the cast then gives null and the loop moves
        // on.
        auto* button = qobject_cast<QToolButton*>(m_layout->itemAt(i)->widget());
        if (!button || !button->objectName().contains(name))
            continue;
        auto* widget = new cSecondaryWidget(this, name);
        m_layout->insertWidget(i + 1, widget);
        // The group takes a place before the stretch as well. Without counting it, the next page
        // button would go in one position too early.
        ++m_count;
        m_secondaryWidgets.append(widget);
        return widget;
    }
    return nullptr;
}

void cPageSelector2::appendSecondaryAction(QAction* action, QAction* pageAction)
{
    cSecondaryWidget* widget = secondaryWidgetFor(pageAction);
    if (!widget) {
        qCritical() << RT_LOG_PREFIX << "Failed to create secondary widget";
        return;
    }
    auto* button = new cAnimatedToolButton(widget, m_secondaryExpanded, m_secondaryCollapsed);
    button->setObjectName(action->objectName() + QStringLiteral("_BTN"));
    widget->buttonLayout()->addWidget(button);
    m_secondaryButtons.append(button);
    button->bindAction(action);
}

// Page and secondary buttons are built with the sizes stored at the time they are appended, so set
// the sizes first. No existing button is visited here.
void cPageSelector2::setIconSizes(const QSize& menuExpanded, const QSize& menuCollapsed, const QSize& pageExpanded,
                                  const QSize& pageCollapsed, const QSize& secondaryExpanded,
                                  const QSize& secondaryCollapsed)
{
    m_menuExpanded = menuExpanded;
    m_menuCollapsed = menuCollapsed;
    m_pageExpanded = pageExpanded;
    m_pageCollapsed = pageCollapsed;
    m_secondaryExpanded = secondaryExpanded;
    m_secondaryCollapsed = secondaryCollapsed;
    updateGeometry();
    update();
}

void cPageSelector2::mainMenuAboutToHide() {}

void cPageSelector2::showHideBtnPressed()
{
    m_widened = !m_widened;
    updateWidth();
}

QList<cAnimatedToolButton*> cPageSelector2::allButtons() const
{
    return QList<cAnimatedToolButton*> {m_mainMenuButton, m_showHideButton} + m_pageButtons + m_secondaryButtons;
}

// Brings icon, panel width and buttons in line with m_widened. The width animation is stopped
// first and starts from the present minimum width, so a click halfway, say at 60, runs from 60 to
// the new end value without a jump.
void cPageSelector2::updateWidth()
{
    if (m_widened) {
        m_widthAnimation->stop();
        m_showHideButton->setIcon(resourceIcon(QStringLiteral("arrow-contract.ico")));
        m_widthAnimation->setStartValue(minimumWidth());
        m_widthAnimation->setEndValue(kWideWidth);
        m_widthAnimation->start();
        for (cAnimatedToolButton* button : allButtons())
            button->expandAnimated();
        return;
    }
    m_showHideButton->setIcon(resourceIcon(QStringLiteral("arrow-expand.ico")));
    // While the main menu is open, only the icon changes; the width and the buttons stay as they
    // are.
    if (m_menu && m_menu->isVisible())
        return;
    m_widthAnimation->stop();
    m_widthAnimation->setStartValue(minimumWidth());
    m_widthAnimation->setEndValue(kNarrowWidth);
    m_widthAnimation->start();
    for (cAnimatedToolButton* button : allButtons())
        button->collapseAnimated();
}
