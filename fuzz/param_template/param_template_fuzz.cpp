// Parameter templates: any text may arrive as a template file. A refused
// one leaves no list behind; an accepted one gives a well-linked list of
// values and shared files, and every values file, loaded by Lua 5.1 with no
// library open, defines the table `values` and nothing else, holding each
// ordinary parameter of the template exactly as the template gave it.
//
// Input: one option byte (board, factory number, user-number options), then
// either the template alone or "factory number" 0x1E "user number" 0x1E
// template, the numbers being what a unit or an operator hands in.
#include "devicelib/param_templates.h"
#include "fuzz/support/fuzz_support.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <QDomDocument>
#include <QMap>
#include <QTextCodec>

namespace {

using namespace devicelib::utils;

// Templates are hand-written files of a few kilobytes; ten times that is
// more than any real one and keeps the fuzzer fast.
const size_t kMaxInput = 64 * 1024;
const QByteArray kSharedText("shared_items =\n{\n}\n");

struct sOptions {
    QString board;
    QString factoryNumber;
    bool autoUserNumber = false;
    QString userNumber;
    QByteArray xml;
};

sOptions readOptions(const uint8_t* data, size_t size)
{
    static const char* const boards[] = {"", "7.18.513", "8.50.400", "02.50.13.00"};
    static const char* const factoryNumbers[] = {"", "990123456789", "12AB", "99012345678901"};
    static const char* const userNumbers[] = {"", "42", "1; x=2", "-0x1F"};
    sOptions o;
    const uint8_t flags = data[0];
    o.board = QLatin1String(boards[flags & 3]);
    o.factoryNumber = QLatin1String(factoryNumbers[(flags >> 2) & 3]);
    o.userNumber = QLatin1String(userNumbers[(flags >> 4) & 3]);
    o.autoUserNumber = flags & 0x40;
    o.xml = fuzz::bytes(data + 1, size - 1);
    const QList<QByteArray> parts = o.xml.split('\x1e');
    if (parts.size() == 3) {
        o.factoryNumber = QString::fromUtf8(parts[0]);
        o.userNumber = QString::fromUtf8(parts[1]);
        o.xml = parts[2];
    }
    return o;
}

// One parameter as the values file must give it back.
struct sValue {
    bool number = false;
    QByteArray text;
};

bool isSpecialId(const QString& id)
{
    return id == QLatin1String("number_device") || id == QLatin1String("device.user_number")
        || id == QLatin1String("factory_number") || id == QLatin1String("device.factory_number");
}

using tRows = QMap<QByteArray, QVector<sValue>>;

// Adds a row as the values table holds it: a keyed row replaces an earlier
// one of the same key, pairs are all kept in order.
void addRow(tRows& rows, bool keyed, const QString& key, const sValue& value)
{
    QVector<sValue>& list = rows[key.toLocal8Bit()];
    if (keyed)
        list = {value};
    else
        list.append(value);
}

// What the values file of one set must hold, read from the template with a
// DOM of our own: the template's identity and the factory number given
// (set "param" only), then the ordinary parameters; those of another board,
// those without id or type and the numbers with rows of their own are left
// out. Version 1 writes parameters as pairs, version 2 as keyed rows.
void expectedRows(const QDomElement& set, const sTemplate& t, const sOptions& o, tRows& keyed, tRows& pairs)
{
    const bool v1 = t.version == 1;
    if (set.attribute(QStringLiteral("id")) == QLatin1String("param")) {
        addRow(keyed, true, QStringLiteral("device.params_template.id"), {true, QByteArray()});
        addRow(keyed, true, QStringLiteral("device.params_template.name"), {false, t.name.toLocal8Bit()});
        if (!o.factoryNumber.isEmpty())
            addRow(v1 ? pairs : keyed, !v1, v1 ? QStringLiteral("factory_number") : QStringLiteral("device.factory_number"),
                {false, o.factoryNumber.toLocal8Bit()});
    }
    for (QDomElement p = set.firstChildElement(QStringLiteral("param")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("param"))) {
        if (!p.hasAttribute(QStringLiteral("id")) || !p.hasAttribute(QStringLiteral("type")))
            continue;
        const QString id = p.attribute(QStringLiteral("id"));
        const QString pb = p.attribute(QStringLiteral("board"));
        if (isSpecialId(id) || (!pb.isEmpty() && pb != o.board))
            continue;
        const bool number = p.attribute(QStringLiteral("type")) == QLatin1String("number");
        addRow(v1 ? pairs : keyed, !v1, id, {number, number ? QByteArray() : p.text().toLocal8Bit()});
    }
}

int stopRunaway(lua_State* L)
{
    return luaL_error(L, "values file runs too long");
}

void countHook(lua_State* L, lua_Debug*)
{
    stopRunaway(L);
}

QByteArray luaBytes(lua_State* L, int index)
{
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    return QByteArray(s, int(len));
}

// Loads one values file and checks it against the template's set.
void checkValuesFile(const QByteArray& text, const tRows& keyed, const tRows& pairs)
{
    lua_State* L = luaL_newstate();
    FUZZ_CHECK(L);
    lua_sethook(L, countHook, LUA_MASKCOUNT, 1000000);
    const int loaded = luaL_loadbuffer(L, text.constData(), size_t(text.size()), "values");
    if (loaded != 0)
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    FUZZ_CHECK(loaded == 0);
    const int ran = lua_pcall(L, 0, 0, 0);
    if (ran != 0)
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    FUZZ_CHECK(ran == 0);

    // Nothing but `values` was defined.
    int globals = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        lua_pop(L, 1);
        FUZZ_CHECK(lua_type(L, -1) == LUA_TSTRING && luaBytes(L, -1) == "values");
        ++globals;
    }
    FUZZ_CHECK(globals == 1);
    lua_getglobal(L, "values");
    FUZZ_CHECK(lua_istable(L, -1));
    const int values = lua_gettop(L);

    tRows gotKeyed;
    tRows gotPairs;
    const auto take = [&](tRows& rows, const QByteArray& key, int index) {
        const int type = lua_type(L, index);
        FUZZ_CHECK(type == LUA_TSTRING || type == LUA_TNUMBER);
        rows[key].append({type == LUA_TNUMBER, type == LUA_TNUMBER ? QByteArray() : luaBytes(L, index)});
    };
    lua_pushnil(L);
    while (lua_next(L, values) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            take(gotKeyed, luaBytes(L, -2), -1);
        } else {
            // A { id, value } pair.
            FUZZ_CHECK(lua_type(L, -2) == LUA_TNUMBER && lua_istable(L, -1) && lua_objlen(L, -1) == 2);
            lua_rawgeti(L, -1, 1);
            FUZZ_CHECK(lua_type(L, -1) == LUA_TSTRING);
            const QByteArray key = luaBytes(L, -1);
            lua_rawgeti(L, -2, 2);
            take(gotPairs, key, -1);
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    const auto compare = [](const tRows& expected, const tRows& got) {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QVector<sValue> have = got.value(it.key());
            FUZZ_CHECK(have.size() == it->size());
            for (int i = 0; i < have.size(); ++i) {
                FUZZ_CHECK(have[i].number == it->at(i).number);
                FUZZ_CHECK(have[i].text == it->at(i).text);
            }
        }
    };
    compare(keyed, gotKeyed);
    compare(pairs, gotPairs);
    lua_close(L);
}

void checkList(const sTemplate& t, const sOptions& o)
{
    QDomDocument doc;
    FUZZ_CHECK(doc.setContent(o.xml));
    const QDomElement root = doc.documentElement();
    int sets = 0;
    for (QDomElement s = root.firstChildElement(QStringLiteral("set")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("set")))
        ++sets;
    int index = 0;
    const param_file_t* previous = nullptr;
    QDomElement set = root.firstChildElement(QStringLiteral("set"));
    for (const param_file_t* node = t.paramFiles; node; node = node->next, ++index) {
        FUZZ_CHECK(node->prev == previous);
        FUZZ_CHECK(node->name && node->data_len >= 0);
        const QByteArray data(node->data, node->data_len);
        if (index % 2 == 1) {
            FUZZ_CHECK(data == kSharedText);
        } else {
            FUZZ_CHECK(!set.isNull());
            tRows keyed;
            tRows pairs;
            expectedRows(set, t, o, keyed, pairs);
            checkValuesFile(data, keyed, pairs);
            set = set.nextSiblingElement(QStringLiteral("set"));
        }
        previous = node;
    }
    FUZZ_CHECK(index == 2 * sets);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    // The platform's local 8-bit form, whatever the fuzzing shell's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    const sOptions o = readOptions(data, size);
    sTemplate t = parseParamTemplate(o.xml, o.board, o.factoryNumber, o.autoUserNumber, o.userNumber);
    if (!t.ok) {
        FUZZ_CHECK(t.paramFiles == nullptr);
        return 0;
    }
    FUZZ_CHECK(t.version == 1 || t.version == 2);
    checkList(t, o);

    // The copy a plug-in gets is the same list.
    param_file_t* copy = nullptr;
    copyParamFiles(t.paramFiles, &copy);
    const param_file_t* a = t.paramFiles;
    const param_file_t* b = copy;
    for (; a && b; a = a->next, b = b->next)
        FUZZ_CHECK(QByteArray(a->name) == QByteArray(b->name)
                   && QByteArray(a->data, a->data_len) == QByteArray(b->data, b->data_len));
    FUZZ_CHECK(!a && !b);
    freeParamFiles(&copy);
    freeParamFiles(&t.paramFiles);
    FUZZ_CHECK(t.paramFiles == nullptr);
    return 0;
}
