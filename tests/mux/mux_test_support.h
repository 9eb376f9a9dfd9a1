#pragma once
// Shared pieces of the multiplexer tests: OpenSSL pointed at the GOST engine
// configuration before anything uses it, free loopback ports, the TEST key
// and certificate of the build tree, and a container whose receiving side a
// test drives directly, and the quiet part of a raw link in memory.
#include "mux/buf_io_device_container.h"
#include "port/io_device.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

namespace muxtest {

// Set in a child run whose OpenSSL must not load the GOST engine.
constexpr char kWithoutGostVariable[] = "ZANTOR_TEST_WITHOUT_GOST";

// The build compiled in the TEST certificate whose key the TLS tests use
// (a build with the real certificate skips them).
bool testCertificateCompiledIn();
QString gostConfigPath();
QString testKeyPath();
QString testCertPemPath();
// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freePort();
// Names the TEST key in the settings (under the test's temporary home).
void configureTestKey();

// A serial-link container that is never opened: tests feed it bytes as if
// read from the link and look at what it queued and counted.
class ProbeContainer : public cBufIODeviceContainer {
public:
    ProbeContainer()
        : cBufIODeviceContainer(QStringLiteral("COM250"), QString(), QString(), QStringLiteral("RTMUX"),
                                QString(), QString(), QStringLiteral("PROBE"))
    {
    }
    void feed(const QByteArray& bytes)
    {
        appendReceived(bytes);
        parseBuf();
    }
    using cBufIODeviceContainer::heldBackQueue;
    using cBufIODeviceContainer::printSessionStat;
    using cBufIODeviceContainer::receiveBufferSize;
    using cBufIODeviceContainer::sendPacket;
    using cBufIODeviceContainer::sendQueue;
    using cBufIODeviceContainer::setClaimGraceMs;
    using cBufIODeviceContainer::setReceiveBufferLimit;
    using cBufIODeviceContainer::trimPipes;
    QByteArray pipeData(quint32 pipe) { return *getPipe(pipe); }
};

// A raw link that opens and closes and has no lines: a test's link adds
// only how it reads and writes (and whether it says when bytes arrive).
class QuietLink : public QObject, public rt::iSerialDevice {
public:
    QObject* toQObject() override { return this; }
    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open.load(); }
    void cancelConnectDisconnect() override {}
    bool gpioGetState(const QString&, bool*) override { return false; }
    bool gpioSetState(const QString&, bool) override { return true; }
    bool hasGPIO(const QString&) override { return false; }
    QStringList enumerateGPIO() const override { return {}; }
    bool flush() override { return true; }
    bool setBaudRate(quint32) override { return true; }
    void setOnDataCb(tfn_rt_serial_on_data) override {}

protected:
    std::atomic_bool m_open {false};
};

// A quiet link from which nothing ever comes: a read rests a little, as a
// port's read waits, and brings no bytes while the link is open.
class EmptyReadLink : public QuietLink {
public:
    bool read(QByteArray& out, int, int timeout_ms) override
    {
        out.clear();
        QThread::msleep(qBound(0, timeout_ms, 5));
        return m_open.load();
    }
    bool read_any(QByteArray& out, int max_size, int timeout_ms) override { return read(out, max_size, timeout_ms); }
    void hasData() override {}
};

// The fields of a packet the tool queued: {pipe, command} pairs.
struct sSent {
    quint32 pipe;
    quint32 command;
    bool operator==(const sSent& o) const { return pipe == o.pipe && command == o.command; }
};
QVector<sSent> describe(const QVector<QByteArray>& packets);

} // namespace muxtest
