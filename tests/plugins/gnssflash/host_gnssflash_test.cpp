// The built gnssflash.so loaded by zantor's own host, and a Lua 5.1
// script's `start` on a "CP2103" port programming the simulated receiver
// end to end through a real COM-port device on a pseudo-terminal. The
// receiver's port is wrapped so that the lines the host sets reach the
// receiver too, since a pseudo-terminal carries none. The plug-in runs in
// real time here (its waits add up to some 18 s).
#include "plugman/context.h"
#include "plugman/plug_man.h"
#include "port/custom_io_device.h"
#include "sim/receiver/teseo_receiver.h"
#include "sim/unitcli/fd_server.h"
#include "tests/plugins/gnssflash/receiver_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <vector>

namespace {

// The receiver's COM port with its RTS and DTR lines also driving the
// simulated receiver's BOOT and RESET pins.
class cReceiverPort : public QObject, public rt::iSerialDevice {
    Q_OBJECT

public:
    // Both objects are held by reference and must outlive the wrapper; the test declares them
    // before it.
    cReceiverPort(CustomIODevice& port, sim::cTeseoReceiver& receiver) : m_port(port), m_receiver(receiver) {}

    QObject* toQObject() override { return this; }
    QString deviceName() override { return m_port.deviceName(); }
    bool open() override { return m_port.open(); }
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }
    void cancelConnectDisconnect() override { m_port.cancelConnectDisconnect(); }
    bool gpioGetState(const QString& line, bool* state) override { return m_port.gpioGetState(line, state); }
    // The receiver gets the line change first, then the port. The port's answer is dropped and
    // success reported, because a pseudo-terminal has no such lines and the change has already
    // reached the receiver.
    bool gpioSetState(const QString& line, bool state) override
    {
        m_receiver.setLine(line, state);
        m_port.gpioSetState(line, state);
        return true;
    }
    // Answered here without asking the port, and with the same two names that enumerateGPIO lists.
    bool hasGPIO(const QString& line) override { return line == "RTS" || line == "DTR"; }
    QStringList enumerateGPIO() const override { return {QStringLiteral("RTS"), QStringLiteral("DTR")}; }
    bool flush() override { return m_port.flush(); }
    bool setBaudRate(quint32 baud) override { return m_port.setBaudRate(baud); }
    bool read(QByteArray& out, int size, int ms) override { return m_port.read(out, size, ms); }
    bool read_any(QByteArray& out, int max, int ms) override { return m_port.read_any(out, max, ms); }
    bool write(const QByteArray& data, int* written) override { return m_port.write(data, written); }
    // The callback goes straight to the wrapped port, so incoming data does not pass through this
    // class.
    void setOnDataCb(tfn_rt_serial_on_data cb) override { m_port.setOnDataCb(cb); }

signals:
    void hasData() override;

private:
    CustomIODevice& m_port;
    sim::cTeseoReceiver& m_receiver;
};

// Guards the two variables below, which the flow callbacks write and the test reads.
QMutex g_flowMutex;
std::vector<int> g_finished;
// -1 stands for no report yet; an unsigned percent can never produce it.
int g_lastProgress = -1;

void onProgress(uint8_t percent, rt_ctx_t)
{
    QMutexLocker lock(&g_flowMutex);
    g_lastProgress = percent;
}

void onFinished(int result, rt_ctx_t)
{
    QMutexLocker lock(&g_flowMutex);
    // Results are appended rather than overwritten, so a second report of the same run would make
    // the comparison at the end fail.
    g_finished.push_back(result);
}

// 0 means no termination was asked for, so the run goes on to its end.
int onTerminated(rt_ctx_t) { return 0; }

TEST(HostGnssflash, LuaStartProgramsTheReceiverOnACp2103Port)
{
    // A repeated run starts without the reports of the one before.
    {
        QMutexLocker lock(&g_flowMutex);
        g_finished.clear();
        g_lastProgress = -1;
    }
    zantor::test::TempHome home;
    QTemporaryDir app;
    ASSERT_TRUE(app.isValid());
    ASSERT_TRUE(QDir(app.path()).mkpath("plugins"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(GNSSFLASH_PATH), app.path() + "/plugins/gnssflash.so"));

    zantor::test::PtyPair pty;
    zantor::test::ComDir comDir;
    ASSERT_TRUE(pty.isValid());
    const QString com = comDir.add(pty);
    sim::cTeseoReceiver receiver;
    receiver.setAnswer("BOOT_VER", 5);
    // The same 4096 is the offset of the two app entries in the script's file list, as the 5 above
    // is the number passed to bootFile.
    receiver.setAnswer("START_ADDR", 4096);
    sim::cFdServer server(pty.masterFd(), receiver);

    // This path is the directory whose plugins folder received the copy of the plug-in above.
    cPlugMan::setTestEnvironment(app.path(), std::nullopt);
    iPlugMan* man = getPlugMan();
    ASSERT_NE(man, nullptr);
    // Both port type names must lead to the same device interface, so a null answer for the first
    // is ruled out separately; two nulls would also compare equal.
    EXPECT_NE(man->getDeviceInterfaceByPortType("CP2103", QString()), nullptr);
    EXPECT_EQ(man->getDeviceInterfaceByPortType("CP2103", QString()),
              man->getDeviceInterfaceByPortType("TESEO", QString()));
    iLua* lua = man->getLuaInterface("gnssflash");
    ASSERT_NE(lua, nullptr);

    CustomIODevice port(com, QStringLiteral("GNSS"));
    ASSERT_TRUE(port.open());
    cReceiverPort receiverPort(port, receiver);
    {
        // The context lives only in this block, so it is unregistered and gone before the plug-in
        // manager is destroyed.
        cContext ctx(QStringLiteral("gnss_test"));
        man->registerFlow(&ctx, onProgress, onFinished, onTerminated);

        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        luaL_register(L, "gnss", lua->get_functions());
        lua_pop(L, 1);
        // The cast comes before the conversion to void*, which keeps no type. The wrapper has two
        // bases, so the address of its device interface can differ from the address of the object,
        // and the script must hand over the former.
        lua_pushlightuserdata(L, static_cast<rt::iAbstractIODevice*>(&receiverPort));
        lua_setglobal(L, "port");
        lua_pushlightuserdata(L, &ctx);
        lua_setglobal(L, "ctx");
        // The size passed is 0x20000 plus 1500, which takes the data past one stage: the offsets
        // expected below are 0 and 0x20000.
        const QByteArray boot = bootFile(0x20000 + 1500, 5);
        const QByteArray app1 = imageFile(9000, 7);
        const QByteArray map1 = imageFile(4000, 8, 0x0A0B0C0D);
        luaSetBytes(L, "boot", boot);
        luaSetBytes(L, "app", app1);
        luaSetBytes(L, "map", map1);
        // The app and map contents each appear twice, under an old and a new name. The checks
        // below look for them in the receiver as tst.bin and map.bin.
        const char* chunk = "local f = {"
                            " {filename = 'boot.bin', data_buf = boot, offset = 0},"
                            " {filename = 'old_app.bin', data_buf = app, offset = 4096},"
                            " {filename = 'old_map.bin', data_buf = map, offset = 0},"
                            " {filename = 'app.bin', data_buf = app, offset = 4096},"
                            " {filename = 'map.bin', data_buf = map, offset = 0} }"
                            " return gnss.start(port, 'CP2103', f, ctx)";
        // A nonzero result means the chunk did not load or raised an error, and the message is
        // then on top of the stack. On success the top holds what start returned.
        ASSERT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1);
        EXPECT_TRUE(lua_toboolean(L, -1));
        lua_close(L);
        man->unregisterFlow(&ctx);

        // Taken only after the run, since onProgress and onFinished lock the same mutex, which is
        // not recursive.
        QMutexLocker lock(&g_flowMutex);
        EXPECT_EQ(g_finished, std::vector<int>({RT_FLOW_RESULT_DONE}));
        EXPECT_EQ(g_lastProgress, 100);
        EXPECT_EQ(receiver.erasePasses(), 1);
        EXPECT_EQ(receiver.stageOffsets(), QList<quint32>({0u, 0x20000u}));
        EXPECT_EQ(receiver.commands(), QStringList({"WHO_IS_THERE", "BOOT_VER", "HW_VER", "FW_VER", "START_ADDR"}));
        // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
        EXPECT_TRUE(receiver.files().value("tst.bin") == app1);
        EXPECT_TRUE(receiver.files().value("map.bin") == map1);
    }
    destroyPlugMan();
    cPlugMan::clearTestEnvironment();
    port.close();
}

} // namespace

#include "host_gnssflash_test.moc"
