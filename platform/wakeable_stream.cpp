/*
 * A blocking byte stream over a descriptor that another thread can interrupt. Each read or write
 * polls the descriptor together with an eventfd, and stop or close writes to that eventfd to end
 * the wait. enter and leave bracket each operation and count users under the mutex, so close waits
 * until no call still uses the descriptor. Open descriptors are also recorded in a fixed lock-free
 * table, which lets a forked child close its copies without the mutex.
 */
#include "platform/wakeable_stream.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// The open streams' descriptors, each stored plus one (0: a free slot); lock-free, for a fork's child.
// A stream beyond the slots is left out: a child keeps a copy of its connection.
constexpr size_t tracked_max = 64;
// Storing fd+1 keeps descriptor 0 distinct from a free slot.
std::atomic<int> tracked_fds[tracked_max];

void track(int fd)
{
    for (std::atomic<int>& slot : tracked_fds) {
        int free = 0;
        // The compare-exchange claims only a free slot, so two concurrent calls never take the
        // same one.
        if (slot.compare_exchange_strong(free, fd + 1))
            return;
    }
}

void untrack(int fd)
{
    for (std::atomic<int>& slot : tracked_fds) {
        int own = fd + 1;
        // Clears the first slot holding this descriptor; a descriptor that never got a slot
        // matches none.
        if (slot.compare_exchange_strong(own, 0))
            return;
    }
}

// Waits until `fd` is ready for `events` or the stop event fires. 1 ready, 0 stopped, -1 error.
int wait_ready(int fd, int wake_fd, short events)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The wake event is checked first, so a stop wins even when the stream is also ready.
        // Nothing shown reads the eventfd, so it stays readable and every later wait returns 0
        // until adopt makes a new one.
        if (fds[1].revents != 0)
            return 0;
        if (fds[0].revents != 0)
            return 1;
    }
}

bool is_socket(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    // getsockopt fails on a descriptor that is not a socket, such as a pipe.
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

} // namespace

void close_stream_copies_in_child()
{
    for (std::atomic<int>& slot : tracked_fds) {
        // Only atomics and close are used, not the mutex, which a fork may have copied while it
        // was locked.
        const int fd = slot.exchange(0);
        if (fd != 0)
            ::close(fd - 1);
    }
}

WakeableStream::~WakeableStream()
{
    close();
}

bool WakeableStream::adopt(int fd)
{
    // Closing first releases any previous descriptor. From here on adopt owns fd and closes it
    // even on failure.
    close();
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        set_error(errno);
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::lock_guard<std::mutex> guard(mutex_);
    fd_ = fd;
    wake_fd_ = wake;
    track(fd);
    // stop or close left stopped_ set; the new descriptor starts unstopped.
    stopped_.store(false);
    socket_ = is_socket(fd);
    return true;
}

bool WakeableStream::is_open() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return fd_ >= 0;
}

bool WakeableStream::enter(int& fd, int& wake_fd, bool* socket)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd_ < 0) {
        last_error_ = EBADF;
        return false;
    }
    // Every successful enter must be matched by leave, or close waits forever.
    ++users_;
    fd = fd_;
    wake_fd = wake_fd_;
    if (socket)
        *socket = socket_;
    return true;
}

void WakeableStream::leave()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (--users_ == 0)
        idle_.notify_all();
}

void WakeableStream::set_error(int error)
{
    std::lock_guard<std::mutex> guard(mutex_);
    last_error_ = error;
}

int WakeableStream::last_error() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return last_error_;
}

long WakeableStream::read(void* buffer, size_t capacity)
{
    int fd = -1;
    int wake_fd = -1;
    if (!enter(fd, wake_fd))
        return -1;
    // Returns the byte count, 0 when stopped, or -1 on error, including end of stream with ENODEV.
    const size_t wanted = capacity < read_max ? capacity : read_max;
    long result = -1;
    for (;;) {
        const int ready = wait_ready(fd, wake_fd, POLLIN);
        if (ready <= 0) {
            if (ready < 0)
                set_error(errno);
            result = ready;
            break;
        }
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n > 0) {
            result = n;
            break;
        }
        if (n == 0) {
            set_error(ENODEV);
            break;
        }
        // EAGAIN after a ready poll, for example when another reader took the data first, loops
        // back to wait.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            set_error(errno);
            break;
        }
    }
    leave();
    return result;
}

long WakeableStream::write(const void* buffer, size_t length)
{
    int fd = -1;
    int wake_fd = -1;
    bool socket = false;
    if (!enter(fd, wake_fd, &socket))
        return -1;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    // Returns length when all bytes went out, 0 when stopped and -1 on error. A write stopped
    // partway also returns 0, though some bytes were sent.
    long result = static_cast<long>(length);
    // A stop also ends a write that has nothing to wait for; a write that the socket takes at once
    // waits for nothing (it polls only once the socket is full).
    if (stopped_.load())
        result = 0;
    while (result > 0 && done < length) {
        // Sockets use send with MSG_NOSIGNAL so a gone peer gives EPIPE instead of SIGPIPE.
        const ssize_t n = socket ? ::send(fd, bytes + done, length - done, MSG_NOSIGNAL)
                                 : ::write(fd, bytes + done, length - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            set_error(errno);
            result = -1;
            break;
        }
        const int ready = wait_ready(fd, wake_fd, POLLOUT);
        // A ready descriptor loops to retry; a stop sets result to 0, which ends the loop.
        if (ready <= 0) {
            if (ready < 0) {
                set_error(errno);
                result = -1;
            } else {
                result = 0;
            }
        }
    }
    leave();
    return result;
}

void WakeableStream::stop()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // stop only wakes waiters and does not close. On a closed stream it does nothing.
    if (wake_fd_ >= 0) {
        stopped_.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
}

void WakeableStream::close()
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (fd_ < 0)
        return;
    stopped_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    // The wait releases the mutex so leave can run; the eventfd write above makes blocked calls
    // return first.
    idle_.wait(guard, [this] { return users_ == 0; });
    // Untracking before close keeps a descriptor number reused by another thread's open from
    // losing its new slot here.
    untrack(fd_);
    ::close(fd_);
    ::close(wake_fd_);
    fd_ = -1;
    wake_fd_ = -1;
}

} // namespace vz::platform
