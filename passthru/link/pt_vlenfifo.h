// Bounded queues of variable-length byte records between the reader thread and the API threads.
// A record lies in the ring as u32 length N, N payload bytes, u32 N again; a record that does not fit
// is dropped and counted, and the owner's overflow flag is set. Readers wait with absolute deadlines.
#pragma once
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>

#include "passthru/link/buffer_lock.h"
#include "passthru/link/slp_line_discipline.h"
#include "velkqx32.h"

class cPassThruDevice;
class cPassThruChannel;

// What `cVFrameFIFO::data_obtain` returns when its deadline passed without a record.
inline constexpr int32_t data_obtain_timed_out = -ETIMEDOUT;
// What it returns when the waiter's own end flag was raised before a record came.
inline constexpr int32_t data_obtain_ended = -ECANCELED;

// The space a record takes beyond its payload: its two length words.
inline constexpr uint32_t record_overhead = 8;

// An absolute deadline `ms` milliseconds from now, on the clock the queue waits use.
timespec queue_deadline_after_ms(uint32_t ms);

// The queues' fixed ring of bytes, offsets counted from the oldest byte. A piece goes in or out with
// at most two copies, the ring's end between them; callers check the space first.
class ByteRing {
public:
    explicit ByteRing(size_t capacity);

    size_t capacity() const { return capacity_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t offset) { return bytes_[slot(offset)]; }
    uint8_t operator[](size_t offset) const { return bytes_[slot(offset)]; }

    // Appends `length` bytes; they fit.
    void append(const void* data, size_t length);
    // Copies `length` bytes from `offset` on; they are held.
    void copy_out(size_t offset, void* destination, size_t length) const;
    // Drops the oldest or the newest `n` bytes; they are held.
    void erase_begin(size_t n);
    void erase_end(size_t n) { size_ -= n; }
    void clear() { size_ = 0; }

private:
    size_t slot(size_t offset) const
    {
        const size_t at = head_ + offset;
        return at < capacity_ ? at : at - capacity_;
    }

    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    size_t head_ = 0;
    size_t size_ = 0;
};

class cVFrameFIFO : public BufferLock {
public:
    cVFrameFIFO(uint32_t capacity, cPassThruDevice* owner, std::atomic<uint8_t>* overflow);
    // Shuts the queue: every waiter has left before the ring goes.
    ~cVFrameFIFO() override;

    // Queues one record. True exactly when the queue was empty before; false also when it is stopped
    // or the record does not fit (then dropped, counted and flagged).
    bool data_push(uint32_t length, const void* data);
    // The same for a record whose payload lies in two pieces, so that neither is copied twice.
    bool data_push(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest);

    // Writes one record without a lock or a space check: the caller holds the mutex and made room.
    void record_write(uint32_t length, const void* data);
    // The same for a record whose payload lies in two pieces, copied once each.
    void record_write(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest);

    // Takes the oldest record, waiting until `deadline`. Copies at most `capacity` bytes of it (the
    // whole record leaves the queue) and returns the count copied; 0 when stopped on entry or being
    // destroyed; `data_obtain_timed_out` when the deadline passed; `data_obtain_ended` when `ended`
    // turned true while the queue was empty (whoever raises it then wakes the queue's waiters).
    int32_t data_obtain(const timespec& deadline, void* destination, uint32_t capacity,
                        const std::atomic<bool>* ended = nullptr);

    // Removes the n newest records (the caller's own, just written).
    void discard_newest(uint32_t n);

    // Empties the ring; the totals stay.
    void clear();

    // Ends the queue for good: waiters wake and fail with the disconnect error, pushes are ignored.
    void stop();
    // Ends the queue because its owner goes: waiters wake and return what they have read, and
    // return before this does; later reads return 0 at once, pushes are ignored.
    void shut();

    void dump_stats(std::wostream& out);

    bool is_running() const { return running.load(); }
    // With the mutex held.
    uint32_t bytes_used() const;
    uint32_t capacity() const { return static_cast<uint32_t>(ring.capacity()); }

    cPassThruDevice* const owner;
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> held{0};
    std::atomic<uint32_t> accepted{0};

protected:
    // `data_push` that also leaves `keep_free` bytes of the ring free, or drops the record.
    bool data_push_leaving(uint32_t keep_free, uint32_t head_length, const void* head, uint32_t rest_length,
                           const void* rest);

    // With the mutex held and a record present: takes it as `data_obtain` does, or throws the
    // disconnect error when the ring is corrupt.
    uint32_t take_record(void* destination, uint32_t capacity);

    ByteRing ring;
    std::atomic<uint8_t>* const overflow;
    std::atomic<uint8_t> running{1};

    uint32_t peek_u32(size_t offset) const;
};

// A channel's receive queue of J2534 messages (24-byte header and the data bytes).
class cVFrameFIFO_ptmsg : public cVFrameFIFO {
public:
    static constexpr uint32_t default_capacity = 16 * 1024 * 1024;
    static constexpr uint32_t message_header_size = 24;

    // Tells the channel that a message entered its empty queue: the channel calls the application's
    // incoming-message callback, if it has one.
    using IncomingNotice = void (*)(cPassThruChannel* channel);

    cVFrameFIFO_ptmsg(cPassThruDevice* owner, std::atomic<uint8_t>* overflow, cPassThruChannel* channel,
                      IncomingNotice notice, uint32_t capacity = default_capacity);

    // Reads up to `count` messages, waiting until `milliseconds` have passed (0: only what is there).
    uint32_t data_obtain(PASSTHRU_MSG* messages, uint32_t count, uint32_t milliseconds);

    // Queues the message's header and DataSize data bytes; gives the notice, after the mutex was
    // released, when the queue was empty before. A message whose DataSize exceeds its Data is refused.
    bool msg_push(const PASSTHRU_MSG& message);
    // The same for a message whose data lie elsewhere: only the header fields of `header` are read,
    // and its DataSize bytes from `data`.
    bool msg_push(const PASSTHRU_MSG& header, const uint8_t* data);

    cPassThruChannel* const channel;

private:
    uint32_t read_available(PASSTHRU_MSG* messages, uint32_t count, uint32_t read);

    IncomingNotice notice_;
};

// A channel's loopback queue of transmitted messages waiting for their transmit report.
class cVFrameFIFO_lbdata : public cVFrameFIFO {
public:
    static constexpr uint32_t default_capacity = 512 * 1024;

    cVFrameFIFO_lbdata(cPassThruDevice* owner, std::atomic<uint8_t>* overflow,
                       uint32_t capacity = default_capacity);

    // Takes the oldest record without waiting, at most `capacity` bytes of it; 0 when stopped.
    uint32_t data_obtain(void* destination, uint32_t capacity);
    // The same test and take under one lock, for a reader that finds the queue empty as a matter of
    // course: 0 when it is empty or stopped.
    uint32_t try_take(void* destination, uint32_t capacity);
    // Removes newest records, at most `n`, while they belong to the transaction `tid` (a record's
    // first u16). Returns the count removed.
    uint32_t discard_newest_of(uint16_t tid, uint32_t n);
};

// A device's response queue of whole device frames (replies and transmit reports).
class cVFrameFIFO_wireframe : public cVFrameFIFO {
public:
    static constexpr uint32_t default_capacity = 512 * 1024;
    // Room that reports never take: the answer of the one pending transaction, however large a
    // frame the device sends, always finds it.
    static constexpr uint32_t reply_reserve = slp_max_payload + record_overhead;

    cVFrameFIFO_wireframe(cPassThruDevice* owner, std::atomic<uint8_t>* overflow,
                          uint32_t capacity = default_capacity);

    // Queues a report, which nobody may be waiting for, only while `reply_reserve` stays free after it.
    bool report_push(uint32_t length, const void* data);
};
