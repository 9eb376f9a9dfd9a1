// modemflash's Lua functions in an embedded Lua 5.1 state, over the stand-in
// debug bridge: argument errors, the context rules and the operations.
#include "tests/plugins/modemflash/modem_fixture.h"
#include "tests/support/lua_chunk.h"

#include <QDir>

#include <lua.hpp>

namespace {

// Where the module keeps what the plug-in calls /yaffs, given the writable /cache mount that SetUp
// declares.
const QString kYaffs = QStringLiteral("/cache/taven_navi/fs_image_yaffs");

class MfLuaModem : public ModemFixture {
protected:
    // The plug-in must be bound before its Lua functions are registered, and the base SetUp must
    // come before both, since it prepares the folders and the module that bind and the mounts use.
    void SetUp() override
    {
        ModemFixture::SetUp();
        bind("ADB");
        m_module->setMounts({QStringLiteral("/cache rw")});
        L = luaL_newstate();
        luaL_openlibs(L);
        const iLua* lua = static_cast<const iLua*>(plugin()->get_interface(RT_IFACE_LUA));
        ASSERT_NE(lua, nullptr);
        luaL_register(L, "plugin", lua->get_functions());
        // luaL_register leaves the "plugin" table on the stack as well as in the global, so it is
        // popped to keep the stack level.
        lua_pop(L, 1);
        // Only the address of m_handle is passed; as light userdata it has no ownership or
        // finalizer, and the fixture outlives the Lua state.
        lua_pushlightuserdata(L, &m_handle);
        lua_setglobal(L, "h");
        // The script host's context, its flow registered and its pointer
        // in "call_ctx" for calls that pass none.
        plughost::registerFlow(context(1));
        lua_pushlightuserdata(L, context(1));
        lua_setglobal(L, "ctx");
        lua_pushlightuserdata(L, context(1));
        lua_setglobal(L, "call_ctx");
    }

    void TearDown() override
    {
        // The state holds pointers to the plug-in's functions, so it is closed before the base
        // TearDown shuts the plug-in down.
        lua_close(L);
        ModemFixture::TearDown();
    }

    // Gives the chunk's results as one text, joined by "|" as in "true|lua data", or the error's
    // text when the chunk fails.
    QString run(const char* chunk) { return zantor::test::runLuaChunk(L, chunk); }

    lua_State* L = nullptr;
    int m_handle = 0;
};

TEST_F(MfLuaModem, ArgumentErrors)
{
    struct sCase {
        const char* chunk;
        const char* error;
    } cases[] = {
        {"return plugin.start(h, 'SIM7600', {})", "incorrect argument count"},
        {"return plugin.start(1, 'SIM7600', {}, ctx)", "bad handle"},
        {"return plugin.start(h, {}, {}, ctx)", "bad id"},
        {"return plugin.start(h, 'SIM7600', 'x', ctx)", "bad data"},
        {"return plugin.start(h, 'SIM7600', {}, 5)", "bad context"},
        {"return plugin.file_get(h, h)", "incorrect arguments count in 'file_get' function call (3 or 4 expected)"},
        {"return plugin.file_get(h, 1, '/x')", "incorrect arguments type in 'file_get' function call"},
        {"return plugin.file_put(h, h, '/x')", "incorrect arguments count in 'file_put' function call (4 or 5 expected)"},
        {"return plugin.file_put(h, h, '/x', {})", "incorrect arguments type in 'file_put' function call"},
        {"return plugin.parameter_files_put(h, h)",
         "incorrect arguments count in 'parameter_files_put' function call (3 or 4 expected)"},
        {"return plugin.parameter_files_put(h, h, 'x')", "incorrect arguments type in 'parameter_files_put' function call"},
    };
    // Only the end is compared, as Lua may put the chunk's name and position before the message.
    for (const auto& c : cases)
        EXPECT_TRUE(run(c.chunk).endsWith(QString::fromLatin1(c.error))) << c.chunk << " -> " << run(c.chunk).toStdString();
    // Comes from the file_get call with 1 as its second argument: the log lists the type found at
    // each position.
    EXPECT_TRUE(fakehost::logContains("[1:userdata], [2:number], [3:string]"));
    // An empty list passes the argument checks and raises no Lua error; the run itself refuses it
    // and returns false.
    EXPECT_EQ(run("return plugin.start(h, 'SIM7600', {}, ctx)"), QStringLiteral("false"));
    EXPECT_TRUE(fakehost::logContains("Internal error: incorrect arg data null"));
}

TEST_F(MfLuaModem, StartTakesNumbersAsTheTextsOfTheirFields)
{
    // A number in a string field becomes a text of its own, which nothing
    // in the caller's table keeps: the run must still read every one.
    EXPECT_EQ(run("collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000) "
                  "local t = {} for i = 1, 3000 do t[i] = {filename = i, data_buf = i * 7, param = 'X'} end "
                  "return plugin.start(h, 'SIM7600', t, ctx)"),
              QStringLiteral("false"));
    // Entry 1 is {filename = 1, data_buf = 7}. No such names are known, so the run fails, but the
    // log shows each number's text survived, near the start and near the end of the list.
    EXPECT_TRUE(fakehost::logContains("Unknown file in list: 1"));
    EXPECT_TRUE(fakehost::logContains("Unknown file in list: 2999"));

    EXPECT_EQ(run("return plugin.parameter_files_put(h, h, {{file = 12345, data = 67890}}, ctx)"),
              QStringLiteral("true"));
    // The number 12345 becomes the file's name and 67890 its five bytes of content.
    EXPECT_EQ(m_module->file(kYaffs + "/serial_param/current/12345"), QByteArray("67890"));
    EXPECT_TRUE(m_module->file(kYaffs + "/serial_param/current/manifest.dat").startsWith("Manifest\n12345 0x"));
}

TEST_F(MfLuaModem, FilesTravelBothWays)
{
    EXPECT_EQ(run("return plugin.file_put(h, h, '/yaffs/l.txt', 'lua data')"), QStringLiteral("true"));
    EXPECT_EQ(m_module->file(kYaffs + "/l.txt"), QByteArray("lua data"));
    // A nil in the context's place is accepted like an argument left out.
    EXPECT_EQ(run("return plugin.file_get(h, h, '/yaffs/l.txt', nil)"), QStringLiteral("true|lua data"));
    m_module->putFile(kYaffs + "/empty", QByteArray());
    // An empty file counts as a failed read: the call gives false without data, and the flow ends
    // with an error. That result is recorded only because SetUp registered the context's flow.
    EXPECT_EQ(run("return plugin.file_get(h, h, '/yaffs/empty')"), QStringLiteral("false"));
    EXPECT_EQ(mfhost::flow().finished.back(), RT_FLOW_RESULT_ERROR);
}

TEST_F(MfLuaModem, ParameterFilesSkipNonTables)
{
    // The plain string is logged and passed over; it neither fails the call nor stops the table
    // before it from being written.
    EXPECT_EQ(run("return plugin.parameter_files_put(h, h, {{file = 'param/values.lua', data = 'v=1'}, 'plain'})"),
              QStringLiteral("true"));
    EXPECT_TRUE(fakehost::logContains("Data argument is not a table"));
    EXPECT_EQ(m_module->file(kYaffs + "/serial_param/current/param/values.lua"), QByteArray("v=1"));
    const QByteArray manifest = m_module->file(kYaffs + "/serial_param/current/manifest.dat");
    EXPECT_TRUE(manifest.startsWith("Manifest\nparam/values.lua 0x"));
    // The exact count of lines shows that the skipped entry left no line in the manifest.
    EXPECT_EQ(manifest.count('\n'), 5);
}

} // namespace
