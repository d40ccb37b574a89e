#include "passthru/link/pt_vlenfifo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "passthru/common/log_time.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/cpu_pause.h"

namespace {

// The queue's mutex for one operation, released early before an error is raised: building a
// disconnect error may dump the device's queues, which takes their mutexes.
class HeldLock {
public:
    explicit HeldLock(BufferLock& lock) : lock_(lock) { lock_.lock(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }
    void release()
    {
        if (held_) {
            held_ = false;
            lock_.unlock();
        }
    }

private:
    BufferLock& lock_;
    bool held_ = true;
};

struct HosedRecord : std::exception {
    uint32_t length;
    uint32_t used;
    HosedRecord(uint32_t l, uint32_t u) : length(l), used(u) {}
};

[[noreturn]] void throw_hosed(const HosedRecord& hosed, cPassThruDevice* owner)
{
    log_line(L"Buffer is hosed. nBytesInThisFrame=%d but buffer had %d bytes for us", hosed.length, hosed.used);
    throw valdraErrorDisconnect(owner);
}

void log_timed_out(int loops)
{
    log_line(L"%0.3fs Timed out after %d loops", log_seconds(), loops);
}

enum class WaitStep {
    woken,      // look at the ring again
    timed_out,  // the deadline passed
    retired,    // the queue is going away: end the read with what it has
};

[[noreturn]] void throw_stopped(cVFrameFIFO& queue, HeldLock& lock, const wchar_t* disconnect_line)
{
    lock.release();
    log_line(disconnect_line);
    throw valdraErrorDisconnect(queue.owner);
}

// Watches the count of held records without the mutex until one is there, the queue stops or
// `microseconds` have passed; true when a record came.
bool spin_for_record(const cVFrameFIFO& queue, uint32_t microseconds)
{
    if (microseconds == 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (queue.held.load(std::memory_order_acquire) != 0)
                return true;
            if (!queue.is_running())
                return false;
            vz::platform::cpu_pause();
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // The pushing thread may wait for this processor.
        std::this_thread::yield();
    }
}

// A waiting thread's looks for a reply before it sleeps that found nothing in a row, and the waits
// left that sleep at once after a run of them.
struct ReplyLooks {
    static constexpr uint32_t misses_before_rest = 4;
    static constexpr uint32_t rest_waits = 16;
    uint32_t misses = 0;
    uint32_t rest = 0;
};
thread_local ReplyLooks reply_looks;

// One wait of a reader on the queue's condition, with the mutex held, and the branches that every
// reader shares: a stopped queue is the disconnect error, a failed wait the threads library's error.
WaitStep wait_step(cVFrameFIFO& queue, HeldLock& lock, const timespec& deadline, int& loops,
                   const wchar_t* disconnect_line, const char* function, const WakeRule& rule)
{
    const int rc = queue.wait_for(deadline, rule);
    ++loops;
    if (!queue.is_initialised())
        return WaitStep::retired;
    if (!queue.is_running())
        throw_stopped(queue, lock, disconnect_line);
    if (rc == ETIMEDOUT) {
        log_timed_out(loops);
        return WaitStep::timed_out;
    }
    if (rc != 0) {
        lock.release();
        throw valdraErrorThread(queue.owner, __LINE__, function, rc);
    }
    return WaitStep::woken;
}

} // namespace

timespec queue_deadline_after_ms(uint32_t ms)
{
    return vz::platform::deadline_after_ms(ms);
}

// ---- ByteRing

// Left uninitialised: a receive queue's megabytes are touched only as records fill them.
ByteRing::ByteRing(size_t capacity) : bytes_(new uint8_t[capacity]), capacity_(capacity) {}

void ByteRing::put(size_t offset, const void* data, size_t length)
{
    if (length == 0)
        return;
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t at = slot(tail_.load(std::memory_order_relaxed) + offset);
    const size_t first = std::min(length, capacity_ - at);
    std::memcpy(bytes_.get() + at, in, first);
    if (first < length)
        std::memcpy(bytes_.get(), in + first, length - first);
}

void ByteRing::copy_out(size_t offset, void* destination, size_t length) const
{
    if (length == 0)
        return;
    auto* out = static_cast<uint8_t*>(destination);
    const size_t start = slot(head() + offset);
    const size_t first = std::min(length, capacity_ - start);
    std::memcpy(out, bytes_.get() + start, first);
    if (first < length)
        std::memcpy(out + first, bytes_.get(), length - first);
}

// ---- cVFrameFIFO

cVFrameFIFO::cVFrameFIFO(uint32_t capacity, cPassThruDevice* owner_device, std::atomic<uint8_t>* overflow_flag)
    : owner(owner_device), ring(capacity), overflow(overflow_flag)
{
    if (overflow)
        overflow->store(0);
}

cVFrameFIFO::~cVFrameFIFO()
{
    shut();
}

void cVFrameFIFO::shut()
{
    lock();
    running.store(0);
    retire();
    unlock();
}

uint32_t cVFrameFIFO::bytes_used() const
{
    return static_cast<uint32_t>(ring.size());
}

bool cVFrameFIFO::data_push(uint32_t length, const void* data)
{
    return data_push(length, data, 0, nullptr);
}

bool cVFrameFIFO::data_push(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest)
{
    return data_push_leaving(0, head_length, head, rest_length, rest);
}

bool cVFrameFIFO::data_push_leaving(uint32_t keep_free, uint32_t head_length, const void* head,
                                    uint32_t rest_length, const void* rest)
{
    const uint64_t length = static_cast<uint64_t>(head_length) + rest_length;
    bool was_empty = false;
    bool wakes = false;
    {
        BufferLockGuard guard(*this);
        if (!running.load())
            return false;
        if (static_cast<uint64_t>(ring.free_space()) < length + record_overhead + keep_free) {
            if (overflow)
                overflow->store(1);
            ++dropped;
            return false;
        }
        was_empty = record_write(head_length, head, rest_length, rest) == 0;
        if (ruled_ > 0) {
            uint8_t first[WakeRule::test_bytes];
            const uint32_t from_head = std::min<uint32_t>(head_length, sizeof first);
            const uint32_t from_rest = std::min<uint32_t>(rest_length, sizeof first - from_head);
            if (head != nullptr && from_head > 0)
                std::memcpy(first, head, from_head);
            if (rest != nullptr && from_rest > 0)
                std::memcpy(first + from_head, rest, from_rest);
            wakes = ends_a_wait(first, static_cast<uint32_t>(length));
        }
    }
    // Woken after the mutex is free, the reader does not wake only to wait for it. The queue outlives
    // its pushers, so the condition is still there.
    if (wakes)
        broadcast();
    return was_empty;
}

uint32_t cVFrameFIFO::record_write(uint32_t length, const void* data)
{
    return record_write(length, data, 0, nullptr);
}

uint32_t cVFrameFIFO::record_write(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest)
{
    const uint32_t length = head_length + rest_length;
    uint8_t word[4];
    vz::platform::put_u32(word, length);
    ring.put(0, word, 4);
    ring.put(4, head, head_length);
    ring.put(4 + head_length, rest, rest_length);
    ring.put(4 + static_cast<size_t>(length), word, 4);
    ring.publish(static_cast<size_t>(length) + record_overhead);
    accepted.store(accepted.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Counted once it is there: a reader takes only records that `held` counts.
    return held.fetch_add(1);
}

int cVFrameFIFO::wait_for(const timespec& deadline, const WakeRule& rule)
{
    ++ruled_;
    rule_ = ruled_ == 1 ? &rule : nullptr;
    wake_count_.store(ruled_ == 1 ? rule.count : 1);
    // A record that the lock-free pusher counted before it could see the posted count.
    const uint32_t now = held.load();
    const bool met = now >= wake_count_.load() || (now > 0 && half_full());
    const int rc = met ? 0 : wait_until(deadline);
    --ruled_;
    if (ruled_ == 0) {
        rule_ = nullptr;
        wake_count_.store(0);
    }
    return rc;
}

bool cVFrameFIFO::ends_a_wait(const uint8_t* first, uint32_t length) const
{
    return rule_ == nullptr || half_full() || held.load() >= rule_->count ||
           (rule_->test != nullptr && rule_->test(first, length, rule_->context));
}

void cVFrameFIFO::wake_for_count(uint32_t held_now)
{
    const uint32_t wanted = wake_count_.load();
    if (wanted == 0 || (held_now < wanted && !half_full()))
        return;
    bool wakes = false;
    {
        // Once per sleep: the woken reader posts its count again if it has to wait on.
        BufferLockGuard guard(*this);
        wakes = wake_count_.exchange(0) != 0;
    }
    if (wakes)
        broadcast();
}

uint32_t cVFrameFIFO::peek_u32(size_t offset) const
{
    uint8_t word[4];
    ring.copy_out(offset, word, 4);
    return vz::platform::get_u32(word);
}

uint32_t cVFrameFIFO::take_record(void* destination, uint32_t capacity)
{
    const uint32_t used = bytes_used();
    const uint32_t length = used >= 4 ? peek_u32(0) : 0;
    if (used < 4 || static_cast<uint64_t>(used) < static_cast<uint64_t>(length) + record_overhead)
        throw HosedRecord(length, used);

    // A record longer than the caller's buffer leaves the queue whole; only what fits is copied.
    const uint32_t copied = std::min(length, capacity);
    ring.copy_out(4, destination, copied);
    ring.erase_begin(length + record_overhead);
    held.fetch_sub(1);
    return copied;
}

int32_t cVFrameFIFO::data_obtain(const timespec& deadline, void* destination, uint32_t capacity,
                                 const std::atomic<bool>* ended)
{
    return data_obtain(deadline, destination, capacity, WakeRule{}, ended);
}

int32_t cVFrameFIFO::data_obtain(const timespec& deadline, void* destination, uint32_t capacity,
                                 const WakeRule& rule, const std::atomic<bool>* ended)
{
    HeldLock lock(*this);
    if (!running.load())
        return 0;
    if (held.load() == 0 && reply_looks.rest > 0) {
        --reply_looks.rest;
    } else if (held.load() == 0) {
        // Spinning without the mutex keeps the processor awake for the reply, which then costs no
        // wake-up; the look is bounded, so an idle wait sleeps at once after it. Looks that keep
        // missing (a busy machine, a slow device) stop for a while: they only take a processor
        // from the threads that bring the reply.
        look_begin();
        const bool came = spin_for_record(*this, timing().reply_spin_us);
        look_end();
        if (came) {
            reply_looks.misses = 0;
        } else if (++reply_looks.misses >= reply_looks.misses_before_rest) {
            reply_looks.misses = 0;
            reply_looks.rest = reply_looks.rest_waits;
        }
        if (!is_initialised())
            return 0;
        if (!running.load())
            throw_stopped(*this, lock, L"   data_obtain1 disconnect");
    }
    int loops = 0;
    while (held.load() == 0) {
        if (ended != nullptr && ended->load())
            return data_obtain_ended;
        const WaitStep step = wait_step(*this, lock, deadline, loops, L"   data_obtain1 disconnect",
                                        "cVFrameFIFO::data_obtain", rule);
        if (step == WaitStep::retired)
            return 0;
        if (step == WaitStep::timed_out) {
            if (held.load() == 0)
                return data_obtain_timed_out;
            break;
        }
    }
    try {
        return static_cast<int32_t>(take_record(destination, capacity));
    } catch (const HosedRecord& hosed) {
        lock.release();
        throw_hosed(hosed, owner);
    }
}

void cVFrameFIFO::discard_newest(uint32_t n)
{
    BufferLockGuard guard(*this);
    for (uint32_t i = 0; i < n && ring.size() >= record_overhead; ++i) {
        const uint32_t length = peek_u32(ring.size() - 4);
        if (static_cast<uint64_t>(length) + record_overhead > ring.size())
            break;
        ring.erase_end(length + record_overhead);
        held.fetch_sub(1);
    }
}

void cVFrameFIFO::clear()
{
    BufferLockGuard guard(*this);
    if (!running.load())
        return;
    // The records that `held` counts go, as a reader takes them: one that the pusher is adding now
    // stays, it came after the clear.
    const uint32_t records = held.load();
    const size_t used = ring.size();
    size_t offset = 0;
    for (uint32_t i = 0; i < records && offset + record_overhead <= used; ++i)
        offset += static_cast<size_t>(peek_u32(offset)) + record_overhead;
    ring.erase_begin(std::min(offset, used));
    held.fetch_sub(records);
}

void cVFrameFIFO::stop()
{
    BufferLockGuard guard(*this);
    running.store(0);
    broadcast();
}

void cVFrameFIFO::dump_stats(std::wostream& out)
{
    uint32_t frames = 0;
    uint32_t used = 0;
    uint32_t total = 0;
    uint32_t lost = 0;
    {
        BufferLockGuard guard(*this);
        frames = held;
        used = bytes_used();
        total = accepted;
        lost = dropped;
    }
    const double full = used * 100.0 / capacity();
    const double lost_share = lost + total == 0 ? 0.0 : lost * 100.0 / (static_cast<double>(lost) + total);
    const bool flagged = overflow != nullptr && overflow->load() != 0;
    out << wfmt(L"      Contains %d frames / %d bytes (%f%% full)\n", frames, used, full)
        << wfmt(L"      Frame total: Contained %ld / Dropped %ld frames (%f%% lost)\n", total, lost, lost_share)
        << wfmt(L"      Overflow is %s\n", flagged ? L"true" : L"false");
}

// ---- cVFrameFIFO_ptmsg

cVFrameFIFO_ptmsg::cVFrameFIFO_ptmsg(cPassThruDevice* owner_device, std::atomic<uint8_t>* overflow_flag,
                                     cPassThruChannel* owner_channel, IncomingNotice notice, uint32_t capacity)
    : cVFrameFIFO(capacity, owner_device, overflow_flag), channel(owner_channel), notice_(notice)
{
}

// The records come out in order, the ring's oldest end moved and `held` lowered once for all of them;
// a record counted meanwhile is taken in the next pass.
namespace {

// A record's header fields widened into the host's 8-byte fields, its data bytes after them.
void copy_out_wide(const ByteRing& ring, size_t offset, uint32_t length, uint8_t* message)
{
    uint32_t fields[6] = {};
    const uint32_t header = std::min<uint32_t>(length, sizeof(fields));
    ring.copy_out(offset, fields, header);
    for (size_t i = 0; i < 6; ++i) {
        const uint64_t wide = fields[i];
        std::memcpy(message + i * sizeof(uint64_t), &wide, sizeof(wide));
    }
    ring.copy_out(offset + header, message + msg_fields64_size,
                  std::min<uint32_t>(length - header, PASSTHRU_MSG_DATA_SIZE));
}

} // namespace

uint32_t cVFrameFIFO_ptmsg::read_available(uint8_t* messages, HostMsgFields form, uint32_t count, uint32_t read)
{
    while (read < count) {
        const uint32_t batch = std::min(held.load(), count - read);
        if (batch == 0)
            break;
        const size_t used = ring.size();
        size_t offset = 0;
        uint32_t taken = 0;
        const auto commit = [&] {
            ring.erase_begin(offset);
            held.fetch_sub(taken);
            read += taken;
        };
        for (; taken < batch; ++taken) {
            const uint32_t length = used - offset >= 4 ? peek_u32(offset) : 0;
            if (used - offset < record_overhead || used - offset < static_cast<uint64_t>(length) + record_overhead) {
                commit();
                throw HosedRecord(length, static_cast<uint32_t>(used - offset));
            }
            const size_t at = read + taken;
            if (form == HostMsgFields::fields32)
                ring.copy_out(offset + 4, messages + at * sizeof(PASSTHRU_MSG),
                              std::min<uint32_t>(length, sizeof(PASSTHRU_MSG)));
            else
                copy_out_wide(ring, offset + 4, length, messages + at * msg_record64_size);
            offset += static_cast<size_t>(length) + record_overhead;
        }
        commit();
    }
    return read;
}

uint32_t cVFrameFIFO_ptmsg::data_obtain(PASSTHRU_MSG* messages, uint32_t count, uint32_t milliseconds)
{
    return data_obtain(messages, HostMsgFields::fields32, count, milliseconds);
}

uint32_t cVFrameFIFO_ptmsg::data_obtain(void* host_messages, HostMsgFields form, uint32_t count, uint32_t milliseconds)
{
    auto* messages = static_cast<uint8_t*>(host_messages);
    if (count == 0)
        return 0;
    HeldLock lock(*this);
    if (!running.load() || (milliseconds == 0 && held.load() == 0))
        return 0;
    uint32_t read = 0;
    try {
        if (milliseconds == 0)
            return read_available(messages, form, count, 0);
        const timespec deadline = queue_deadline_after_ms(milliseconds);
        int loops = 0;
        WakeRule rule;
        for (;;) {
            read = read_available(messages, form, count, read);
            if (read >= count)
                break;
            rule.count = count - read;
            const WaitStep step = wait_step(*this, lock, deadline, loops, L"   data_obtain2 disconnect",
                                            "cVFrameFIFO_ptmsg::data_obtain", rule);
            if (step == WaitStep::retired)
                break;
            if (step == WaitStep::timed_out) {
                read = read_available(messages, form, count, read);
                break;
            }
        }
    } catch (const HosedRecord& hosed) {
        lock.release();
        throw_hosed(hosed, owner);
    }
    return read;
}

bool cVFrameFIFO_ptmsg::push_record(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest)
{
    if (!running.load())
        return false;
    const uint64_t length = static_cast<uint64_t>(head_length) + rest_length;
    if (static_cast<uint64_t>(ring.free_space()) < length + record_overhead) {
        if (overflow)
            overflow->store(1);
        ++dropped;
        return false;
    }
    const uint32_t before = record_write(head_length, head, rest_length, rest);
    wake_for_count(before + 1);
    if (before == 0 && notice_ != nullptr)
        notice_(channel);
    return before == 0;
}

bool cVFrameFIFO_ptmsg::msg_push(const PASSTHRU_MSG& message)
{
    if (message.DataSize > PASSTHRU_MSG_DATA_SIZE)
        return false;
    // The header fields and Data lie together, so the record is the message's first bytes.
    return push_record(message_header_size + message.DataSize, &message, 0, nullptr);
}

bool cVFrameFIFO_ptmsg::msg_push(const PASSTHRU_MSG& header, const uint8_t* data)
{
    if (header.DataSize > PASSTHRU_MSG_DATA_SIZE)
        return false;
    return push_record(message_header_size, &header, header.DataSize, data);
}

// ---- cVFrameFIFO_lbdata

cVFrameFIFO_lbdata::cVFrameFIFO_lbdata(cPassThruDevice* owner_device, std::atomic<uint8_t>* overflow_flag,
                                       uint32_t capacity)
    : cVFrameFIFO(capacity, owner_device, overflow_flag)
{
}

uint32_t cVFrameFIFO_lbdata::data_obtain(void* destination, uint32_t capacity)
{
    HeldLock lock(*this);
    if (!running.load())
        return 0;
    if (held.load() == 0) {
        lock.release();
        log_line(L"Loopback buffer is hosed. Tried to read and it had 0 bytes for us.");
        throw valdraErrorDisconnect(owner);
    }
    try {
        return take_record(destination, capacity);
    } catch (const HosedRecord& hosed) {
        lock.release();
        throw_hosed(hosed, owner);
    }
}

uint32_t cVFrameFIFO_lbdata::try_take(void* destination, uint32_t capacity)
{
    HeldLock lock(*this);
    if (!running.load() || held.load() == 0)
        return 0;
    try {
        return take_record(destination, capacity);
    } catch (const HosedRecord& hosed) {
        lock.release();
        throw_hosed(hosed, owner);
    }
}

uint32_t cVFrameFIFO_lbdata::discard_newest_of(uint16_t tid, uint32_t n)
{
    BufferLockGuard guard(*this);
    uint32_t removed = 0;
    while (removed < n && ring.size() >= record_overhead) {
        const uint32_t length = peek_u32(ring.size() - 4);
        if (length < 2 || static_cast<uint64_t>(length) + record_overhead > ring.size())
            break;
        const size_t start = ring.size() - 4 - length;
        const uint16_t owner_tid = static_cast<uint16_t>(ring[start] | (ring[start + 1] << 8));
        if (owner_tid != tid)
            break;
        ring.erase_end(length + record_overhead);
        held.fetch_sub(1);
        ++removed;
    }
    return removed;
}

// ---- cVFrameFIFO_wireframe

cVFrameFIFO_wireframe::cVFrameFIFO_wireframe(cPassThruDevice* owner_device, std::atomic<uint8_t>* overflow_flag,
                                             uint32_t capacity)
    : cVFrameFIFO(capacity, owner_device, overflow_flag)
{
}

bool cVFrameFIFO_wireframe::report_push(uint32_t length, const void* data)
{
    return data_push_leaving(reply_reserve, length, data, 0, nullptr);
}
