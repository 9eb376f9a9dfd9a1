// Tool pins through a recording GPIO table, the device reset and the CLI
// entry with and without pins.
#include "plugins/framework/tool_pins.h"
#include "tests/plugins/framework/unit_fixture.h"

namespace {

class ToolPinsTest : public UnitFixture {
protected:
    std::vector<std::pair<std::string, bool>> lines() const
    {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& e : fakehost::state().gpio)
            out.emplace_back(e.line, e.on);
        return out;
    }
    // Milliseconds between gpio event i and i + 1.
    uint64_t gap(size_t i) const { return fakehost::state().gpio[i + 1].ms - fakehost::state().gpio[i].ms; }
};

using Lines = std::vector<std::pair<std::string, bool>>;

TEST_F(ToolPinsTest, PinLinesPerFlavourAndDevice)
{
    const char* line = nullptr;
    EXPECT_TRUE(tool_pin__name_get("RTMUX", "BOOT", &line));
    EXPECT_STREQ(line, "RTS");
    testcfg::useModemFlavour();
    EXPECT_TRUE(tool_pin__name_get("RTMUX", "BOOT", &line));
    EXPECT_STREQ(line, "DTR");
    EXPECT_TRUE(tool_pin__name_get("CP2103", "RESET", &line));
    EXPECT_STREQ(line, "RTS");
    EXPECT_FALSE(tool_pin__name_get("SIM7600", "BOOT", &line));
    EXPECT_TRUE(fakehost::logContains("Pins are not assigned for device: 'SIM7600'"));
    EXPECT_FALSE(tool_pin__name_get("rtmux", "BOOT", nullptr));
    EXPECT_FALSE(tool_pin__name_get("RTMUX", "Boot", nullptr));
    EXPECT_TRUE(fakehost::logContains("Unknown pin name"));
}

TEST_F(ToolPinsTest, ResetSequencesAndTheirTiming)
{
    struct Case {
        reset_mode_t mode;
        Lines expected;
        std::vector<uint64_t> minGaps;
    };
    const Case cases[] = {
        {RESET_MODE__WORK, {{"RTS", false}, {"DTR", true}, {"DTR", false}}, {300, 300}},
        {RESET_MODE__TEST, {{"RTS", false}, {"DTR", true}, {"DTR", false}, {"RTS", true}}, {300, 300, 100}},
    };
    for (const Case& c : cases) {
        fakehost::state().gpio.clear();
        const uint64_t start = fakehost::nowMs();
        ASSERT_TRUE(device__reset_by_pins(m_dev.h_raw, "RTMUX", context(0), c.mode));
        EXPECT_EQ(lines(), c.expected);
        for (size_t i = 0; i < c.minGaps.size(); ++i)
            EXPECT_GE(gap(i), c.minGaps[i]) << reset_mode__name(c.mode) << " step " << i;
        if (c.mode == RESET_MODE__TEST) {
            EXPECT_GE(fakehost::nowMs() - start, 300u + 300u + 100u + 2000u);
        }
    }
    EXPECT_FALSE(device__reset_by_pins(m_dev.h_raw, "RTMUX", context(0), reset_mode_t(3)));
    EXPECT_TRUE(fakehost::logContains("Unknown reset mode: 3."));
    fakehost::state().gpio.clear();
    fakehost::state().failGpio = true;
    EXPECT_FALSE(device__reset_by_pins(m_dev.h_raw, "RTMUX", context(0), RESET_MODE__WORK));
    EXPECT_TRUE(lines().empty());
}

TEST_F(ToolPinsTest, DeviceResetByPinsOrThroughTheCli)
{
    m_unit.setCliVersion(2);
    setDeviceId("RTMUX");
    ASSERT_EQ(device()->board__reset(m_dev, context(0), true, 0), RT_TRUE);
    EXPECT_EQ(lines(), (Lines {{"RTS", false}, {"DTR", true}, {"DTR", false}}));
    EXPECT_TRUE(m_unit.requests().isEmpty());

    fakehost::state().gpio.clear();
    ASSERT_EQ(device()->board__reset(m_dev, context(0), true, 5), RT_TRUE);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(m_unit.requests(), (QStringList {"cli", "HELP", "BOARD RESET BOOT 5"}));
    ASSERT_FALSE(fakehost::state().baudRates.empty());
    EXPECT_EQ(fakehost::state().baudRates.back().second, CLI_ENTER_BAUD_RATE);
}

// The unit restarts while it answers its reset command, so silence or a cut
// answer still counts as a reset; only a refusal it states in full does not.
TEST_F(ToolPinsTest, CliResetFailsOnlyOnAStatedRefusal)
{
    using Answer = sim::cUnitCli::eResetAnswer;
    struct Case {
        const char* name;
        int cliVersion;
        Answer answer;
        rt_bool_t expected;
    };
    const Case cases[] = {
        {"new dialect, NVR: OK.", 2, Answer::Ok, RT_TRUE},
        {"new dialect, NVR: FAIL.", 2, Answer::Fail, RT_FALSE},
        {"new dialect, echo only", 2, Answer::Silent, RT_TRUE},
        {"new dialect, cut answer", 2, Answer::Cut, RT_TRUE},
        {"old dialect, refusal text", 1, Answer::Fail, RT_TRUE},
        {"old dialect, restarting", 1, Answer::Ok, RT_TRUE},
    };
    const char refusal[] = "Reseting device failed (the unit answered NVR: FAIL.)";
    setDeviceId("RTMUX");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_unit.setCliVersion(c.cliVersion);
        m_unit.setResetAnswer(c.answer);
        m_unit.clearRequests();
        // An answer the unit gives gets more than one try under load; one it
        // never finishes costs one time-out.
        const bool answered = c.answer == Answer::Ok || c.answer == Answer::Fail;
        fakehost::state().intSettings["Cli retries in test mode"] = answered ? 3 : 1;
        const int refusalsBefore = fakehost::logCount(refusal);
        // A context of its own per case, so the plug-in learns the dialect anew.
        EXPECT_EQ(device()->board__reset(m_dev, context(n++), false, 0), c.expected);
        EXPECT_EQ(fakehost::logCount(refusal) - refusalsBefore, c.expected == RT_TRUE ? 0 : 1);
        EXPECT_TRUE(m_unit.requests().contains(c.cliVersion == 1 ? "RESTART NOBOOT" : "BOARD RESET FIRMWARE"));
        // The unit's refusal is its answer; the pins are not tried instead.
        EXPECT_TRUE(lines().empty());
    }
}

TEST_F(ToolPinsTest, CliEntryWithPinsResetsAndTriesAgain)
{
    setDeviceId("CP2103");
    ASSERT_EQ(plugin__state__device_init_type__set(m_dev, context(0), RT_DEVICE_INIT_TEST), RT_TRUE);
    m_unit.setCliEntryIgnored(2);
    ASSERT_TRUE(cli__enter(m_dev, context(0), 2, 3, 300));
    EXPECT_EQ(m_unit.requests(), (QStringList {"cli", "cli", "cli"}));
    EXPECT_EQ(lines(), (Lines {{"RTS", false}, {"DTR", true}, {"DTR", false}, {"RTS", true}}));
}

TEST_F(ToolPinsTest, SecondCliEntryRoundMakesItsOwnNumberOfTries)
{
    setDeviceId("RTMUX");
    ASSERT_EQ(plugin__state__device_init_type__set(m_dev, context(0), RT_DEVICE_INIT_WORK), RT_TRUE);
    // Two tries before the reset, then the unit still ignores two more:
    // only a second round of more than two tries gets in.
    m_unit.setCliEntryIgnored(4);
    ASSERT_TRUE(cli__enter(m_dev, context(0), 2, 4, 300));
    EXPECT_EQ(m_unit.requests().size(), 5);
    EXPECT_EQ(lines(), (Lines {{"RTS", false}, {"DTR", true}, {"DTR", false}}));

    // A second round as short as the first gives up.
    fakehost::state().gpio.clear();
    m_unit.clearRequests();
    m_unit.setCliEntryIgnored(4);
    EXPECT_FALSE(cli__enter(m_dev, context(0), 2, 2, 300));
    EXPECT_EQ(m_unit.requests().size(), 4);
}

TEST_F(ToolPinsTest, CliEntryWithoutPinsOrInAutoFailsWithoutTouchingLines)
{
    m_unit.setCliEntryIgnored(100);
    setDeviceId("SIM7600");
    ASSERT_EQ(plugin__state__device_init_type__set(m_dev, context(0), RT_DEVICE_INIT_WORK), RT_TRUE);
    EXPECT_FALSE(cli__enter(m_dev, context(0), 1, 1, 300));
    setDeviceId("RTMUX");
    ASSERT_EQ(plugin__state__device_init_type__set(m_dev, context(1), RT_DEVICE_INIT_AUTO), RT_TRUE);
    const size_t baudBefore = fakehost::state().baudRates.size();
    EXPECT_FALSE(cli__enter(m_dev, context(1), 1, 1, 300));
    EXPECT_EQ(fakehost::state().baudRates.size(), baudBefore);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(m_unit.requests().size(), 2);
}

} // namespace
