// The scanner's life, its lists and lookups: the sort, a lookup during a
// pass, deleting it mid-pass, and re-creating it from a thread without an
// event loop.
#include "tests/discovery/discovery_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using disctest::names;
using disctest::usbDevice;
using zantor::test::waitUntil;

port::sIODevice record(const QString& id, const QString& name)
{
    port::sIODevice device;
    device.id = id;
    device.name = name;
    return device;
}

TEST(Sort, CycleOfTheOrderStaysInsideTheList)
{
    // RTMUX "Z" < SIM7600 "A" < TESEO "M" < RTMUX "Z": no order exists; the
    // sort must still end with the same records, none read out of range.
    QVector<port::sIODevice> list;
    for (int i = 0; i < 40; ++i) {
        list.append(record("RTMUX", "Z"));
        list.append(record("SIM7600", "A"));
        list.append(record("TESEO", "M"));
    }
    discovery::sortDevices(list);
    ASSERT_EQ(list.size(), 120);
    int counts[3] = {};
    for (const port::sIODevice& device : list)
        counts[device.id == "RTMUX" ? 0 : device.id == "SIM7600" ? 1 : 2]++;
    EXPECT_EQ(counts[0], 40);
    EXPECT_EQ(counts[1], 40);
    EXPECT_EQ(counts[2], 40);

    QVector<port::sIODevice> plain {record("COM", "COM2 - x"), record("COM", "COM10 - x"), record("TESEO", "B")};
    discovery::sortDevices(plain);
    EXPECT_EQ(names(plain), QStringList({"B", "COM10 - x", "COM2 - x"}));
}

TEST(Scanner, PcWithoutPortsHasEmptyListsAndFindsNothing)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addPlatformTty("ttyS0"));
    cPortScaner scanner({"zantor"});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    EXPECT_TRUE(pass.devices.isEmpty());
    EXPECT_TRUE(pass.ports.isEmpty());
    const sDeviceLookup lookup = scanner.findDevice("TESEO");
    EXPECT_FALSE(lookup.found);
    EXPECT_TRUE(lookup.device.id.isEmpty());
    EXPECT_FALSE(scanner.findDevice("COM").found);
}

TEST(Scanner, TwoUnitsOfAKindLookupGivesTheFirstByNameAndPassesGoOn)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "1", {{"ttyACM5", "a"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "2", {{"ttyACM1", "b"}})));
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x10C4, 0xEA60, "0001", {{"ttyUSB0", "c"}, {"ttyUSB1", "d"}})));
    cPortScaner scanner({"zantor"});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    const sDeviceLookup lookup = scanner.findDevice("TESEO");
    ASSERT_TRUE(lookup.found);
    EXPECT_EQ(lookup.device.name, "VELDOR 4.xx (ttyACM1)");
    EXPECT_FALSE(scanner.findDevice("STPROG").found);
    EXPECT_FALSE(scanner.findDevice("teseo").found);
    // The timer keeps passing; a later pass sees a new port.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "3", {{"ttyACM0", "e"}})));
    ASSERT_TRUE(waitUntil([&] { return scanner.findDevice("TESEO").device.name == "VELDOR 4.xx (ttyACM0)"; }, 10000));
}

// A pass that blocks on reading a port's interface text until the test
// writes it (a FIFO in place of the sysfs file).
class BlockedPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "F", {{"ttyACM0", "placeholder"}})));
        interfaceFile = fixture.root() + "/devices/usb1/1-1/1-1:1.0/interface";
        ASSERT_TRUE(QFile::remove(interfaceFile));
        ASSERT_EQ(::mkfifo(interfaceFile.toLocal8Bit().constData(), 0644), 0);
    }
    // Feeds every reader that opens the FIFO within `ms` (at most
    // `maxReaders`); returns how many.
    std::future<int> feedReaders(int ms, int maxReaders = 1000)
    {
        const QByteArray path = interfaceFile.toLocal8Bit();
        return std::async(std::launch::async, [path, ms, maxReaders] {
            int readers = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end && readers < maxReaders) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                ++readers;
                const char text[] = "FIFO UNIT\n";
                (void)!::write(fd, text, sizeof(text) - 1);
                ::close(fd);
                // Let the reader see the end before the next open.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return readers;
        });
    }

    zantor::test::UsbFixture fixture;
    QString interfaceFile;
};

TEST_F(BlockedPass, LookupDuringAPassWaitsAndReturnsThatPassesResult)
{
    cPortScaner scanner({"zantor"});
    ASSERT_TRUE(waitUntil([&] { return scanner.isRunning(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto lookup = std::async(std::launch::async, [&] { return scanner.findDevice("TESEO"); });
    EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    auto feeder = feedReaders(500);
    const sDeviceLookup found = lookup.get();
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.device.description, "VELDOR 4.xx\nCOM-port: ttyACM0\nFIFO UNIT");
    feeder.get();
    scanner.stopAutoScan();
    feedReaders(300).get();
}

TEST_F(BlockedPass, DeletingTheScannerMidPassStartsNoFurtherPass)
{
    // The pass ends just after the second tick of the 700 ms timer fell
    // due, while the destructor waits for it: that tick may not start
    // another pass.
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto* scanner = new cPortScaner({"zantor"});
    ASSERT_TRUE(waitUntil([&] { return scanner->isRunning(); }, 5000));
    auto feeder = std::async(std::launch::async, [this, sinceStart] {
        while (sinceStart.elapsed() < 1500)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return feedReaders(2500).get();
    });
    delete scanner;
    EXPECT_EQ(feeder.get(), 1);
}

TEST_F(BlockedPass, RefillDuringAPassShowsTheLastFinishedPass)
{
    // A port that sorts before the blocking one: a pass has classified it
    // when it blocks.
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "E", {{"ttyAA0", "early"}})));
    auto first = feedReaders(10000, 1);
    cPortScaner scanner({"zantor"});
    disctest::sPass pass;
    ASSERT_TRUE(disctest::nextPass(scanner, pass));
    ASSERT_EQ(first.get(), 1);
    ASSERT_EQ(pass.devices.size(), 4);
    // The next tick's pass now waits on the interface text.
    ASSERT_TRUE(waitUntil([&] { return scanner.isRunning(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(QMetaObject::invokeMethod(&scanner, "scanFinishedSlot", Qt::DirectConnection));
    EXPECT_EQ(disctest::records(scanner.deviceModel()).size(), 4);
    EXPECT_EQ(disctest::records(scanner.portModel()).size(), 2);
    auto release = feedReaders(3000, 1);
    scanner.stopAutoScan();
    release.get();
}

TEST_F(BlockedPass, EventsHandledWhileTheScannerDiesMayReachTheSingleton)
{
    // Deleting the scanner waits for its pass and handles the main thread's
    // events meanwhile; one of them may ask for the scanner (a thread's
    // hand-over, a lookup). The guard must be free then, or the main thread
    // waits on itself.
    cPortScaner::destroy();
    cPortScaner* first = cPortScaner::instance();
    ASSERT_TRUE(waitUntil([&] { return first->isRunning(); }, 5000));
    QObject context;
    bool guardFree = false;
    cPortScaner* made = nullptr;
    QTimer::singleShot(0, &context, [&] {
        if (!cPortScaner::guard().tryLock())
            return;
        cPortScaner::guard().unlock();
        guardFree = true;
        made = cPortScaner::instance();
    });
    // The pass ends only after the deletion has begun to wait for it.
    auto late = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return feedReaders(1500).get();
    });
    cPortScaner::destroy();
    late.get();
    EXPECT_TRUE(guardFree);
    EXPECT_NE(made, nullptr);
    auto release = feedReaders(3000);
    cPortScaner::destroy();
    release.get();
}

TEST(Singleton, ThreadWithoutEventLoopGetsAScannerThatKeepsScanning)
{
    zantor::test::UsbFixture fixture;
    ASSERT_TRUE(fixture.addDevice(usbDevice(0x0483, 0xCC01, "1", {{"ttyACM0", "a"}})));
    cPortScaner::destroy();
    std::atomic<cPortScaner*> made {nullptr};
    std::thread worker([&] { made = cPortScaner::instance(); });
    ASSERT_TRUE(waitUntil([&] { return made.load() != nullptr; }, 10000));
    worker.join();
    cPortScaner* scanner = made.load();
    EXPECT_EQ(scanner->thread(), QCoreApplication::instance()->thread());
    QSignalSpy spy(scanner, &cPortScaner::scanFinished);
    ASSERT_TRUE(waitUntil([&] { return spy.count() >= 2; }, 10000));

    // A guarded lookup from a thread, while the main thread deletes and the
    // next lookup re-creates the scanner.
    std::atomic<bool> done {false};
    sDeviceLookup result;
    std::thread looker([&] {
        result = cPortScaner::lookup("TESEO");
        done = true;
    });
    cPortScaner::destroy();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 10000));
    looker.join();
    EXPECT_TRUE(result.found);
    cPortScaner::destroy();
}

} // namespace
