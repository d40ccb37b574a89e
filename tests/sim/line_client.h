// A client of the bus console: a Unix-domain stream socket that writes and reads LF-terminated lines.
#pragma once
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::test {

class LineClient {
public:
    explicit LineClient(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path that leaves no room for its NUL in sun_path leaves fd_ at -1, so connected() is
        // false.
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed connect closes the socket and leaves fd_ at -1.
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    ~LineClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool connected() const { return fd_ >= 0; }

    bool write(const std::string& text)
    {
        // MSG_NOSIGNAL makes a write to a closed peer return false instead of raising SIGPIPE; a
        // partial send also counts as failure.
        return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // The next line without its LF, or none within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                // Bytes after the LF stay in pending_ for the next call.
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // On a poll timeout or error the loop recomputes the time left, which ends it at the
            // deadline.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A closed peer or a recv error ends the read; any partial line stays in pending_.
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string pending_;
};

} // namespace vz::test
