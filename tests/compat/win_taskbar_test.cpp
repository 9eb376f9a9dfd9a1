// The taskbar stand-in keeps the state the main window drives: the value in
// its range, stop until reset or resume, visibility.
#include "compat/winextras/win_taskbar.h"

#include <gtest/gtest.h>

TEST(WinTaskbar, ProgressFollowsTheMainWindowsCalls)
{
    QWinTaskbarButton button;
    QWinTaskbarProgress* progress = button.progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isVisible());

    progress->reset();
    progress->setValue(0);
    progress->setVisible(true);
    progress->setValue(42);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), 42);

    progress->setValue(101);
    progress->setValue(-1);
    EXPECT_EQ(progress->value(), 42) << "values outside the range are ignored";

    progress->stop();
    EXPECT_TRUE(progress->isStopped());
    progress->setPaused(true);
    EXPECT_FALSE(progress->isPaused()) << "a stopped indicator is not paused";
    progress->setValue(50);
    EXPECT_TRUE(progress->isStopped()) << "a new value does not restart a stopped indicator";

    progress->reset();
    EXPECT_FALSE(progress->isStopped());
    EXPECT_EQ(progress->value(), 0);
}
