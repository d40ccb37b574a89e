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

#include "passthru/common/msg_view.h"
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
// at most two copies, the ring's end between them; callers check the space first. The oldest and the
// newest end move as atomic positions, so that one thread may add at the newest end while another
// takes from the oldest (the receive queue's pusher takes no lock); bytes written by `put` are seen
// by others only after `publish`.
class ByteRing {
public:
    explicit ByteRing(size_t capacity);

    size_t capacity() const { return capacity_; }
    size_t size() const
    {
        const size_t head = head_.load(std::memory_order_acquire);
        return tail_.load(std::memory_order_acquire) - head;
    }
    bool empty() const { return size() == 0; }
    // Free bytes as the adding side sees them (the taking side only frees more).
    size_t free_space() const { return capacity_ - size(); }
    uint8_t& operator[](size_t offset) { return bytes_[slot(head() + offset)]; }
    uint8_t operator[](size_t offset) const { return bytes_[slot(head() + offset)]; }

    // Writes `length` bytes `offset` bytes past the newest published byte; they fit.
    void put(size_t offset, const void* data, size_t length);
    // Makes the next `n` written bytes part of the ring.
    void publish(size_t n) { tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release); }
    // Copies `length` bytes from `offset` on; they are held.
    void copy_out(size_t offset, void* destination, size_t length) const;
    // Drops the oldest or the newest `n` bytes; they are held.
    void erase_begin(size_t n) { head_.store(head() + n, std::memory_order_release); }
    void erase_end(size_t n) { tail_.store(tail_.load(std::memory_order_relaxed) - n, std::memory_order_release); }

private:
    size_t head() const { return head_.load(std::memory_order_relaxed); }
    size_t slot(size_t position) const { return position % capacity_; }

    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    // Positions counted since construction; the slot is the position modulo the capacity.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// What ends a reader's wait, besides its deadline and the queue's stop: `count` records held, or a
// record pushed that passes `test` (which sees the record's first bytes, at most `test_bytes`, and its
// length). A reader is also woken when the ring is half full, so that nothing is lost while it sleeps.
struct WakeRule {
    static constexpr uint32_t test_bytes = 16;
    using RecordTest = bool (*)(const uint8_t* first, uint32_t length, const void* context);

    uint32_t count = 1;
    RecordTest test = nullptr;
    const void* context = nullptr;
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

    // Writes one record without a lock or a space check: the caller holds the mutex and made room, or
    // is the queue's only pusher. Returns the records held before it.
    uint32_t record_write(uint32_t length, const void* data);
    // The same for a record whose payload lies in two pieces, copied once each.
    uint32_t record_write(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest);

    // Takes the oldest record, waiting until `deadline`. Copies at most `capacity` bytes of it (the
    // whole record leaves the queue) and returns the count copied; 0 when stopped on entry or being
    // destroyed; `data_obtain_timed_out` when the deadline passed; `data_obtain_ended` when `ended`
    // turned true while the queue was empty (whoever raises it then wakes the queue's waiters). A reply
    // is due within microseconds, so an empty queue is watched for a moment before the reader sleeps;
    // asleep, it is woken by the first record, or with `rule` only by a record that ends its wait.
    int32_t data_obtain(const timespec& deadline, void* destination, uint32_t capacity,
                        const std::atomic<bool>* ended = nullptr);
    int32_t data_obtain(const timespec& deadline, void* destination, uint32_t capacity, const WakeRule& rule,
                        const std::atomic<bool>* ended = nullptr);

    // Removes the n newest records (the caller's own, just written).
    void discard_newest(uint32_t n);

    // Empties the ring of the records held; the totals stay.
    void clear();

    // Ends the queue for good: waiters wake and fail with the disconnect error, pushes are ignored.
    void stop();
    // Ends the queue because its owner goes: waiters wake and return what they have read, and
    // return before this does; later reads return 0 at once, pushes are ignored.
    void shut();

    void dump_stats(std::wostream& out);

    // With the mutex held: one wait of a reader on the condition under `rule`; the threads library's
    // result. A rule already met returns 0 at once.
    int wait_for(const timespec& deadline, const WakeRule& rule);

    bool is_running() const { return running.load(); }
    // With the mutex held.
    uint32_t bytes_used() const;
    uint32_t capacity() const { return static_cast<uint32_t>(ring.capacity()); }

    cPassThruDevice* const owner;
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> held{0};
    std::atomic<uint32_t> accepted{0};

protected:
    // With the mutex held and a record present: takes it as `data_obtain` does, or throws the
    // disconnect error when the ring is corrupt.
    uint32_t take_record(void* destination, uint32_t capacity);

    // `data_push` that also leaves `keep_free` bytes of the ring free, or drops the record.
    bool data_push_leaving(uint32_t keep_free, uint32_t head_length, const void* head, uint32_t rest_length,
                           const void* rest);

    // With the mutex held, after a record was written (`first` its first bytes): whether it ends the
    // wait of a reader on the condition.
    bool ends_a_wait(const uint8_t* first, uint32_t length) const;
    // Without the mutex, after a record was written by the queue's only pusher, `held_now` records
    // held: wakes a reader whose count it reaches.
    void wake_for_count(uint32_t held_now);
    bool half_full() const { return ring.size() * 2 >= ring.capacity(); }

    ByteRing ring;
    std::atomic<uint8_t>* const overflow;
    std::atomic<uint8_t> running{1};

    uint32_t peek_u32(size_t offset) const;

private:
    // The rule of the one reader waiting on the condition; with more than one, every record wakes.
    const WakeRule* rule_ = nullptr;
    int ruled_ = 0;
    // The count that wakes, for the pusher that takes no lock: 0 while no reader sleeps.
    alignas(64) std::atomic<uint32_t> wake_count_{0};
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
    // The messages come out under one hold of the mutex; a waiting reader sleeps until `count` are
    // there (or the deadline, or the ring is half full), not woken by every push.
    uint32_t data_obtain(PASSTHRU_MSG* messages, uint32_t count, uint32_t milliseconds);
    // The same into the host's array in its own layout: each record's header fields and data bytes go
    // where the host's record has them.
    uint32_t data_obtain(void* messages, HostMsgFields fields, uint32_t count, uint32_t milliseconds);

    // Queues the message's header and DataSize data bytes; gives the notice when the queue was empty
    // before. A message whose DataSize exceeds its Data is refused. The device's reader thread is the
    // queue's only pusher, and pushes without the mutex: it takes it only to wake a reader whose count
    // is reached.
    bool msg_push(const PASSTHRU_MSG& message);
    // The same for a message whose data lie elsewhere: only the header fields of `header` are read,
    // and its DataSize bytes from `data`.
    bool msg_push(const PASSTHRU_MSG& header, const uint8_t* data);

    cPassThruChannel* const channel;

private:
    uint32_t read_available(uint8_t* messages, HostMsgFields fields, uint32_t count, uint32_t read);
    bool push_record(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest);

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
