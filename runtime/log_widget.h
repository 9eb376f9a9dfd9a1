#pragma once
// A dockable log window: a read-only view with zoom and clear buttons, a zoom
// level remembered in the settings, and an overlay that reports a failure in
// log processing (connect the logger's error() to showError()).
#include <QDockWidget>

class QEvent;
class QPlainTextEdit;
class QToolButton;

namespace logger {

class cLogWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit cLogWidget(QWidget* parent = nullptr);

    // The view, for binding it to the logger.
    QWidget* editorWidget() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void showError();
    void zoomIn(bool needZoom);
    void zoomIn() { zoomIn(true); }
    void zoomOut(bool needZoom);
    void zoomOut() { zoomOut(true); }

private:
    void layoutErrorOverlay();
    void saveZoomLevel();
    void loadZoomLevel();

    QPlainTextEdit* m_view = nullptr;
    int m_zoomLevel = 0;
    QWidget* m_errorOverlay = nullptr;
    QToolButton* m_closeButton = nullptr;
};

} // namespace logger
