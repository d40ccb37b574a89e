// A client's end of a Unix-domain stream socket, the connection the simulator's device nodes and bus
// console serve: connected on construction, closed with the object.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::test {

class UnixStreamClient {
public:
    using Clock = std::chrono::steady_clock;

    // A path too long for a socket address connects nowhere rather than to a shortened one.
    explicit UnixStreamClient(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            close();
    }
    UnixStreamClient(const UnixStreamClient&) = delete;
    UnixStreamClient& operator=(const UnixStreamClient&) = delete;
    ~UnixStreamClient() { close(); }

    bool connected() const { return fd_ >= 0; }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Whole or not at all; a peer that has gone does not raise SIGPIPE.
    bool send(const void* data, size_t size)
    {
        return fd_ >= 0 && ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }

    // What arrives before `deadline`, at most `size` bytes; 0 when the deadline passed first, and -1
    // when the peer closed or the connection failed.
    ssize_t receive(void* buffer, size_t size, Clock::time_point deadline)
    {
        while (fd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0) {
                const ssize_t n = ::recv(fd_, buffer, size, 0);
                return n > 0 ? n : -1;
            }
            if (Clock::now() >= deadline)
                return 0;
        }
        return -1;
    }

private:
    int fd_ = -1;
};

} // namespace vz::test
