// What the fuzzers found in the framework's reading of the unit's answers
// and of the manifest, each with the smallest input that showed it.
#include "plugins/framework/cli_commands.h"
#include "plugins/framework/cli_engine.h"
#include "plugins/framework/manifest.h"
#include "tests/plugins/framework/unit_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class FuzzFindingsTest : public UnitFixture {
protected:
    // The text handed back (or "<null>"), freed.
    static std::string take(char*& text)
    {
        const std::string s = text ? text : "<null>";
        std::free(text);
        text = nullptr;
        return s;
    }
};

// An empty request has no echo to wait for: the answer's first byte is the
// answer's, and a bare prompt is a complete (empty) answer.
TEST_F(FuzzFindingsTest, EmptyRequestKeepsTheAnswersFirstByte)
{
    struct Case {
        QByteArray reply;
        const char* answer;
    };
    for (const Case& c : {Case {"AIL.xCLI>", "AIL.x"}, Case {"CLI>", ""}, Case {"\r\nOK\r\nCLI>", "OK\r\n"}}) {
        ScriptedUnit unit(1, c.reply);
        m_dev.h_cli = unit.handle();
        char* response = nullptr;
        ASSERT_EQ(cli__command__execute(m_dev, "", &response, CLI_MODE__WR_RD, 1, context(0), 3000), RT_TRUE)
            << c.reply.constData();
        EXPECT_EQ(take(response), c.answer) << c.reply.constData();
        EXPECT_EQ(unit.received(), QByteArray("\r"));
    }
}

// A new-dialect answer ends in its status: "NVR: OK." earlier in it (in a
// value, or followed by a failure status) neither makes a failure a success
// nor cuts the value short.
TEST_F(FuzzFindingsTest, NewDialectStatusIsTheAnswersLast)
{
    m_unit.setCliVersion(2);
    rt_ctx_t ctx = context(0);
    struct Case {
        const char* body;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        {"STARTING\r\nNVR: OK.\r\nDONE\r\nNVR: FAIL.", false, nullptr},
        {"Not equal: 'NVR: OK.'\r\nNVR: FALSE.", false, nullptr},
        {"NVR: OK. is the value\r\nNVR: OK.", true, "NVR: OK. is the value"},
        {"v\r\nNVR: OK.", true, "v"},
    };
    for (const Case& c : cases) {
        m_unit.setRawAnswer("PARAMETER SESSION PATH GET", c.body);
        m_unit.setRawAnswer("PARAMETER CHECK VIN 1", c.body);
        char* path = nullptr;
        EXPECT_EQ(cli__parameter__session__path__get(m_dev, &path, ctx, 3000) == RT_TRUE, c.ok) << c.body;
        EXPECT_EQ(take(path), c.ok ? c.value : "<null>") << c.body;
        EXPECT_EQ(cli__parameter__check(m_dev, ctx, "VIN", "1") == RT_TRUE, c.ok) << c.body;
    }
    EXPECT_TRUE(fakehost::logContains("Wrong response(")) << qPrintable(fakehost::logText());
}

// The parameter set's version and id are plain decimal numbers; anything
// else is no version at all, never a made-up one.
TEST_F(FuzzFindingsTest, ParameterVersionAndIdArePlainDecimals)
{
    m_unit.setCliVersion(3);
    rt_ctx_t ctx = context(0);
    struct Case {
        const char* body;
        bool ok;
        int version;
        int id;
    };
    const Case cases[] = {
        {"Version: 3.\r\nId: 7.", true, 3, 7},
        {"Version: 12 .\r\nId:  4294967295.", true, 12, -1},
        // A number that runs across a line end may be a console line's.
        {"Version: \r\n12 .\r\nId: 7.", false, 0, 0},
        {"Version: abc.\r\nId: 7.", false, 0, 0},
        {"Version: 3.\r\nId: 7x.", false, 0, 0},
        {"Version: -1.\r\nId: 7.", false, 0, 0},
        {"Version: +3.\r\nId: 7.", false, 0, 0},
        {"Version: 3.\r\nId: 4294967296.", false, 0, 0},
        {"Version: .\r\nId: 7.", false, 0, 0},
    };
    for (const Case& c : cases) {
        m_unit.setRawAnswer("PARAMETER VERSION GET", QByteArray(c.body) + "\r\nNVR: OK.");
        int version = -5;
        int id = -5;
        const bool ok = cli__parameter__version__get(m_dev, &version, &id, ctx, 3000) == RT_TRUE;
        EXPECT_EQ(ok, c.ok) << c.body;
        if (ok && c.ok) {
            EXPECT_EQ(version, c.version) << c.body;
            EXPECT_EQ(id, c.id) << c.body;
        }
    }
}

// A file name is one line of the manifest: one that holds a line break
// could pose as the "end" line with a version and id of its own, so the
// manifest is not made.
TEST_F(FuzzFindingsTest, ManifestNameWithALineBreakIsRefused)
{
    for (const char* name : {"x\nend\n9\n9\n", "a\rb", "tab\there"}) {
        param_file_t f {const_cast<char*>(name), nullptr, 0, nullptr, nullptr};
        char* text = nullptr;
        EXPECT_EQ(manifest__create__by_file_list(m_dev, context(0), &f, 1, 2, &text), RT_FALSE) << name;
        EXPECT_EQ(text, nullptr) << name;
    }
    EXPECT_TRUE(fakehost::logContains("manifest__create__by_file_list. File name holds a control character"))
        << qPrintable(fakehost::logText());
    param_file_t f {const_cast<char*>("sys/param.cfg"), nullptr, 0, nullptr, nullptr};
    char* text = nullptr;
    ASSERT_EQ(manifest__create__by_file_list(m_dev, context(0), &f, 1, 2, &text), RT_TRUE);
    unsigned version = 0;
    unsigned id = 0;
    ASSERT_EQ(manifest__version__get_from_file(text, int(std::strlen(text)), &version, &id), RT_TRUE);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(id, 2u);
    std::free(text);
}

} // namespace
