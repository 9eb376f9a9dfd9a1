// The sound test between the operator at the window and the real run, for
// every run type, AutoStartSoundTest and parameter dialect of the unit: the
// window opens exactly when the run waits, offers Start exactly when the
// run waits for one, and a pass the window does not join needs no answer.
#include "tests/gui/main_window/window_bench.h"
#include "tests/gui/window_parts.h"
#include "tests/process/pass_support.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace {

using mwtest::cWindowBench;
using proctest::reportValue;
using zantor::test::waitUntil;

struct sHandCase {
    const char* name;
    const char* runType;
    int autoStartSoundTest;
    bool oldUnit;
    bool window;       // the run waits for the operator, the window opens
    bool startOffered; // the run also waits for the operator's Start
};

// GoogleTest calls this to print the parameter of a failed case, in place of the struct's raw
// bytes.
void PrintTo(const sHandCase& c, std::ostream* out)
{
    *out << c.name;
}

// The rows follow two rules. Start is offered only to a configuring pass with automatic start off.
// The window opens in those cases and also whenever the unit is old: TestOnlyOldUnit opens it for
// the verdict alone, while TestOnlyNewUnit never opens it, even with the setting at 0.
const sHandCase kHandCases[] = {
    {"ConfigureOperatorStartsNewUnit", "TEST_AND_CFG", 0, false, true, true},
    {"ConfigureOperatorStartsOldUnit", "TEST_AND_CFG", 0, true, true, true},
    {"ConfigureAutoStartNewUnit", "TEST_AND_CFG", 1, false, false, false},
    {"ConfigureAutoStartOldUnit", "TEST_AND_CFG", 1, true, true, false},
    {"TestOnlyNewUnit", "TEST_ONLY", 0, false, false, false},
    {"TestOnlyOldUnit", "TEST_ONLY", 0, true, true, false},
    {"TestOnlyAutoStartNewUnit", "TEST_ONLY", 1, false, false, false},
    {"TestOnlyAutoStartOldUnit", "TEST_ONLY", 1, true, true, false},
};

class SoundHandshake : public ::testing::TestWithParam<sHandCase> {};

TEST_P(SoundHandshake, WindowOpensExactlyWhenTheRunWaits)
{
    const sHandCase& c = GetParam();
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(c.oldUnit ? proctest::kOldUnit : proctest::kNewUnit));
    // Settings and input are written before the window opens, because opening it starts the pass.
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", c.autoStartSoundTest}});
    const QString input = bench.writeInput({{"INPUT/RunType", c.runType}});
    bench.open({QStringLiteral("zantor"), input});

    // Waits for whichever comes first, the window or the end of the pass. Cases without a window
    // would otherwise sit out the full 120 seconds, and a pass that ends too early is caught at
    // once by the check that follows.
    ASSERT_TRUE(waitUntil([&] { return bench.askShown() || (!bench.finishedOk.isEmpty() && bench.runIdle()); },
                          120000))
        << bench.logView().toStdString();
    if (c.window) {
        ASSERT_TRUE(bench.askShown()) << bench.logView().toStdString();
        EXPECT_EQ(bench.askButton("startBtn")->isEnabled(), c.startOffered);
        if (c.startOffered) {
            // The run holds until the operator starts: nothing reaches the unit.
            EXPECT_FALSE(bench.askButton("okBtn")->isEnabled());
            EXPECT_FALSE(bench.askButton("errorBtn")->isEnabled());
            // Gives a run that wrongly goes ahead time to reach the unit; checking the count at
            // once could miss it.
            QTest::qWait(300);
            EXPECT_EQ(bench.unit().cli().selfTestStarts(), 0);
            EXPECT_FALSE(bench.askButton("okBtn")->isEnabled());
            bench.askButton("startBtn")->click();
            // Checked without waiting: the click itself must disable Start, so it can't be pressed
            // twice.
            EXPECT_FALSE(bench.askButton("startBtn")->isEnabled());
        }
        // The unit's test started; the run now waits for the verdict.
        ASSERT_TRUE(waitUntil([&] { return bench.askButton("okBtn")->isEnabled(); }, 30000))
            << bench.logView().toStdString();
        EXPECT_TRUE(bench.askButton("errorBtn")->isEnabled());
        // Exactly one start, whether the operator's click or the run itself caused it.
        EXPECT_EQ(bench.unit().cli().selfTestStarts(), 1);
        bench.askButton("okBtn")->click();
        EXPECT_FALSE(bench.askShown());
    }

    ASSERT_TRUE(bench.waitPassEnd()) << bench.logView().toStdString();
    EXPECT_EQ(bench.finishedOk, QList<bool> {true}) << bench.logView().toStdString();
    // Counts showings over the whole pass, so a window that opened unexpectedly, or came back
    // after the verdict, is noticed even though it is hidden by now.
    EXPECT_EQ(bench.askShows(), c.window ? 1 : 0);
    // Holds without a window too: the unit's test still runs once, only nobody is asked about it.
    EXPECT_EQ(bench.unit().cli().selfTestStarts(), 1);
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultCode").toInt(), 0);
    const char* decision = c.window ? "ask = true" : "ask = false";
    // The log view may fill after the pass has ended, hence the wait. The logged decision follows
    // the window, not the Start offer: ConfigureAutoStartOldUnit logs "ask = true" though Start
    // stays disabled.
    EXPECT_TRUE(waitUntil([&] { return bench.logView().contains(decision); }));
}

// The row names become part of the test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(RunTypesAndUnits, SoundHandshake, ::testing::ValuesIn(kHandCases),
                         [](const ::testing::TestParamInfo<sHandCase>& info) { return info.param.name; });

TEST(SoundTestWindow, ErrorVerdictFailsTheSoundTest)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 0}});
    bench.open({QStringLiteral("zantor"), bench.writeInput({{"INPUT/RunType", "TEST_AND_CFG"}})});
    ASSERT_TRUE(waitUntil([&] { return bench.askShown(); }, 120000)) << bench.logView().toStdString();
    bench.askButton("startBtn")->click();
    // The verdict buttons stay disabled until the unit's test has started, so the click has to
    // wait for them.
    ASSERT_TRUE(waitUntil([&] { return bench.askButton("errorBtn")->isEnabled(); }, 30000));
    bench.askButton("errorBtn")->click();
    EXPECT_FALSE(bench.askShown());
    ASSERT_TRUE(bench.waitPassEnd()) << bench.logView().toStdString();
    EXPECT_EQ(bench.finishedOk, QList<bool> {false});
    // The failure is reported under test number 3, whereas a pass that succeeds reports 0.
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/TestNum").toInt(), 3);
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultDescription").toString(), "Sound test error");
}

TEST(SoundTestWindow, UnconfirmedStartHidesTheWindowWithoutAVerdict)
{
    cWindowBench bench;
    ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
    // Set before the window opens, so that the very first start command already meets a unit that
    // doesn't confirm it.
    bench.unit().cli().setUnknownFor(QStringLiteral("SELF_TEST START"), 1000);
    bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 0}});
    bench.open({QStringLiteral("zantor"), bench.writeInput({{"INPUT/RunType", "TEST_AND_CFG"}})});
    ASSERT_TRUE(waitUntil([&] { return bench.askShown(); }, 120000)) << bench.logView().toStdString();
    bench.askButton("startBtn")->click();
    // No verdict is clicked after Start: the pass has to end by itself, as failed.
    ASSERT_TRUE(bench.waitPassEnd()) << bench.logView().toStdString();
    // One showing and a hidden window together prove that it did open and that the run, not the
    // operator, closed it.
    EXPECT_EQ(bench.askShows(), 1);
    EXPECT_FALSE(bench.askShown());
    EXPECT_FALSE(bench.askButton("okBtn")->isEnabled());
    EXPECT_EQ(bench.finishedOk, QList<bool> {false});
    EXPECT_EQ(reportValue(bench.reportPath(), "RESULTS/ResultDescription").toString(), "Failed to start sound test");
}

} // namespace
