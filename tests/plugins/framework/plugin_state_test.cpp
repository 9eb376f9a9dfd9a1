// Text helpers that cut CLI answers, and the timing statistics.
#include "plugins/framework/flash_file.h"
#include "plugins/framework/plugin_state.h"
#include "tests/plugins/framework/unit_fixture.h"

#include <cstdlib>
#include <string>

namespace {

// Adds nothing to UnitFixture; its SetUp resets the fake host, so the log checks below start from
// a clean log.
class PluginStateTest : public UnitFixture {};

TEST_F(PluginStateTest, TrimByNewLine)
{
    struct Case {
        const char* text;
        bool ok;
        const char* result;
    };
    // The cut falls at the line end and takes the \r with it: "ab\r\ncd" leaves "ab", a leading
    // "\n" leaves an empty string, and "abc" stays whole and returns false.
    for (const Case& c : {Case {"abc", false, "abc"}, Case {"\nabc", true, ""}, Case {"ab\r\ncd", true, "ab"}}) {
        // The cut is made in place, so each case works on a writable copy of its literal.
        std::string text(c.text);
        EXPECT_EQ(str_trim__by_new_line(text.data()), c.ok) << c.text;
        EXPECT_STREQ(text.c_str(), c.result) << c.text;
    }
    EXPECT_TRUE(fakehost::logContains("str_trim__by_new_line. Failed. New line not found. Str: abc."));
}

TEST_F(PluginStateTest, TrimBetweenSearchesTheEndAfterTheBegin)
{
    std::string answer = "Version: 3. Id: 17.\r\n";
    char* out = nullptr;
    // A search for "." from the start of the text would stop after "Version: 3", ahead of "Id: ".
    // Only a search that goes on behind the begin string gives "17".
    ASSERT_TRUE(str_trim__between_substr(answer.data(), "Id: ", ".", &out, true));
    EXPECT_STREQ(out, "17");
    std::free(out);
    EXPECT_EQ(answer, "Version: 3. Id: 17.\r\n"); // a copy leaves the text whole
    // A null end string takes everything up to the end of the text, line end included. No copy is
    // asked for here, so the result is not freed.
    ASSERT_TRUE(str_trim__between_substr(answer.data(), "Version: ", nullptr, &out, false));
    EXPECT_STREQ(out, "3. Id: 17.\r\n");
    EXPECT_TRUE(fakehost::logContains("Str result: '3. Id: 17.\r\n'. "));

    // The successful cuts above left their trace lines in the log, which would spoil the last
    // check of this test.
    fakehost::state().log.clear();
    // A pointer that is not null shows that the failing call itself sets the result to null.
    out = reinterpret_cast<char*>(&answer);
    EXPECT_FALSE(str_trim__between_substr(answer.data(), "Missing", ".", &out, true));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(fakehost::logContains("str_trim__between_substr. Failed. Begin string not found."));
    EXPECT_FALSE(str_trim__between_substr(answer.data(), "Id: ", "#", &out, true));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(fakehost::logContains("str_trim__between_substr. Failed. End string not found."));
    // The trace lines belong to a successful cut only.
    EXPECT_FALSE(fakehost::logContains("str_trim__between_substr. p_str:"));
}

TEST_F(PluginStateTest, TenTimersThenMinusOneWhichIsIgnored)
{
    stat_timers__reset();
    for (int i = 0; i < STAT_TIMERS_COUNT; ++i)
        EXPECT_EQ(stat_timer__create(("t" + std::to_string(i)).c_str()), i);
    // The index of a full table can be handed on unchecked: start, stop and accumulate ignore -1,
    // and its total reads as 0.
    EXPECT_EQ(stat_timer__create("eleventh"), -1);
    stat_timer__start(-1);
    stat_timer__stop(-1);
    stat_timer__accumulate(-1);
    EXPECT_EQ(stat_timer__total_get(-1), 0u);
    stat_timer__start(3);
    stat_timer__stop(3);
    stat_timer__accumulate(3);
    stat_timers__print();
    EXPECT_EQ(fakehost::logCount(std::string(81, '-')), 2);
    // Timer 9 was created but never started, and the print lists it all the same.
    EXPECT_TRUE(fakehost::logContains("  t9: "));
    // A new reset starts from a free set of timers.
    stat_timers__reset();
    EXPECT_EQ(stat_timer__create("again"), 0);
    stat_timers__free();
    EXPECT_FALSE(stat_timers_running);
    EXPECT_EQ(stat_timer__total_get(0), 0u);
}

TEST(FlashFileTest, FindsTheFirstNodeOfTheName)
{
    // The nodes are built from the tail, as each one's last field points to the next: a, b, c.
    // Both ends carry the same name, so finding a proves that the first match wins.
    flash_file_t c {const_cast<char*>("boot.bin"), nullptr, 0, 0, 0, nullptr, nullptr, nullptr};
    flash_file_t b {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, &c};
    flash_file_t a {const_cast<char*>("boot.bin"), nullptr, 0, 0, 0, nullptr, nullptr, &b};
    flash_file_t* node = &c;
    EXPECT_TRUE(flash_file__find(&a, "boot.bin", &node));
    EXPECT_EQ(node, &a);
    // This search has to pass b, whose name is null, and a miss overwrites the node left by the
    // hit before.
    EXPECT_FALSE(flash_file__find(&a, "map.bin", &node));
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(flash_file__find(nullptr, "boot.bin", &node));
}

} // namespace
