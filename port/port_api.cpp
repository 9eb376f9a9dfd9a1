#include "port/port_api.h"

#include "port/io_device.h"
#include "runtime/log_prefix.h"

#include <QByteArray>
#include <QDebug>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>
#include <QString>

#include <algorithm>
#include <cstring>

namespace port {

namespace {

rt::iSerialDevice* serialOf(rt_handle_t h)
{
    return h ? dynamic_cast<rt::iSerialDevice*>(h) : nullptr;
}

rt::iI2CDevice* i2cOf(rt_handle_t h)
{
    return h ? dynamic_cast<rt::iI2CDevice*>(h) : nullptr;
}

// Readers are the calls of the hook (recursive, so that a hook may release
// further handles); the writer is whoever replaces it.
QReadWriteLock releaseHookLock(QReadWriteLock::Recursive);
HandleReleaseHook releaseHook = nullptr;

rt_bool_t toRt(bool value)
{
    return value ? 1 : 0;
}

thread_local unsigned refusedSendCount = 0;

// A device that refuses to take bytes (or to drop what it holds) is
// unusable, unlike one whose read only runs out of time.
bool countRefusal(bool ok)
{
    if (!ok)
        ++refusedSendCount;
    return ok;
}

// Shared by read and read_any: a time-out gives 1, count 0 and a zeroed
// buffer, a dead device 0 and an untouched buffer.
template <typename ReadFn>
rt_bool_t readInto(rt_handle_t h, char* dst, int length, int* received, ReadFn readFn)
{
    rt::iSerialDevice* device = dst ? serialOf(h) : nullptr;
    if (!device) {
        if (received)
            *received = 0;
        return 0;
    }
    QByteArray data;
    bool ok = false;
    // Nothing may be thrown across the plug-in boundary: a length the
    // memory cannot hold, or a device that runs out of it, is a failure.
    try {
        if (length > 0)
            data.reserve(length);
        ok = readFn(device, data);
    } catch (...) {
        if (received)
            *received = 0;
        return 0;
    }
    // Bytes beyond `length` that a device may have delivered are dropped.
    const int n = std::max(0, std::min(length, data.size()));
    if (received)
        *received = n;
    if (!ok)
        return 0;
    if (n == 0) {
        if (length > 0)
            std::memset(dst, 0, static_cast<size_t>(length));
        return 1;
    }
    std::memcpy(dst, data.constData(), static_cast<size_t>(n));
    return 1;
}

} // namespace

rt_bool_t is_open(rt_handle_t h)
{
    return h ? toRt(h->isOpen()) : 0;
}

rt_bool_t open(rt_handle_t h)
{
    if (!h) {
        qCritical() << RT_LOG_PREFIX << "Invalid (NULL) handle";
        return 0;
    }
    if (!h->isOpen())
        return toRt(h->open());
    qWarning() << RT_LOG_PREFIX << "Device is already open";
    return 1;
}

rt_bool_t close(rt_handle_t h)
{
    if (!h) {
        qCritical() << RT_LOG_PREFIX << "Invalid (NULL) handle";
        return 0;
    }
    if (h->isOpen()) {
        h->close();
        return 1;
    }
    qWarning() << RT_LOG_PREFIX << "Device already closed";
    return 1;
}

rt_bool_t set_baud_rate(rt_handle_t h, unsigned int baud)
{
    rt::iSerialDevice* device = serialOf(h);
    if (!device) {
        qCritical() << RT_LOG_PREFIX << "invalid device (wrong handle)";
        return 0;
    }
    return toRt(device->setBaudRate(baud));
}

rt_bool_t flush(rt_handle_t h)
{
    rt::iSerialDevice* device = serialOf(h);
    if (!device) {
        qCritical() << RT_LOG_PREFIX << "invalid device (wrong handle)";
        return 0;
    }
    return toRt(countRefusal(device->flush()));
}

rt_bool_t read(rt_handle_t h, char* dst, int length, int* received, int timeout_ms)
{
    return readInto(h, dst, length, received, [&](rt::iSerialDevice* device, QByteArray& out) {
        return device->read(out, length, timeout_ms);
    });
}

rt_bool_t read_any(rt_handle_t h, char* dst, int length, int* received, int timeout_ms)
{
    return readInto(h, dst, length, received, [&](rt::iSerialDevice* device, QByteArray& out) {
        return device->read_any(out, length, timeout_ms);
    });
}

rt_bool_t write(rt_handle_t h, const char* data, int length, int* written)
{
    rt::iSerialDevice* device = data ? serialOf(h) : nullptr;
    if (!device) {
        if (written)
            *written = 0;
        return 0;
    }
    // The caller's bytes are handed over without a copy.
    const QByteArray bytes = QByteArray::fromRawData(data, std::max(0, length));
    int count = 0;
    bool ok = false;
    try {
        ok = device->write(bytes, &count);
    } catch (...) {
        ok = false;
    }
    if (written)
        *written = count;
    return toRt(countRefusal(ok));
}

unsigned refusedSends()
{
    return refusedSendCount;
}

void set_on_data_cb(rt_handle_t h, tfn_rt_serial_on_data cb)
{
    if (rt::iSerialDevice* device = serialOf(h))
        device->setOnDataCb(cb);
}

rt_bool_t gpio_get(rt_handle_t h, const char* line, bool* state)
{
    if (!h || !line || !state)
        return 0;
    bool level = false;
    const bool ok = h->gpioGetState(QString::fromLatin1(line), &level);
    if (ok)
        *state = level;
    return toRt(ok);
}

rt_bool_t gpio_set(rt_handle_t h, const char* line, rt_bool_t state)
{
    if (!h || !line)
        return 0;
    return toRt(h->gpioSetState(QString::fromLatin1(line), state == 1));
}

rt_bool_t i2c_read(rt_handle_t h, unsigned char address, char* dst, int length, int* received)
{
    rt::iI2CDevice* device = dst ? i2cOf(h) : nullptr;
    if (!device)
        return 0;
    QByteArray data;
    try {
        if (!device->read(address, length, data))
            return 0;
    } catch (...) {
        return 0;
    }
    const int n = std::max(0, std::min(length, data.size()));
    if (received)
        *received = n;
    if (n > 0)
        std::memcpy(dst, data.constData(), static_cast<size_t>(n));
    return 1;
}

rt_bool_t i2c_write(rt_handle_t h, unsigned char address, const char* data, int length, int* written)
{
    rt::iI2CDevice* device = data ? i2cOf(h) : nullptr;
    if (!device)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(data, std::max(0, length));
    try {
        return toRt(device->write(address, bytes, written));
    } catch (...) {
        return 0;
    }
}

void setHandleReleaseHook(HandleReleaseHook hook)
{
    QWriteLocker lock(&releaseHookLock);
    releaseHook = hook;
}

void notifyHandleReleased(rt_handle_t h)
{
    if (!h)
        return;
    QReadLocker lock(&releaseHookLock);
    if (releaseHook)
        releaseHook(h);
}

} // namespace port
