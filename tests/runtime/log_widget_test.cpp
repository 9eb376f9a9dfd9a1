// The log dock: error overlay placement, remembered zoom level, buttons.
#include "runtime/log_widget.h"

#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

using zantor::test::TempHome;
using zantor::test::waitUntil;

namespace {

// Exercises the log dock through its child widgets: buttons are found by tool tip or text,
// clicked, and judged by the overlay's geometry, the view's font size and the view's text. The
// zoom level also travels through QSettings, which the dock and the test both read and write, so
// the zoom test stores a level before it builds the dock that has to pick it up.
QToolButton* buttonWithTip(const QWidget& dock, const QString& tip)
{
    for (QToolButton* b : dock.findChildren<QToolButton*>())
        if (b->toolTip() == tip)
            return b;
    return nullptr;
}

QPlainTextEdit* viewOf(const logger::cLogWidget& dock)
{
    return qobject_cast<QPlainTextEdit*>(dock.editorWidget());
}

int savedZoom()
{
    QSettings settings;
    settings.sync();
    // The fallback 12345 stands for a key that was never stored, which a real level of 0 could not
    // be told apart from.
    return settings.value(QStringLiteral("SystemAppLogs/ZoomLevel"), 12345).toInt();
}

class LogWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    TempHome home;
};

TEST_F(LogWidgetTest, ErrorOverlayIsABandAlongTheBottom)
{
    logger::cLogWidget dock;
    QToolButton* close = nullptr;
    for (QToolButton* b : dock.findChildren<QToolButton*>())
        if (b->text() == QLatin1String("X"))
            close = b;
    ASSERT_NE(close, nullptr);
    QWidget* overlay = close->parentWidget();
    // As a direct child of the dock, the overlay has its geometry in dock coordinates, which the
    // rectangles below rely on.
    ASSERT_EQ(overlay->parentWidget(), &dock);

    dock.resize(400, 600);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    EXPECT_FALSE(overlay->isVisible());
    dock.showError();
    EXPECT_TRUE(overlay->isVisible());
    // The band ends at the dock's lower edge: 440 + 160 = 600 here and 800 + 200 = 1000 after the
    // resize, so its height follows the dock's but is no fixed share of it.
    EXPECT_TRUE(waitUntil([&] { return overlay->geometry() == QRect(0, 440, 400, 160); }))
        << overlay->geometry().y() << " " << overlay->geometry().height();
    // QRect counts its right edge as left + width - 1, hence the - 1 for a button flush with the
    // corner.
    EXPECT_EQ(close->geometry().topRight(), QPoint(overlay->width() - 1, 0));

    // A resize of the view places the band again.
    dock.resize(500, 1000);
    EXPECT_TRUE(waitUntil([&] { return overlay->geometry() == QRect(0, 800, 500, 200); }))
        << dock.height() << " " << overlay->geometry().y() << " " << overlay->geometry().height();

    close->click();
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(LogWidgetTest, SavedZoomLevelIsAppliedAndEachStepSaved)
{
    int defaultSize = 0;
    {
        // Built while no level is stored, so its font size is the baseline for every later
        // comparison.
        logger::cLogWidget plain;
        defaultSize = viewOf(plain)->font().pointSize();
    }
    EXPECT_EQ(savedZoom(), 12345); // constructing saves nothing
    // The steps below go down to level -4, and a point size has to stay above zero.
    ASSERT_GT(defaultSize, 4);
    {
        QSettings settings;
        settings.setValue(QStringLiteral("SystemAppLogs/ZoomLevel"), -3);
    }

    logger::cLogWidget dock;
    QPlainTextEdit* view = viewOf(dock);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->font().pointSize(), defaultSize - 3);

    QToolButton* plus = buttonWithTip(dock, QStringLiteral("Zoom +"));
    QToolButton* minus = buttonWithTip(dock, QStringLiteral("Zoom -"));
    ASSERT_TRUE(plus && minus);
    plus->click();
    EXPECT_EQ(savedZoom(), -2);
    EXPECT_EQ(view->font().pointSize(), defaultSize - 2);
    minus->click();
    minus->click();
    EXPECT_EQ(savedZoom(), -4);
    EXPECT_EQ(view->font().pointSize(), defaultSize - 4);

    // Ctrl + wheel on the view steps the view and the saved level together.
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
    // A delta of 120 is one wheel notch, so the level goes from -4 to -3.
    QApplication::sendEvent(view->viewport(), &up);
    EXPECT_EQ(savedZoom(), -3);
    EXPECT_EQ(view->font().pointSize(), defaultSize - 3);
}

TEST_F(LogWidgetTest, ViewIsReadOnlyAndClearActsOnPress)
{
    logger::cLogWidget dock;
    EXPECT_EQ(dock.objectName(), QStringLiteral("logWidget"));
    EXPECT_EQ(dock.windowTitle(), QStringLiteral("Logs"));
    QPlainTextEdit* view = viewOf(dock);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_FALSE(view->document()->isUndoRedoEnabled());
    view->appendPlainText(QStringLiteral("some line"));

    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    QToolButton* clear = buttonWithTip(dock, QStringLiteral("Clear log"));
    ASSERT_NE(clear, nullptr);
    // The compiled-in pictures load, the close mark's icon file included.
    for (QToolButton* b : dock.findChildren<QToolButton*>())
        EXPECT_FALSE(b->icon().pixmap(16, 16).isNull()) << b->text().toStdString();
    // The view must be empty before the release; a handler on the ordinary click would act only at
    // the release.
    QTest::mousePress(clear, Qt::LeftButton);
    EXPECT_TRUE(view->toPlainText().isEmpty());
    QTest::mouseRelease(clear, Qt::LeftButton);
}

} // namespace
