/*
 * Drives the rt.serial, rt.gpio and rt.i2c functions from short Lua chunks and checks both what
 * the script gets back and what reaches the device. A chunk leaves its results in Lua globals,
 * which the test reads back as text and compares, along with the values a fake device recorded. A
 * global keeps its value until a later chunk assigns it, so the order of chunks and checks
 * matters. The last test uses a real serial device on a pseudo-terminal.
 */
#include "port/lua_port_modules.h"

#include "port/qt_serial_device.h"
#include "tests/port/fake_devices.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <lua.hpp>

using zantor::test::ComDir;
using zantor::test::FakeI2CDevice;
using zantor::test::FakePlainDevice;
using zantor::test::FakeSerialDevice;
using zantor::test::PtyPair;

namespace {

// An embedded Lua 5.1 state with the modules registered and the handles of
// the fake devices as globals "serial", "plain" and "i2c".
class LuaModulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        EXPECT_EQ(port::register_lua_modules(L), 3);
        EXPECT_EQ(lua_gettop(L), 3);
        // Registering leaves its three results on the stack; dropping them lets each test start
        // with an empty one.
        lua_settop(L, 0);
        setHandle("serial", &serial);
        setHandle("plain", &plain);
        setHandle("i2c", &i2c);
    }

    void TearDown() override { lua_close(L); }

    // Light userdata is a plain pointer that Lua neither owns nor collects, so the device must
    // outlive every chunk that uses the global.
    void setHandle(const char* name, rt_handle_t handle)
    {
        lua_pushlightuserdata(L, handle);
        lua_setglobal(L, name);
    }

    // Runs a chunk; returns its error message, or "" when it ran.
    std::string run(const std::string& code)
    {
        // The call runs only if the load succeeded, and either failure leaves one message on the
        // stack. Results are discarded, so a chunk passes values out through globals or checks
        // them with assert.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            // lua_tostring gives null for an error value that is neither string nor number. The
            // text is copied before the pop, after which Lua may free it.
            std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
            lua_pop(L, 1);
            return message;
        }
        return {};
    }

    std::string global(const char* name)
    {
        lua_getglobal(L, name);
        std::string text;
        // lua_tostring returns null for nil and booleans, so these are turned into words first.
        // Other text is taken as a C string and ends at its first zero byte.
        if (lua_isnil(L, -1))
            text = "nil";
        else if (lua_isboolean(L, -1))
            text = lua_toboolean(L, -1) ? "true" : "false";
        else
            text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    lua_State* L = nullptr;
    FakeSerialDevice serial;
    FakePlainDevice plain;
    FakeI2CDevice i2c;
};

} // namespace

TEST_F(LuaModulesTest, ArgumentErrorsNameTheFunctionAndTheFault)
{
    struct Case {
        const char* code;
        const char* error;
    };
    // The whole message must match, so an entry that ends after the colon expects no detail behind
    // it. io.stdout is a full userdata and is refused, since a handle has to be light userdata,
    // hence "expected to be userdata, got userdata". When both the name and the state are wrong,
    // the name is reported.
    const Case cases[] = {
        {"rt.serial.serial_flush()", "[serial_flush] incorrect argument: invalid argument count (expected to be 1)"},
        {"rt.serial.serial_flush(serial, 1)",
         "[serial_flush] incorrect argument: invalid argument count (expected to be 1)"},
        {"rt.serial.serial_read({}, 1, 1)",
         "[serial_read] incorrect argument: invalid handle (expected to be userdata, got table)"},
        {"rt.serial.serial_read(serial, {}, 1)", "[serial_read] incorrect argument: "},
        {"rt.serial.serial_read(serial, 1, 'soon')", "[serial_read] incorrect argument: "},
        {"rt.serial.serial_set_baud_rate(serial, nil)", "[serial_set_baud_rate] incorrect argument: "},
        {"rt.serial.serial_write(serial, {})", "[serial_write] incorrect argument: "},
        {"rt.serial.serial_write(io.stdout, 'x')",
         "[serial_write] incorrect argument: invalid handle (expected to be userdata, got userdata)"},
        {"rt.gpio.get(serial, true)",
         "[gpio_get_state] incorrect argument: invalid GPIO name (expected to be string, got boolean)"},
        {"rt.gpio.set(serial, 'DTR', 1)",
         "[gpio_set_state] incorrect argument: invalid state (expected to be boolean, got number)"},
        {"rt.gpio.set(serial, nil, 1)",
         "[gpio_set_state] incorrect argument: invalid GPIO name (expected to be string, got nil)"},
        {"rt.gpio.set(7, 'DTR', true)",
         "[gpio_set_state] incorrect argument: invalid handle (expected to be userdata, got number)"},
        {"rt.i2c.write(i2c, 1)", "[i2c_write] incorrect argument: invalid argument count (expected to be 3)"},
        {"rt.i2c.read(i2c, 'x', 1)", "[i2c_read] incorrect argument: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.code), c.error) << c.code;
}

TEST_F(LuaModulesTest, ModulesAreLoadedUnderTheirNames)
{
    // Tables compare by identity, so require must return the very table that the global path
    // reaches, not a copy.
    EXPECT_EQ(run("assert(require('rt.serial') == rt.serial)"
                  "assert(require('rt.gpio') == rt.gpio)"
                  "assert(require('rt.i2c') == rt.i2c)"),
              "");
}

TEST_F(LuaModulesTest, SerialFunctions)
{
    // The explicit size keeps the zero bytes; without it the array would end after "ab". For the
    // same reason the data is compared inside Lua and not through global().
    serial.readData = QByteArray("ab\0c\0", 5);
    ASSERT_EQ(run("ok, n, data = rt.serial.serial_read(serial, 8, 150)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("n"), "5");
    EXPECT_EQ(run("assert(data == 'ab\\0c\\0')"), "");
    EXPECT_EQ(serial.lastTimeout, 150);

    serial.readData.clear();
    ASSERT_EQ(run("ok, n, data = rt.serial.serial_read(serial, 8, 10)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(run("assert(data == '')"), "");

    // A closed device raises no Lua error: ok turns false, and data is still an empty string
    // rather than nil.
    serial.opened = false;
    ASSERT_EQ(run("ok, n, data = rt.serial.serial_read(serial, 8, 10)"), "");
    EXPECT_EQ(global("ok"), "false");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(run("assert(data == '')"), "");

    // A number is accepted as data and sent as its text, here the four characters of 12.5.
    ASSERT_EQ(run("ok, n = rt.serial.serial_write(serial, 12.5)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("n"), "4");
    EXPECT_EQ(serial.lastWrite, QByteArray("12.5"));

    ASSERT_EQ(run("ok = rt.serial.serial_set_baud_rate(serial, 921600)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(serial.lastBaud, 921600u);
    serial.flushResult = false;
    ASSERT_EQ(run("ok = rt.serial.serial_flush(serial)"), "");
    EXPECT_EQ(global("ok"), "false");

    // A handle of the wrong kind fails in the flat layer, not in Lua.
    ASSERT_EQ(run("ok, n = rt.serial.serial_write(plain, 'x')"), "");
    EXPECT_EQ(global("ok"), "false");
    EXPECT_EQ(global("n"), "0");
}

TEST_F(LuaModulesTest, GpioFunctions)
{
    ASSERT_EQ(run("ok, state = rt.gpio.get(plain, 'DTR')"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("state"), "true");

    plain.gpioResult = false;
    ASSERT_EQ(run("ok, state = rt.gpio.get(plain, 'DTR')"), "");
    EXPECT_EQ(global("ok"), "false");
    EXPECT_EQ(global("state"), "false");

    plain.gpioResult = true;
    // A numeric line name is converted to text, while the boolean name in the error table is
    // refused.
    ASSERT_EQ(run("ok = rt.gpio.set(plain, 42, true)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(plain.lastLine, QStringLiteral("42"));
    EXPECT_TRUE(plain.lastSetState);
    ASSERT_EQ(run("ok = rt.gpio.set(plain, 'RTS', false)"), "");
    EXPECT_FALSE(plain.lastSetState);
}

TEST_F(LuaModulesTest, I2cFunctions)
{
    i2c.readData = "xy";
    ASSERT_EQ(run("ok, n, data = rt.i2c.read(i2c, 0x1A0, 4)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("n"), "2");
    EXPECT_EQ(global("data"), "xy");
    EXPECT_EQ(i2c.lastAddress, 0xA0);   // the low 8 bits

    // Unlike serial_read, an I2C read that delivers nothing gives nil as data, though ok stays
    // true.
    i2c.readData.clear();
    ASSERT_EQ(run("ok, n, data = rt.i2c.read(i2c, 1, 4)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("data"), "nil");

    i2c.result = false;
    ASSERT_EQ(run("ok, n, data = rt.i2c.read(i2c, 1, 4)"), "");
    EXPECT_EQ(global("ok"), "false");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(global("data"), "nil");

    i2c.result = true;
    ASSERT_EQ(run("ok, n = rt.i2c.write(i2c, 0x50, 'abc')"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("n"), "3");
    EXPECT_EQ(i2c.lastWrite, QByteArray("abc"));
}

TEST_F(LuaModulesTest, SerialRoundTripOnAPseudoTerminal)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    ComDir comDir;
    // Declared after the pseudo-terminal and the link, so it is destroyed before them. The global
    // keeps its pointer until TearDown, but closing the state does not follow light userdata.
    cQtSerialDevice device(comDir.add(pty));
    ASSERT_TRUE(device.open());
    setHandle("port", &device);

    ASSERT_EQ(run("ok, n = rt.serial.serial_write(port, 'AT\\r')"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("n"), "3");
    EXPECT_EQ(pty.read(3), QByteArray("AT\r"));

    ASSERT_TRUE(pty.write("OK\r\n"));
    ASSERT_EQ(run("ok, n, data = rt.serial.serial_read(port, 4, 5000)"), "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("data"), "OK\r\n");
}
