/*
 * Starts a child process that connects to the bus console's Unix socket and sends one line per
 * frame at evenly spaced absolute times counted from its own start. The parent only forks, and on
 * destruction it waits for the child to finish. The child uses only system calls and _exit, so it
 * never returns into the parent's code.
 */
#include "bench/paced_feed.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/socket_io.h"

namespace vz::bench {

namespace {

// Adds nanoseconds to a timespec and carries whole seconds, e.g. 1 s 900000000 ns plus 200000000
// gives 2 s 100000000 ns.
timespec plus_nanoseconds(timespec t, long long nanoseconds)
{
    nanoseconds += t.tv_nsec;
    t.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    t.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return t;
}

// The feeding child: system calls only (it is forked from a process with threads).
[[noreturn]] void feed(const sockaddr_un& address, const std::string& whole_line, size_t frames, double per_second)
{
    // Wake-ups at their time, not up to 50 µs late.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(1);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const double period_ns = 1e9 / per_second;
    for (size_t i = 0; i < frames; ++i) {
        // Each due time is start plus i periods, not the previous due time plus one period, so
        // rounding does not accumulate; at 2000 a second, frame 3 is due 1500000 ns after start.
        const timespec due = plus_nanoseconds(start, static_cast<long long>(i * period_ns));
        // An absolute sleep resumes with the same due time after a signal; a due time already past
        // returns at once, so a late frame is sent immediately.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        if (!vz::platform::send_all(fd, whole_line.data(), whole_line.size()))
            ::_exit(1);
    }
    ::close(fd);
    ::_exit(0);
}

} // namespace

PacedFeed::PacedFeed(const std::string& console_path, const std::string& line, size_t frames, double per_second)
{
    sockaddr_un address{};
    // A bad path or a rate that is not positive leaves pid_ at -1, so started() is false and the
    // destructor waits for nothing.
    if (!vz::platform::unix_socket_address(console_path, address) || per_second <= 0)
        return;
    const std::string whole_line = line + "\n";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never arrive.
        if (::getppid() != parent)
            ::_exit(1);
        feed(address, whole_line, frames, per_second);
    }
}

PacedFeed::~PacedFeed()
{
    if (pid_ <= 0)
        return;
    // Blocks until every frame is sent or the child has failed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

} // namespace vz::bench
