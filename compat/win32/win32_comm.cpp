// Files and comm devices of the Win32 stand-in: CreateFileW over open(2),
// the comm state over termios, overlapped reads and writes completed by one
// I/O thread per handle that waits with poll().
#include "compat/win32/win32_objects.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace compat::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// OVERLAPPED::Internal while an operation is in progress (the target's
// STATUS_PENDING).
constexpr ULONG_PTR statusPending = 0x103;

const std::string devicePrefix = "\\\\.\\";

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool isPseudoTerminal(const struct stat& st)
{
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

struct BaudEntry {
    DWORD baud;
    speed_t speed;
};

const BaudEntry baudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

std::optional<speed_t> speedFor(DWORD baud)
{
    for (const BaudEntry& entry : baudRates) {
        if (entry.baud == baud)
            return entry.speed;
    }
    return std::nullopt;
}

DWORD baudFor(speed_t speed)
{
    for (const BaudEntry& entry : baudRates) {
        if (entry.speed == speed)
            return entry.baud;
    }
    return 9600;
}

// Default configurations kept by SetDefaultCommConfigA, by device path.
std::mutex defaultsMutex;
std::map<std::string, DCB>& defaultConfigs()
{
    static auto* configs = new std::map<std::string, DCB>;
    return *configs;
}

// Comm devices open in this process: a COM port is opened by one handle at
// a time, as on the target.
std::mutex openDevicesMutex;
std::set<dev_t>& openDevices()
{
    static auto* devices = new std::set<dev_t>;
    return *devices;
}

std::string pathForDeviceName(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    const char* comDir = std::getenv("ZANTOR_COM_DIR");
    if (comDir && *comDir)
        return std::string(comDir) + "/" + name;
    return "/dev/" + name;
}

// The state a port starts in: the line as the open found it (raw mode,
// both control lines as they are; a line without modem control is taken as
// having both raised, as opening a tty does).
DCB initialDcb(int fd, const termios& tio, bool modemLines)
{
    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baudFor(cfgetospeed(&tio));
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    int lines = 0;
    if (modemLines && ::ioctl(fd, TIOCMGET, &lines) == 0) {
        dcb.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

// What SetCommState refuses whatever the line: a DCB that no device can take.
bool isValidDcb(const DCB& dcb)
{
    return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY
        && dcb.StopBits <= TWOSTOPBITS && dcb.XonChar != dcb.XoffChar;
}

// A port opens with the character format of its default configuration
// (rate, data bits, parity, stop bits), as a port's saved settings are
// applied on the target. Control lines, flow control and the flow
// characters stay as the line has them: an open must not move a line that
// its caller did not set, and the default's other fields need not make a
// valid state (a default written with zeroed flow characters has
// XonChar == XoffChar).
DCB withDefaultFormat(DCB dcb, const DCB& saved)
{
    DCB format = dcb;
    format.BaudRate = saved.BaudRate;
    format.ByteSize = saved.ByteSize;
    format.Parity = saved.Parity;
    format.StopBits = saved.StopBits;
    return isValidDcb(format) ? format : dcb;
}

// OVERLAPPED::Internal is read by callers of GetOverlappedResult while the
// I/O thread completes the operation.
void storeStatus(OVERLAPPED* overlapped, ULONG_PTR status)
{
    __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
}

ULONG_PTR loadStatus(const OVERLAPPED* overlapped)
{
    return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
}

// The outcome of a completed operation, read from its OVERLAPPED alone
// (also after its handle was closed, as on the target).
BOOL completedResult(const OVERLAPPED* overlapped, LPDWORD done)
{
    const DWORD status = static_cast<DWORD>(loadStatus(overlapped));
    if (done)
        *done = static_cast<DWORD>(overlapped->InternalHigh);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

class CommFile : public KernelObject {
public:
    // Opens the file or device at `path`; null with the last error set.
    static std::shared_ptr<CommFile> open(const std::string& path, int flags);
    ~CommFile() override { close(); }

    bool isTty() const { return m_tty; }

    void close() override;

    BOOL read(void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL write(const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL overlappedResult(LPOVERLAPPED overlapped, LPDWORD done, bool wait);
    BOOL cancel(std::optional<std::thread::id> owner, bool reads, bool writes);
    BOOL flush();

    BOOL getState(DCB* dcb);
    BOOL setState(const DCB& dcb);
    BOOL getTimeouts(COMMTIMEOUTS* timeouts);
    BOOL setTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL purge(DWORD flags);
    BOOL clearError(LPDWORD errors, LPCOMSTAT stat);
    BOOL clearBreak();

private:
    struct Operation {
        bool isRead;
        OVERLAPPED* overlapped;
        // The event object itself, taken when the operation is issued: the
        // completion signals it even when its handle was closed meanwhile.
        std::shared_ptr<Event> event;
        char* readBuffer;
        const char* writeBuffer;
        DWORD size;
        DWORD done = 0;
        std::thread::id owner;
        // Read modes of COMMTIMEOUTS.
        bool returnAtOnce = false;     // MAXDWORD, 0, 0
        bool returnOnFirstData = false; // MAXDWORD, MAXDWORD, constant
        std::optional<Clock::time_point> deadline;
        std::chrono::milliseconds interval {0};
        Clock::time_point lastData;
    };
    using OperationPtr = std::shared_ptr<Operation>;

    CommFile(int fd, int wakeFd, bool tty, bool pty, bool modemLines, dev_t device, const DCB& dcb)
        : m_fd(fd), m_wakeFd(wakeFd), m_tty(tty), m_pty(pty), m_modemLines(modemLines), m_device(device), m_dcb(dcb)
    {
    }

    // Every call below that takes m_mutex checks m_closed before it touches
    // m_fd or m_wakeFd: close() shuts both descriptors under the same mutex,
    // so no call can reach a descriptor that was closed, and perhaps already
    // reused for another file.
    BOOL issue(const OperationPtr& op, LPDWORD done);
    // Moves bytes for the operation; true when it has completed.
    bool progress(Operation& op, Clock::time_point now);
    void complete(Operation& op, DWORD status);
    void abortQueue(std::deque<OperationPtr>& queue, std::optional<std::thread::id> owner);
    void serviceQueues(Clock::time_point now);
    void ioThread();
    void wake();
    bool applyFormat(const DCB& dcb);
    bool applyControlLines(const DCB& dcb);
    bool fail(DWORD error)
    {
        SetLastError(error);
        return false;
    }

    std::mutex m_mutex;
    std::condition_variable m_completed;
    int m_fd;
    // Wakes the I/O thread out of poll() when an operation is queued or the
    // handle closes.
    int m_wakeFd;
    const bool m_tty;
    const bool m_pty;
    const bool m_modemLines;
    const dev_t m_device;
    bool m_closed = false;
    DCB m_dcb;
    COMMTIMEOUTS m_timeouts {};
    std::deque<OperationPtr> m_reads;
    std::deque<OperationPtr> m_writes;
    std::thread m_thread;
};

std::shared_ptr<CommFile> CommFile::open(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        SetLastError(errorFromErrno(errno));
        return nullptr;
    }
    struct stat st {};
    ::fstat(fd, &st);
    termios tio {};
    const bool tty = ::tcgetattr(fd, &tio) == 0;
    if (tty) {
        std::lock_guard<std::mutex> lock(openDevicesMutex);
        if (!openDevices().insert(st.st_rdev).second) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        // Without it the I/O thread could not be woken for a queued
        // operation: better no handle than one whose I/O never completes.
        const int error = errno;
        ::close(fd);
        if (tty) {
            std::lock_guard<std::mutex> lock(openDevicesMutex);
            openDevices().erase(st.st_rdev);
        }
        SetLastError(errorFromErrno(error));
        return nullptr;
    }
    DCB dcb {};
    int lines = 0;
    const bool modemLines = tty && ::ioctl(fd, TIOCMGET, &lines) == 0;
    if (tty) {
        // Other openers are kept out while this handle lives; root passes
        // anyway, and the mark goes again with the handle (close()).
        ::ioctl(fd, TIOCEXCL);
        // A COM port passes bytes untouched: no echo, no line editing, no
        // translation; a read takes what is there.
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &tio);
        dcb = initialDcb(fd, tio, modemLines);
        std::lock_guard<std::mutex> lock(defaultsMutex);
        const auto it = defaultConfigs().find(path);
        if (it != defaultConfigs().end())
            dcb = withDefaultFormat(dcb, it->second);
    }
    std::shared_ptr<CommFile> file(
        new CommFile(fd, wakeFd, tty, tty && isPseudoTerminal(st), modemLines, st.st_rdev, dcb));
    if (tty) {
        std::lock_guard<std::mutex> lock(file->m_mutex);
        // A format the line cannot take leaves the line as it was.
        if (!file->applyFormat(dcb))
            file->m_dcb = initialDcb(fd, tio, modemLines);
    }
    return file;
}

void CommFile::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    abortQueue(m_reads, std::nullopt);
    abortQueue(m_writes, std::nullopt);
    wake();
    m_closed = true;
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    lock.lock();
    if (m_tty)
        ::ioctl(m_fd, TIOCNXCL);
    ::close(m_wakeFd);
    ::close(m_fd);
    m_wakeFd = -1;
    m_fd = -1;
    lock.unlock();
    if (m_tty) {
        std::lock_guard<std::mutex> devicesLock(openDevicesMutex);
        openDevices().erase(m_device);
    }
}

void CommFile::complete(Operation& op, DWORD status)
{
    op.overlapped->InternalHigh = op.done;
    storeStatus(op.overlapped, status);
    if (op.event)
        op.event->set();
    m_completed.notify_all();
}

void CommFile::abortQueue(std::deque<OperationPtr>& queue, std::optional<std::thread::id> owner)
{
    for (auto it = queue.begin(); it != queue.end();) {
        if (!owner || (*it)->owner == *owner) {
            complete(**it, ERROR_OPERATION_ABORTED);
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
}

BOOL CommFile::issue(const OperationPtr& op, LPDWORD done)
{
    if (done)
        *done = 0;
    op->event = lookup<Event>(op->overlapped->hEvent);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    op->owner = std::this_thread::get_id();
    op->lastData = Clock::now();
    op->overlapped->InternalHigh = 0;
    storeStatus(op->overlapped, statusPending);
    if (op->event)
        op->event->reset();

    auto& queue = op->isRead ? m_reads : m_writes;
    if (queue.empty() && progress(*op, Clock::now())) {
        const DWORD status = static_cast<DWORD>(loadStatus(op->overlapped));
        if (status != ERROR_SUCCESS) {
            // As on the target, a call that fails at once queues nothing and
            // leaves the event unsignalled: a caller that waits on it after
            // the failure must not find a completion that never happened
            // (a hung-up line would otherwise fail again and again at once).
            if (op->event)
                op->event->reset();
            return fail(status);
        }
        if (done)
            *done = op->done;
        return TRUE;
    }
    queue.push_back(op);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { ioThread(); });
    wake();
    return fail(ERROR_IO_PENDING);
}

bool CommFile::progress(Operation& op, Clock::time_point now)
{
    if (op.done < op.size) {
        const ssize_t n = op.isRead ? ::read(m_fd, op.readBuffer + op.done, op.size - op.done)
                                    : ::write(m_fd, op.writeBuffer + op.done, op.size - op.done);
        if (n > 0) {
            op.done += static_cast<DWORD>(n);
            op.lastData = now;
        } else if (n == 0 && op.isRead) {
            // A tty reads 0 bytes only once it has hung up; a file at its end.
            complete(op, m_tty ? ERROR_GEN_FAILURE : ERROR_SUCCESS);
            return true;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            complete(op, errorFromErrno(errno));
            return true;
        }
    }
    const bool finished = op.done == op.size || op.returnAtOnce || (op.returnOnFirstData && op.done > 0)
        || (op.deadline && now >= *op.deadline)
        || (op.interval.count() > 0 && op.done > 0 && now - op.lastData >= op.interval);
    if (finished)
        complete(op, ERROR_SUCCESS);
    return finished;
}

void CommFile::serviceQueues(Clock::time_point now)
{
    while (!m_reads.empty() && progress(*m_reads.front(), now))
        m_reads.pop_front();
    while (!m_writes.empty() && progress(*m_writes.front(), now))
        m_writes.pop_front();
}

void CommFile::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void CommFile::ioThread()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_closed) {
        Clock::time_point now = Clock::now();
        serviceQueues(now);

        std::optional<Clock::time_point> next;
        auto consider = [&next](const std::optional<Clock::time_point>& t) {
            if (t && (!next || *t < *next))
                next = t;
        };
        for (const auto* queue : {&m_reads, &m_writes}) {
            if (queue->empty())
                continue;
            const Operation& op = *queue->front();
            consider(op.deadline);
            if (op.interval.count() > 0 && op.done > 0)
                consider(op.lastData + op.interval);
        }
        short events = 0;
        if (!m_reads.empty())
            events |= POLLIN;
        if (!m_writes.empty())
            events |= POLLOUT;
        // Without pending operations the device is not watched at all: a
        // hung-up line would otherwise wake the thread without end. The
        // descriptors stay open while this thread runs (close() joins it
        // before it shuts them), so they may be used unlocked here.
        const int wakeFd = m_wakeFd;
        pollfd fds[2] = {{events ? m_fd : -1, events, 0}, {wakeFd, POLLIN, 0}};
        int timeout = -1;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        lock.unlock();
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        lock.lock();
    }
}

BOOL CommFile::read(void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    auto op = std::make_shared<Operation>();
    op->isRead = true;
    op->readBuffer = static_cast<char*>(buffer);
    op->size = size;
    OVERLAPPED own {};
    op->overlapped = overlapped ? overlapped : &own;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const COMMTIMEOUTS& t = m_timeouts;
        if (m_tty && t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0
            && t.ReadTotalTimeoutConstant == 0) {
            op->returnAtOnce = true;
        } else if (m_tty && t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD
                   && t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
            op->returnOnFirstData = true;
            op->deadline = Clock::now() + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
        } else if (m_tty) {
            const std::uint64_t total = std::uint64_t(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant;
            if (total > 0)
                op->deadline = Clock::now() + std::chrono::milliseconds(total);
            op->interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
        }
    }
    const BOOL result = issue(op, done);
    if (overlapped || result || GetLastError() != ERROR_IO_PENDING)
        return result;
    return overlappedResult(&own, done, true);
}

BOOL CommFile::write(const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    auto op = std::make_shared<Operation>();
    op->isRead = false;
    op->writeBuffer = static_cast<const char*>(buffer);
    op->size = size;
    OVERLAPPED own {};
    op->overlapped = overlapped ? overlapped : &own;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const COMMTIMEOUTS& t = m_timeouts;
        const std::uint64_t total = std::uint64_t(t.WriteTotalTimeoutMultiplier) * size + t.WriteTotalTimeoutConstant;
        if (m_tty && total > 0)
            op->deadline = Clock::now() + std::chrono::milliseconds(total);
    }
    const BOOL result = issue(op, done);
    if (overlapped || result || GetLastError() != ERROR_IO_PENDING)
        return result;
    return overlappedResult(&own, done, true);
}

BOOL CommFile::overlappedResult(LPOVERLAPPED overlapped, LPDWORD done, bool wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (loadStatus(overlapped) == statusPending) {
        if (!wait)
            return fail(ERROR_IO_INCOMPLETE);
        m_completed.wait(lock, [overlapped] { return loadStatus(overlapped) != statusPending; });
    }
    return completedResult(overlapped, done);
}

BOOL CommFile::cancel(std::optional<std::thread::id> owner, bool reads, bool writes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    if (reads)
        abortQueue(m_reads, owner);
    if (writes)
        abortQueue(m_writes, owner);
    return TRUE;
}

BOOL CommFile::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_closed)
            return fail(ERROR_INVALID_HANDLE);
        if (!m_tty)
            return ::fsync(m_fd) == 0 ? TRUE : fail(errorFromErrno(errno));
        // The output queue is watched in short looks, so that neither the
        // I/O thread nor a close waits behind a slow line.
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
            return fail(errorFromErrno(errno));
        if (queued <= 0)
            return ::tcdrain(m_fd) == 0 ? TRUE : fail(errorFromErrno(errno));
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.lock();
    }
}

BOOL CommFile::getState(DCB* dcb)
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    *dcb = m_dcb;
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL CommFile::setState(const DCB& dcb)
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    if (!isValidDcb(dcb))
        return fail(ERROR_INVALID_PARAMETER);
    // A pseudo-terminal carries bytes, not characters on a wire.
    if (m_pty && (dcb.ByteSize != 8 || dcb.Parity != NOPARITY))
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    if (!applyFormat(dcb) || !applyControlLines(dcb))
        return FALSE;
    m_dcb = dcb;
    m_dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

bool CommFile::applyFormat(const DCB& dcb)
{
    termios tio {};
    if (::tcgetattr(m_fd, &tio) != 0)
        return fail(errorFromErrno(errno));
    // A pseudo-terminal keeps a rate it knows, and ignores any other.
    const std::optional<speed_t> speed = speedFor(dcb.BaudRate);
    if (!speed && !m_pty)
        return fail(ERROR_INVALID_PARAMETER);
    if (speed) {
        ::cfsetispeed(&tio, *speed);
        ::cfsetospeed(&tio, *speed);
    }
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[dcb.ByteSize - 5];
    if (dcb.Parity != NOPARITY)
        tio.c_cflag |= PARENB;
    if (dcb.Parity == ODDPARITY || dcb.Parity == MARKPARITY)
        tio.c_cflag |= PARODD;
    if (dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY)
        tio.c_cflag |= CMSPAR;
    if (dcb.StopBits != ONESTOPBIT)
        tio.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | INPCK);
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    if (dcb.fParity)
        tio.c_iflag |= INPCK;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        return fail(errorFromErrno(errno));
    return true;
}

bool CommFile::applyControlLines(const DCB& dcb)
{
    if (!m_modemLines)
        return true;
    auto setLine = [this](int line, bool on) { return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0; };
    bool ok = true;
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_DISABLE)
        ok = setLine(TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE);
    if (ok && (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_DISABLE))
        ok = setLine(TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE);
    if (!ok)
        return fail(errorFromErrno(errno));
    return true;
}

BOOL CommFile::getTimeouts(COMMTIMEOUTS* timeouts)
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    *timeouts = m_timeouts;
    return TRUE;
}

BOOL CommFile::setTimeouts(const COMMTIMEOUTS& timeouts)
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    m_timeouts = timeouts;
    return TRUE;
}

BOOL CommFile::purge(DWORD flags)
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    if (flags & PURGE_RXABORT)
        abortQueue(m_reads, std::nullopt);
    if (flags & PURGE_TXABORT)
        abortQueue(m_writes, std::nullopt);
    if ((flags & PURGE_RXCLEAR) && ::tcflush(m_fd, TCIFLUSH) != 0)
        return fail(errorFromErrno(errno));
    if ((flags & PURGE_TXCLEAR) && ::tcflush(m_fd, TCOFLUSH) != 0)
        return fail(errorFromErrno(errno));
    return TRUE;
}

BOOL CommFile::clearError(LPDWORD errors, LPCOMSTAT stat)
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    // The line's error conditions are not tracked here: none is reported.
    if (errors)
        *errors = 0;
    if (stat) {
        *stat = COMSTAT {};
        int in = 0;
        int out = 0;
        if (::ioctl(m_fd, TIOCINQ, &in) == 0)
            stat->cbInQue = static_cast<DWORD>(in);
        if (::ioctl(m_fd, TIOCOUTQ, &out) == 0)
            stat->cbOutQue = static_cast<DWORD>(out);
        for (const auto& op : m_writes)
            stat->cbOutQue += op->size - op->done;
    }
    return TRUE;
}

BOOL CommFile::clearBreak()
{
    if (!m_tty)
        return fail(ERROR_INVALID_FUNCTION);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return fail(ERROR_INVALID_HANDLE);
    if (::ioctl(m_fd, TIOCCBRK) != 0)
        return fail(errorFromErrno(errno));
    return TRUE;
}

std::shared_ptr<CommFile> fileFor(HANDLE handle)
{
    auto file = lookup<CommFile>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

std::shared_ptr<CommFile> commFor(HANDLE handle)
{
    auto file = fileFor(handle);
    if (file && !file->isTty()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return file;
}

} // namespace

std::string resolvePortPath(const std::string& name)
{
    if (name.compare(0, devicePrefix.size(), devicePrefix) == 0)
        return pathForDeviceName(name.substr(devicePrefix.size()));
    return name;
}

} // namespace compat::win32

using namespace compat::win32;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE)
{
    // Only existing files and devices are opened: nothing here creates one.
    if (!fileName || creationDisposition != OPEN_EXISTING || !(desiredAccess & (GENERIC_READ | GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string name = QString::fromUtf16(fileName).toLocal8Bit().toStdString();
    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if ((desiredAccess & GENERIC_READ) && (desiredAccess & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (desiredAccess & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    auto file = CommFile::open(resolvePortPath(name), flags);
    if (!file)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return registerObject(std::move(file));
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    const auto file = fileFor(handle);
    if (!file)
        return FALSE;
    if (!buffer && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return file->read(buffer, size, done, overlapped);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    const auto file = fileFor(handle);
    if (!file)
        return FALSE;
    if (!buffer && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return file->write(buffer, size, done, overlapped);
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait)
{
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (const auto file = lookup<CommFile>(handle))
        return file->overlappedResult(overlapped, done, wait != FALSE);
    // Closing a handle completes its operations, so their outcome stays in
    // their OVERLAPPED records, where the target reads it as well.
    if (loadStatus(overlapped) != statusPending)
        return completedResult(overlapped, done);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL CancelIo(HANDLE handle)
{
    const auto file = fileFor(handle);
    return file ? file->cancel(std::this_thread::get_id(), true, true) : FALSE;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    const auto file = fileFor(handle);
    return file ? file->flush() : FALSE;
}

BOOL GetCommState(HANDLE handle, LPDCB dcb)
{
    const auto file = commFor(handle);
    if (!file)
        return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return file->getState(dcb);
}

BOOL SetCommState(HANDLE handle, LPDCB dcb)
{
    const auto file = commFor(handle);
    if (!file)
        return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return file->setState(*dcb);
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    const auto file = commFor(handle);
    if (!file)
        return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return file->getTimeouts(timeouts);
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    const auto file = commFor(handle);
    if (!file)
        return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return file->setTimeouts(*timeouts);
}

BOOL SetupComm(HANDLE handle, DWORD, DWORD)
{
    // The kernel sizes its own queues; the call only checks the handle.
    return commFor(handle) ? TRUE : FALSE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    const auto file = commFor(handle);
    return file ? file->purge(flags) : FALSE;
}

BOOL ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT stat)
{
    const auto file = commFor(handle);
    return file ? file->clearError(errors, stat) : FALSE;
}

BOOL ClearCommBreak(HANDLE handle)
{
    const auto file = commFor(handle);
    return file ? file->clearBreak() : FALSE;
}

BOOL SetDefaultCommConfigA(LPCSTR name, LPCOMMCONFIG config, DWORD size)
{
    if (!name || !*name || !config) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (size < sizeof(COMMCONFIG) || config->dwSize < sizeof(COMMCONFIG)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The port is looked at, never opened.
    const std::string path = pathForDeviceName(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(defaultsMutex);
    defaultConfigs()[path] = config->dcb;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
