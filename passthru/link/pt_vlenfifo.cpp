#include "passthru/link/pt_vlenfifo.h"

#include <algorithm>
#include <cstring>

#include "passthru/common/log_time.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "platform/byte_order.h"
#include "platform/clock.h"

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

// One wait of a reader on the queue's condition, with the mutex held, and the branches that every
// reader shares: a stopped queue is the disconnect error, a failed wait the threads library's error.
WaitStep wait_step(cVFrameFIFO& queue, HeldLock& lock, const timespec& deadline, int& loops,
                   const wchar_t* disconnect_line, const char* function)
{
    const int rc = queue.wait_until(deadline);
    ++loops;
    if (!queue.is_initialised())
        return WaitStep::retired;
    if (!queue.is_running()) {
        lock.release();
        log_line(disconnect_line);
        throw valdraErrorDisconnect(queue.owner);
    }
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
    return vz::platform::system_deadline_after_ms(ms);
}

// ---- ByteRing

// Left uninitialised: a receive queue's megabytes are touched only as records fill them.
ByteRing::ByteRing(size_t capacity) : bytes_(new uint8_t[capacity]), capacity_(capacity) {}

void ByteRing::append(const void* data, size_t length)
{
    if (length == 0)
        return;
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t tail = slot(size_);
    const size_t first = std::min(length, capacity_ - tail);
    std::memcpy(bytes_.get() + tail, in, first);
    if (first < length)
        std::memcpy(bytes_.get(), in + first, length - first);
    size_ += length;
}

void ByteRing::copy_out(size_t offset, void* destination, size_t length) const
{
    if (length == 0)
        return;
    auto* out = static_cast<uint8_t*>(destination);
    const size_t start = slot(offset);
    const size_t first = std::min(length, capacity_ - start);
    std::memcpy(out, bytes_.get() + start, first);
    if (first < length)
        std::memcpy(out + first, bytes_.get(), length - first);
}

void ByteRing::erase_begin(size_t n)
{
    head_ = slot(n);
    size_ -= n;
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
    BufferLockGuard guard(*this);
    if (!running.load())
        return false;
    if (static_cast<uint64_t>(ring.capacity() - ring.size()) < length + record_overhead + keep_free) {
        if (overflow)
            overflow->store(1);
        ++dropped;
        return false;
    }
    const bool was_empty = ring.empty();
    record_write(head_length, head, rest_length, rest);
    broadcast();
    return was_empty;
}

void cVFrameFIFO::record_write(uint32_t length, const void* data)
{
    record_write(length, data, 0, nullptr);
}

void cVFrameFIFO::record_write(uint32_t head_length, const void* head, uint32_t rest_length, const void* rest)
{
    const uint32_t length = head_length + rest_length;
    uint8_t word[4];
    vz::platform::put_u32(word, length);
    ring.append(word, 4);
    ring.append(head, head_length);
    ring.append(rest, rest_length);
    ring.append(word, 4);
    ++held;
    ++accepted;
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
    --held;
    return copied;
}

int32_t cVFrameFIFO::data_obtain(const timespec& deadline, void* destination, uint32_t capacity,
                                 const std::atomic<bool>* ended)
{
    HeldLock lock(*this);
    if (!running.load())
        return 0;
    int loops = 0;
    while (ring.empty()) {
        if (ended != nullptr && ended->load())
            return data_obtain_ended;
        const WaitStep step =
            wait_step(*this, lock, deadline, loops, L"   data_obtain1 disconnect", "cVFrameFIFO::data_obtain");
        if (step == WaitStep::retired)
            return 0;
        if (step == WaitStep::timed_out) {
            if (ring.empty())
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
        --held;
    }
}

void cVFrameFIFO::clear()
{
    BufferLockGuard guard(*this);
    if (!running.load())
        return;
    ring.clear();
    held = 0;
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

uint32_t cVFrameFIFO_ptmsg::read_available(PASSTHRU_MSG* messages, uint32_t count, uint32_t read)
{
    while (read < count && !ring.empty()) {
        take_record(&messages[read], sizeof(PASSTHRU_MSG));
        ++read;
    }
    return read;
}

uint32_t cVFrameFIFO_ptmsg::data_obtain(PASSTHRU_MSG* messages, uint32_t count, uint32_t milliseconds)
{
    if (count == 0)
        return 0;
    HeldLock lock(*this);
    if (!running.load() || (milliseconds == 0 && ring.empty()))
        return 0;
    uint32_t read = 0;
    try {
        if (milliseconds == 0)
            return read_available(messages, count, 0);
        const timespec deadline = queue_deadline_after_ms(milliseconds);
        int loops = 0;
        for (;;) {
            read = read_available(messages, count, read);
            if (read >= count)
                break;
            const WaitStep step = wait_step(*this, lock, deadline, loops, L"   data_obtain2 disconnect",
                                            "cVFrameFIFO_ptmsg::data_obtain");
            if (step == WaitStep::retired)
                break;
            if (step == WaitStep::timed_out) {
                read = read_available(messages, count, read);
                break;
            }
        }
    } catch (const HosedRecord& hosed) {
        lock.release();
        throw_hosed(hosed, owner);
    }
    return read;
}

bool cVFrameFIFO_ptmsg::msg_push(const PASSTHRU_MSG& message)
{
    if (message.DataSize > PASSTHRU_MSG_DATA_SIZE)
        return false;
    // The header fields and Data lie together, so the record is the message's first bytes.
    const bool was_empty = data_push(message_header_size + message.DataSize, &message);
    if (was_empty && notice_ != nullptr)
        notice_(channel);
    return was_empty;
}

bool cVFrameFIFO_ptmsg::msg_push(const PASSTHRU_MSG& header, const uint8_t* data)
{
    if (header.DataSize > PASSTHRU_MSG_DATA_SIZE)
        return false;
    const bool was_empty = data_push(message_header_size, &header, header.DataSize, data);
    if (was_empty && notice_ != nullptr)
        notice_(channel);
    return was_empty;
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
    if (ring.empty()) {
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
    if (!running.load() || ring.empty())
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
        --held;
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
