#include "mux/buf_io_device_container.h"

#include "mux/command_line_switches.h"
#include "mux/network_io_device.h"
#include "mux/wake_up_hook.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "port/custom_io_device.h"
#include "runtime/log_prefix.h"
#include "runtime/thread_keeper.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMutexLocker>

#include <limits>
#include <mutex>
#include <utility>

namespace {

// One engine serves every container of the process: set up once, then
// only read (each computation keeps its running value on its own stack).
nv_crc_t g_crc {};
std::once_flag g_crcOnce;
nvr g_crcInitResult = 0;

// True for the one call that set the engine up.
bool setUpCrcEngine()
{
    bool setUpNow = false;
    std::call_once(g_crcOnce, [&] {
        // No plug-in host binds the nv library's allocator in the main
        // program; the CRC table comes from the process heap.
        nv_memory__bind_process_heap();
        g_crcInitResult = nv_crc__init(&g_crc, 16, 0x1021, 0xABCDEF01u, 0, 0, 0, 1);
        setUpNow = true;
    });
    return setUpNow;
}

constexpr qint64 kWhoIsThereIntervalNs = 500999999;
constexpr qint64 kStatIntervalNs = 10000999999LL;
constexpr int kReadChunk = 16384;
constexpr int kTrimAbove = 25000000;
constexpr int kTrimKeep = 20000000;
// When asked to stop, the thread listens this long once more, so that a
// unit that is still talking gets its farewells.
constexpr int kLastReadMs = 200;

// The order in which pipes are announced, left and cleared.
const quint32 kSlotOrder[7] = {CLI, LOG, NMEA, FTP, AUDIO, AUTO_TESTS, ROOT};

} // namespace

// ---- construction -----------------------------------------------------------

cBufIODeviceContainer::cBufIODeviceContainer(const QString& rawPort, const QString& wakeupPort,
                                             const QString& atPort, const QString& id,
                                             const QString& wrapId, const QString& bleMac,
                                             const QString& name, QObject* parent)
    : QThread(parent)
    , m_rawPort(rawPort)
    , m_wakeupPort(wakeupPort)
    , m_id(id)
    , m_wrapId(wrapId)
    , m_bleMac(bleMac)
    , m_name(name)
{
    m_thread = this;
    m_debug = false;
    m_rawDevice = new CustomIODevice(rawPort, id, parent, true, true, true);
    if (!wakeupPort.isEmpty())
        m_wakeupDevice = new CustomIODevice(wakeupPort, id, parent, true, true, true);
    if (!atPort.isEmpty())
        m_atDevice = new CustomIODevice(atPort, id, parent, true, true, true);
    initInternalData();
}

cBufIODeviceContainer::cBufIODeviceContainer(const QString& address, bool tls, QObject* parent)
    : QThread(parent)
    , m_rawPort(address)
    , m_name(QStringLiteral("IP"))
{
    m_thread = this;
    m_debug = false;
    auto* link = new cNetworkIODevice(address, tls, parent);
    m_rawDevice = link;
    connect(link, &cNetworkIODevice::connectionClosed, this, &cBufIODeviceContainer::networkDeviceDisconnected,
        Qt::DirectConnection);
    initInternalData();
}

cBufIODeviceContainer::cBufIODeviceContainer(rt::iSerialDevice* rawLink, const QString& id, const QString& wrapId,
                                             const QString& name, QObject* parent)
    : QThread(parent)
    , m_rawDevice(rawLink)
    , m_rawPort(rawLink ? rawLink->deviceName() : QString())
    , m_id(id)
    , m_wrapId(wrapId)
    , m_name(name)
{
    m_thread = this;
    m_debug = false;
    initInternalData();
}

void cBufIODeviceContainer::initInternalData()
{
    m_preamble = uint32ToLeBytes(mux::kPreambleWord);
    m_trailer = uint32ToLeBytes(mux::kTrailerWord);
    for (int i = 0; i < 7; ++i)
        m_pipes[i].pipe = kSlotOrder[i];
    if (setUpCrcEngine())
        qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "CRC INIT RESULT:" << int(g_crcInitResult);
    m_logMain = mux::commandLineHas(QStringLiteral("/debugmuxmain")) || mux::commandLineHas(QStringLiteral("/debugmuxdetail"));
    m_logDetail = mux::commandLineHas(QStringLiteral("/debugmuxdetail"));
    watchLinkData();
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "created for:" << m_rawPort;
}

cBufIODeviceContainer::~cBufIODeviceContainer()
{
    stopThread();
    // The thread still reads and writes the links deleted below.
    rt_threads::waitUntilFinished(this, RT_LOG_PREFIX);
    // A link left to a thread of its own outlives the container: its
    // signals must no longer reach it.
    if (m_rawDevice && m_rawDevice->toQObject())
        disconnect(m_rawDevice->toQObject(), nullptr, this, nullptr);
    releaseLink(m_rawDevice);
    releaseLink(m_wakeupDevice);
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "deleted for:" << m_rawPort;
}

bool cBufIODeviceContainer::event(QEvent* event)
{
    if (rt_threads::holdDeletionWhileRunning(this, event, [this] { stopThread(); }, RT_LOG_PREFIX))
        return true;
    return QThread::event(event);
}

// Links that say when bytes arrive (their hasData signal) end the thread's
// rest at once; with others it rests its full idleWaitMs. The interface is
// not a QObject, so the signal is looked up by name.
void cBufIODeviceContainer::watchLinkData()
{
    QObject* link = m_rawDevice ? m_rawDevice->toQObject() : nullptr;
    if (!link)
        return;
    const int signal = link->metaObject()->indexOfSignal("hasData()");
    const int slot = metaObject()->indexOfSlot("wakeIdleWait()");
    if (signal < 0 || slot < 0)
        return;
    m_linkSignalsData = static_cast<bool>(
        connect(link, link->metaObject()->method(signal), this, metaObject()->method(slot), Qt::DirectConnection));
}

void cBufIODeviceContainer::requestStop()
{
    requestInterruption();
    wakeIdleWait();
    ++m_stopRequests;
    // Under each pipe's mutex, so that a reader between its look and its
    // wait cannot miss the change.
    for (sPipeSlot& slot : m_pipes) {
        QMutexLocker lock(&slot.mutex);
        slot.received.wakeAll();
    }
}

bool cBufIODeviceContainer::stopThread()
{
    requestStop();
    // A thread that overran its stop has been asked to end already; waiting
    // for it once more only holds the caller up.
    if (!m_stopOverran.load() || !isRunning())
        stopThisThread(m_stopWaitMs.load());
    m_stopOverran = isRunning();
    return !m_stopOverran.load();
}

void cBufIODeviceContainer::releaseLink(rt::iSerialDevice*& link)
{
    rt::iSerialDevice* device = std::exchange(link, nullptr);
    if (!device)
        return;
    // A link with a thread of its own (a COM port's reader, a network
    // link's IO thread) that is still running after its close keeps its
    // object until that thread ends.
    auto* thread = qobject_cast<QThread*>(device->toQObject());
    if (thread && thread->isRunning()) {
        device->close();
        if (thread->isRunning()) {
            qCritical() << RT_LOG_PREFIX << tag().toUtf8().constData()
                        << "link thread still running, link deleted when it ends:" << device->deviceName();
            rt_threads::deleteWhenFinished(thread);
            return;
        }
    }
    delete device;
}

void cBufIODeviceContainer::markCarriesSecret()
{
    m_logDetail = false;
    if (auto* port = dynamic_cast<CustomIODevice*>(m_rawDevice))
        port->markCarriesSecret();
}

QString cBufIODeviceContainer::tag() const
{
    return QStringLiteral("[%1]").arg(m_name);
}

// ---- open / close -------------------------------------------------------------

bool cBufIODeviceContainer::open()
{
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData();
    if (!m_rawDevice) {
        qCritical() << RT_LOG_PREFIX << "m_rawDevice pointer is null";
        return false;
    }
    if (m_stopOverran.load()) {
        // The thread of the last open has not ended yet and still uses the links.
        if (isRunning()) {
            qCritical() << RT_LOG_PREFIX << tag().toUtf8().constData() << "MUX-thread of the last open still running";
            return false;
        }
        m_stopOverran = false;
    }
    // A tracker behind the dongle (a wake-up port and a BLE address both
    // given) is woken first; without both the unit is opened straight away.
    if (m_wakeupDevice && !m_bleMac.isEmpty()) {
        mux::iTrackerWakeUp* wakeUp = mux::trackerWakeUp();
        if (!wakeUp || !wakeUp->wakeUp(m_wakeupPort, m_id, m_wrapId, m_bleMac)) {
            qCritical() << RT_LOG_PREFIX << "The remote device did not wake up";
            return false;
        }
    }
    if (!m_rawDevice->isOpen())
        m_rawDevice->open();
    if (!m_rawDevice->isOpen())
        return false;
    if (m_wrapId == QLatin1String("SKORVIN")) {
        if (!m_rawDevice->gpioSetState(QStringLiteral("DTR"), true)) {
            qCritical() << RT_LOG_PREFIX << "Failed to set DTR";
            m_rawDevice->close();
            return false;
        }
        qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "DTR was set: OK";
    }
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "raw device is open";
    if (m_atDevice) {
        if (!m_atDevice->isOpen())
            m_atDevice->open();
        if (!m_atDevice->isOpen())
            return false;
    }
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "raw at device is open";
    m_linkLost = false;
    m_opened = true;
    start(QThread::TimeCriticalPriority);
    return true;
}

bool cBufIODeviceContainer::close()
{
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData();
    // On the container's own thread (its stop step closed a network link,
    // which reported the loss) the thread is ending already: waiting for it
    // here would wait for ourselves.
    if (QThread::currentThread() == this) {
        requestStop();
    } else if (!stopThread()) {
        // The thread still reads and writes the raw link: its stop step
        // closes that link when the thread gets there. The other links are
        // not the thread's.
        m_opened = false;
        qCritical() << RT_LOG_PREFIX << tag().toUtf8().constData()
                    << "MUX-thread still running, raw link closed when it ends:" << m_rawPort;
        closeLinks(false);
        return false;
    }
    closeLinks(true);
    return true;
}

void cBufIODeviceContainer::closeLinks(bool withRawLink)
{
    if (m_atDevice && m_atDevice->isOpen())
        m_atDevice->close();
    if (m_wakeupDevice && m_wakeupDevice->isOpen())
        m_wakeupDevice->close();
    if (withRawLink && m_rawDevice && m_rawDevice->isOpen())
        m_rawDevice->close();
}

void cBufIODeviceContainer::networkDeviceDisconnected()
{
    qCritical() << RT_LOG_PREFIX << "network device disconnected";
    m_opened = false;
    // Reported by the link's own IO thread (it lost the unit for good): the
    // multiplexer thread may be closing that very link and so waiting for
    // the IO thread, which must not wait in turn. The thread is only asked
    // to stop; its stop step closes the link.
    if (m_rawDevice && QThread::currentThread() == m_rawDevice->toQObject()) {
        requestStop();
        return;
    }
    close();
}

void cBufIODeviceContainer::cancelConnectDisconnect()
{
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData();
    if (m_rawDevice)
        m_rawDevice->cancelConnectDisconnect();
}

// ---- lookups --------------------------------------------------------------------

cBufIODeviceContainer::sPipeSlot* cBufIODeviceContainer::slotOf(quint32 pipe)
{
    for (sPipeSlot& slot : m_pipes)
        if (slot.pipe == pipe)
            return &slot;
    return nullptr;
}

QByteArray* cBufIODeviceContainer::getPipe(quint32 pipe)
{
    sPipeSlot* slot = slotOf(pipe);
    if (!slot) {
        qCritical() << RT_LOG_PREFIX << "Buf not found for pipe:" << pipe;
        return nullptr;
    }
    return &slot->buffer;
}

QMutex* cBufIODeviceContainer::getPipeMutex(quint32 pipe)
{
    sPipeSlot* slot = slotOf(pipe);
    if (!slot) {
        qCritical() << RT_LOG_PREFIX << "Mutex not found for pipe:" << pipe;
        return nullptr;
    }
    return &slot->mutex;
}

std::atomic_bool* cBufIODeviceContainer::getPipeConnFlag(quint32 pipe)
{
    sPipeSlot* slot = slotOf(pipe);
    if (!slot) {
        qCritical() << RT_LOG_PREFIX << "Connection flag not found for pipe:" << pipe;
        return nullptr;
    }
    return &slot->connected;
}

rt::iSerialDevice* cBufIODeviceContainer::getRawAtDevice()
{
    return m_atDevice;
}

rt::iSerialDevice* cBufIODeviceContainer::getRawDevice()
{
    return m_rawDevice;
}

QObject* cBufIODeviceContainer::toQObject()
{
    return this;
}

sMuxSessionStat cBufIODeviceContainer::sessionStat() const
{
    sMuxSessionStat stat;
    stat.crcFailures = m_crcFailures.load();
    stat.sizeMismatches = m_sizeMismatches.load();
    stat.lostPackets = m_lostPackets.load();
    stat.packetsReceived = m_packetsReceived.load();
    stat.packetsSent = m_packetsSent.load();
    stat.packetsNotSent = m_packetsNotSent.load();
    return stat;
}

// ---- pipe-level operations ----------------------------------------------------------

cBufIODeviceContainer::sPipeSlot* cBufIODeviceContainer::readableSlot(quint32 pipe)
{
    if (!getPipeMutex(pipe)) {
        qCritical() << RT_LOG_PREFIX << "failed to get pipe mutex for" << muxPipeName(pipe);
        return nullptr;
    }
    if (!getPipe(pipe)) {
        qCritical() << RT_LOG_PREFIX << "failed to get pipe for" << muxPipeName(pipe);
        return nullptr;
    }
    return slotOf(pipe);
}

// The time-out is looked at before the bytes, so a time-out of 0 or less
// ends the wait at once. A stop requested after the wait began ends it:
// the thread clears the pipes on its way out and nothing more comes.
cBufIODeviceContainer::ePipeWait cBufIODeviceContainer::waitOnPipe(sPipeSlot& slot, int timeout_ms,
                                                                   const std::function<bool(const QByteArray&)>& ready)
{
    const quint32 stops = m_stopRequests.load();
    QElapsedTimer timer;
    timer.start();
    ++slot.readers;
    ePipeWait end = ePipeWait::Ready;
    for (;;) {
        const qint64 left = qint64(timeout_ms) - timer.elapsed();
        if (left <= 0) {
            end = ePipeWait::TimedOut;
            break;
        }
        if (ready(slot.buffer))
            break;
        if (m_stopRequests.load() != stops) {
            end = ePipeWait::Stopped;
            break;
        }
        slot.received.wait(&slot.mutex, QDeadlineTimer(left));
    }
    --slot.readers;
    return end;
}

int cBufIODeviceContainer::pipeReaders(quint32 pipe)
{
    sPipeSlot* slot = slotOf(pipe);
    if (!slot)
        return 0;
    QMutexLocker lock(&slot->mutex);
    return slot->readers;
}

void cBufIODeviceContainer::takeFromPipe(sPipeSlot& slot, QByteArray& out, int size)
{
    const int n = qMin(qMax(size, 0), slot.buffer.size());
    out = slot.buffer.left(n);
    slot.buffer.remove(0, n);
}

bool cBufIODeviceContainer::read(quint32 pipe, QByteArray& out, int size, int timeout_ms)
{
    if (!m_opened.load())
        return false;
    if (size == 0) {
        out.clear();
        qWarning() << RT_LOG_PREFIX << "Zero size read request";
        return true;
    }
    sPipeSlot* slot = readableSlot(pipe);
    if (!slot)
        return false;
    QMutexLocker lock(&slot->mutex);
    const ePipeWait end = waitOnPipe(*slot, timeout_ms,
        [size](const QByteArray& buffer) { return !buffer.isEmpty() && buffer.size() >= size; });
    if (end == ePipeWait::Stopped)
        return false;
    // At the time-out, what is there.
    takeFromPipe(*slot, out, size);
    return true;
}

bool cBufIODeviceContainer::readAny(quint32 pipe, QByteArray& out, int maxSize, int timeout_ms)
{
    if (!m_opened.load())
        return false;
    if (maxSize == 0) {
        out.clear();
        qWarning() << RT_LOG_PREFIX << "Zero size read_any request";
        return true;
    }
    sPipeSlot* slot = readableSlot(pipe);
    if (!slot)
        return false;
    QMutexLocker lock(&slot->mutex);
    switch (waitOnPipe(*slot, timeout_ms, [](const QByteArray& buffer) { return !buffer.isEmpty(); })) {
    case ePipeWait::Ready:
        takeFromPipe(*slot, out, maxSize);
        return true;
    case ePipeWait::TimedOut:
        return true;
    case ePipeWait::Stopped:
        break;
    }
    return false;
}

bool cBufIODeviceContainer::write(quint32 pipe, const QByteArray& data, int* written)
{
    if (!m_opened.load())
        return false;
    if (!getPipe(pipe)) {
        qCritical() << RT_LOG_PREFIX << "failed to get pipe for" << muxPipeName(pipe);
        return false;
    }
    // Queued on a link that refuses its bytes, the data would be dropped
    // by the thread after this write had reported success: the caller
    // would take a unit that is gone for one that does not answer.
    if (m_linkLost.load()) {
        qCritical() << RT_LOG_PREFIX << tag().toUtf8().constData() << "Link lost, nothing written for pipe:"
                    << muxPipeName(pipe);
        return false;
    }
    {
        // The packets take their numbers inside the lock, so data packets
        // enter the queue in number order. Data larger than a receiver
        // takes in one packet goes in several, in order.
        QMutexLocker lock(&m_sendMutex);
        if (pipe == ROOT) {
            m_sendQueue.append(data);
        } else {
            int at = 0;
            do {
                m_sendQueue.append(makeDataPacket(pipe, data.mid(at, maxPacketData)));
                at += maxPacketData;
            } while (at < data.size());
        }
    }
    wakeForSending();
    if (written)
        *written = data.size();
    return true;
}

bool cBufIODeviceContainer::clearPipe(quint32 pipe)
{
    QMutexLocker rxLock(&m_rxMutex);
    QMutex* mutex = getPipeMutex(pipe);
    QByteArray* buffer = getPipe(pipe);
    if (!mutex || !buffer)
        return false;
    QMutexLocker lock(mutex);
    buffer->clear();
    return true;
}

bool cBufIODeviceContainer::setBaudRate(quint32 pipe, quint32 baud)
{
    if (pipe == ROOT)
        return m_rawDevice && m_rawDevice->setBaudRate(baud);
    return true;
}

bool cBufIODeviceContainer::gpioGetState(quint32 pipe, const QString& line, bool* state)
{
    if (pipe == ROOT)
        return m_rawDevice && m_rawDevice->gpioGetState(line, state);
    return false;
}

bool cBufIODeviceContainer::gpioSetState(quint32 pipe, const QString& line, bool state)
{
    if (pipe == ROOT)
        return m_rawDevice && m_rawDevice->gpioSetState(line, state);
    return false;
}

bool cBufIODeviceContainer::hasGPIO(quint32 pipe, const QString& line)
{
    if (pipe == ROOT)
        return m_rawDevice && m_rawDevice->hasGPIO(line);
    return false;
}

QStringList cBufIODeviceContainer::enumerateGPIO(quint32 pipe)
{
    if (pipe == ROOT && m_rawDevice)
        return m_rawDevice->enumerateGPIO();
    return {};
}

// ---- packets and queues ---------------------------------------------------------------

quint16 cBufIODeviceContainer::headerCrc(const QByteArray& header)
{
    setUpCrcEngine();
    uint32_t value = 0;
    nv_crc__start(&g_crc, &value);
    nv_crc__update(&g_crc, header.constData(), uint32_t(header.size()), &value);
    nv_crc__finish(&g_crc, &value);
    return quint16(value & 0xFFFFu);
}

QByteArray cBufIODeviceContainer::makeDataPacket(quint32 pipe, const QByteArray& data)
{
    if (pipe == ROOT) {
        qWarning() << RT_LOG_PREFIX << "Impossible to make data packet for ROOT pipe";
        return {};
    }
    const quint32 number = m_packetCounter.fetch_add(1);
    QByteArray packet = m_preamble;
    packet += uint32ToLeBytes(quint32(mux::kHeaderSize + data.size()));
    packet += uint32ToLeBytes(pipe);
    packet += uint32ToLeBytes(number);
    packet += uint32ToLeBytes(DATA_TRANSFER);
    packet += uint32ToLeBytes(quint32(data.size()));
    packet += data;
    packet += uint32ToLeBytes(headerCrc(packet.mid(4, mux::kHeaderSize)));
    packet += m_trailer;
    if (m_logMain)
        qDebug().noquote() << RT_LOG_PREFIX
                           << QStringLiteral("Created data packet for pipe: %1, packet ID: %2").arg(muxPipeName(pipe)).arg(number);
    return packet;
}

QByteArray cBufIODeviceContainer::makeControlPacket(quint32 pipe, quint32 command)
{
    const quint32 number = m_packetCounter.fetch_add(1);
    QByteArray packet = m_preamble;
    packet += uint32ToLeBytes(quint32(mux::kHeaderSize));
    packet += uint32ToLeBytes(pipe);
    packet += uint32ToLeBytes(number);
    packet += uint32ToLeBytes(command);
    packet += uint32ToLeBytes(0);
    packet += uint32ToLeBytes(headerCrc(packet.mid(4, mux::kHeaderSize)));
    packet += m_trailer;
    if (m_logMain)
        qDebug().noquote() << RT_LOG_PREFIX
                           << QStringLiteral("Created simple packet for pipe: %1, command: %2, packet ID: %3")
                                  .arg(muxPipeName(pipe), muxCommandName(command))
                                  .arg(number);
    return packet;
}

void cBufIODeviceContainer::queuePacket(const QByteArray& packet, bool force)
{
    if (m_connected.load() || force) {
        {
            QMutexLocker lock(&m_sendMutex);
            m_sendQueue.append(packet);
        }
        wakeForSending();
    } else {
        QMutexLocker lock(&m_heldBackMutex);
        m_heldBack.append(packet);
    }
}

bool cBufIODeviceContainer::queueIAmThere(quint32 pipe)
{
    if (pipe != ROOT)
        queuePacket(makeControlPacket(pipe, I_AM_THERE), false);
    return true;
}

bool cBufIODeviceContainer::queueIAmNotThere(quint32 pipe)
{
    if (pipe != ROOT)
        queuePacket(makeControlPacket(pipe, I_AM_NOT_THERE), false);
    return true;
}

void cBufIODeviceContainer::moveHeldBack()
{
    QMutexLocker heldLock(&m_heldBackMutex);
    QMutexLocker sendLock(&m_sendMutex);
    m_sendQueue += m_heldBack;
    m_heldBack.clear();
}

void cBufIODeviceContainer::sendPacket(const QByteArray& packet)
{
    if (m_logMain) {
        qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral(">>> TX: Sending packet, sz: %1").arg(packet.size());
        if (packet.size() >= 24)
            qDebug().noquote() << RT_LOG_PREFIX
                               << QStringLiteral(">>> TX: sz_packet: %1, packet_number: %2, pipe_type: %3, command: %4, sz_data: %5")
                                      .arg(leBytesToUint32(packet, 4))
                                      .arg(leBytesToUint32(packet, 12))
                                      .arg(muxPipeName(leBytesToUint32(packet, 8)), muxCommandName(leBytesToUint32(packet, 16)))
                                      .arg(leBytesToUint32(packet, 20));
        else
            qDebug() << RT_LOG_PREFIX << ">>> TX: stat incomplete, sz < 20";
    }
    if (m_logDetail)
        qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral(">>> TX: Sending: %1").arg(muxHexText(packet));
    if (m_rawDevice && m_rawDevice->write(packet, nullptr)) {
        ++m_packetsSent;
        noteLinkOutcome(true);
    } else {
        qCritical() << RT_LOG_PREFIX << "Packet not written";
        ++m_packetsNotSent;
        noteLinkOutcome(false);
        QThread::msleep(100);
    }
}

void cBufIODeviceContainer::noteLinkOutcome(bool carried)
{
    if (carried) {
        if (m_linkLost.exchange(false))
            qWarning() << RT_LOG_PREFIX << tag().toUtf8().constData() << "Link carries bytes again:" << m_rawPort;
    } else if (!m_linkLost.exchange(true)) {
        qCritical() << RT_LOG_PREFIX << tag().toUtf8().constData() << "Link lost, pipe writes refused:" << m_rawPort;
    }
}

// ---- channel control --------------------------------------------------------------------

bool cBufIODeviceContainer::channelConnectRequest(const QString& channel)
{
    const quint32 pipe = muxPipeFromName(channel);
    if (!isValidMuxPipe(pipe)) {
        qCritical() << RT_LOG_PREFIX << "pipe not found for channel:" << channel;
        return false;
    }
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "Got connect request for channel:" << channel;
    if (pipe == CLI || pipe == FTP)
        return true;
    if (!m_connected.load())
        qWarning() << RT_LOG_PREFIX << "protocol is not connected, pushing request to queue";
    queuePacket(makeControlPacket(pipe, I_AM_THERE), pipe == ROOT);
    slotOf(pipe)->connected = true;
    return true;
}

bool cBufIODeviceContainer::channelDisconnectRequest(const QString& channel)
{
    const quint32 pipe = muxPipeFromName(channel);
    if (!isValidMuxPipe(pipe)) {
        qCritical() << RT_LOG_PREFIX << "pipe not found for channel:" << channel;
        return false;
    }
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "Got disconnect request for channel:" << channel;
    if (pipe == CLI || pipe == FTP)
        return true;
    if (!m_connected.load())
        qWarning() << RT_LOG_PREFIX << "protocol is not connected, pushing request to queue";
    queuePacket(makeControlPacket(pipe, I_AM_NOT_THERE), false);
    slotOf(pipe)->connected = false;
    return true;
}

// ---- the thread ---------------------------------------------------------------------------

void cBufIODeviceContainer::run()
{
    if (!m_rawDevice)
        return;
    if (!m_rawDevice->isOpen())
        m_rawDevice->open();
    if (!m_rawDevice->isOpen())
        return;
    {
        // Room for the bound (see boundReceiveBuffer) is enough. Taken per
        // session, as each session's end frees the buffer; a container that
        // is never opened holds none.
        QMutexLocker lock(&m_rxMutex);
        m_rxBuffer.reserve(m_receiveBufferLimit + kReadChunk);
    }
    QThread::msleep(700);
    if (m_wrapId == QLatin1String("STPROG"))
        m_rawDevice->setBaudRate(921600);
    QThread::msleep(300);
    qDebug() << RT_LOG_PREFIX << tag().toUtf8().constData() << "Starting MUX-thread...";

    QElapsedTimer clock;
    clock.start();
    qint64 lastWho = -501000000LL;
    qint64 lastStat = 0;
    quint16 readCount = 0;
    bool lastRead = false;
    for (;;) {
        if (isInterruptionRequested()) {
            // One more look at the link, so that packets still coming in are
            // consumed and answered with the farewells; then leave. A link
            // that is gone already has nothing more to say.
            if (lastRead || !m_rawDevice->isOpen())
                break;
            lastRead = true;
        }
        if (!lastRead && !m_connected.load() && clock.nsecsElapsed() - lastWho > kWhoIsThereIntervalNs) {
            queuePacket(makeControlPacket(ROOT, WHO_IS_THERE), true);
            lastWho = clock.nsecsElapsed();
        }
        {
            // What woke the last rest has been seen to from here on.
            QMutexLocker lock(&m_idleMutex);
            m_wakePending = false;
        }
        QByteArray bytes;
        // A link that says when bytes arrive wakes the rest below, so its
        // read need not wait itself: a packet queued meanwhile would wait
        // out that read before it leaves.
        const int connectedWait = m_linkSignalsData.load() ? 0 : 1;
        const int timeout = lastRead ? kLastReadMs : (m_connected.load() ? connectedWait : 100);
        if (!m_rawDevice->read_any(bytes, kReadChunk, timeout)) {
            if (m_logDetail)
                qCritical() << RT_LOG_PREFIX << "read_any failed";
            QThread::msleep(100);
        } else if (bytes.isEmpty()) {
            if (laterPacketWaiting())
                parseBuf();
            if (!lastRead)
                idleWait();
        } else {
            if (m_logDetail)
                qDebug().noquote() << RT_LOG_PREFIX
                                   << QStringLiteral("MUX rx sz: %1, data: %2").arg(bytes.size()).arg(muxHexText(bytes));
            noteLinkOutcome(true);
            appendReceived(bytes);
            parseBuf();
            if (readCount > 1000) {
                trimPipes();
                readCount = 1;
            } else {
                ++readCount;
            }
        }
        {
            QMutexLocker lock(&m_sendMutex);
            for (const QByteArray& packet : qAsConst(m_sendQueue))
                sendPacket(packet);
            m_sendQueue.clear();
        }
        if (clock.nsecsElapsed() - lastStat > kStatIntervalNs) {
            printSessionStat();
            lastStat = clock.nsecsElapsed();
        }
    }
    stopStep();
}

bool cBufIODeviceContainer::workWaiting() const
{
    if (m_wakePending || isInterruptionRequested())
        return true;
    QMutexLocker lock(&m_sendMutex);
    return !m_sendQueue.isEmpty();
}

// A packet queued after the last look at the send queue, bytes the link
// signalled after the read began, or a stop: each either shows in
// workWaiting before the wait begins or wakes it, as both sides hold
// m_idleMutex.
void cBufIODeviceContainer::idleWait()
{
    QMutexLocker lock(&m_idleMutex);
    if (workWaiting()) {
        ++m_idleStat.skipped;
        return;
    }
    ++m_idleStat.waits;
    const QDeadlineTimer deadline(m_idleWaitMs.load());
    for (;;) {
        // Counted by what ended the wait: work that comes just as the
        // deadline passes leaves with the next round as well.
        if (!m_idleCondition.wait(&m_idleMutex, deadline) || deadline.hasExpired()) {
            ++m_idleStat.timedOut;
            return;
        }
        if (workWaiting()) {
            ++m_idleStat.woken;
            return;
        }
    }
}

void cBufIODeviceContainer::wakeIdleWait()
{
    QMutexLocker lock(&m_idleMutex);
    m_wakePending = true;
    m_idleCondition.wakeAll();
}

// The thread sends what it queued itself before it rests.
void cBufIODeviceContainer::wakeForSending()
{
    if (QThread::currentThread() != this)
        wakeIdleWait();
}

sMuxIdleWaitStat cBufIODeviceContainer::idleWaitStat() const
{
    QMutexLocker lock(&m_idleMutex);
    return m_idleStat;
}

void cBufIODeviceContainer::stopStep()
{
    m_preamblePos = -1;
    {
        QMutexLocker lock(&m_rxMutex);
        m_rxBuffer.clear();
        forgetLaterPacket();
    }
    {
        QMutexLocker lock(&m_sendMutex);
        m_sendQueue.clear();
    }
    {
        QMutexLocker lock(&m_heldBackMutex);
        m_heldBack.clear();
    }
    for (quint32 pipe : {CLI, LOG, FTP, NMEA, AUDIO, AUTO_TESTS, ROOT}) {
        sPipeSlot* slot = slotOf(pipe);
        QMutexLocker lock(&slot->mutex);
        slot->buffer.clear();
    }
    printSessionStat();
    m_packetCounter = 1;
    for (quint32 pipe : {CLI, LOG, NMEA, FTP, AUDIO, AUTO_TESTS, ROOT})
        slotOf(pipe)->connected = false;
    m_connected = false;
    m_crcFailures = 0;
    m_sizeMismatches = 0;
    m_lastPacketNumber = 0;
    m_lostPackets = 0;
    m_packetsReceived = 0;
    m_packetsSent = 0;
    m_packetsNotSent = 0;
    m_linkLost = false;
    if (m_rawDevice)
        m_rawDevice->close();
}

// ---- receiving --------------------------------------------------------------------------------

void cBufIODeviceContainer::appendReceived(const QByteArray& bytes)
{
    QMutexLocker lock(&m_rxMutex);
    m_rxBuffer.append(bytes);
}

int cBufIODeviceContainer::receiveBufferSize() const
{
    QMutexLocker lock(&m_rxMutex);
    return m_rxBuffer.size();
}

QVector<QByteArray> cBufIODeviceContainer::sendQueue() const
{
    QMutexLocker lock(&m_sendMutex);
    return m_sendQueue;
}

QVector<QByteArray> cBufIODeviceContainer::heldBackQueue() const
{
    QMutexLocker lock(&m_heldBackMutex);
    return m_heldBack;
}

void cBufIODeviceContainer::takeSendQueue(QVector<QByteArray>* out)
{
    QMutexLocker lock(&m_sendMutex);
    *out = m_sendQueue;
    m_sendQueue.clear();
}

void cBufIODeviceContainer::parseBuf()
{
    // Bytes dropped at the limit may leave a whole packet behind them; it
    // goes now, not with the next read, which a quiet unit may never send.
    do {
        {
            QMutexLocker lock(&m_rxMutex);
            m_preamblePos = m_rxBuffer.indexOf(m_preamble);
        }
        while (m_preamblePos >= 0) {
            if (!parseOnePacket())
                break;
            QMutexLocker lock(&m_rxMutex);
            m_preamblePos = m_rxBuffer.indexOf(m_preamble);
        }
    } while (boundReceiveBuffer());
}

// Where the packet that starts at the preamble ends. A trailer pattern may
// occur inside the data or the CRC, so the header decides: its packet ends
// where sz_data puts the trailer, and until a whole header is there nothing
// is decided. Only a header that is implausible, or whose trailer is not
// where it says, falls back to the first trailer behind the preamble.
//
// A plausible header whose packet has not completed yet is waited for, but
// not for ever. The unit writes packets whole and in order, so a whole valid
// packet (plausible header, right CRC, trailer in its place) starting behind
// the header shows that the claimed bytes are not coming. Because the data of
// a genuine packet may itself hold such a packet, the header keeps its
// chance for claimGraceMs after that evidence appeared (the thread looks
// again while the link is idle); then the header is given up as a size
// mismatch, with every byte in front of the later packet, which then goes
// through. Without any such evidence the wait ends at the latest when the
// receive buffer reaches its limit (boundReceiveBuffer).
cBufIODeviceContainer::sPacketCut cBufIODeviceContainer::findPacketEnd(int preamblePos)
{
    const int bodyStart = preamblePos + mux::kFrameWordSize;
    if (m_rxBuffer.size() - bodyStart < mux::kHeaderSize)
        return {};
    if (plausibleHeader(m_rxBuffer, bodyStart)) {
        const quint32 szData = leBytesToUint32(m_rxBuffer, bodyStart + 16);
        const qint64 trailerPos = qint64(bodyStart) + mux::kHeaderSize + qint64(szData) + 4;
        if (trailerPos + mux::kFrameWordSize <= m_rxBuffer.size()) {
            if (m_rxBuffer.mid(int(trailerPos), mux::kFrameWordSize) == m_trailer)
                return {int(trailerPos), int(trailerPos) + mux::kFrameWordSize};
        } else {
            if (m_laterPacketPos < 0) {
                m_laterPacketPos = laterWholePacket(bodyStart + mux::kHeaderSize);
                if (m_laterPacketPos >= 0)
                    m_laterPacketSince.start();
            }
            if (m_laterPacketPos < 0 || m_laterPacketSince.elapsed() < m_claimGraceMs)
                return {};
            return {m_laterPacketPos, m_laterPacketPos};
        }
    }
    const int trailerPos = m_rxBuffer.indexOf(m_trailer, bodyStart);
    if (trailerPos < 0)
        return {};
    return {trailerPos, trailerPos + mux::kFrameWordSize};
}

bool cBufIODeviceContainer::plausibleHeader(const QByteArray& bytes, int headerPos)
{
    const quint32 szPacket = leBytesToUint32(bytes, headerPos);
    const quint32 command = leBytesToUint32(bytes, headerPos + 12);
    const quint32 szData = leBytesToUint32(bytes, headerPos + 16);
    return szData <= quint32(maxPacketData) && szPacket == szData + mux::kHeaderSize && command >= DATA_TRANSFER
        && command <= I_AM_NOT_THERE;
}

// The first whole valid packet whose preamble lies at or after `from`; -1
// when there is none.
int cBufIODeviceContainer::laterWholePacket(int from) const
{
    for (int pos = m_rxBuffer.indexOf(m_preamble, from); pos >= 0; pos = m_rxBuffer.indexOf(m_preamble, pos + 1)) {
        const int headerPos = pos + mux::kFrameWordSize;
        if (m_rxBuffer.size() - headerPos < mux::kHeaderSize + 8 || !plausibleHeader(m_rxBuffer, headerPos))
            continue;
        const qint64 crcPos = qint64(headerPos) + mux::kHeaderSize + leBytesToUint32(m_rxBuffer, headerPos + 16);
        if (crcPos + 8 > m_rxBuffer.size())
            continue;
        if (m_rxBuffer.mid(int(crcPos) + 4, mux::kFrameWordSize) != m_trailer)
            continue;
        if (leBytesToUint32(m_rxBuffer, int(crcPos)) == headerCrc(m_rxBuffer.mid(headerPos, mux::kHeaderSize)))
            return pos;
    }
    return -1;
}

void cBufIODeviceContainer::setClaimGraceMs(int ms)
{
    QMutexLocker lock(&m_rxMutex);
    m_claimGraceMs = ms;
}

void cBufIODeviceContainer::setReceiveBufferLimit(int bytes)
{
    QMutexLocker lock(&m_rxMutex);
    m_receiveBufferLimit = bytes;
}

bool cBufIODeviceContainer::laterPacketWaiting() const
{
    QMutexLocker lock(&m_rxMutex);
    return m_laterPacketPos >= 0;
}

void cBufIODeviceContainer::forgetLaterPacket()
{
    m_laterPacketPos = -1;
    m_laterPacketSince.invalidate();
}

// Bytes leave the receive buffer only with a completed packet; a link that
// delivers no preamble, or a preamble that never completes, must not make
// it grow without end.
bool cBufIODeviceContainer::boundReceiveBuffer()
{
    QMutexLocker lock(&m_rxMutex);
    const int keepTail = mux::kFrameWordSize - 1; // may be a preamble's start
    if (m_rxBuffer.indexOf(m_preamble) < 0) {
        if (m_rxBuffer.size() > keepTail)
            m_rxBuffer.remove(0, m_rxBuffer.size() - keepTail);
        return false;
    }
    if (m_rxBuffer.size() <= m_receiveBufferLimit)
        return false;
    // The last preamble keeps its bytes only while they fit the limit: the
    // buffer may have grown past it by a whole read behind that preamble.
    const int last = m_rxBuffer.lastIndexOf(m_preamble);
    const bool keepLast = last > 0 && m_rxBuffer.size() - last <= m_receiveBufferLimit;
    const int drop = keepLast ? last : m_rxBuffer.size() - keepTail;
    dropWaitingPacket(drop);
    m_rxBuffer.remove(0, drop);
    forgetLaterPacket();
    qWarning() << RT_LOG_PREFIX << tag().toUtf8().constData()
               << "Receive buffer over its limit, bytes dropped:" << drop;
    return keepLast;
}

// The packet whose header waited at the front of the receive buffer goes
// with the first `drop` bytes: a size mismatch like any packet whose bytes
// do not agree with its header.
void cBufIODeviceContainer::dropWaitingPacket(int drop)
{
    const int at = m_rxBuffer.indexOf(m_preamble);
    if (at < 0 || at >= drop)
        return;
    const int headerPos = at + mux::kFrameWordSize;
    const bool haveHeader = m_rxBuffer.size() - headerPos >= mux::kHeaderSize;
    logSizeMismatch(haveHeader ? QString::number(leBytesToUint32(m_rxBuffer, headerPos + 16)) : QStringLiteral("?"),
        drop - headerPos - 24);
}

void cBufIODeviceContainer::logSizeMismatch(const QString& fromPacket, int actual)
{
    qCritical().noquote() << RT_LOG_PREFIX
                          << QStringLiteral("Data size mistmach detected, from packet: %1, actual: %2").arg(fromPacket).arg(actual);
    ++m_sizeMismatches;
    qCritical() << RT_LOG_PREFIX << "CRC calc skipped";
    ++m_packetsReceived;
    qCritical() << RT_LOG_PREFIX << "Skipping invalid packet";
}

bool cBufIODeviceContainer::parseOnePacket()
{
    QByteArray body;
    sPacketCut cut;
    {
        QMutexLocker lock(&m_rxMutex);
        cut = findPacketEnd(m_preamblePos);
        if (cut.bodyEnd < 0) {
            m_preamblePos = -1;
            return false;
        }
        const int bodyStart = m_preamblePos + mux::kFrameWordSize;
        body = m_rxBuffer.mid(bodyStart, cut.bodyEnd - bodyStart);
    }
    if (m_logMain)
        qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral("<<< MUX packet rcv, sz: %1").arg(body.size());
    if (m_logDetail)
        qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral("Packet: %1").arg(muxHexText(body));

    quint32 szPacket = 0, pipe = 0, number = 0, command = 0, szData = 0;
    const bool haveHeader = body.size() >= mux::kHeaderSize;
    if (haveHeader) {
        szPacket = leBytesToUint32(body, 0);
        pipe = leBytesToUint32(body, 4);
        number = leBytesToUint32(body, 8);
        command = leBytesToUint32(body, 12);
        szData = leBytesToUint32(body, 16);
        if (m_logMain)
            qDebug().noquote() << RT_LOG_PREFIX
                               << QStringLiteral("<<< RX: sz_packet: %1, packet_number: %2, pipe_type: %3, command: %4, sz_data: %5")
                                      .arg(szPacket)
                                      .arg(number)
                                      .arg(muxPipeName(pipe), muxCommandName(command))
                                      .arg(szData);
    }
    const bool sizeOk = body.size() >= 24 && qint64(szData) + 24 == qint64(body.size());
    if (!sizeOk) {
        // Without a whole header there is no size to show from the packet.
        logSizeMismatch(haveHeader ? QString::number(szData) : QStringLiteral("?"), body.size() - 24);
    } else {
        const QByteArray data = body.mid(mux::kHeaderSize, int(szData));
        const quint32 crcRx = leBytesToUint32(body, mux::kHeaderSize + int(szData));
        if (m_logDetail) {
            qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral("<<< RX: data: %1").arg(muxHexText(data));
            qDebug().noquote() << RT_LOG_PREFIX
                               << QStringLiteral("crc rx: %1, %2").arg(crcRx).arg(QString::number(crcRx, 16).toUpper());
        }
        const quint32 crcCalc = headerCrc(body.left(mux::kHeaderSize));
        if (m_logDetail)
            qDebug().noquote() << RT_LOG_PREFIX
                               << QStringLiteral("crc calc: %1, %2").arg(crcCalc).arg(QString::number(crcCalc, 16).toUpper());
        if (crcRx != crcCalc) {
            qCritical().noquote() << RT_LOG_PREFIX
                                  << QStringLiteral("CRC mistmach, recieved: %1, calculated: %2").arg(crcRx).arg(crcCalc);
            ++m_crcFailures;
            ++m_packetsReceived;
            qCritical() << RT_LOG_PREFIX << "Skipping invalid packet";
        } else {
            ++m_packetsReceived;
            if (isValidMuxPipe(pipe)) {
                // A count, not a sum that may wrap: it stops at the largest int.
                const qint64 lost = qint64(m_lostPackets.load()) + skippedPackets(m_lastPacketNumber.load(), number);
                m_lostPackets = int(qMin<qint64>(lost, std::numeric_limits<int>::max()));
                m_lastPacketNumber = number;
            }
            dispatch(pipe, command, data);
        }
    }
    {
        QMutexLocker lock(&m_rxMutex);
        m_rxBuffer.remove(0, cut.keepFrom);
        forgetLaterPacket();
    }
    if (isInterruptionRequested())
        writeFarewells();
    m_preamblePos = -1;
    return true;
}

// Numbers skipped between the last accepted packet and this one. Only a
// step forward (by less than half the number space, so that wrapping past
// 2^32 is still forward) skips anything: a number at or behind the last one
// means the unit has restarted its numbering, which loses nothing.
int cBufIODeviceContainer::skippedPackets(quint32 last, quint32 number)
{
    if (last == 0)
        return 0;
    const quint32 step = number - last;
    if (step == 0 || step >= 0x80000000u)
        return 0;
    return int(qMin<quint32>(step - 1, quint32(std::numeric_limits<int>::max())));
}

void cBufIODeviceContainer::writeFarewells()
{
    for (quint32 pipe : {CLI, LOG, NMEA, FTP, AUDIO, AUTO_TESTS})
        if (slotOf(pipe)->connected.load())
            sendPacket(makeControlPacket(pipe, I_AM_NOT_THERE));
    if (m_connected.load())
        sendPacket(makeControlPacket(ROOT, I_AM_NOT_THERE));
}

void cBufIODeviceContainer::dispatch(quint32 pipe, quint32 command, const QByteArray& data)
{
    switch (pipe) {
    case ROOT:
        if (command == WHO_IS_THERE) {
            if (!m_connected.load()) {
                queuePacket(makeControlPacket(ROOT, I_AM_THERE), false);
                queuePacket(makeControlPacket(LOG, I_AM_NOT_THERE), false);
                queuePacket(makeControlPacket(CLI, I_AM_THERE), false);
                queuePacket(makeControlPacket(FTP, I_AM_THERE), false);
                queuePacket(makeControlPacket(NMEA, I_AM_NOT_THERE), false);
                queuePacket(makeControlPacket(AUDIO, I_AM_NOT_THERE), false);
                queuePacket(makeControlPacket(AUTO_TESTS, I_AM_NOT_THERE), false);
                slotOf(CLI)->connected = true;
                slotOf(FTP)->connected = true;
                m_connected = true;
            } else {
                queuePacket(makeControlPacket(ROOT, I_AM_THERE), false);
                for (quint32 p : {LOG, CLI, FTP, NMEA, AUDIO, AUTO_TESTS})
                    if (slotOf(p)->connected.load())
                        queuePacket(makeControlPacket(p, I_AM_THERE), false);
            }
            moveHeldBack();
        } else if (command == I_AM_THERE) {
            if (!m_connected.load()) {
                queuePacket(makeControlPacket(LOG, I_AM_NOT_THERE), false);
                queuePacket(makeControlPacket(CLI, I_AM_THERE), false);
                queuePacket(makeControlPacket(FTP, I_AM_THERE), false);
                queuePacket(makeControlPacket(NMEA, I_AM_NOT_THERE), false);
                queuePacket(makeControlPacket(AUDIO, I_AM_NOT_THERE), false);
                queuePacket(makeControlPacket(AUTO_TESTS, I_AM_NOT_THERE), false);
                slotOf(CLI)->connected = true;
                slotOf(FTP)->connected = true;
                m_connected = true;
            }
            moveHeldBack();
        } else if (command == I_AM_NOT_THERE) {
            // The unit leaving the link changes nothing here.
        } else {
            qCritical() << RT_LOG_PREFIX << "Unsupported command type";
        }
        break;
    case LOG:
    case CLI:
    case NMEA:
    case FTP: {
        sPipeSlot* slot = slotOf(pipe);
        if (command == DATA_TRANSFER) {
            QMutexLocker lock(&slot->mutex);
            slot->buffer.append(data);
            slot->received.wakeAll();
        } else if (command == WHO_IS_THERE) {
            if (slot->connected.load())
                queuePacket(makeControlPacket(pipe, I_AM_THERE), false);
        } else if (command == I_AM_THERE) {
            if (m_logMain)
                qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral("%1: I_AM_THERE answer recieved").arg(muxPipeName(pipe));
        }
        break;
    }
    case AUDIO:
    case AUTO_TESTS:
        break;
    default:
        qCritical() << RT_LOG_PREFIX << "Unsupported pipe type, packet skipped";
        break;
    }
}

void cBufIODeviceContainer::trimPipes()
{
    for (quint32 pipe : {CLI, LOG, FTP, NMEA, AUDIO, AUTO_TESTS, ROOT}) {
        sPipeSlot* slot = slotOf(pipe);
        QMutexLocker lock(&slot->mutex);
        if (slot->buffer.size() > kTrimAbove)
            slot->buffer.remove(0, slot->buffer.size() - kTrimKeep);
    }
}

void cBufIODeviceContainer::printSessionStat()
{
    if (!m_logMain)
        return;
    const QString dashes(30, QLatin1Char('-'));
    QStringList lines;
    lines << QString() << dashes << QStringLiteral("MUX session stat:") << dashes
          << QStringLiteral("CRC fails: %1").arg(m_crcFailures.load())
          << QStringLiteral("Size mistmaches: %1").arg(m_sizeMismatches.load())
          << QStringLiteral("Packets recieved: %1").arg(m_packetsReceived.load())
          << QStringLiteral("Packets sent:%1").arg(m_packetsSent.load())
          << QStringLiteral("Packets not send:%1").arg(m_packetsNotSent.load())
          << QStringLiteral("Packets lost: %1").arg(m_lostPackets.load()) << dashes;
    qDebug().noquote() << lines.join(QLatin1Char('\n'));
}
