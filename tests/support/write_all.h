#pragma once
// Writes every byte to a descriptor that may be non-blocking: waits for
// room while the other side has not read yet, resumes after a signal.
#include <cerrno>
#include <cstddef>
#include <poll.h>
#include <unistd.h>

namespace zantor::test {

inline bool writeAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p {fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace zantor::test
