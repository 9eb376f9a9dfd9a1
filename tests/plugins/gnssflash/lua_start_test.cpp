// gnssflash's Lua list in an embedded Lua 5.1 state: its order, `version`,
// the argument errors of `start` and `cli`, and a programming run started
// by a script on a "CP2103" port against the simulated receiver.
#include "tests/plugins/gnssflash/gnss_lua_state.h"
#include "tests/plugins/gnssflash/receiver_fixture.h"
#include "tests/support/lua_chunk.h"

#include <lua.hpp>

#include <QStringList>

namespace {

// Runs short Lua chunks against the plug-in's `gnss` table and checks both what the script gets
// back and what the host and the receiver recorded. The base fixture brings up host, port and
// plug-in first; only then is a Lua state opened, with the port handle and the flow context as the
// globals `port` and `ctx`. `run` turns a chunk's results or its error into one string, so
// script-side checks are text comparisons. At the end the state is closed before the base shuts
// the plug-in down.
class GnssLua : public ReceiverFixture {
protected:
    void SetUp() override
    {
        ReceiverFixture::SetUp();
        // A fatal ASSERT leaves only the base's SetUp, not this one, so the failure has to be
        // asked for before going on.
        if (HasFatalFailure())
            return;
        L = gnsstest::openGnssLua(&m_list);
        ASSERT_NE(m_list, nullptr);
        gnsstest::setLuaPointer(L, "port", m_handle);
        gnsstest::setLuaPointer(L, "ctx", flowCtx());
    }
    void TearDown() override
    {
        // L is still null when the base's SetUp failed.
        if (L)
            lua_close(L);
        ReceiverFixture::TearDown();
    }
    QString run(const char* chunk) { return zantor::test::runLuaChunk(L, chunk); }
    lua_State* L = nullptr;
    const luaL_Reg* m_list = nullptr;
};

TEST_F(GnssLua, ListVersionAndArgumentErrors)
{
    QStringList names;
    // The list ends at the entry whose name is null. Names are compared in list order, so a
    // reordered list fails too.
    for (const luaL_Reg* r = m_list; r->name; ++r)
        names << r->name;
    EXPECT_EQ(names, QStringList({"start", "version", "cli"}));
    EXPECT_EQ(run("local v = gnss.version() return v.major, v.minor, v.patch, v.build"), "0|0|0|82");
    EXPECT_EQ(run("return gnss.version(1)"),
              "error: incorrect arguments count in 'version' function call (no arguments expected)");

    // With three arguments, a bad handle or bad data is reported ahead of the missing context. A
    // number in the context's place gives the count error, not "bad context". For `cli`, two
    // arguments and seven both fail.
    const struct {
        const char* chunk;
        const char* error;
    } cases[] = {{"return gnss.start(1, 'CP2103', {})", "error: bad handle"},
                 {"return gnss.start(port, 'CP2103', 5)", "error: bad data"},
                 {"return gnss.start(port, 'CP2103', {})", "error: bad context"},
                 {"return gnss.start(port, 'CP2103', {}, 7)", "error: incorrect argument count"},
                 {"return gnss.start(port, 'CP2103', {}, ctx, 1)", "error: incorrect argument count"},
                 {"return gnss.start()", "error: incorrect argument count"},
                 {"return gnss.cli(port, 'HELP')", "error: incorrect arguments count in 'cli' function call (3 expected)"},
                 {"return gnss.cli(port, 'HELP', 100, 0, ctx, ctx, 1)",
                  "error: incorrect arguments count in 'cli' function call (3 expected)"}};
    for (const auto& c : cases)
        EXPECT_EQ(run(c.chunk), c.error) << c.chunk;
    EXPECT_TRUE(gnsshost::finished().empty());
}

TEST_F(GnssLua, EmptyTablePassesAnEmptyList)
{
    // The script gets true although the run fails: the outcome goes to the host, not into the
    // return value.
    EXPECT_EQ(run("return gnss.start(port, 'CP2103', {}, ctx)"), "true");
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
    EXPECT_EQ(gnsshost::logCount("Not found firmware file in package"), 1);
    EXPECT_TRUE(gnsshost::lines().empty());
}

// A list that cannot be built whole is given back and never run.
TEST_F(GnssLua, StartThatCannotMakeANodeReturnsFalse)
{
    const int liveBefore = gnsshost::liveAllocations();
    int allocations = 0;
    // The first request passes (1 < 2) and the second is refused (2 < 2 is false). A third would
    // raise the count checked below.
    gnsshost::setAllocationFilter([&allocations](unsigned) { return ++allocations < 2; });
    const char* chunk = "local f = {"
                        " {filename = 'boot.bin', data_buf = 'b'},"
                        " {filename = 'app.bin', data_buf = 'a'},"
                        " {filename = 'map.bin', data_buf = 'm'} }"
                        " return gnss.start(port, 'CP2103', f, ctx)";
    EXPECT_EQ(run(chunk), "false");
    // The filter refers to the local counter, so it is removed while that still exists.
    gnsshost::setAllocationFilter(nullptr);
    EXPECT_EQ(allocations, 2);
    EXPECT_EQ(gnsshost::liveAllocations(), liveBefore) << "the node made first is freed";
    EXPECT_EQ(gnsshost::logCount("start. Can't allocate a file node."), 1);
    EXPECT_EQ(gnsshost::logCount("start() function called"), 0);
    EXPECT_TRUE(gnsshost::finished().empty());
    EXPECT_TRUE(gnsshost::lines().empty());
}

TEST_F(GnssLua, ScriptProgramsTheReceiverOnACp2103Port)
{
    m_receiver.setAnswer("BOOT_VER", 5);
    // Has to equal the application's offset in the script, or the run stops at the address check.
    m_receiver.setAnswer("START_ADDR", 4096);
    // The 2048 bytes past 0x20000 make up the second boot stage.
    const QByteArray boot = bootFile(0x20000 + 2048, 5);
    const QByteArray app = imageFile(7000, 5);
    const QByteArray map = imageFile(3000, 6, 0x01020304);
    luaSetBytes(L, "boot", boot);
    luaSetBytes(L, "app", app);
    luaSetBytes(L, "map", map);
    // The string in sixth place ends the list, so five files are logged and never.bin is not
    // reached.
    const char* chunk = "local files = {"
                        " {filename = 'boot.bin', data_buf = boot, offset = 0, size = #boot, param = 'boot'},"
                        " {filename = 'app_old.bin', data_buf = app, offset = 4096, size = #app, param = 'app'},"
                        " {filename = 'map_old.bin', data_buf = map, offset = 0, size = #map, param = 'map'},"
                        " {filename = 'app.bin', data_buf = app, offset = 4096, size = #app, param = 'app'},"
                        " {filename = 'map.bin', data_buf = map, offset = 0, size = #map, param = 'map'},"
                        " 'not a table ends the list',"
                        " {filename = 'never.bin', data_buf = 'x'} }"
                        " return gnss.start(port, 'CP2103', files, ctx)";
    EXPECT_EQ(run(chunk), "true");
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    EXPECT_EQ(gnsshost::logCount("  File: "), 5);
    EXPECT_EQ(m_receiver.erasePasses(), 1);
    EXPECT_EQ(m_receiver.stageOffsets(), QList<quint32>({0u, 0x20000u}));
    // The receiver files the application under tst.bin, whatever name the script gave it.
    EXPECT_TRUE(m_receiver.files().value("tst.bin") == app);
    EXPECT_TRUE(m_receiver.files().value("map.bin") == map);
    EXPECT_EQ(gnsshost::progress().back(), 100);
}

TEST_F(GnssLua, BootIdLeavesTheScriptsStringAsItWas)
{
    const QByteArray boot = bootFile(0x20000 + 1024, 9);
    luaSetBytes(L, "boot", boot);
    const char* chunk = "local f = {"
                        " {filename = 'boot.bin', data_buf = boot},"
                        " {filename = 'app.bin', data_buf = string.rep('a', 3000), offset = 4096},"
                        " {filename = 'map.bin', data_buf = string.rep('m', 2000)} }"
                        " return gnss.start(port, 'CP2103', f, ctx)";
    EXPECT_EQ(run(chunk), "true");
    EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_DONE})) << gnsshost::logText();
    lua_getglobal(L, "boot");
    size_t len = 0;
    // Taken with its length, since the boot bytes contain zeros. The pointer holds while the
    // string stays on the stack.
    const char* after = lua_tolstring(L, -1, &len);
    EXPECT_TRUE(QByteArray(after, int(len)) == boot);
    const QByteArray program = m_receiver.bootProgram();
    ASSERT_EQ(program.size(), boot.size());
    // The id fills bytes 528 to 531. The bytes before it, those from 532 to 1023 and the second
    // stage must be the script's own.
    EXPECT_FALSE(program.mid(528, 4) == boot.mid(528, 4)) << "the receiver holds the boot id";
    EXPECT_TRUE(program.left(528) == boot.left(528));
    EXPECT_TRUE(program.mid(532, 1024 - 532) == boot.mid(532, 1024 - 532));
    EXPECT_TRUE(program.mid(0x20000) == boot.mid(0x20000));
}

} // namespace
