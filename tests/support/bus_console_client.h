// A client of velksim's bus console, as a line tool would be: it reads the frames that went over the
// simulated vehicle's networks, one line each, and puts frames on them by writing lines.
#pragma once
#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::test {

class BusConsoleClient {
public:
    explicit BusConsoleClient(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    BusConsoleClient(const BusConsoleClient&) = delete;
    BusConsoleClient& operator=(const BusConsoleClient&) = delete;
    ~BusConsoleClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool connected() const { return fd_ >= 0; }

    // Returns once the console serves this client: it answers a line it cannot read to its writer
    // alone, so the answer shows that every later frame reaches this client too.
    bool wait_served(std::chrono::milliseconds timeout)
    {
        return write_line("?") && wait_for("error ", timeout).has_value();
    }

    bool write_line(const std::string& line)
    {
        const std::string whole = line + "\n";
        return ::send(fd_, whole.data(), whole.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(whole.size());
    }

    // The next line without its line feed, or none when `timeout` passes first or the console closed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Reads lines until one starts with `prefix`; none when `timeout` passes first.
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            const auto line = read_line(left);
            if (!line || line->rfind(prefix, 0) == 0)
                return line;
        }
    }

private:
    int fd_ = -1;
    std::string pending_;
};

} // namespace vz::test
