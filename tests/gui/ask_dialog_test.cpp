// The sound-test window on its own: what the operator can press in each
// state, what each press reports, and that only the main window can take the
// window away.
#include "gui/ask_dialog.h"

#include "tests/gui/window_parts.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <tuple>

namespace {

using zantor::test::part;

// Each test gets a fresh fixture, so no button state carries over from one test to the next. The
// temporary home is declared before the dialog: it is in place when the dialog is built and still
// there when the dialog goes.
class AskDialogTest : public ::testing::Test {
protected:
    zantor::test::TempHome home;
    cAskDialog dialog;

    QPushButton* button(const char* name) const { return part<QPushButton>(dialog, name); }

    // start, ok, answers: which buttons the operator can press.
    std::tuple<bool, bool, bool> usable() const
    {
        // The order matters to the tuples compared below: (true, false, false) means that start
        // alone can be pressed.
        return {button("startBtn")->isEnabled(), button("okBtn")->isEnabled(), button("errorBtn")->isEnabled()};
    }
};

TEST_F(AskDialogTest, IsAHiddenWindowModalToolWindowWithTheFormsNamesAndTexts)
{
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.objectName(), "cAskDialog");
    EXPECT_EQ(dialog.windowType(), Qt::Tool);
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog.autoFillBackground());
    EXPECT_EQ(dialog.size(), QSize(325, 250));
    EXPECT_EQ(dialog.windowTitle(), "Sound test");
    EXPECT_EQ(part<QLabel>(dialog, "label")->text(), "After pressing \"Start test\" button say some words in the car cabin. "
                                    "If sound is OK then press \"Sound test passed\" button.");
    EXPECT_TRUE(part<QLabel>(dialog, "label")->wordWrap());
    EXPECT_EQ(button("startBtn")->objectName(), "startBtn");
    EXPECT_EQ(button("startBtn")->text(), "Start test");
    EXPECT_EQ(button("okBtn")->objectName(), "okBtn");
    EXPECT_EQ(button("okBtn")->text(), "Sound test passed");
    EXPECT_EQ(button("errorBtn")->objectName(), "errorBtn");
    EXPECT_EQ(button("errorBtn")->text(), "Error");
    // Label, spacer, start, spacer, answer row with pass before error.
    ASSERT_EQ(part<QVBoxLayout>(dialog, "verticalLayout")->count(), 5);
    EXPECT_EQ(part<QVBoxLayout>(dialog, "verticalLayout")->itemAt(0)->widget(), part<QLabel>(dialog, "label"));
    EXPECT_EQ(part<QVBoxLayout>(dialog, "verticalLayout")->itemAt(2)->widget(), button("startBtn"));
    EXPECT_EQ(part<QVBoxLayout>(dialog, "verticalLayout")->itemAt(4)->layout(), part<QHBoxLayout>(dialog, "horizontalLayout"));
    // The two places between the label, the start button and the answer row.
    for (int spacer : {1, 3}) {
        QSpacerItem* item = part<QVBoxLayout>(dialog, "verticalLayout")->itemAt(spacer)->spacerItem();
        // spacerItem() gives null for a layout entry that is a widget or a layout, and the lines
        // below dereference it.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->sizeHint(), QSize(20, 30));
        EXPECT_EQ(item->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        // Vertical expansion lets the gaps take up extra height when the window grows.
        EXPECT_EQ(item->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }
    EXPECT_EQ(part<QHBoxLayout>(dialog, "horizontalLayout")->indexOf(button("okBtn")), 0);
    EXPECT_EQ(part<QHBoxLayout>(dialog, "horizontalLayout")->indexOf(button("errorBtn")), 1);
}

TEST_F(AskDialogTest, InitBringsBackTheFirstShownStateWhateverAPassLeft)
{
    dialog.startSlot();
    dialog.enableAnswer();
    // enableAnswer has turned both answers on, so init has something to undo here.
    dialog.init();
    EXPECT_EQ(usable(), std::make_tuple(true, false, false));
}

TEST_F(AskDialogTest, StartIsOffBeforeStartGoesOutAndCannotBePressedTwice)
{
    dialog.init();
    dialog.show();
    QSignalSpy starts(&dialog, &cAskDialog::start);
    // Begins as true so that the check below fails as well when the lambda never runs.
    bool enabledAtSignal = true;
    // A connection without a receiver object runs inside the emit, so the lambda sees the button
    // as it is at that moment. Were start still on then, a receiver that runs an event loop could
    // let a second press through.
    QObject::connect(&dialog, &cAskDialog::start, [&] { enabledAtSignal = button("startBtn")->isEnabled(); });

    QTest::mouseClick(button("startBtn"), Qt::LeftButton);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_FALSE(enabledAtSignal);
    // After a press all three are off: the operator waits until enableAnswer brings the verdicts.
    EXPECT_EQ(usable(), std::make_tuple(false, false, false));

    QTest::mouseClick(button("startBtn"), Qt::LeftButton);
    // A disabled button swallows the click, so the count stays at one.
    EXPECT_EQ(starts.count(), 1);
}

TEST_F(AskDialogTest, AnswersFollowEnableAnswerAndReportTheirVerdict)
{
    dialog.init();
    dialog.show();
    QSignalSpy oks(&dialog, &cAskDialog::ok);
    QSignalSpy errs(&dialog, &cAskDialog::err);

    // Before the run reports the start, the verdict buttons do nothing.
    QTest::mouseClick(button("okBtn"), Qt::LeftButton);
    QTest::mouseClick(button("errorBtn"), Qt::LeftButton);
    EXPECT_EQ(oks.count() + errs.count(), 0);

    dialog.enableAnswer();
    // Start stays usable beside the verdicts.
    EXPECT_EQ(usable(), std::make_tuple(true, true, true));
    QTest::mouseClick(button("okBtn"), Qt::LeftButton);
    EXPECT_EQ(oks.count(), 1);
    EXPECT_EQ(errs.count(), 0);
    // A verdict does not lock the other one: after a pass, error can still be pressed and
    // reported.
    QTest::mouseClick(button("errorBtn"), Qt::LeftButton);
    EXPECT_EQ(oks.count(), 1);
    EXPECT_EQ(errs.count(), 1);

    dialog.enableAnswer(false);
    // Only the verdicts go off; start keeps the state it had.
    EXPECT_EQ(usable(), std::make_tuple(true, false, false));
    QTest::mouseClick(button("okBtn"), Qt::LeftButton);
    EXPECT_EQ(oks.count(), 1);
}

TEST_F(AskDialogTest, CloseRequestsAreRefusedOnlyHideTakesTheWindowAway)
{
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // close() returns false when the window ignores its close event. hide() sends no such event,
    // which is why it still works below.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    dialog.hide();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
