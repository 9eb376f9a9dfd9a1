// A plug-in drives a real device of the port layer through the host's port
// and sync tables: the dongle stand-in speaks the CLI on a COM-port device
// whose far end is a pseudo-terminal played by the test.
#include <gtest/gtest.h>

#include <QThread>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugman/context.h"
#include "port/custom_io_device.h"
#include "tests/plugman/plugin_host_fixture.h"
#include "tests/support/pty_pair.h"

using plugman_test::cPluginHost;

#ifdef DONGLEFLASH_PATH
TEST(PortHook, PluginSpeaksCliOverAComPortDevice)
{
    // The terminal pair and the COM folder are declared before the host and the device, so they
    // are destroyed after them and the device never outlives its far end.
    zantor::test::PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    zantor::test::ComDir comDir;
    const QString com = comDir.add(pty);

    cPluginHost host;
    ASSERT_TRUE(host.addFile(QStringLiteral(DONGLEFLASH_PATH), QStringLiteral("dongleflash.so")));
    cPlugMan* man = host.start();
    iDevice* dongle = man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QStringLiteral("STPROG"));
    ASSERT_NE(dongle, nullptr);

    auto device = std::make_unique<CustomIODevice>(com, QStringLiteral("STPROG"));
    ASSERT_TRUE(device->open());
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof(dev));
    std::strcpy(dev.device_id, "STPROG");
    // The plug-in hands this handle back to the port table, so it must be the address of the
    // iSerialDevice base, which can differ from the address of the whole object.
    dev.h_cli = static_cast<rt::iSerialDevice*>(device.get());
    cContext ctx(QStringLiteral("process"));
    ASSERT_EQ(dongle->dev__init(dev, &ctx, RT_DEVICE_INIT_AUTO), RT_TRUE);

    QByteArray request;
    // parameter__get waits for its answer, so the far end must be played on a second thread. The
    // loop gives up after 100 reads, which lets the thread end even if no carriage return arrives.
    std::unique_ptr<QThread> peer(QThread::create([&] {
        for (int i = 0; i < 100 && !request.contains('\r'); ++i)
            request += pty.read(-1, 200);
        // The reply is the echoed request, then the value on a line of its own, the status line
        // and the prompt. The plug-in has to strip the rest and return just "wifi-net".
        pty.write(request + "\r\nwifi-net\r\nNVR: OK.\r\nCLI>");
    }));
    peer->start();
    char* value = nullptr;
    EXPECT_EQ(dongle->parameter__get(dev, &ctx, "SSID", &value), RT_TRUE);
    // Joining the thread first is what makes it correct to read request here, as the two threads
    // share it without a lock.
    ASSERT_TRUE(peer->wait(60000));
    EXPECT_EQ(request, QByteArray("PARAMETER GET SSID\r"));
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "wifi-net");
    // The caller owns the returned string and releases it with free.
    std::free(value);

    // The pipe lock was released: another context takes it at once.
    cContext other(QStringLiteral("process"));
    // The timeout of 0 means no waiting, so a lock still held by the first context would make this
    // fail at once.
    EXPECT_TRUE(man->syncLock(dev.h_cli, &other, 0));
    EXPECT_TRUE(man->syncUnlock(dev.h_cli, &other));
    EXPECT_EQ(dongle->dev__deinit(dev, &ctx), RT_TRUE);
    device->close();
}

// Callers such as the dongle scanner call slots the stand-in does not
// really serve; a null slot would crash them.
TEST(PortHook, DongleStandInHasNoNullSlot)
{
    cPluginHost host;
    ASSERT_TRUE(host.addFile(QStringLiteral(DONGLEFLASH_PATH), QStringLiteral("dongleflash.so")));
    cPlugMan* man = host.start();
    iDevice* dongle = man->getDeviceInterface(QStringLiteral("dongleflash"));
    ASSERT_NE(dongle, nullptr);
    using tfnSlot = void (*)(void);
    // Treats iDevice as a plain row of function pointers. The static_assert below stops the build
    // if its size is not a whole number of them.
    constexpr size_t kSlotCount = sizeof(iDevice) / sizeof(tfnSlot);
    tfnSlot table[kSlotCount];
    static_assert(sizeof(table) == sizeof(iDevice), "one entry per slot");
    std::memcpy(table, dongle, sizeof(iDevice));
    for (size_t i = 0; i < kSlotCount; ++i)
        EXPECT_NE(table[i], nullptr) << "slot " << i;

    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof(dev));
    cContext ctx(QStringLiteral("process"));
    // The zeroed device has no CLI handle, so these slots must return 0 without touching it.
    EXPECT_EQ(dongle->board__reset(dev, &ctx, true, 0), 0);
    EXPECT_EQ(dongle->accel__3d_position__calculate(dev, &ctx), 0);
}

TEST(PortHook, DongleStandInWaitsForTheStartOverItsCli)
{
    zantor::test::PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    zantor::test::ComDir comDir;
    const QString com = comDir.add(pty);

    cPluginHost host;
    ASSERT_TRUE(host.addFile(QStringLiteral(DONGLEFLASH_PATH), QStringLiteral("dongleflash.so")));
    cPlugMan* man = host.start();
    // Here the dongle type is the port type itself and the wrap kind is empty; the first test
    // passes it as the wrap kind.
    iDevice* dongle = man->getDeviceInterfaceByPortType(QStringLiteral("SKORVIN"), QString());
    ASSERT_NE(dongle, nullptr);

    auto device = std::make_unique<CustomIODevice>(com, QStringLiteral("SKORVIN"));
    ASSERT_TRUE(device->open());
    rt_io_device_t dev;
    std::memset(&dev, 0, sizeof(dev));
    std::strcpy(dev.device_id, "SKORVIN");
    dev.h_cli = static_cast<rt::iSerialDevice*>(device.get());
    cContext ctx(QStringLiteral("process"));

    // The unit reports "STARTING" first, then the given final state.
    auto playUnit = [&](const QByteArray& finalState, QList<QByteArray>* requests) {
        for (const QByteArray& state : {QByteArray("STARTING"), finalState}) {
            QByteArray request;
            for (int i = 0; i < 100 && !request.contains('\r'); ++i)
                request += pty.read(-1, 200);
            requests->append(request);
            pty.write(request + "\r\n" + state + "\r\nNVR: OK.\r\nCLI>");
        }
    };
    // DONE must end the wait with success and FAILED with 0, well before the 120000 timeout.
    for (const char* finalState : {"DONE", "FAILED"}) {
        // A new list for each round, so the comparison below sees only the two requests of that
        // round.
        QList<QByteArray> requests;
        std::unique_ptr<QThread> peer(QThread::create([&] { playUnit(QByteArray(finalState), &requests); }));
        peer->start();
        const rt_bool_t started = dongle->board__wait_start(dev, &ctx, 120000);
        ASSERT_TRUE(peer->wait(60000));
        EXPECT_EQ(started, QByteArray(finalState) == "DONE" ? RT_TRUE : 0) << finalState;
        // Exactly two requests: "STARTING" makes the plug-in ask again, and the final state, good
        // or bad, ends the polling.
        EXPECT_EQ(requests, QList<QByteArray>({"BOARD RUN_STATE GET\r", "BOARD RUN_STATE GET\r"}));
    }
    device->close();
}
#endif
