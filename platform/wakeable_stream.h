// A byte-stream descriptor whose blocking reads and writes a stop from another thread wakes. The
// descriptor is never closed while another thread is blocked on it: `close` wakes the pending calls and
// waits for them to leave before it closes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vz::platform {

// In a child process that must leave its parent's connections alone: closes the child's copies of the
// open streams' descriptors (the parent's stay open), so that a connection ends when its owner ends.
void close_stream_copies_in_child();

class WakeableStream {
public:
    // The most that one read returns.
    static constexpr size_t read_max = 8192;

    WakeableStream() = default;
    WakeableStream(const WakeableStream&) = delete;
    WakeableStream& operator=(const WakeableStream&) = delete;
    ~WakeableStream();

    // Takes over a connected descriptor (any previous one is closed first). False when the stop
    // event cannot be made; the descriptor is closed then.
    bool adopt(int fd);
    bool is_open() const;

    // Blocks until bytes arrive: the count (at most `read_max`), 0 when stopped, -1 when the peer
    // ended the stream, on an error or when not open (see `last_error`).
    long read(void* buffer, size_t capacity);
    // Writes the whole buffer: its length, 0 when stopped, -1 on an error or when not open.
    long write(const void* buffer, size_t length);

    // Wakes every pending and later read and write (they return 0) until the stream is closed.
    void stop();
    // Stops, waits for the pending calls to leave, closes the descriptor.
    void close();

    // errno of the last failed call (ENODEV: the peer ended the stream).
    int last_error() const;

protected:
    void set_error(int error);

private:
    // A pending call holds the descriptors through these, so `close` knows when they are free.
    bool enter(int& fd, int& wake_fd, bool* socket = nullptr);
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int fd_ = -1;
    int wake_fd_ = -1;
    // Set with the stop event, so that a write need not poll to learn of it.
    std::atomic<bool> stopped_{false};
    bool socket_ = false;
    int users_ = 0;
    int last_error_ = 0;
};

} // namespace vz::platform
