/*
 * Helpers for POSIX stream sockets. They build a Unix-domain address, send or receive whole
 * buffers while retrying interrupted calls, and probe whether a socket path has a listener.
 * Failures are reported through errno, or as an errno value for listener_check.
 */
#include "platform/socket_io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::platform {

bool unix_socket_address(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a path as long as sun_path itself is refused
    // too.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Copying size()+1 bytes takes the NUL that c_str() supplies.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool send_all(int fd, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        // A short send advances the cursor and loops until every byte is taken.
        length -= static_cast<size_t>(n);
    }
    return true;
}

int listener_check(const std::string& path)
{
    sockaddr_un address{};
    if (!unix_socket_address(path, address))
        return errno;
    // SOCK_NONBLOCK makes connect return at once instead of waiting for room in the listener's
    // backlog.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    int error = 0;
    // Only EINTR retries; any other errno other than EAGAIN or EINPROGRESS, such as ECONNREFUSED
    // or ENOENT, becomes the result.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        // A listener whose backlog is full is still a listener.
        if (errno != EAGAIN && errno != EINPROGRESS)
            error = errno;
        break;
    }
    ::close(fd);
    return error;
}

// Reads exactly `length` bytes within the time left; errno ETIMEDOUT or ENODEV when they do not come.
bool receive_exactly(int fd, void* data, size_t length, int timeout_ms)
{
    auto* bytes = static_cast<uint8_t*>(data);
    while (length > 0) {
        pollfd p{fd, POLLIN, 0};
        // The timeout restarts for each poll, so a peer that trickles bytes in can take longer
        // than timeout_ms in total.
        const int ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const ssize_t n = ::recv(fd, bytes, length, 0);
        // Zero from recv after a ready poll is an orderly close by the peer.
        if (n == 0) {
            errno = ENODEV;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace vz::platform
