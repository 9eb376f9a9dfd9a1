/*
 * Relays 16-byte frames between members over loopback TCP. One hub thread accepts connections,
 * gathers each member's bytes into whole frames and writes every finished frame to the other
 * members. start() sets up the listening socket and a wake pipe before it launches loop(), and
 * stop() signals through that pipe, joins the thread and then closes the descriptors. The member
 * list lives inside loop(); the record is shared with callers under m_recordMutex. On the member's
 * side open() connects, then send() and receive() move one frame per call, as it lies in memory,
 * so both ends need the same byte order.
 */
#include "sim/canbus/can_bus.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simcan {

namespace {

// A stream socket may take only part of the bytes, so the rest is sent again until nothing is
// left. MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
// whole program.
bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Without this, TCP may hold a small frame back until earlier data is acknowledged, which would
// distort the timing on the bus.
void noDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// TCP keeps no frame borders, so each member collects its own partial frame here; filled counts
// the bytes already in buffer.
struct sMember {
    int fd = -1;
    int index = 0;
    size_t filled = 0;
    char buffer[sizeof(sFrame)] = {};
};

} // namespace

uint16_t busPortFromEnvironment()
{
    const char* text = std::getenv("ZANTOR_CANBUS_PORT");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the number is refused ("7000x" stops at the x), and so is a value outside 1 to
    // 65535.
    if (*end || value <= 0 || value > 65535)
        return 0;
    return uint16_t(value);
}

cBusHub::~cBusHub()
{
    stop();
}

bool cBusHub::start(uint16_t port)
{
    // An open listening socket marks a running hub; a second start is refused and leaves it
    // untouched.
    if (m_listenFd >= 0)
        return false;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname replaces the requested port with the bound one, so a request for port 0 ends
    // with the system's choice in m_port. The pipe comes last, so a failure leaves only the socket
    // to close.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 16) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    // Must be cleared before the thread starts, or a hub started again after stop() would leave
    // its loop at once.
    m_stop = false;
    m_thread = std::thread([this] { loop(); });
    return true;
}

void cBusHub::stop()
{
    if (m_listenFd < 0)
        return;
    m_stop = true;
    // The loop sleeps in poll without a time limit and would not notice m_stop by itself; this
    // byte wakes it.
    const char byte = 0;
    (void)!::write(m_wakeFds[1], &byte, 1);
    // The thread still polls these descriptors, so they are closed only after it has ended.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listenFd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
    m_listenFd = -1;
    m_wakeFds[0] = m_wakeFds[1] = -1;
}

std::vector<sRecordedFrame> cBusHub::recorded() const
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_record;
}

void cBusHub::clearRecord()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_record.clear();
}

void cBusHub::loop()
{
    std::vector<sMember> members;
    int nextIndex = 0;
    while (!m_stop) {
        // Rebuilt on every turn: entry 0 is the wake pipe, entry 1 the listener, and members
        // follow from entry 2 in the order of the member list.
        std::vector<pollfd> fds;
        fds.push_back({m_wakeFds[0], POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const sMember& member : members)
            fds.push_back({member.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        // A new member goes to the end of the list and has no poll entry yet, so the index mapping
        // below still holds; it is first read on the next turn.
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                noDelay(fd);
                sMember member;
                member.fd = fd;
                member.index = nextIndex++;
                members.push_back(member);
            }
        }
        std::vector<int> gone;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            sMember& member = members[i - 2];
            // Asks only for what the current frame lacks: with 10 bytes held, at most 6 more.
            // Bytes of the next frame stay in the socket, and poll reports them again.
            const ssize_t n = ::recv(member.fd, member.buffer + member.filled, sizeof member.buffer - member.filled, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                // Removal waits until all entries are handled, because erasing now would shift the
                // members against their poll entries.
                gone.push_back(member.fd);
                continue;
            }
            member.filled += size_t(n);
            if (member.filled < sizeof member.buffer)
                continue;
            member.filled = 0;
            sRecordedFrame record;
            record.time = std::chrono::steady_clock::now();
            record.member = member.index;
            std::memcpy(&record.frame, member.buffer, sizeof record.frame);
            if (m_recording) {
                std::lock_guard<std::mutex> lock(m_recordMutex);
                m_record.push_back(record);
            }
            // The sender does not get its own frame back. A failed write marks that receiver for
            // removal while the others are still served.
            for (const sMember& other : members)
                if (other.fd != member.fd && !writeAll(other.fd, member.buffer, sizeof member.buffer))
                    gone.push_back(other.fd);
        }
        // A descriptor can be listed twice, after a failed write and a failed read. It is closed
        // only when found in the list, so the second entry does nothing.
        for (int fd : gone) {
            for (auto it = members.begin(); it != members.end(); ++it)
                if (it->fd == fd) {
                    ::close(fd);
                    members.erase(it);
                    break;
                }
        }
        m_members = members.size();
    }
    for (const sMember& member : members)
        ::close(member.fd);
    m_members = 0;
}

cBusPort::~cBusPort()
{
    close();
}

bool cBusPort::open(uint16_t port)
{
    close();
    if (port == 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    noDelay(fd);
    m_fd = fd;
    m_closed = false;
    return true;
}

void cBusPort::close()
{
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_fd = -1;
    }
}

bool cBusPort::send(const sFrame& frame)
{
    // A frame may leave in several pieces; bytes of another sender between them would shift every
    // later frame border at the hub.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_fd >= 0 && writeAll(m_fd, &frame, sizeof frame);
}

bool cBusPort::receive(sFrame& frame, int timeoutMs)
{
    if (m_fd < 0 || m_closed)
        return false;
    char buffer[sizeof(sFrame)];
    size_t filled = 0;
    // Fixed once, so that interrupted waits do not prolong the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (filled < sizeof buffer) {
        // The deadline governs only the wait for the first byte. After that each further piece may
        // take up to a second, so a call can last longer than timeoutMs.
        int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // A frame that has begun is read to its end.
        if (filled)
            wait = 1000;
        else if (wait < 0)
            return false;
        pollfd pfd {m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(m_fd, buffer + filled, sizeof buffer - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero bytes mean that the hub closed the connection. A time-out leaves this mark
            // alone, so isClosed() tells the two failures apart.
            m_closed = true;
            return false;
        }
        filled += size_t(n);
    }
    std::memcpy(&frame, buffer, sizeof frame);
    return true;
}

} // namespace simcan
