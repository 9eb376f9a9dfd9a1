/*
 * Runs a Windows serial port with overlapped I/O, where the object is itself the reader thread.
 * open() configures the port and starts run(), which moves incoming bytes from the port into
 * m_received and emits hasData(); read() and read_any() serve callers from that buffer and never
 * touch the port. write() goes straight to the port on the caller's thread. m_receiveMutex guards
 * the buffer and its overflow flag, m_readerMutex guards who releases the port. Closing must stop
 * the reader before the handle and events go, or leave their release to the reader.
 */
#include "port/custom_io_device.h"

#include "runtime/log_prefix.h"
#include "runtime/thread_keeper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <memory>

namespace {

constexpr DWORD queueSize = 16384;
// At 1200 baud with 8 data bits, no parity and one stop bit a byte takes 10 bit times, so about
// 120 bytes go out per second and a write has room for roughly 1200 bytes before this limit
// cancels it.
constexpr DWORD writeWaitMs = 10000;
constexpr DWORD readWaitMs = 64;
// Longer than a read's own time-out, so that an idle read cycle normally
// ends with the read's completion rather than first with this wait's time-out
// and then with a second wait: one wake-up of the reader per cycle. A stop is
// still seen at the end of each read.
constexpr DWORD completionWaitMs = 2 * readWaitMs;
// An idle reader looks for a stop about every 64 ms, so this limit is normally reached only when
// the driver holds a read or a directly connected receiver of hasData() blocks the reader.
constexpr int stopWaitMs = 3000;

QMutex argumentsMutex;
// Null means that the application's own arguments count. An empty list is still an override and
// turns all switches off.
std::unique_ptr<QStringList> argumentsOverride;

// Returns a copy, so the caller can search the list after the lock is released while another
// thread replaces the override. Without an override and without an application object the list is
// empty.
QStringList switchArguments()
{
    {
        QMutexLocker lock(&argumentsMutex);
        if (argumentsOverride)
            return *argumentsOverride;
    }
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

void logWinError(DWORD code)
{
    if (code == 0) {
        qDebug() << "No error";
        return;
    }
    char buffer[1024] = {};
    // No insert arguments are passed, so FORMAT_MESSAGE_IGNORE_INSERTS is needed: a system text
    // with a placeholder such as %1 would otherwise make the call look for arguments that are not
    // there. If no text is found, length is 0 and an empty text is logged next to the number.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, nullptr);
    const QString text = QString::fromLocal8Bit(buffer, int(length));
    qDebug() << "Last error number:" << code;
    qDebug() << "Last error text:" << text;
}

// Switches are looked up once, in the constructor, so an override affects only devices created
// after this call. The list is copied, and a null pointer brings the application's arguments back.
void CustomIODevice::setArgumentsOverride(const QStringList* arguments)
{
    QMutexLocker lock(&argumentsMutex);
    argumentsOverride.reset(arguments ? new QStringList(*arguments) : nullptr);
}

CustomIODevice::CustomIODevice(const QString& portName, const QString& id, QObject* parent, bool allowClearCommState,
                               bool tolerateFlushError0, bool useFlushFileBuffers)
    : QThread(parent)
    , m_portName(portName)
    , m_allowClearCommState(allowClearCommState)
    , m_useFlushFileBuffers(useFlushFileBuffers)
    , m_tolerateFlushError0(tolerateFlushError0)
{
    m_thread = this;
    iThreadHelper::m_debug = false;
    // The switches are matched as whole list entries and with their case, so "/port_io_stat=1" or
    // "/PORT_IO_STAT" would not turn the statistics on.
    const QStringList args = switchArguments();
    m_portwrapDebug = args.contains(QStringLiteral("/portwrap_debug"));
    m_ioStat = args.contains(QStringLiteral("/port_io_stat"));
    m_debugIoData = args.contains(QStringLiteral("/port_debug_io_data"));
    m_useReadFlush = args.contains(QStringLiteral("/use_read_flush"));
    qDebug() << "Creating CustomIODevice, port:" << m_portName << "ID:" << id;
    qDebug() << "Using overlapped operations";
}

// closeInternal() may give up on a slow reader and return while run() is still active. The second
// wait is therefore needed: a QThread must not be destroyed while it runs, and readerEnded() still
// has to close the port through this object.
CustomIODevice::~CustomIODevice()
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    closeInternal();
    // The reader may still be using the read chunk and the object.
    rt_threads::waitUntilFinished(this, RT_LOG_PREFIX);
    delete[] m_readChunk;
    m_readChunk = nullptr;
}

// The helper receives closeInternal() as the means to shut the port down. When it returns true the
// event is used up here and must not reach QThread, which would otherwise carry out a deletion
// under a running reader.
bool CustomIODevice::event(QEvent* event)
{
    if (rt_threads::holdDeletionWhileRunning(this, event, [this] { closeInternal(); }, RT_LOG_PREFIX))
        return true;
    return QThread::event(event);
}

QObject* CustomIODevice::toQObject()
{
    return this;
}

QString CustomIODevice::deviceName()
{
    return m_portName;
}

// Must run once per open(). The handle values stay in the records, so a second call would close
// the same numbers again, which by then may belong to something else. A null handle, left when
// creating an event failed, is skipped.
void CustomIODevice::releaseEvents()
{
    // The records keep the closed handles until the next open sets new
    // ones: a write still running on another thread reads them, and finds
    // a closed event rather than a record changed under it.
    for (const OVERLAPPED* overlapped : {&m_readOverlapped, &m_writeOverlapped}) {
        if (overlapped->hEvent && overlapped->hEvent != INVALID_HANDLE_VALUE)
            CloseHandle(overlapped->hEvent);
    }
}

// Takes the steps in an order that allows a clean way back: events, port handle, line settings,
// time-outs, queues, and only then m_open and the reader. On a false return nothing acquired here
// is kept, so the caller may simply try again.
bool CustomIODevice::open()
{
    const bool debug = m_portwrapDebug;
    if (debug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (m_open) {
        qCritical() << RT_LOG_PREFIX << "Device already opened";
        return false;
    }
    {
        // The reader of the last open still holds the port and the
        // overlapped records.
        QMutexLocker lock(&m_readerMutex);
        if (m_readerActive && isRunning()) {
            qCritical() << RT_LOG_PREFIX << "Reader thread of the last open still running, port not opened:"
                        << m_portName;
            return false;
        }
    }
    if (debug)
        qDebug() << "CreateFile before";

    // Fresh records drop the closed handles of the last open. This may happen only after the check
    // above, since a reader that is still running would be waiting on the old record.
    m_readOverlapped = OVERLAPPED {};
    m_writeOverlapped = OVERLAPPED {};
    // Manual-reset events, initially unset. A completion stays signalled after the wait has seen
    // it, so GetOverlappedResult() can still rely on it, and the code resets the event before the
    // next operation.
    m_readOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_writeOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_readOverlapped.hEvent || !m_writeOverlapped.hEvent) {
        qCritical() << RT_LOG_PREFIX << "Unable to create write read overlap event";
        releaseEvents();
        return false;
    }

    setComPortDefaults(m_portName);

    // The device prefix is needed for port numbers above 9: "COM12" alone is not found, while
    // \\.\COM12 is. It works for the low numbers as well.
    const QString path = QStringLiteral("\\\\.\\%1").arg(m_portName);
    // The share mode 0 makes the port exclusive, so a second open of the same port fails here
    // until this handle is closed. FILE_FLAG_OVERLAPPED lets a write go out while the reader's
    // read is pending; without it the two would block each other on one handle.
    m_handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (debug)
        qDebug() << "CreateFile after";
    if (m_handle == INVALID_HANDLE_VALUE) {
        // Fetched before the logging, because the log output may make system calls that change the
        // thread's last error.
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "CreateFile() returned INVALID_HANDLE_VALUE:" << m_handle.load();
        logWinError(error);
        releaseEvents();
        return false;
    }
    qDebug() << RT_LOG_PREFIX << "Internal device handle:" << m_handle.load();

    // Every failure from here on gives the handle and the events back.
    auto failWith = [this](const char* text) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << text;
        logWinError(error);
        simpleCloseInternalHandle();
        releaseEvents();
        return false;
    };

    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);
    if (debug)
        qDebug() << "GetCommState before";
    // The current settings are read first so that the fields not assigned below keep their values.
    // Among these are fDtrControl and fRtsControl, so this block does not itself choose the state
    // of the two lines.
    BOOL result = GetCommState(m_handle, &dcb);
    if (debug)
        qDebug() << "GetCommState after";
    if (!result) {
        qCritical() << RT_LOG_PREFIX << "Failed to GET port parameters" << result;
        return failWith("GetCommState()");
    }

    // 1200 baud is only the starting rate; setBaudRate() changes it later and leaves the framing
    // alone. With all flow control switched off the driver neither holds back output nor treats a
    // data byte as XON or XOFF, so binary data passes unchanged.
    dcb.BaudRate = 1200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    if (debug)
        qDebug() << "SetCommState before";
    result = SetCommState(m_handle, &dcb);
    if (debug)
        qDebug() << "SetCommState after";
    if (!result) {
        qCritical() << RT_LOG_PREFIX << "Failed to SET port parameters" << result;
        return failWith("SetCommState()");
    }

    // No read or write time-outs here; the reader thread sets its own.
    COMMTIMEOUTS timeouts {};
    if (debug)
        qDebug() << "SetCommTimeouts before";
    result = SetCommTimeouts(m_handle, &timeouts);
    if (debug)
        qDebug() << "SetCommTimeouts after";
    if (!result)
        return failWith("Failed to set port timeouts (SetCommTimeouts)");

    if (debug)
        qDebug() << "SetupComm before";
    result = SetupComm(m_handle, queueSize, queueSize);
    if (debug)
        qDebug() << "SetupComm after";
    if (!result)
        return failWith("Failed to call SetupComm() function");

    if (debug)
        qDebug() << "PurgeComm before";
    // Throws away bytes that reached the driver before this open, so the reader starts with an
    // empty queue. It has to precede startThread(), as it would also abort a read that the reader
    // had already issued.
    result = PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (debug)
        qDebug() << "PurgeComm after";
    if (!result)
        return failWith("PurgeComm()");

    // Set before the reader starts: its first bytes may emit hasData() at once, and a receiver
    // that then calls read() would be turned away if the device still counted as closed.
    m_open.exchange(true);
    qDebug() << "Device opened" << m_portName << "isOpen:" << boolText(m_open);
    startThread();
    return true;
}

// Stores default settings for the port under its plain name, without the device prefix, and with
// DTR on and RTS off. open() calls it before it opens the port and goes on even if it returns
// false, so a failure here shows only in the log.
bool CustomIODevice::setComPortDefaults(const QString& portName)
{
    COMMCONFIG config {};
    config.dwSize = sizeof(COMMCONFIG);
    config.wVersion = 1;
    config.dwProviderSubType = PST_RS232;
    config.dcb.DCBlength = sizeof(DCB);
    config.dcb.BaudRate = 1200;
    config.dcb.ByteSize = 8;
    config.dcb.Parity = NOPARITY;
    config.dcb.StopBits = ONESTOPBIT;
    config.dcb.fBinary = 1;
    config.dcb.fDtrControl = DTR_CONTROL_ENABLE;
    config.dcb.fRtsControl = RTS_CONTROL_DISABLE;
    const QByteArray name = portName.toLocal8Bit();
    if (!SetDefaultCommConfigA(name.constData(), &config, sizeof(COMMCONFIG))) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "SetDefaultCommConfigA call failed";
        logWinError(error);
        return false;
    }
    return true;
}

void CustomIODevice::startThread()
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (isRunning())
        return;
    {
        // Bytes left over from the previous open must not be handed to the first read of the new
        // one. The overflow flag starts again with them, so a new overflow is reported.
        QMutexLocker lock(&m_receiveMutex);
        m_received.clear();
        m_overflowReported = false;
    }
    // Made here rather than in the thread so that its owner thread is the
    // one that also releases it.
    if (!m_readChunk)
        m_readChunk = new char[m_readChunkSize];
    {
        // Set before start(), so that the state is in place when the thread begins. Setting it
        // afterwards could overwrite the false that a very short run() had already stored through
        // readerEnded().
        QMutexLocker lock(&m_readerMutex);
        m_readerActive = true;
        m_releaseAtReaderEnd = false;
    }
    start(QThread::NormalPriority);
}

// Last step of the reader thread. Under m_readerMutex it settles with closeInternal() which of the
// two releases the port: if the reader comes first it only clears its flag, and if the close came
// first it does the release here. The handle comes as an argument because m_handle has by then
// been set to INVALID_HANDLE_VALUE.
void CustomIODevice::readerEnded(HANDLE port)
{
    QMutexLocker lock(&m_readerMutex);
    m_readerActive = false;
    if (!m_releaseAtReaderEnd)
        return;
    m_releaseAtReaderEnd = false;
    releaseEvents();
    closePortHandle(port, RT_LOG_PREFIX);
}

// Issues one overlapped read at a time, waits for its end, appends the bytes to m_received and
// starts again until an interruption is requested. Bytes are kept in arrival order because this
// thread alone appends them.
void CustomIODevice::run()
{
    // The reader keeps its own copy: a close that cannot wait for it takes
    // the handle from the callers and leaves this copy to the reader, which
    // gives it back on every way out.
    const HANDLE port = m_handle;
    // The destructor calls readerEnded() both when the loop ends and on the return from inside the
    // wait, so a new way out of run() needs no release code of its own.
    struct sReaderEnd {
        CustomIODevice* device;
        HANDLE port;
        ~sReaderEnd() { device->readerEnded(port); }
    } readerEnd {this, port};

    COMMTIMEOUTS timeouts {};
    // Only the three read fields are changed below. The write time-outs stay as open() set them,
    // at zero, so the driver sets no limit on a write and write() enforces its own.
    if (!GetCommTimeouts(port, &timeouts)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "GetCommTimeouts failed";
        logWinError(error);
    }
    // A read returns at once with what is buffered, or with the first bytes
    // that arrive, or with nothing after 64 ms.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = readWaitMs;
    if (!SetCommTimeouts(port, &timeouts)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "SetCommTimeouts failed";
        logWinError(error);
    }
    while (!isInterruptionRequested()) {
        DWORD count = 0;
        ResetEvent(m_readOverlapped.hEvent);
        // A true result means that the read finished at once and count is already valid, so the
        // wait is skipped. Otherwise count is set only by GetOverlappedResult().
        if (!ReadFile(port, m_readChunk, DWORD(m_readChunkSize), &count, &m_readOverlapped)) {
            count = 0;
            for (;;) {
                const DWORD wait = WaitForSingleObject(m_readOverlapped.hEvent, completionWaitMs);
                if (wait == WAIT_TIMEOUT) {
                    // The read stays pending until the port handle is closed.
                    // The wait itself sleeps, so it is simply taken up again:
                    // a pause here would only hold back bytes that complete
                    // the read meanwhile, and a stop.
                    if (isInterruptionRequested())
                        return;
                    continue;
                }
                if (wait == WAIT_OBJECT_0) {
                    if (!GetOverlappedResult(port, &m_readOverlapped, &count, FALSE)) {
                        const DWORD error = GetLastError();
                        qCritical() << RT_LOG_PREFIX << "GetOverlappedResult failed";
                        logWinError(error);
                        CancelIo(port);
                        count = 0;
                    }
                } else {
                    const DWORD error = GetLastError();
                    qCritical() << RT_LOG_PREFIX << "WaitForSingleObject failed";
                    logWinError(error);
                    CancelIo(port);
                    count = 0;
                }
                break;
            }
        }
        // A count of zero is the normal end of an idle cycle: 64 ms passed without a byte. Nobody
        // is woken and no signal is sent.
        if (count > 0) {
            int total = 0;
            int dropped = 0;
            bool report = false;
            {
                QMutexLocker lock(&m_receiveMutex);
                m_received.append(m_readChunk, int(count));
                // The newest bytes win. If the buffer is 10 bytes short of the limit and 25
                // arrive, the size exceeds the limit by 15, so the 15 oldest are removed and the
                // buffer is exactly full.
                if (m_received.size() > receiveBufferLimit) {
                    dropped = m_received.size() - receiveBufferLimit;
                    m_received.remove(0, dropped);
                    // Only the first drop of an overflow is logged; takeReceived() arms the
                    // warning again. Without the flag a device that keeps sending to an absent
                    // caller would write a line for each read.
                    report = !m_overflowReported;
                    m_overflowReported = true;
                }
                total = m_received.size();
                m_receiveChanged.wakeAll();
            }
            if (report)
                qWarning() << RT_LOG_PREFIX << "Receive buffer full, oldest bytes dropped:" << dropped
                           << "port:" << m_portName;
            if (m_portwrapDebug)
                qDebug() << RT_LOG_PREFIX << m_portName << " Got " << count << "bytes total: " << total;
            // Outside the lock: a receiver connected directly runs here and
            // may read at once.
            emit hasData();
        }
        QThread::yieldCurrentThread();
    }
}

// The caller must hold m_receiveMutex. Moves up to size bytes from the front of m_received to the
// end of out, so repeated calls gather one result; a negative size takes nothing. The overflow
// warning is armed again only below half the limit, so a buffer hovering near full does not log
// repeatedly.
int CustomIODevice::takeReceived(QByteArray& out, int size)
{
    const int n = qMax(0, qMin(size, m_received.size()));
    if (n > 0) {
        out.append(m_received.constData(), n);
        m_received.remove(0, n);
    }
    if (m_received.size() < receiveBufferLimit / 2)
        m_overflowReported = false;
    return n;
}

// Callers must clear m_open first. Taking the mutex then closes the gap between a read's look at
// m_open and its wait: the read either sees the closed state or is already waiting and gets this
// wake-up. Without the lock a read with no time-out could miss it and sleep on.
void CustomIODevice::wakeWaitingReads()
{
    QMutexLocker lock(&m_receiveMutex);
    m_receiveChanged.wakeAll();
}

void CustomIODevice::dumpReceived(const QByteArray& data) const
{
    qDebug() << "<<< Data o" << data.size() << " recieved:" << data.toHex(' ').toUpper() << ' ' << data;
}

void CustomIODevice::logClosedRead(const char* prefix) const
{
    qCritical() << prefix << "reading on a closed device:" << m_portName << ", internal device handle:"
                << m_handle.load();
}

// Gathers exactly size bytes, waiting up to ms for them. A time-out is no failure: it returns true
// with fewer bytes, so the caller must look at the size of out. False means a closed device, and
// out may then hold the bytes gathered before the close.
bool CustomIODevice::read(QByteArray& out, int size, int ms)
{
    QElapsedTimer operation;
    operation.start();
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << 1 << m_portName;
    if (!m_open) {
        logClosedRead(RT_LOG_PREFIX);
        return false;
    }
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName << " sz:" << size << " tm:" << ms;

    out.clear();
    // Without a time-out the read waits until its bytes are there or the
    // device closes.
    const QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                           : QDeadlineTimer(ms, Qt::PreciseTimer);
    int gathered = 0;
    {
        QMutexLocker lock(&m_receiveMutex);
        for (;;) {
            // With size 10 and 4 bytes buffered, the first pass takes 4 and the next asks for 6. A
            // size of zero or less is met at once.
            gathered += takeReceived(out, size - gathered);
            if (gathered >= size)
                break;
            // Nothing more can come once the device is closed: a read
            // without a time-out would otherwise wait for ever.
            if (!m_open) {
                lock.unlock();
                logClosedRead(RT_LOG_PREFIX);
                return false;
            }
            // Checked after the take, so bytes that came in just as the time ran out still count,
            // and ms = 0 gives one look at the buffer without waiting.
            if (deadline.hasExpired())
                break;
            // The wait gives the mutex up while it sleeps, which lets the reader append, and holds
            // it again on return. A wake-up may bring too few bytes or none, hence the loop.
            m_receiveChanged.wait(&m_receiveMutex, deadline);
        }
    }
    if (m_debugIoData && gathered > 0)
        dumpReceived(out);
    if (m_ioStat)
        qDebug() << "IO read <<<" << size << "bytes requested," << gathered << "bytes read," << ms
                 << "ms timeout requested," << operation.elapsed() << "ms for this operation,"
                 << "hndl:" << m_portName;
    return true;
}

// Returns as soon as there is anything at all: with max 100 and 7 bytes buffered it delivers the 7
// at once. It waits only while the buffer is empty. Unlike in read(), a negative ms does not mean
// forever but returns true with nothing.
bool CustomIODevice::read_any(QByteArray& out, int max, int ms)
{
    QElapsedTimer operation;
    operation.start();
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << 1 << m_portName;
    if (!m_open) {
        logClosedRead(RT_LOG_PREFIX);
        return false;
    }
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName << " sz:" << max << " tm:" << ms;

    out.clear();
    auto logStat = [&](int n) {
        if (m_ioStat)
            qDebug() << "IO read_any <<<" << max << "bytes requested," << n << "bytes read," << ms
                     << "ms timeout requested," << operation.elapsed() << "ms for this operation,"
                     << "hndl:" << m_portName;
    };
    // A negative time-out has run out before the first look.
    if (ms < 0) {
        logStat(0);
        return true;
    }
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    QMutexLocker lock(&m_receiveMutex);
    for (;;) {
        const int available = m_received.size();
        const int n = takeReceived(out, max);
        // The second condition covers max = 0, where n stays 0: since 0 <= available holds, the
        // call returns at once instead of waiting for bytes it would not take.
        if (n > 0 || max <= available) {
            lock.unlock();
            if (m_debugIoData && n > 0)
                dumpReceived(out);
            logStat(n);
            return true;
        }
        if (!m_open) {
            lock.unlock();
            logClosedRead(RT_LOG_PREFIX);
            return false;
        }
        if (deadline.hasExpired()) {
            lock.unlock();
            logStat(0);
            return true;
        }
        m_receiveChanged.wait(&m_receiveMutex, deadline);
    }
}

// Sends data and waits until it is out, cancelled or failed, so the caller's buffer need only last
// for the call. One overlapped record serves all writes, so callers must not let two writes
// overlap. On a closed device it returns false without setting *written.
bool CustomIODevice::write(const QByteArray& data, int* written)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (!m_open)
        return false;
    if (m_debugIoData)
        qDebug() << ">>> Writing data:" << data.toHex(' ').toUpper();

    // A close on another thread completes a pending write (aborted, with
    // what went out so far) and signals its event; the outcome is read from
    // the write record, which outlives the port handle.
    const HANDLE port = m_handle;
    ResetEvent(m_writeOverlapped.hEvent);
    DWORD count = 0;
    bool success = false;
    if (WriteFile(port, data.constData(), DWORD(data.size()), &count, &m_writeOverlapped)) {
        // The write finished at once, so count is already filled in and there is nothing to wait
        // for.
        success = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        const DWORD wait = WaitForSingleObject(m_writeOverlapped.hEvent, writeWaitMs);
        if (wait == WAIT_OBJECT_0) {
            if (GetOverlappedResult(port, &m_writeOverlapped, &count, FALSE)) {
                success = true;
            } else {
                const DWORD error = GetLastError();
                qCritical() << RT_LOG_PREFIX << "Last error of GetOverlappedResult():" << error;
                logWinError(error);
            }
        } else {
            // Whatever did not go out in time is cancelled; the caller learns
            // how much really went out and that the write failed.
            CancelIo(port);
            // A write that completed between the end of the wait and the
            // cancel did go out whole.
            if (GetOverlappedResult(port, &m_writeOverlapped, &count, TRUE))
                success = true;
            else if (wait == WAIT_TIMEOUT)
                qCritical() << RT_LOG_PREFIX << "Write not completed within" << writeWaitMs
                            << "ms, cancelled after" << count << "of" << data.size() << "bytes";
            else
                qCritical() << RT_LOG_PREFIX << "Write ended by a failed wait after" << count << "of"
                            << data.size() << "bytes";
        }
    } else {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "Last error of WriteFile():" << error;
        logWinError(error);
    }
    // CancelIo() reaches only operations started by the calling thread, so the reader's pending
    // read is not disturbed by a write from another thread.
    CancelIo(port);
    if (written)
        *written = int(count);
    if (m_ioStat)
        qDebug() << "IO write >>>" << count << "bytes, " << data.size() << "bytes requested, "
                 << (QDateTime::currentMSecsSinceEpoch() - start) << "ms"
                 << " hndl:" << m_portName;
    return success;
}

// Succeeds or fails with flushInternal(). The optional read afterwards also discards bytes that
// the reader delivers within about 1 ms, since clearing m_received does not reach those still in
// the driver; its result does not change the outcome.
bool CustomIODevice::flush()
{
    if (!flushInternal())
        return false;
    if (m_useReadFlush) {
        qDebug() << "!!! Read flush";
        // While this is set, callClearCommState() makes a single attempt and does not reopen the
        // port.
        m_readFlush.exchange(true);
        QByteArray scratch;
        read(scratch, 1500000, 1);
        m_readFlush.exchange(false);
    }
    return true;
}

bool CustomIODevice::flushInternal()
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (!m_open) {
        qCritical() << RT_LOG_PREFIX << "Flushing of a closed device:" << m_portName;
        return false;
    }
    // FlushFileBuffers() blocks until the output has been sent, and it is called only if chosen at
    // construction. A failure with last error 0 can be tolerated, in which case the received bytes
    // are still cleared; with any other error they are kept.
    if (m_useFlushFileBuffers && !FlushFileBuffers(m_handle)) {
        const DWORD error = GetLastError();
        if (!(m_tolerateFlushError0 && error == 0)) {
            qCritical() << RT_LOG_PREFIX << "FlushFileBuffers():" << error;
            logWinError(error);
            return false;
        }
    }
    qDebug() << RT_LOG_PREFIX << "Internal device handle:" << m_handle.load();
    QMutexLocker lock(&m_receiveMutex);
    m_received.clear();
    m_overflowReported = false;
    return true;
}

bool CustomIODevice::setBaudRate(quint32 baud)
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (!m_open) {
        qCritical() << RT_LOG_PREFIX << "Setting a baudrate on a closed device:" << m_portName;
        return false;
    }
    qDebug() << RT_LOG_PREFIX << "Trying to set baudrate" << baud << "for device" << m_portName;
    // Reads the whole settings block back and changes only the rate, because SetCommState()
    // applies every field: a block built from zeros would also reset the framing and the DTR and
    // RTS control.
    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(m_handle, &dcb)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "GetCommState";
        logWinError(error);
        return false;
    }
    dcb.BaudRate = baud;
    if (!SetCommState(m_handle, &dcb)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "SetCommState";
        logWinError(error);
        return false;
    }
    return true;
}

// Reports how the driver is set to drive the line, taken from the settings block, rather than a
// measured level. *state is written only on success.
bool CustomIODevice::gpioGetState(const QString& line, bool* state)
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (!state) {
        qCritical() << RT_LOG_PREFIX << "Invalid state pointer";
        return false;
    }
    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(m_handle, &dcb)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "GetCommState()";
        logWinError(error);
        return false;
    }
    DWORD control = 0;
    if (line == QLatin1String("DTR")) {
        control = dcb.fDtrControl;
    } else if (line == QLatin1String("RTS")) {
        control = dcb.fRtsControl;
    } else {
        qCritical() << RT_LOG_PREFIX << "Unsupported GPIO:" << line;
        return false;
    }
    // One test serves both lines because the DTR and RTS constants share their values, 0 for
    // disabled and 1 for enabled. The handshake mode, 2, and the RTS toggle mode, 3, leave the
    // line to the driver, so no fixed state can be given.
    if (control != DTR_CONTROL_DISABLE && control != DTR_CONTROL_ENABLE) {
        qCritical() << RT_LOG_PREFIX << "Unknown state for GPIO:" << line;
        return false;
    }
    *state = control == DTR_CONTROL_ENABLE;
    return true;
}

// Changes the one control field in the current settings and writes the block back. An unknown line
// name returns before SetCommState(), so the port stays as it was. Setting a line also ends a
// handshake mode it may have been in.
bool CustomIODevice::gpioSetState(const QString& line, bool state)
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    qDebug() << RT_LOG_PREFIX
             << QStringLiteral("Setting GPIO %1 to state %2 on port %3").arg(line).arg(state ? 1 : 0).arg(m_portName);
    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(m_handle, &dcb)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "GetCommState()";
        logWinError(error);
        return false;
    }
    if (line == QLatin1String("DTR")) {
        dcb.fDtrControl = state ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    } else if (line == QLatin1String("RTS")) {
        dcb.fRtsControl = state ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    } else {
        qCritical() << RT_LOG_PREFIX << "Unsupported GPIO:" << line;
        return false;
    }
    if (!SetCommState(m_handle, &dcb)) {
        const DWORD error = GetLastError();
        qCritical() << RT_LOG_PREFIX << "SetCommState()";
        logWinError(error);
        return false;
    }
    return true;
}

// Names are compared with their case, so "rts" is not known. A new line has to be added here, in
// enumerateGPIO() and in both the get and set methods.
bool CustomIODevice::hasGPIO(const QString& line)
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    return line == QLatin1String("RTS") || line == QLatin1String("DTR");
}

QStringList CustomIODevice::enumerateGPIO() const
{
    return {QStringLiteral("RTS"), QStringLiteral("DTR")};
}

void CustomIODevice::close()
{
    closeInternal();
}

// Shared by close(), the destructor and event(). Since m_open is cleared on both ways out, a later
// call returns at once and the handles are not released twice.
void CustomIODevice::closeInternal()
{
    if (m_portwrapDebug)
        qDebug() << RT_LOG_PREFIX << m_portName;
    if (!m_open)
        return;
    // Called without m_readerMutex, which the reader needs in readerEnded() before its thread can
    // finish. Holding it here would keep the reader alive until the time limit.
    stopThisThread(stopWaitMs);
    {
        QMutexLocker lock(&m_readerMutex);
        if (m_readerActive && isRunning()) {
            // It still waits on the port and the read event: closing them
            // under it would hand it a handle that may be reused. The
            // callers see a closed device; the reader closes its port as
            // its last step.
            m_releaseAtReaderEnd = true;
            m_handle = INVALID_HANDLE_VALUE;
            m_open.exchange(false);
            // Takes m_receiveMutex while m_readerMutex is held. This fixes the lock order: code
            // that holds m_receiveMutex must not go on to take m_readerMutex, or the two threads
            // could block each other.
            wakeWaitingReads();
            qCritical() << RT_LOG_PREFIX << "Reader thread still running, port closed when it ends:" << m_portName;
            return;
        }
        m_readerActive = false;
    }
    releaseEvents();
    simpleCloseInternalHandle();
}

// Also the way back for a failed open(), where m_open was not yet set. It leaves the events alone,
// so callers pair it with releaseEvents(). m_open must be false before the wake-up, or a woken
// read would find the device open and wait again.
void CustomIODevice::simpleCloseInternalHandle()
{
    closePortHandle(m_handle, RT_LOG_PREFIX);
    m_handle = INVALID_HANDLE_VALUE;
    m_open.exchange(false);
    wakeWaitingReads();
}

// Takes the handle as an argument because it also runs on the reader thread, after m_handle has
// been given up. A failed close is only logged, and the callers treat the handle as gone either
// way.
void CustomIODevice::closePortHandle(HANDLE port, const char* prefix)
{
    if (CloseHandle(port)) {
        qDebug() << "Port" << m_portName << "handle closed";
    } else {
        const DWORD error = GetLastError();
        qCritical() << prefix << "CloseHandle";
        logWinError(error);
    }
}

bool CustomIODevice::isOpen() const
{
    qDebug() << RT_LOG_PREFIX << "Port" << m_portName << boolText(m_open);
    return m_open;
}

void CustomIODevice::cancelConnectDisconnect()
{
}

void CustomIODevice::setOnDataCb(tfn_rt_serial_on_data)
{
    qWarning() << RT_LOG_PREFIX << "calling unimplemented func!";
}

void CustomIODevice::setTolerateFlushError0(bool tolerate)
{
    m_tolerateFlushError0.exchange(tolerate);
}

// Polls ClearCommError(), which reports the line errors and clears them in the same call, until a
// pass finds none. It blocks the calling thread with its sleeps. True means no error is left, or
// that the check is not allowed for this device; false means that a call failed or the errors kept
// coming back.
bool CustomIODevice::callClearCommState(const QString& tag, bool repeat)
{
    if (!m_allowClearCommState)
        return true;
    struct ErrorBit {
        DWORD bit;
        const char* name;
    };
    static const ErrorBit errorBits[] = {
        {CE_BREAK, "CE_BREAK"},       {CE_DNS, "CE_DNS"},     {CE_FRAME, "CE_FRAME"}, {CE_IOE, "CE_IOE"},
        {CE_MODE, "CE_MODE"},         {CE_OOP, "CE_OOP"},     {CE_OVERRUN, "CE_OVERRUN"},
        {CE_PTO, "CE_PTO"},           {CE_RXOVER, "CE_RXOVER"}, {CE_RXPARITY, "CE_RXPARITY"},
        {CE_TXFULL, "CE_TXFULL"},
    };
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Starting at 0 gives five passes with 3 s of sleep after each, about 15 s. During a read
        // flush it starts at 5, so the loop body runs once, attempts becomes 6 and the loop ends
        // after about 3 s.
        int attempts = m_readFlush ? 5 : 0;
        do {
            DWORD errors = 0;
            COMSTAT stat {};
            // m_handle is read anew on each pass, since a reopen further down may have replaced
            // it.
            if (!ClearCommError(m_handle, &errors, &stat)) {
                const DWORD error = GetLastError();
                qCritical() << RT_LOG_PREFIX << QStringLiteral("[%1] ClearCommError()").arg(tag);
                logWinError(error);
                return false;
            }
            if (errors == 0)
                return true;
            QStringList names;
            // More than one bit can be set. With errors = 10, that is CE_OVERRUN (2) plus CE_FRAME
            // (8), the log shows "(10) CE_FRAME, CE_OVERRUN", in the order of the table.
            for (const ErrorBit& bit : errorBits) {
                if (errors & bit.bit)
                    names << QLatin1String(bit.name);
            }
            qDebug() << QStringLiteral("[%1] ClearCommError at port '%2' result: (%3) %4")
                            .arg(tag, m_portName)
                            .arg(errors)
                            .arg(names.join(QStringLiteral(", ")));
            qDebug() << "COMSTAT:"
                     << QStringLiteral("fCtsHold:%1, fDsrHold:%2, fRlsdHold:%3, fXoffHold:%4, fXoffSent:%5, fEof:%6, "
                                       "fTxim:%7, cbInQue:%8, cbOutQue:%9")
                            .arg(stat.fCtsHold)
                            .arg(stat.fDsrHold)
                            .arg(stat.fRlsdHold)
                            .arg(stat.fXoffHold)
                            .arg(stat.fXoffSent)
                            .arg(stat.fEof)
                            .arg(stat.fTxim)
                            .arg(stat.cbInQue)
                            .arg(stat.cbOutQue);
            Sleep(3000);
            ++attempts;
        } while (attempts < 5);

        // The errors survived all passes, so the port is reopened if a reopener is set. Without
        // one the code still tries to end a break state and may start another round; a failed
        // ClearCommBreak() is logged but does not end the call.
        if (!m_readFlush) {
            qDebug() << "Reopening port:" << m_portName << "...";
            Sleep(300);
            if (!m_reopener) {
                qDebug() << "No reopener defined, skipping";
            } else if (!m_reopener->reopen()) {
                qCritical() << RT_LOG_PREFIX << QStringLiteral("[%1] reopen failed").arg(tag);
                return false;
            }
            Sleep(300);
            if (!ClearCommBreak(m_handle)) {
                const DWORD error = GetLastError();
                qCritical() << RT_LOG_PREFIX << QStringLiteral("[%1] ClearCommBreak()").arg(tag);
                logWinError(error);
            }
            Sleep(300);
        }
        // Checked only between rounds, so the limit can be overrun. A full round sleeps for about
        // 15.9 s; three make 47.7 s, so with repeat set a fourth begins and the call ends after
        // some 64 s.
        if (!repeat || timer.elapsed() > 59999)
            return false;
    }
}
