// Result-code names, log levels and the exact texts of the log forms as
// they reach the host's logv, and memory through the bound allocator.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/str/nv_str.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_host.h"

namespace {

TEST(NvResult, NamesOverTheWholeRangeAndPastIt)
{
    // The index is the result code: 24 to 32 have no name of their own, and names resume with
    // NOLINK at 33.
    const char* expected[] = {"OK", "ERROR", "FALSE", "INVARG", "BUSY", "NOT_FOUND", "EXIST", "ASSERT",
                              "EACCESS", "ETYPE", "SKIPPED", "MEM", "SYS", "TIMEOUT", "NO_ROOM", "NOTIMPL",
                              "EOF", "SYNTAX", "VERSION", "NOT_SUP", "INVCMD", "INVCONF", "UNPLUG", "NOT_IMPL",
                              "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
                              "UNKNOWN", "UNKNOWN", "NOLINK", "EDATA", "NO_DATA", "BAD_CRC", "UNKNOWN_DATA",
                              "NO_ACK", "INV_STATE", "LOCK", "PENDING"};
    // Ties the table to the loop bound below, so a name added or dropped stops the build instead
    // of shifting the codes unnoticed.
    static_assert(sizeof expected / sizeof expected[0] == 42, "0..41");
    for (nvr code = 0; code < 42; ++code)
        EXPECT_STREQ(nvr__name(code), expected[code]) << code;
    for (nvr code : {42u, 100u, 0xFFFFFFFFu})
        EXPECT_STREQ(nvr__name(code), "UNKNOWN") << code;
}

TEST(NvLog, LevelNamesAndHostLevels)
{
    // Known names are padded on the left to seven characters. The host's scale runs the other way,
    // from 4 for errors down to 0. Levels without a name still map: -127 gives 4, but -3 gives 0.
    struct Case {
        int level;
        const char* name;
        int host;
    } cases[] = {{-2, " ASSERT", 4}, {-1, "  ERROR", 4},  {0, "WARNING", 3}, {1, "SUCCESS", 2},
                 {2, " NOTIFY", 1},  {3, "  TRACE", 1},   {4, "  DEBUG", 0}, {5, "   PING", 0},
                 {-127, "?", 4},     {-3, "?", 0},        {6, "?", 0},       {100, "?", 0}};
    for (const Case& c : cases) {
        EXPECT_STREQ(nv_log_level__name(c.level), c.name) << c.level;
        EXPECT_EQ(nv_log_level__to_host(c.level), c.host) << c.level;
    }
}

TEST(NvLog, NothingIsLoggedBeforeBinding)
{
    nvtest::FakeHost host;
    // The host's constructor has just bound the logger, so it is unbound again here; the host
    // itself goes on recording and would show a line that got through.
    nv_log__bind(nullptr, nullptr);
    nv_log(nullptr, NV_LOG_ERROR, "lost %d", 1);
    EXPECT_TRUE(host.lines().empty());
}

TEST(NvLog, LinesReachLogvWithTheInitContextAndMappedLevel)
{
    nvtest::FakeHost host;
    // The context passed is null, yet the recorded line carries the one given to the host bind.
    nv_log(nullptr, NV_LOG_SUCCESS, "value %u of %s", 7u, "x");
    nv_log(nullptr, NV_LOG_PING, "ping");
    auto lines = host.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "value 7 of x");
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].ctx, nvtest::FakeHost::context());
    EXPECT_EQ(lines[1].level, 0);
}

TEST(NvLog, FailureFormsHaveTheirExactTexts)
{
    nvtest::FakeHost host;
    // The path is cut after the first "/src": "a/src/b/src/c.c" becomes "/b/src/c.c", keeping the
    // second one. A path without it, as in the next call, is logged whole.
    nv_log__cond_false(nullptr, "/home/build/src/nv_ftp/nv_ftp__fsm.c", 120, "p_cfg->p_task");
    nv_log__api_fail(nullptr, NV_LOG__API_FAIL_FMT, NVR_TIMEOUT, "/work/nvftp/platform.c", 7,
                     "nv_semaphore_create( &p_cfg->sem_task )");
    nv_log__cond_true(nullptr, "a/src/b/src/c.c", 3, "sz_str_ascii % 2");
    auto lines = host.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "In '/nv_ftp/nv_ftp__fsm.c'(120). Condition false: 'p_cfg->p_task'.");
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[1].text,
              "TIMEOUT. In '/work/nvftp/platform.c'(7). Api: 'nv_semaphore_create( &p_cfg->sem_task )'.");
    EXPECT_EQ(lines[1].level, 4);
    EXPECT_EQ(lines[2].text, "In '/b/src/c.c'(3). Condition true: 'sz_str_ascii % 2'.");
}

TEST(NvLog, CheckMacroLogsTheConditionText)
{
    nvtest::FakeHost host;
    // The macro returns its third argument from the enclosing function when the condition is
    // false, so it needs a function of its own that returns nvr. The condition is logged as
    // written, with NULL not expanded.
    auto check = [](const void* p) -> nvr {
        NV_CHECK(nullptr, p != NULL, NVR_INVARG);
        return NVR_OK;
    };
    EXPECT_EQ(check(nullptr), NVR_INVARG);
    ASSERT_EQ(host.lines().size(), 1u);
    EXPECT_NE(host.lines()[0].text.find("Condition false: 'p != NULL'."), std::string::npos);
}

TEST(NvLog, DumpGroupsBytesAndCutsLongOutput)
{
    nvtest::FakeHost host;
    const uint8_t bytes[] = {0x00, 0xAB, 0x10, 0xFF, 0x7E};
    // After the size come the "0x" prefix switch, the bytes per row (0 for no rows) and the
    // separator. A newline takes the separator's place at the end of a row: five bytes in rows of
    // two give "00 AB", "10 FF" and "7E".
    nv_log__dump(nullptr, NV_LOG_DEBUG, bytes, sizeof bytes, 0, 2, " ", "Pack %d: ", 3);
    nv_log__dump(nullptr, NV_LOG_DEBUG, bytes, 2, 1, 0, ",", "x");
    // At five characters per byte, 4000 bytes would need about 20000, but 4095 are kept after the
    // three of "big". The fake's own 8192-byte buffer is larger, so the cut is made before the
    // line reaches it.
    std::vector<uint8_t> big(4000, 0x55);
    nv_log__dump(nullptr, NV_LOG_DEBUG, big.data(), (uint32_t)big.size(), 1, 0, " ", "big");
    auto lines = host.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Pack 3: 00 AB\n10 FF\n7E");
    EXPECT_EQ(lines[1].text, "x0x00,0xAB");
    EXPECT_EQ(lines[2].text.size(), 3u + 4095u);
}

TEST(NvMemory, ReportsAssertBeforeBindingThenUsesTheHost)
{
    // Makes the unbound state certain, whatever ran earlier in the process.
    nv_memory__unbind();
    void* p = nullptr;
    EXPECT_EQ(nv_malloc(16, &p), NVR_ASSERT);
    EXPECT_EQ(nv_mallocz(16, &p), NVR_ASSERT);
    EXPECT_EQ(p, nullptr);

    nvtest::FakeHost host;
    ASSERT_EQ(nv_mallocz(64, &p), NVR_OK);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
    EXPECT_EQ(host.liveBlocks(), 1);
    // The target must be empty: the host refuses.
    void* same = p;
    // A copy of the pointer is passed, so the block can still be freed through p even if the call
    // changed its argument.
    EXPECT_EQ(nv_malloc(8, &same), NVR_MEM);
    EXPECT_EQ(same, p);
    // Here the target is null, so the failure can come from the refusal alone.
    host.refuseNextAllocation();
    void* q = nullptr;
    EXPECT_EQ(nv_malloc(8, &q), NVR_MEM);
    nv_free(p);
    // Freeing null must not count: one block was live, and a second decrement would leave -1.
    nv_free(nullptr);
    EXPECT_EQ(host.liveBlocks(), 0);
}

TEST(NvHost, BindNeedsEveryTable)
{
    nv_log__bind(nullptr, nullptr);
    rt_core_api_t core{};
    rt_port_api_t port{};
    rt_gpio_api_t gpio{};
    rt_flow_api_t flow{};
    rt_env_api_t env{};
    rt_ctx_api_t ctx{};
    rt_sync_api_t sync{};
    // A copy, not a reference, so the failed bind can be checked against the earlier state, which
    // may hold pointers from a previous test.
    const nv_ftp__host_t before = *nv_ftp__host();
    EXPECT_EQ(nv_ftp__host_bind(&core, nvtest::FakeHost::context(), &port, &gpio, &flow, &env, &ctx, nullptr), 0);
    EXPECT_EQ(nv_ftp__host()->p_core, before.p_core);
    EXPECT_EQ(nv_ftp__host_bind(&core, nvtest::FakeHost::context(), &port, &gpio, &flow, &env, &ctx, &sync), 1);
    EXPECT_EQ(nv_ftp__host()->p_sync, &sync);
    EXPECT_EQ(nv_ftp__host()->log_ctx, nvtest::FakeHost::context());
    EXPECT_EQ(nv_ftp__host_unbind(), 1);
    // The pointer is still set after unbinding, so a non-null p_core does not prove that a host is
    // bound.
    EXPECT_EQ(nv_ftp__host()->p_core, &core);
    nv_log__bind(nullptr, nullptr);
    nv_memory__unbind();
}

TEST(NvStr, CopyCutsAndHexRoundTrips)
{
    nvtest::FakeHost host;
    char small[4];
    // The result is the full source length, 6, not what was stored. A result equal to or above the
    // buffer size therefore tells the caller that the text was cut.
    EXPECT_EQ(nv_str__copy(small, "abcdef", sizeof small), 6u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(nv_str__cmp_nocase("ABC", "abc"), 0);
    EXPECT_LT(nv_str__cmp_nocase("ab", "ABC"), 0);

    const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
    char hex[64];
    uint32_t n = 0;
    // The separator follows each byte, the last one too, and the line break comes after it once
    // two bytes are written. Digits are lower case, unlike those of the log dump.
    ASSERT_EQ(nv_str__hex_from_bytes(bytes, 3, 1, " ", 2, hex, sizeof hex, &n), NVR_OK);
    EXPECT_STREQ(hex, "0x01 0xab \r\n0xff ");
    ASSERT_EQ(nv_str__hex_from_bytes(bytes, 3, 0, "", 0, hex, sizeof hex, &n), NVR_OK);
    EXPECT_STREQ(hex, "01abff");
    // Three bytes give six digits, and the terminator needs a seventh place, so a size of 6 fails
    // the check 6 >= 6.
    EXPECT_NE(nv_str__hex_from_bytes(bytes, 3, 0, "", 0, hex, 6, &n), NVR_OK);
    EXPECT_TRUE(host.contains("Condition true: 'sz_str_ascii >= sz_str_ascii_max'."));

    uint8_t back[3] = {};
    ASSERT_EQ(nv_str__bytes_from_hex("01abff", 6, back, sizeof back, &n), NVR_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(back[1], 0xAB);
    // An odd number of digits is refused, and so are four bytes for a buffer of three.
    EXPECT_NE(nv_str__bytes_from_hex("01a", 3, back, sizeof back, &n), NVR_OK);
    EXPECT_NE(nv_str__bytes_from_hex("01abff00", 8, back, sizeof back, &n), NVR_OK);

    char* dup = nullptr;
    ASSERT_EQ(nv_str__dup_n("hello", 4, &dup), NVR_OK);
    EXPECT_STREQ(dup, "hell");
    // dup still owns "hell", and a target that is not null is refused, so the block is not lost
    // and can be freed below.
    EXPECT_NE(nv_str__dup("x", &dup), NVR_OK);
    EXPECT_TRUE(host.contains("'*pp_dst == NULL'"));
    nv_free(dup);
    EXPECT_EQ(host.liveBlocks(), 0);
}

} // namespace
