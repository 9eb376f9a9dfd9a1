/*
 * Checks two descriptions of a device: the flat C record rt_io_device_t with its clear, copy and
 * dump functions, and the Qt value port::sIODevice with its ordering, Lua text and clearing.
 * Handles are made-up numbers that the tests only store, compare and print. Destination memory is
 * often filled with garbage first, so that a byte a function fails to write shows up. The dump
 * tests read their result from a LogCapture, which has to exist before the dump runs.
 */
#include "port/device_records.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <cstring>

// Declared by hand, so it has to be kept in step with its definition: C linkage puts no parameter
// types in the symbol, and a mismatch would still link.
extern "C" size_t rt_io_device_c_size(void);

using zantor::test::LogCapture;

namespace {

// quintptr is as wide as a pointer, so the cast loses no bits. The result is only a recognisable
// number and must not be dereferenced.
rt_handle_t fakeHandle(quintptr value)
{
    return reinterpret_cast<rt_handle_t>(value);
}

// Reading through unsigned char is allowed for an object of any type and takes in padding bytes
// too. A length of zero gives true.
bool allBytesAre(const void* p, size_t n, unsigned char value)
{
    const auto* bytes = static_cast<const unsigned char*>(p);
    return std::all_of(bytes, bytes + n, [value](unsigned char b) { return b == value; });
}

} // namespace

// The id takes 32 bytes and eight pointers follow, h_cli first and h_auto_tests last. With 8-byte
// pointers that puts h_auto_tests at 88 and the size at 96; with 4-byte pointers, at 60 and 64.
// The size check also rules out padding at the end.
TEST(IoDeviceRecord, LayoutFollowsFieldOrderAndPointerWidth)
{
    const size_t p = sizeof(void*);
    EXPECT_EQ(offsetof(rt_io_device_t, h_cli), 32u);
    EXPECT_EQ(offsetof(rt_io_device_t, h_auto_tests), 32u + 7 * p);
    EXPECT_EQ(sizeof(rt_io_device_t), 32u + 8 * p);
    // The C view of the header sees the same record.
    EXPECT_EQ(rt_io_device_c_size(), sizeof(rt_io_device_t));
}

TEST(IoDeviceRecord, ClearZeroesEveryByte)
{
    rt_io_device_t device;
    // A non-zero pattern, because on a fresh stack the bytes could happen to be zero already and
    // hide one that the clear skips.
    std::memset(&device, 0xA5, sizeof device);
    port::clear_io_device(device);
    EXPECT_TRUE(allBytesAre(&device, sizeof device, 0));
}

TEST(IoDeviceRecord, CopyTakesHandlesAndZeroPadsTheId)
{
    for (const char* id : {"SIM7600", ""}) {
        SCOPED_TRACE(id);
        rt_io_device_t src;
        port::clear_io_device(src);
        std::strcpy(src.device_id, id);
        // Garbage behind the terminator must not travel.
        std::memset(src.device_id + std::strlen(id) + 1, 'x', 32 - std::strlen(id) - 1);
        // The fill ran up to byte 31: 24 bytes from offset 8 for "SIM7600", 31 bytes from offset 1
        // for the empty id. The last byte goes back to zero, leaving garbage only between two
        // terminators.
        src.device_id[31] = '\0';
        // Eight different values, so that two swapped handles fail the comparison as surely as a
        // missing one.
        src.h_cli = fakeHandle(0x10);
        src.h_ftp = fakeHandle(0x20);
        src.h_log = fakeHandle(0x30);
        src.h_nmea = fakeHandle(0x40);
        src.h_audio = fakeHandle(0x50);
        src.h_raw = fakeHandle(0x60);
        src.h_at = fakeHandle(0x70);
        src.h_auto_tests = fakeHandle(0x80);

        rt_io_device_t dst;
        // The old content is 0xFF bytes and a 28-character id, longer than either new one, so
        // leftovers behind the new text would be seen.
        std::memset(&dst, 0xFF, sizeof dst);
        std::strcpy(dst.device_id, "A_MUCH_LONGER_DEVICE_ID_TEXT");
        port::copy_io_device(src, dst);

        const size_t n = std::strlen(id);
        EXPECT_EQ(std::memcmp(dst.device_id, id, n), 0);
        // For "SIM7600" these are the 25 bytes from offset 7. For the empty id the memcmp above
        // compares nothing and this check covers all 32.
        EXPECT_TRUE(allBytesAre(dst.device_id + n, 32 - n, 0));
        EXPECT_EQ(dst.h_cli, src.h_cli);
        EXPECT_EQ(dst.h_ftp, src.h_ftp);
        EXPECT_EQ(dst.h_log, src.h_log);
        EXPECT_EQ(dst.h_nmea, src.h_nmea);
        EXPECT_EQ(dst.h_audio, src.h_audio);
        EXPECT_EQ(dst.h_raw, src.h_raw);
        EXPECT_EQ(dst.h_at, src.h_at);
        EXPECT_EQ(dst.h_auto_tests, src.h_auto_tests);
    }
}

TEST(IoDeviceRecord, CopyOfAnUnterminatedIdStaysTerminated)
{
    rt_io_device_t src;
    port::clear_io_device(src);
    // No terminator anywhere in the 32 bytes: the copy must give up the last character, keeping 31
    // and a zero.
    std::memset(src.device_id, 'Z', sizeof src.device_id);
    rt_io_device_t dst;
    port::copy_io_device(src, dst);
    EXPECT_EQ(std::strlen(dst.device_id), 31u);
}

// The text order is not the memory order: h_raw is printed first, although h_cli comes first in
// the record.
TEST(IoDeviceRecord, DumpListsHandlesInTextOrder)
{
    rt_io_device_t device;
    port::clear_io_device(device);
    std::strcpy(device.device_id, "STPROG");
    device.h_cli = fakeHandle(0xc1);
    device.h_ftp = fakeHandle(0xf7);
    device.h_log = fakeHandle(0x106);
    device.h_nmea = fakeHandle(0x9ea);
    device.h_audio = fakeHandle(0xa0d);
    device.h_raw = fakeHandle(0xabcdef);
    device.h_at = fakeHandle(0xa7);
    device.h_auto_tests = fakeHandle(0xa75);

    LogCapture log;
    port::dump_io_device(device);
    // An ASSERT, since first() on an empty list is not allowed and the checks below depend on it.
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries().first().type, QtDebugMsg);
    EXPECT_EQ(log.entries().first().text,
              QStringLiteral("device =\n{\n"
                             "  device_id    = \"STPROG\"\n"
                             "  h_raw        = 0xabcdef\n"
                             "  h_ftp        = 0xf7\n"
                             "  h_cli        = 0xc1\n"
                             "  h_log        = 0x106\n"
                             "  h_nmea       = 0x9ea\n"
                             "  h_audio      = 0xa0d\n"
                             "  h_at         = 0xa7\n"
                             "  h_auto_tests = 0xa75\n"
                             "}"));
}

TEST(IoDeviceRecord, DumpOfNullHandlesShowsZeroEightTimes)
{
    rt_io_device_t device;
    port::clear_io_device(device);
    LogCapture log;
    port::dump_io_device(device);
    ASSERT_EQ(log.entries().size(), 1);
    const QString text = log.entries().first().text;
    // The line break in the pattern makes it match a whole value, so a handle such as 0x0a would
    // not be counted as null.
    EXPECT_EQ(text.count(QStringLiteral("= 0x0\n")), 8);
    EXPECT_TRUE(text.contains(QStringLiteral("device_id    = \"\"")));
}

namespace {

port::sIODevice unit(const QString& id, const QString& name)
{
    port::sIODevice d;
    d.id = id;
    d.name = name;
    return d;
}

} // namespace

// An id of exactly "RTMUX" goes ahead of other ids whatever the names are; otherwise the names
// decide. The second case shows this best, as its names alone would give the opposite order. In
// the fifth, lower-case "rtmux" earns no precedence, so "A" goes before "B".
TEST(IoDeviceSort, MultiplexedUnitsBeforeTheModuleElseByName)
{
    struct Case {
        port::sIODevice a, b;
        bool aFirst;
    };
    const Case cases[] = {
        {unit("RTMUX", "A"), unit("SIM7600", "B"), true},
        {unit("RTMUX", "B"), unit("SIM7600", "A"), true},
        {unit("RTMUX", "A"), unit("RTMUX", "B"), true},
        {unit("SIM7600", "Y"), unit("TESEO", "Z"), true},
        {unit("rtmux", "B"), unit("SIM7600", "A"), false},
        {unit("COM", "a"), unit("COM", "B"), false},   // case-sensitive: 'B' < 'a'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.a.id + "/" + c.a.name + " vs " + c.b.id + "/" + c.b.name));
        EXPECT_EQ(c.a < c.b, c.aFirst);
        // Demands the exact opposite when the sides are swapped, so a pair that compares equal
        // cannot be added to the table: it gives false both ways.
        EXPECT_EQ(c.b < c.a, !c.aFirst);
    }

    // The two RTMUX units come first, "AA" before "B", and then "A" and "Z" by name.
    QVector<port::sIODevice> list {unit("TESEO", "Z"), unit("SIM7600", "A"), unit("RTMUX", "B"), unit("RTMUX", "AA")};
    std::sort(list.begin(), list.end());
    QStringList names;
    for (const auto& d : list)
        names << d.name;
    EXPECT_EQ(names, QStringList({"AA", "B", "A", "Z"}));
}

namespace {

port::sIODevice luaUnit()
{
    port::sIODevice d = unit("RTMUX", "Unit 1");
    d.wrap_id = "STPROG";
    d.description = "TAVEN_MUX_PIPE x";
    port::sIODeviceChannel raw;
    raw.name = "COM5";
    raw.type = "UART";
    raw.id = "RAW";
    raw.internalName = "COM5";
    raw.gpio = QStringList {"DTR", "RTS"};
    raw.handle = fakeHandle(0x1f2e);
    // Handle and gpio are left unset here, to show how a channel without them is printed.
    port::sIODeviceChannel cli;
    cli.name = "CLI";
    cli.type = "BUFCOM";
    cli.id = "CLI";
    cli.internalName = "CLI";
    d.devices << raw << cli;
    return d;
}

} // namespace

TEST(IoDeviceLuaText, WholeTextWithAndWithoutHandles)
{
    const port::sIODevice d = luaUnit();
    // With false, both channels print nil, even COM5, which has a handle. With true, the handle
    // appears as bare hex digits without 0x, and a null one as 0.
    EXPECT_EQ(d.toLuaText(false, "rt_io_device"),
              QStringLiteral("rt_io_device =\n{\n"
                             "  id          = 'RTMUX',\n"
                             "  name        = 'Unit 1',\n"
                             "  wrap_id     = 'STPROG',\n"
                             "  description = [[TAVEN_MUX_PIPE x]],\n"
                             "  devices     =\n  {\n"
                             "    COM5 = { handle = nil, type = 'UART', id = 'RAW', internalName ='COM5', gpio = { 'DTR', 'RTS' } },\n"
                             "    CLI = { handle = nil, type = 'BUFCOM', id = 'CLI', internalName ='CLI', gpio = {  } },\n"
                             "  },\n}\n"));
    const QString shown = d.toLuaText(true, "dev");
    EXPECT_TRUE(shown.startsWith("dev =\n{\n"));
    EXPECT_TRUE(shown.contains("COM5 = { handle = 1f2e, type"));
    EXPECT_TRUE(shown.contains("CLI = { handle = 0, type"));
}

// Chained QString::arg calls would take a "%1" or "%6" inside an already inserted field for a
// placeholder and replace it. Such marks are put in the name, description, channel name and
// channel id to catch that.
TEST(IoDeviceLuaText, PercentSignsInFieldsStayLiteral)
{
    port::sIODevice d = unit("COM", "50%1 done");
    d.description = "%2%3";
    port::sIODeviceChannel ch;
    ch.name = "%1";
    ch.id = "%6";
    d.devices << ch;
    const QString text = d.toLuaText(false, "v");
    EXPECT_TRUE(text.contains("name        = '50%1 done'"));
    EXPECT_TRUE(text.contains("description = [[%2%3]]"));
    EXPECT_TRUE(text.contains("    %1 = { handle = nil, type = '', id = '%6', internalName ='', gpio = {  } },\n"));
}

TEST(IoDeviceRecord, ClearEmptiesTheUnitAndTravelsInVariants)
{
    port::sIODevice d = luaUnit();
    d.busy = true;
    d.properties.insert("BLE_MAC", "00:11:22:33:44:55");
    // An entry with a null pointer still counts as an entry, so the isEmpty() check after the
    // clear has something to prove.
    d.controllers.insert("RTMUX", nullptr);

    // The variant holds its own copy, taken while the unit still has its two channels.
    const QVariant v = QVariant::fromValue(d);
    EXPECT_STREQ(v.typeName(), "port::sIODevice");
    EXPECT_EQ(v.value<port::sIODevice>().devices.size(), 2);

    d.clear();
    EXPECT_TRUE(d.id.isEmpty());
    EXPECT_TRUE(d.name.isEmpty());
    EXPECT_TRUE(d.description.isEmpty());
    EXPECT_TRUE(d.wrap_id.isEmpty());
    EXPECT_FALSE(d.busy);
    EXPECT_TRUE(d.devices.isEmpty());
    EXPECT_TRUE(d.controllers.isEmpty());
    EXPECT_TRUE(d.properties.isEmpty());
}
