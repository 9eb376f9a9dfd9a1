// The log view bound to the logger: its limits, the scroll keeping of the
// append rule, the level colours and the binding rules.
#include "runtime/log_highlighter.h"
#include "runtime/logger.h"

#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

using zantor::test::TempHome;
using zantor::test::waitUntil;

namespace {

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        log = std::make_unique<logger::cLogger>(nullptr, QString(), true);
        view = new QPlainTextEdit;
        view->setReadOnly(true);
        view->resize(500, 200);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    }
    void TearDown() override
    {
        delete view.data();
        log.reset();
    }

    void appendLines(int count, const QString& stem)
    {
        for (int i = 0; i < count; ++i)
            log->log(QtDebugMsg, QStringLiteral("%1 %2").arg(stem).arg(i));
    }

    // The foreground the highlighter gave to the block holding the text.
    QColor colourOf(const QString& text)
    {
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            if (!b.text().endsWith(text))
                continue;
            const QVector<QTextLayout::FormatRange> ranges = b.layout()->formats();
            if (ranges.isEmpty())
                return QColor();
            EXPECT_EQ(ranges.first().start, 0);
            EXPECT_EQ(ranges.first().length, b.text().length());
            return ranges.first().format.foreground().color();
        }
        ADD_FAILURE() << "no block ends with " << text.toStdString();
        return QColor();
    }

    TempHome home;
    std::unique_ptr<logger::cLogger> log;
    QPointer<QPlainTextEdit> view;
};

TEST_F(LogViewTest, OperatorScrollPositionIsKeptAndEndIsFollowed)
{
    log->setPlainTextEdit(view.data(), true);
    QScrollBar* bar = view->verticalScrollBar();

    appendLines(200, QStringLiteral("first"));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The operator scrolls back: arriving lines leave the position alone.
    bar->setValue(17);
    const int before = bar->maximum();
    appendLines(50, QStringLiteral("while reading"));
    EXPECT_GT(bar->maximum(), before);
    EXPECT_EQ(bar->value(), 17);

    // Back at the end: the view follows again.
    bar->setValue(bar->maximum());
    appendLines(50, QStringLiteral("following"));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->updatesEnabled());
}

TEST_F(LogViewTest, LinesAreColouredByLevelWord)
{
    log->setPlainTextEdit(view.data(), true);
    const QColor grey(112, 112, 112);
    struct Case {
        QtMsgType type;
        const char* text;
        QColor colour;
    };
    const Case cases[] = {
        {QtDebugMsg, "a debug line", grey},
        {QtInfoMsg, "an info line", QColor(Qt::black)},
        {QtWarningMsg, "a warning line", QColor(Qt::blue)},
        {QtCriticalMsg, "a critical line", QColor(Qt::red)},
        {QtFatalMsg, "a fatal line", QColor(Qt::red)},
        {static_cast<QtMsgType>(5), "no level word", grey},
        // The level word must follow the time stamp; inside the text it counts for nothing.
        {QtInfoMsg, "says ERROR late", QColor(Qt::black)},
    };
    for (const Case& c : cases)
        log->log(c.type, QString::fromLatin1(c.text));
    for (const Case& c : cases)
        EXPECT_EQ(colourOf(QString::fromLatin1(c.text)), c.colour) << c.text;
    // Each line of a multi-line message is a block of its own: only the
    // first carries the stamp and the level word.
    log->log(QtCriticalMsg, QStringLiteral("first part\nsecond part"));
    EXPECT_EQ(colourOf(QStringLiteral("ERROR first part")), QColor(Qt::red));
    EXPECT_EQ(colourOf(QStringLiteral("second part")), grey);
}

TEST_F(LogViewTest, BindingWithoutHighlightRemovesHighlighter)
{
    log->setPlainTextEdit(view.data(), true);
    EXPECT_EQ(view->document()->findChildren<logger::cHighlighter*>().size(), 1);
    log->setPlainTextEdit(view.data(), false);
    EXPECT_TRUE(view->document()->findChildren<logger::cHighlighter*>().isEmpty());
    log->log(QtCriticalMsg, QStringLiteral("plain error"));
    EXPECT_FALSE(colourOf(QStringLiteral("plain error")).isValid());
}

TEST_F(LogViewTest, BindingSetsLimitsAndReplacesThePreviousView)
{
    auto* first = new QPlainTextEdit;
    QPointer<QPlainTextEdit> firstGuard(first);
    log->setPlainTextEdit(first, true);
    EXPECT_EQ(first->document()->maximumBlockCount(), 100000);
    EXPECT_FALSE(first->document()->isUndoRedoEnabled());

    // Rebinding the same view keeps it.
    log->setPlainTextEdit(static_cast<QWidget*>(first), true);
    EXPECT_FALSE(firstGuard.isNull());

    // A second view replaces (and deletes) the first one with its highlighter.
    log->setPlainTextEdit(view.data(), true);
    EXPECT_TRUE(firstGuard.isNull());
    log->log(QtInfoMsg, QStringLiteral("to the second view"));
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("INFO to the second view")));

    // Null and widgets of another kind leave the binding alone and say so.
    QLabel notAnEditor;
    log->setPlainTextEdit(static_cast<QWidget*>(&notAnEditor), true);
    log->setPlainTextEdit(static_cast<QPlainTextEdit*>(nullptr), true);
    EXPECT_TRUE(waitUntil([&] {
        return view->toPlainText().count(QStringLiteral(" ERROR cLogger::setPlainTextEdit: no editor")) == 2;
    }));
}

TEST_F(LogViewTest, ViewDeletedByItsOwnerIsDropped)
{
    auto* own = new QPlainTextEdit;
    log->setPlainTextEdit(own, true);
    delete own;
    log->log(QtDebugMsg, QStringLiteral("no view any more"));
    log->setPlainTextEdit(view.data(), true);
    log->log(QtDebugMsg, QStringLiteral("new view"));
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("DEBUG new view")));
}

} // namespace
