/*
 * Builds a dock with a read-only text view under a row of buttons, and a translucent error panel
 * floating over its lower edge. The buttons and Ctrl+wheel both end in zoomIn() or zoomOut(),
 * which step the view's font and the counted level and store that level at once; the constructor
 * replays the stored level on a fresh view. The panel belongs to no layout, so it is placed by
 * hand when it is shown and whenever the view is resized.
 */
#include "runtime/log_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtGlobal>

// The icons are compiled into this static library; register them before the
// first use (at global scope, as the registration function is global).
static void initLogWidgetResources()
{
    Q_INIT_RESOURCE(log_widget);
}

namespace logger {

namespace {

const char kSettingsGroup[] = "SystemAppLogs";
const char kZoomKey[] = "ZoomLevel";

QToolButton* makeToolButton(QWidget* parent, const QString& text, const QString& icon, const QString& toolTip)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setMinimumSize(22, 22);
    button->setMaximumSize(22, 22);
    button->setText(text);
    button->setIcon(QIcon(icon));
    button->setToolTip(toolTip);
    return button;
}

} // namespace

cLogWidget::cLogWidget(QWidget* parent)
    : QDockWidget(tr("Logs"), parent, Qt::WindowFlags())
{
    initLogWidgetResources();
    // QMainWindow::saveState() identifies docks by object name, so a changed name no longer
    // matches a stored window layout.
    setObjectName(QStringLiteral("logWidget"));

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch();
    column->addLayout(buttonRow);

    m_view = new QPlainTextEdit(content);
    m_view->setReadOnly(true);
    m_view->document()->setUndoRedoEnabled(false);
    m_view->setStyleSheet(QStringLiteral("font-family: \"monospace\";"));
    m_view->setWordWrapMode(QTextOption::WrapAnywhere);
    // Watched for its resize events, which make eventFilter() place the error panel again.
    m_view->installEventFilter(this);
    // Wheel events reach the view through its viewport.
    m_view->viewport()->installEventFilter(this);
    column->addWidget(m_view);

    QToolButton* plus = makeToolButton(content, QStringLiteral("+"), QStringLiteral(":/logger/plus.png"), tr("Zoom +"));
    // The lambda drops the signal's "checked" argument. Connected straight to zoomIn(bool), the
    // false sent by an uncheckable button would count a step without zooming the view.
    connect(plus, &QToolButton::clicked, this, [this] { zoomIn(); });
    buttonRow->addWidget(plus);
    QToolButton* minus = makeToolButton(content, QStringLiteral("-"), QStringLiteral(":/logger/minus.png"), tr("Zoom -"));
    connect(minus, &QToolButton::clicked, this, [this] { zoomOut(); });
    buttonRow->addWidget(minus);
    QToolButton* clear = makeToolButton(content, QString(), QStringLiteral(":/logger/broom.png"), tr("Clear log"));
    connect(clear, &QToolButton::pressed, m_view, &QPlainTextEdit::clear);
    buttonRow->addWidget(clear);

    setWidget(content);

    // A level of 3 gives three steps in, -2 gives two steps out, and 0 runs neither loop. The view
    // is stepped directly because the dock's own zoomIn() would also change and save the level
    // being replayed.
    loadZoomLevel();
    if (m_zoomLevel > 0) {
        for (int i = 0; i < m_zoomLevel; ++i)
            m_view->zoomIn();
    } else {
        for (int i = 0; i < -m_zoomLevel; ++i)
            m_view->zoomOut();
    }

    const QString labelStyle = QStringLiteral(
        "font-weight: bold; color: rgb( 170, 70, 70 ); background-color: rgba( 0, 0, 0, 0% ); border: none;");
    // A child of the dock rather than of the content's layout, so it covers the view instead of
    // taking space from it.
    m_errorOverlay = new QWidget(this);
    m_errorOverlay->setStyleSheet(QStringLiteral("background-color: rgba( 200, 95, 95, 20% ); border: none;"));
    auto* overlayLayout = new QVBoxLayout(m_errorOverlay);
    auto* title = new QLabel(tr("ERROR"), m_errorOverlay);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 30pt; ") + labelStyle);
    overlayLayout->addWidget(title);
    auto* text = new QLabel(tr("Something went wrong in log processing"), m_errorOverlay);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 12pt; ") + labelStyle);
    overlayLayout->addWidget(text);
    m_errorOverlay->hide();

    // Created after the labels, so it is stacked above them and stays clickable;
    // layoutErrorOverlay() gives it its place.
    m_closeButton = new QToolButton(m_errorOverlay);
    m_closeButton->setText(QStringLiteral("X"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setMaximumSize(32, 32);
    m_closeButton->setIconSize(QSize(24, 24));
    m_closeButton->setIcon(QIcon(QStringLiteral(":/logger/close.ico")));
    m_closeButton->setStyleSheet(QStringLiteral("background-color: rgba( 0, 0, 0, 0% );"));
    connect(m_closeButton, &QToolButton::clicked, m_errorOverlay, &QWidget::hide);
}

QWidget* cLogWidget::editorWidget() const
{
    return m_view;
}

void cLogWidget::showError()
{
    m_errorOverlay->show();
    m_errorOverlay->raise();
    layoutErrorOverlay();
}

// With needZoom false the step is only counted and saved, and the view keeps its font size.
void cLogWidget::zoomIn(bool needZoom)
{
    if (needZoom)
        m_view->zoomIn();
    ++m_zoomLevel;
    saveZoomLevel();
}

void cLogWidget::zoomOut(bool needZoom)
{
    if (needZoom)
        m_view->zoomOut();
    --m_zoomLevel;
    saveZoomLevel();
}

bool cLogWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_view && (watched == m_view || watched == m_view->viewport())) {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                // The step is taken here, view and remembered level together,
                // so the saved level always matches what the view shows.
                const QPoint angle = wheel->angleDelta();
                // The axis with the larger movement decides, the vertical one on a tie: (0, 120)
                // zooms in, (-240, 120) zooms out. Each event is one step, however large the
                // delta.
                const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
                if (delta > 0)
                    zoomIn(true);
                else if (delta < 0)
                    zoomOut(true);
                // Consumed even when the delta is zero; passed on, the event would make the
                // read-only view zoom by itself as well, uncounted. A wheel turn without Ctrl
                // falls through and scrolls.
                return true;
            }
        } else if (event->type() == QEvent::Resize && watched == m_view) {
            layoutErrorOverlay();
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void cLogWidget::layoutErrorOverlay()
{
    const int w = width();
    const int h = height();
    // The two cases meet without a jump: 799 and 800 both give 160, and a height of 1000 gives
    // 200. The panel is resized before the button is moved, as the button's position is taken from
    // the panel's new width.
    const int overlayHeight = h <= 799 ? 160 : h / 5;
    m_errorOverlay->resize(w, overlayHeight);
    m_errorOverlay->move(0, h - overlayHeight);
    m_closeButton->move(m_errorOverlay->width() - m_closeButton->width(), 0);
}

void cLogWidget::saveZoomLevel()
{
    // The default constructor picks the store by the application's organization and application
    // names, so these must be set before the dock is created, or the level is looked up elsewhere.
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QLatin1String(kZoomKey), m_zoomLevel);
    settings.endGroup();
    settings.sync();
}

void cLogWidget::loadZoomLevel()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // A missing entry, or one that is not a number, gives 0, the view's unzoomed size.
    m_zoomLevel = settings.value(QLatin1String(kZoomKey), 0).toInt();
    settings.endGroup();
}

} // namespace logger
