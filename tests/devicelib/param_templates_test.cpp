// Parameter templates: the generated values files are loaded by the lua5.1
// interpreter and the table compared with the template's values, whatever
// they hold; versions, file entries, sets, save names, and the refusals.
#include "devicelib/param_templates.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

namespace {

using namespace devicelib::utils;
using zantor::test::LogCapture;

// One entry as Lua sees it: the name of its Lua type and the bytes of its tostring form. The type
// is kept apart because the number 5 and the string "5" print the same.
struct sLuaValue {
    QString type;
    QByteArray bytes;
};

QByteArray fromHex(const QByteArray& hex)
{
    return QByteArray::fromHex(hex);
}

// Runs lua5.1 on the values file and returns every entry of `values`:
// keyed entries by their key, { id, value } pairs by their id.
bool loadWithLua(const QByteArray& valuesFile, QMap<QString, sLuaValue>* out, QString* error)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("values.lua"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(valuesFile);
    file.close();
    // Ids and values are printed in hex, as a blank or line break in them would otherwise break
    // the split into lines and fields. The last field is the member count of a pair entry, or 0
    // for a keyed one. The outer brackets in hex() drop the second result of gsub, the number of
    // replacements.
    const char* script = R"(
dofile(arg[1])
local function hex(s) return (tostring(s):gsub('.', function(c) return string.format('%02x', c:byte()) end)) end
for k, v in pairs(values) do
  if type(k) == 'number' then
    io.write(hex(v[1]), ' ', type(v[2]), ' ', hex(v[2]), ' ', tostring(#v), '\n')
  else
    io.write(hex(k), ' ', type(v), ' ', hex(v), ' 0\n')
  end
end
)";
    QProcess lua;
    // The path is put into the script text as a quoted Lua string, because a chunk run with -e
    // gets no script arguments of its own. No shell is involved, so the script needs no further
    // quoting.
    lua.start("lua5.1", {"-e", QString::fromLatin1(script).replace("arg[1]", "'" + file.fileName() + "'")});
    // A syntax error in the values file ends Lua with a non-zero code. So would the os.exit(3) in
    // the template name, if it got out of its string and ran.
    if (!lua.waitForFinished(10000) || lua.exitCode() != 0) {
        *error = QString::fromUtf8(lua.readAllStandardError());
        return false;
    }
    for (const QByteArray& line : lua.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // The split keeps empty fields, so an empty value still gives four: its hex form is just
        // nothing between two blanks. What is skipped here is the empty piece after the last line
        // break.
        if (parts.size() != 4)
            continue;
        // A pair is exactly an id and a value. A third member would mean that part of a value was
        // read as Lua code and added an item of its own.
        if (parts[3] != "0" && parts[3] != "2") {
            *error = "a pair entry with " + QString(parts[3]) + " members";
            return false;
        }
        // Two entries with the same id end up as one here, so the map cannot show duplicates.
        // Tests that care about them count in the file's text instead.
        out->insert(QString::fromUtf8(fromHex(parts[0])), {QString(parts[1]), fromHex(parts[2])});
    }
    return true;
}

struct sExpected {
    const char* type;
    QString value;
};

void expectTable(const QMap<QString, sLuaValue>& got, const QMap<QString, sExpected>& expected)
{
    // QMap keeps its keys sorted, so the order in which Lua walks the table does not matter. This
    // comparison catches missing and surplus entries; the loop then compares type and value.
    EXPECT_EQ(got.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const sLuaValue v = got.value(it.key());
        EXPECT_EQ(v.type, it->type) << it.key().toStdString();
        // Numbers are compared by value because Lua prints them in its own form: 0x1F comes back
        // as 31 and -1.5e3 as -1500. Strings have to match byte for byte.
        if (v.type == "number")
            EXPECT_DOUBLE_EQ(v.bytes.toDouble(), it->value.toDouble()) << it.key().toStdString();
        else
            EXPECT_EQ(v.bytes, it->value.toUtf8()) << it.key().toStdString();
    }
}

// The length comes from data_len and not from a terminator, so a wrong length shows up as missing
// or surplus bytes in the comparisons.
QByteArray nodeData(const param_file_t* node)
{
    return QByteArray(node->data, node->data_len);
}

// Values that would end or break a naive "[[%1]]": brackets, quotes, line
// breaks, control characters, non-ASCII text.
QByteArray hostileTemplate(int version)
{
    // Line breaks inside values are written as character references, since an XML parser turns a
    // literal CR LF into a single LF. The firmware is given twice, and two parameters are there to
    // be left out: one for another board, one without a type.
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<params name="Car ]] os.exit(3) --" version="%1" modification_id="12" vin_prefix="XTA">
  <firmware>fw-1.0</firmware>
  <firmware>fw-2.0</firmware>
  <release id="7"/>
  <files>
    <file source="a.bin" dest="/data/a.bin" param="fw"/>
    <file source="b.bin" dest="/data/b.bin" param="fw" board="8.50.400"/>
    <file source="c.bin" dest="/data/c.bin" board="7.18.513"/>
    <file source="" dest="/data/d.bin"/>
  </files>
  <set id="param">
    <param id="apn" type="string">internet</param>
    <param id="speed" type="number">5</param>
    <param id="ratio" type="number"> -1.5e3 </param>
    <param id="mask" type="number">0x1F</param>
    <param id="closer" type="string">a]]b]=]c]</param>
    <param id="opener" type="string">[[x]] [=[y]=]</param>
    <param id="cyr" type="string">Привет, мир ёЁ</param>
    <param id="lines" type="string">&#10;first&#13;&#10;second&#9;tab</param>
    <param id="digits" type="string">&#10;1st&#13;&#10;2nd</param>
    <param id="quote" type="string">it's "quoted" \n</param>
    <param id="empty" type="string"></param>
    <param id="ndtp_1.protocol_type" type="string">NDTP</param>
    <param id="vehicle_bus_1.protocol_type" type="string">CAN</param>
    <param id="other_board" type="string" board="8.50.400">skip me</param>
    <param id="untyped">skip me</param>
  </set>
</params>
)")
        .arg(version)
        .toUtf8();
}

class HostileValues : public ::testing::TestWithParam<int> {};

TEST_P(HostileValues, LuaTableEqualsTheTemplateValues)
{
    const int version = GetParam();
    LogCapture log;
    sTemplate t = parseParamTemplate(hostileTemplate(version), "7.18.513", "990123456789", true, "");
    ASSERT_TRUE(t.ok) << log.dump().toStdString();
    EXPECT_EQ(t.version, version);
    EXPECT_EQ(t.name, "Car ]] os.exit(3) --");
    // With several firmware elements the last one counts.
    EXPECT_EQ(t.firmware, "fw-2.0");
    EXPECT_EQ(t.releaseId, 7);
    EXPECT_EQ(t.modificationId, 12);
    EXPECT_EQ(t.vinPrefix, "XTA");
    EXPECT_EQ(t.factoryNumber, "990123456789");
    // Derived from the factory number by dropping the leading 99 and the 3 at position 5. The text
    // keeps its leading zero, but the row in the values file is a Lua number, so the table below
    // expects 12456789.
    EXPECT_EQ(t.userNumber, "012456789");
    EXPECT_TRUE(t.needMakeTID);
    EXPECT_EQ(t.tid, "012456789");
    EXPECT_TRUE(t.canEnabled);
    // Of four entries a.bin stays because it names no board and c.bin because its board matches.
    // b.bin is for another board, and the last has an empty source. Neither of the two makes the
    // template fail.
    ASSERT_EQ(t.files.size(), 2);
    EXPECT_EQ(t.files[0].source, "a.bin");
    EXPECT_EQ(t.files[1].source, "c.bin");
    EXPECT_EQ(t.files[1].board, "7.18.513");
    EXPECT_TRUE(log.contains(QtDebugMsg, "Skip file: \"b.bin\""));
    // Lines count from 1 at the XML declaration, so adding or removing a line above the file
    // entries of the template changes this number.
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Incorrect 'file' entry at line 10"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Skip param ID: \"other_board\""));

    ASSERT_NE(t.paramFiles, nullptr);
    ASSERT_NE(t.paramFiles->next, nullptr);
    // A set gives two files, its values and its shared items, and this template has one set.
    EXPECT_EQ(t.paramFiles->next->next, nullptr);
    EXPECT_STREQ(t.paramFiles->name, "param/values.lua");
    EXPECT_STREQ(t.paramFiles->next->name, "param/shared.lua");
    EXPECT_EQ(nodeData(t.paramFiles->next), "shared_items =\n{\n}\n");
    const QByteArray values = nodeData(t.paramFiles);
    // The byte length of the UTF-8 form, not the character count.
    EXPECT_EQ(size_t(t.paramFiles->data_len), std::strlen(values.constData()));
    // The comparison above proves something only if bytes and characters differ. The Cyrillic
    // letters see to that: each takes two bytes in UTF-8.
    EXPECT_GT(values.size(), QString::fromUtf8(values).size());
    EXPECT_TRUE(values.startsWith("values =\n{\n")) << values.constData();
    EXPECT_TRUE(values.endsWith("}\n"));

    QMap<QString, sLuaValue> got;
    QString error;
    ASSERT_TRUE(loadWithLua(values, &got, &error)) << error.toStdString() << "\n" << values.constData();
    // The version decides under which names the two device numbers are written. The other rows are
    // expected to be the same in both versions.
    const QString v1Factory = version == 1 ? "factory_number" : "device.factory_number";
    const QString v1User = version == 1 ? "number_device" : "device.user_number";
    expectTable(got,
        {
            {"device.params_template.id", {"number", "12"}},
            {"device.params_template.name", {"string", "Car ]] os.exit(3) --"}},
            {v1Factory, {"string", "990123456789"}},
            {v1User, {"number", "12456789"}},
            {"apn", {"string", "internet"}},
            {"speed", {"number", "5"}},
            {"ratio", {"number", "-1500"}},
            {"mask", {"number", "31"}},
            {"closer", {"string", "a]]b]=]c]"}},
            {"opener", {"string", "[[x]] [=[y]=]"}},
            {"cyr", {"string", QString::fromUtf8("Привет, мир ёЁ")}},
            {"lines", {"string", "\nfirst\r\nsecond\ttab"}},
            // An escaped control byte followed by a digit stays two characters.
            {"digits", {"string", "\n1st\r\n2nd"}},
            {"quote", {"string", "it's \"quoted\" \\n"}},
            {"empty", {"string", ""}},
            {"ndtp_1.protocol_type", {"string", "NDTP"}},
            {"vehicle_bus_1.protocol_type", {"string", "CAN"}},
        });
    // The function takes the address of the head pointer so that it can set it to null, which
    // leaves no dangling list behind.
    freeParamFiles(&t.paramFiles);
    EXPECT_EQ(t.paramFiles, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, HostileValues, ::testing::Values(1, 2));

TEST(ParamTemplates, PlainValuesKeepTheRowForms)
{
    const QByteArray xml = R"(<params name="T" version="1"><files/>
<set id="param"><param id="speed" type="number">5</param><param id="apn" type="string">internet</param></set>
<set id="extra"><param id="device.user_number" type="number">77</param>
<save><values name="param/values_2.lua"/><shared name="param/shared_2.lua"/></save></set></params>)";
    LogCapture log;
    sTemplate t = parseParamTemplate(xml, "", "", false, "");
    ASSERT_TRUE(t.ok);
    EXPECT_TRUE(log.contains(QtWarningMsg, "board is empty"));
    EXPECT_TRUE(log.contains(QtWarningMsg, "No firmware defined in template file"));
    EXPECT_TRUE(log.contains(QtWarningMsg, "Modification not set or set with error, assume modif = 0"));
    // Two sets: values, shared, values, shared; the save names hold from their set on.
    const char* names[] = {"param/values.lua", "param/shared.lua", "param/values_2.lua", "param/shared_2.lua"};
    int i = 0;
    for (const param_file_t* node = t.paramFiles; node; node = node->next, ++i) {
        // A fatal check, because the next line reads names[i] and the array has four entries.
        ASSERT_LT(i, 4);
        EXPECT_STREQ(node->name, names[i]);
    }
    EXPECT_EQ(i, 4);
    // The exact text pins the row forms, which the Lua comparison cannot tell apart: the
    // template's own id and name are keyed rows, its parameters are pairs in their order in the
    // XML. The missing modification id is written as 0.
    EXPECT_EQ(nodeData(t.paramFiles),
        "values =\n{\n"
        "  [ \"device.params_template.id\" ] = 0,\n"
        "  [ \"device.params_template.name\" ] = [[T]],\n"
        "  { 'speed', 5 },\n"
        "  { 'apn', [[internet]] },\n"
        "}\n");
    // The second set holds only its own parameter, without the id and name rows of the first. Its
    // device.user_number is renamed to the version 1 form, number_device.
    EXPECT_EQ(nodeData(t.paramFiles->next->next), "values =\n{\n  { 'number_device', 77 },\n}\n");
    EXPECT_EQ(t.userNumber, "77");
    // Both values files load as Lua and hold the template's values.
    QMap<QString, sLuaValue> first;
    QMap<QString, sLuaValue> second;
    QString error;
    ASSERT_TRUE(loadWithLua(nodeData(t.paramFiles), &first, &error)) << error.toStdString();
    expectTable(first,
        {{"device.params_template.id", {"number", "0"}}, {"device.params_template.name", {"string", "T"}},
            {"speed", {"number", "5"}}, {"apn", {"string", "internet"}}});
    ASSERT_TRUE(loadWithLua(nodeData(t.paramFiles->next->next), &second, &error)) << error.toStdString();
    expectTable(second, {{"number_device", {"number", "77"}}});

    // A deep copy, linked both ways.
    param_file_t* copy = reinterpret_cast<param_file_t*>(0x1);
    // The target starts as a non-null address that points nowhere, so the function has to
    // overwrite it without reading or releasing what it seems to hold.
    copyParamFiles(t.paramFiles, &copy);
    ASSERT_NE(copy, nullptr);
    // The data has to be a buffer of its own, because both lists are released below and a shared
    // one would be freed twice.
    EXPECT_NE(copy->data, t.paramFiles->data);
    EXPECT_EQ(nodeData(copy), nodeData(t.paramFiles));
    EXPECT_STREQ(copy->next->next->name, "param/values_2.lua");
    EXPECT_EQ(copy->next->prev, copy);
    EXPECT_EQ(copy->prev, nullptr);
    freeParamFiles(&copy);
    freeParamFiles(&t.paramFiles);
    // Null is accepted in place of the address of a list, and by the copy function for both
    // arguments.
    freeParamFiles(nullptr);
    copyParamFiles(nullptr, nullptr);
}

TEST(ParamTemplates, UserNumberOptions)
{
    const QByteArray xml = R"(<params version="2"><files/><set id="param">
<param id="number_device" type="number">555</param><param id="factory_number" type="string">111111111111</param>
</set></params>)";
    {
        // Auto with an empty factory number: the critical line, no user-number row.
        LogCapture log;
        sTemplate t = parseParamTemplate(xml, "b", "", true, "");
        ASSERT_TRUE(t.ok);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "autoUserNumber is set to true but factoryNumber is empty"));
        const QByteArray values = nodeData(t.paramFiles);
        EXPECT_FALSE(values.contains("device.user_number")) << values.constData();
        // With no factory number passed in, the template's own one is used, renamed from
        // factory_number to the version 2 form, and also reported in the result.
        EXPECT_TRUE(values.contains("[ \"device.factory_number\" ] = [[111111111111]]"));
        EXPECT_EQ(t.factoryNumber, "111111111111");
        freeParamFiles(&t.paramFiles);
    }
    {
        // A given user number comes first; the template's is not added again.
        sTemplate t = parseParamTemplate(xml, "b", "990123456789", false, "4242");
        ASSERT_TRUE(t.ok);
        const QByteArray values = nodeData(t.paramFiles);
        EXPECT_EQ(values.count("device.user_number"), 2) << values.constData();
        EXPECT_TRUE(values.contains("[ \"device.user_number\" ] = 4242,"));
        // The factory number comes both as an argument and in the template, yet only one row may
        // be written.
        EXPECT_EQ(values.count("device.factory_number"), 1);
        EXPECT_EQ(t.userNumber, "555");
        freeParamFiles(&t.paramFiles);
    }
}

TEST(ParamTemplates, RefusedTemplatesReleaseTheirList)
{
    struct sCase {
        QByteArray xml;
        QString factory;
        bool autoUser;
        QString user;
        const char* line;
    };
    // Left without its closing tag on purpose: the cases append what comes next. The set in it is
    // complete, so its two files already exist when a later set is refused, and they have to be
    // released then.
    const QByteArray good = R"(<params version="2"><files/><set id="a"><param id="x" type="string">1</param></set>)";
    // Numbers are written into the Lua file unquoted, so text that is not a number would run as
    // code: "--5" would even turn the rest of its row into a comment. Of the bad user numbers,
    // 99AB23456789 shortens to AB2456789, and 9901234 does not have the twelve characters needed
    // to derive one.
    const sCase cases[] = {
        {R"(<params version="3"><files/></params>)", "", false, "", "Incorrect template version: 3"},
        {R"(<params version="2"><firmware>f</firmware><set id="a"/></params>)", "", false, "",
            "No files defined in template file"},
        {"<params version=", "", false, "", "No files defined in template file"},
        {"<other version=\"2\"><files/></other>", "", false, "", "No files defined in template file"},
        {good + R"(<set id="b"><param id="a'b" type="string">1</param></set></params>)", "", false, "",
            "Parameter id not allowed:"},
        {good + R"(<set id="b"><param id="a]b" type="string">1</param></set></params>)", "", false, "",
            "Parameter id not allowed:"},
        {good + R"(<set id="b"><param id="a&#10;b" type="string">1</param></set></params>)", "", false, "",
            "Parameter id not allowed:"},
        {good + R"(<set id="b"><param id="a&quot;b" type="string">1</param></set></params>)", "", false, "",
            "Parameter id not allowed:"},
        {good + R"(<set id="b"><param id="n" type="number">5 os.exit(1)</param></set></params>)", "", false, "",
            "of type number is not a number:"},
        {good + R"(<set id="b"><param id="n" type="number">--5</param></set></params>)", "", false, "",
            "of type number is not a number:"},
        {good + R"(<set id="b"><param id="n" type="number"></param></set></params>)", "", false, "",
            "of type number is not a number:"},
        {good + R"(<set id="param"/></params>)", "99AB23456789", true, "", "User number is not a number:"},
        {good + R"(<set id="param"/></params>)", "9901234", true, "", "User number is not a number:"},
        {good + R"(<set id="param"/></params>)", "", false, "1; x=2", "User number is not a number:"},
        {good + R"(<set id="b"><param id="number_device" type="number">1,2</param></set></params>)", "", false, "",
            "User number is not a number:"},
    };
    for (const sCase& c : cases) {
        LogCapture log;
        sTemplate t = parseParamTemplate(c.xml, "b", c.factory, c.autoUser, c.user);
        EXPECT_FALSE(t.ok) << c.xml.constData();
        EXPECT_EQ(t.paramFiles, nullptr);
        // A refusal puts back the starting values instead of leaving what was read so far: most of
        // these templates state version 2, and still -1 comes back. 4 is the release id of a
        // result without one.
        EXPECT_EQ(t.version, -1);
        EXPECT_EQ(t.releaseId, 4);
        EXPECT_TRUE(t.files.isEmpty());
        EXPECT_TRUE(log.contains(QtCriticalMsg, c.line)) << c.xml.constData() << "\n" << log.dump().toStdString();
    }
    // No version attribute reads as version 1.
    LogCapture log;
    // The argument type picks the function: a QByteArray is parsed as XML text, while a QString is
    // taken as the name of a file to open.
    sTemplate t = parseParamTemplate(QByteArray("<params><files/></params>"), "b", "", false, "");
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.version, 1);
    EXPECT_TRUE(log.contains(QtWarningMsg, "Template version not set or set with error, assume version = 1"));
}

TEST(ParamTemplates, FileVariant)
{
    QTemporaryDir dir;
    LogCapture log;
    EXPECT_FALSE(parseParamTemplate(QString(), "b", "", false, "").ok);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Template filename is empty"));
    EXPECT_FALSE(parseParamTemplate(dir.filePath("none.xml"), "b", "", false, "").ok);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Template file not exists:"));
    // A folder passes the check for existence but cannot be opened as a file, which reaches the
    // third refusal without touching permissions, so it works for root too.
    EXPECT_FALSE(parseParamTemplate(dir.path(), "b", "", false, "").ok);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to open template file:"));
    QFile file(dir.filePath("t.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(hostileTemplate(2));
    // Closing writes out the buffered text. Without it the parser, which opens the file on its
    // own, could find it empty or cut short.
    file.close();
    sTemplate t = parseParamTemplate(file.fileName(), "7.18.513", "", false, "");
    EXPECT_TRUE(t.ok);
    freeParamFiles(&t.paramFiles);
}

} // namespace
