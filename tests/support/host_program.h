// A host program in a process of its own, driven as a person at a terminal would: lines to its
// standard input, lines read from its standard output, each wait bounded. A host still running when
// the object goes is killed.
#pragma once
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/line_reader.h"
#include "support/velksim_process.h"

namespace vz::test {

class HostProgram {
public:
    using Clock = std::chrono::steady_clock;

    HostProgram(const std::string& program, const std::vector<std::string>& arguments)
        : from_host_(spawn_with_output(program, arguments, pid_, /*with_errors=*/false, &to_host_))
    {
    }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;
    ~HostProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(to_host_);
        ::close(from_host_);
    }

    bool started() const { return pid_ > 0; }

    bool write_line(const std::string& line)
    {
        const std::string text = line + "\n";
        return ::write(to_host_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line without its line feed; none when `bound` passes first or the host closed its output.
    std::optional<std::string> read_line(std::chrono::milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        return next_line(pending_, [&] { return fill(deadline); });
    }

    // Everything the host writes until it closes its output, at most until `bound` passes.
    std::string read_all(std::chrono::milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        while (fill(deadline)) {
        }
        return std::exchange(pending_, {});
    }

    void kill() { ::kill(pid_, SIGKILL); }

    // The wait status once the host has ended; none when it runs on after `bound` (it is killed then).
    std::optional<int> wait_end(std::chrono::milliseconds bound)
    {
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd p{ended, POLLIN, 0};
        const bool gone = ended >= 0 && ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
        if (ended >= 0)
            ::close(ended);
        int status = 0;
        if (!gone || ::waitpid(pid_, &status, 0) != pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
            return std::nullopt;
        }
        pid_ = 0;
        return status;
    }

private:
    // Reads what comes before `deadline`; false once the output is closed or the deadline passed.
    bool fill(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{from_host_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::read(from_host_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = 0;
    int to_host_ = -1;
    int from_host_ = -1;  // after the two above, which its start fills
    std::string pending_;
};

} // namespace vz::test
