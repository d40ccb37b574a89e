#include "passthru/link/pt_vlenfifo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "link_test_support.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "support/timing_scope.h"

using namespace std::chrono;
using link_test::Bytes;
using link_test::eventually;

namespace {

constexpr uint32_t small_capacity = 64;

timespec far_deadline()
{
    return queue_deadline_after_ms(10000);
}

Bytes pattern(size_t length, uint8_t seed)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

// A queue whose ring a test may spoil.
class SpoilableQueue : public cVFrameFIFO {
public:
    using cVFrameFIFO::cVFrameFIFO;
    void spoil_leading_length()
    {
        ring[0] = 0xFF;
        ring[1] = 0xFF;
    }
};

std::string stats_of(cVFrameFIFO& queue)
{
    std::wostringstream out;
    queue.dump_stats(out);
    const std::wstring w = out.str();
    return std::string(w.begin(), w.end());
}

PASSTHRU_MSG received_message_of(uint32_t data_size, uint8_t seed)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = 5;
    m.RxStatus = 0x100;
    m.Timestamp = 1234 + seed;
    m.DataSize = data_size;
    m.ExtraDataIndex = data_size;
    for (uint32_t i = 0; i < data_size; ++i)
        m.Data[i] = static_cast<uint8_t>(seed + i);
    return m;
}

} // namespace

TEST(RecordQueue, RecordsFitOrAreDroppedAndCounted)
{
    std::atomic<uint8_t> overflow{1};
    cVFrameFIFO queue(small_capacity, nullptr, &overflow);
    EXPECT_EQ(overflow.load(), 0) << "cleared at construction";

    const Bytes a = pattern(20, 1);  // 28 bytes in the ring
    const Bytes b = pattern(28, 2);  // 36 bytes: exactly fills the ring
    EXPECT_TRUE(queue.data_push(20, a.data())) << "into an empty queue";
    EXPECT_FALSE(queue.data_push(28, b.data())) << "into a non-empty queue, though accepted";
    EXPECT_EQ(queue.bytes_used(), small_capacity);
    EXPECT_EQ(overflow.load(), 0);
    EXPECT_FALSE(queue.data_push(0, nullptr)) << "an empty record still needs 8 bytes";
    EXPECT_EQ(overflow.load(), 1);
    EXPECT_EQ(queue.dropped.load(), 1u);
    EXPECT_EQ(queue.held.load(), 2u);
    EXPECT_EQ(queue.accepted.load(), 2u);

    Bytes out(100);
    ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), 100), 20);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), a);
    ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), 100), 28);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 28), b);
    EXPECT_EQ(queue.held.load(), 0u);
}

// The shortest records and parts of records keep their bytes, a message with one data byte too.
TEST(RecordQueue, RecordsOfOneByteKeepTheirByte)
{
    cVFrameFIFO queue(small_capacity, nullptr, nullptr);
    for (uint8_t value : {0x5A, 0xA5, 0x01}) {
        ASSERT_TRUE(queue.data_push(1, &value));
        uint8_t out = 0;
        ASSERT_EQ(queue.data_obtain(far_deadline(), &out, 1), 1);
        EXPECT_EQ(out, value);
    }
    const uint8_t head = 0x11, rest = 0x22;
    ASSERT_TRUE(queue.data_push(1, &head, 1, &rest));
    uint8_t both[2] = {};
    ASSERT_EQ(queue.data_obtain(far_deadline(), both, 2), 2);
    EXPECT_EQ(both[0], head);
    EXPECT_EQ(both[1], rest);

    cVFrameFIFO_ptmsg messages(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG one{};
    one.DataSize = 1;
    one.Data[0] = 0xC3;
    ASSERT_TRUE(messages.msg_push(one));
    PASSTHRU_MSG read{};
    ASSERT_EQ(messages.data_obtain(&read, 1, 0), 1u);
    EXPECT_EQ(read.DataSize, 1u);
    EXPECT_EQ(read.Data[0], 0xC3);
}

TEST(RecordQueue, ResponseQueueTakes4854RecordsOf100Bytes)
{
    std::atomic<uint8_t> overflow{0};
    cVFrameFIFO_wireframe queue(nullptr, &overflow);
    const Bytes record = pattern(100, 0);
    size_t pushes = 0;
    while (queue.dropped.load() == 0 && pushes < 10000) {
        queue.data_push(100, record.data());
        ++pushes;
    }
    EXPECT_EQ(pushes, 4855u);
    EXPECT_EQ(queue.held.load(), 4854u);
    EXPECT_EQ(queue.dropped.load(), 1u);
    EXPECT_EQ(overflow.load(), 1);
    const std::string stats = stats_of(queue);
    EXPECT_NE(stats.find("Contains 4854 frames / 524232 bytes"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Contained 4854 / Dropped 1 frames (0.020597% lost)"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Overflow is true"), std::string::npos) << stats;
}

TEST(RecordQueue, RecordsSurviveTheWrapOfTheRing)
{
    cVFrameFIFO queue(small_capacity, nullptr, nullptr);
    Bytes out(64);
    // Records of odd sizes walk the ring's start round its end several times.
    for (uint8_t round = 0; round < 20; ++round) {
        const Bytes record = pattern(13 + round % 7, round);
        ASSERT_TRUE(queue.data_push(static_cast<uint32_t>(record.size()), record.data()));
        const Bytes second = pattern(9, static_cast<uint8_t>(round + 100));
        ASSERT_FALSE(queue.data_push(9, second.data()));
        ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), 64), static_cast<int32_t>(record.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(record.size())), record);
        ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), 64), 9);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), second);
    }
}

namespace {

// Moves the ring's start to `offset` by records pushed and taken, leaving the queue empty.
void move_start_to(cVFrameFIFO& queue, uint32_t offset)
{
    const uint32_t ring = queue.capacity();
    uint32_t remaining = offset < record_overhead ? offset + ring : offset;
    Bytes out(ring);
    while (remaining > 0) {
        const uint32_t step = remaining <= ring ? remaining : ring / 2;
        const Bytes filler = pattern(step - record_overhead, 0xA0);
        ASSERT_TRUE(queue.data_push(step - record_overhead, filler.data()));
        ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), ring), static_cast<int32_t>(filler.size()));
        remaining -= step;
    }
    ASSERT_EQ(queue.bytes_used(), 0u);
}

} // namespace

TEST(RecordQueue, RecordsFillTheRingFromEveryStartAcrossItsEnd)
{
    // Two records that fill the ring exactly, from every start: each length word and each piece of
    // payload meets the ring's end at some start.
    const Bytes a = pattern(13, 1);
    const Bytes b_head = pattern(7, 2), b_rest = pattern(28, 3);
    Bytes b = b_head;
    b.insert(b.end(), b_rest.begin(), b_rest.end());
    for (uint32_t start = 0; start < small_capacity; ++start) {
        SCOPED_TRACE(start);
        cVFrameFIFO queue(small_capacity, nullptr, nullptr);
        move_start_to(queue, start);
        ASSERT_TRUE(queue.data_push(13, a.data()));
        ASSERT_FALSE(queue.data_push(7, b_head.data(), 28, b_rest.data())) << "fits the free space exactly";
        EXPECT_EQ(queue.bytes_used(), small_capacity);
        EXPECT_FALSE(queue.data_push(0, nullptr));
        EXPECT_EQ(queue.dropped.load(), 1u);

        queue.discard_newest(1);
        EXPECT_EQ(queue.bytes_used(), 21u);
        EXPECT_EQ(queue.held.load(), 1u);
        ASSERT_FALSE(queue.data_push(static_cast<uint32_t>(b.size()), b.data()));
        EXPECT_EQ(queue.bytes_used(), small_capacity);

        Bytes out(small_capacity, 0xEE);
        ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), small_capacity), 13);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 13), a);
        ASSERT_EQ(queue.data_obtain(far_deadline(), out.data(), small_capacity), 35);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 35), b);
        EXPECT_EQ(queue.bytes_used(), 0u);
        EXPECT_EQ(queue.held.load(), 0u);
    }
}

TEST(RecordQueue, ARecordLongerThanTheBufferLeavesWholeAndCopiesWhatFits)
{
    cVFrameFIFO_wireframe queue(nullptr, nullptr);
    const Bytes big = pattern(6144, 7);
    const Bytes next = pattern(30, 9);
    queue.data_push(6144, big.data());
    queue.data_push(30, next.data());

    Bytes out(128 + 16, 0xEE);
    EXPECT_EQ(queue.data_obtain(far_deadline(), out.data(), 128), 128);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), Bytes(big.begin(), big.begin() + 128));
    EXPECT_EQ(Bytes(out.begin() + 128, out.end()), Bytes(16, 0xEE)) << "nothing written past the buffer";
    EXPECT_EQ(queue.data_obtain(far_deadline(), out.data(), 128), 30) << "the next record is intact";
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 30), next);
}

TEST(RecordQueue, WaitTimesOutAtItsDeadline)
{
    cVFrameFIFO queue(small_capacity, nullptr, nullptr);
    Bytes out(16);
    const auto start = steady_clock::now();
    EXPECT_EQ(queue.data_obtain(queue_deadline_after_ms(60), out.data(), 16), data_obtain_timed_out);
    const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(waited, 55);
    EXPECT_LT(waited, 2000);
}

TEST(RecordQueue, WaitWakesOnARecord)
{
    cVFrameFIFO queue(small_capacity, nullptr, nullptr);
    Bytes out(16);
    auto taker = std::async(std::launch::async, [&] { return queue.data_obtain(far_deadline(), out.data(), 16); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    const Bytes record = pattern(5, 3);
    const auto start = steady_clock::now();
    EXPECT_TRUE(queue.data_push(5, record.data()));
    ASSERT_EQ(taker.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(taker.get(), 5);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), record);
}

TEST(RecordQueue, StopFailsAWaiterAtOnceAndEndsTheQueue)
{
    std::atomic<uint8_t> overflow{0};
    cVFrameFIFO queue(small_capacity, nullptr, &overflow);
    Bytes out(16);
    auto taker = std::async(std::launch::async, [&] { return queue.data_obtain(far_deadline(), out.data(), 16); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    queue.stop();
    ASSERT_EQ(taker.wait_for(link_test::bound), std::future_status::ready);
    try {
        taker.get();
        ADD_FAILURE() << "no disconnect error";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.disconnect, 1);
        EXPECT_EQ(e.code, 8u);
    }
    // A stopped queue refuses quietly and answers at once.
    const Bytes record = pattern(4, 0);
    EXPECT_FALSE(queue.data_push(4, record.data()));
    EXPECT_EQ(queue.dropped.load(), 0u);
    EXPECT_EQ(overflow.load(), 0);
    EXPECT_EQ(queue.data_obtain(far_deadline(), out.data(), 16), 0);
}

// The queue goes as soon as its last waiter has left, which tells it so: it does not wait to look again.
TEST(RecordQueue, DestroyingAQueueReleasesItsWaitersFirst)
{
    const vz::test::TimingScope timing_scope;
    timing().retire_poll_ms = 20000;
    auto queue = std::make_unique<cVFrameFIFO_wireframe>(nullptr, nullptr);
    Bytes out(16);
    auto taker = std::async(std::launch::async, [&, q = queue.get()] { return q->data_obtain(far_deadline(), out.data(), 16); });
    ASSERT_TRUE(eventually([&] { return queue->waiting_count() == 1; }));
    auto destroying = std::async(std::launch::async, [&] { queue.reset(); });
    EXPECT_EQ(destroying.wait_for(link_test::bound), std::future_status::ready) << "it waited to look again";
    destroying.get();
    ASSERT_EQ(taker.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(taker.get(), 0);
}

TEST(RecordQueue, DiscardNewestAndClear)
{
    cVFrameFIFO queue(256, nullptr, nullptr);
    const Bytes a = pattern(10, 1), b = pattern(11, 2), c = pattern(12, 3);
    queue.data_push(10, a.data());
    queue.data_push(11, b.data());
    queue.data_push(12, c.data());
    queue.discard_newest(0);
    EXPECT_EQ(queue.held.load(), 3u);
    queue.discard_newest(2);
    EXPECT_EQ(queue.held.load(), 1u);
    Bytes out(32);
    EXPECT_EQ(queue.data_obtain(far_deadline(), out.data(), 32), 10);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), a);

    queue.data_push(11, b.data());
    queue.data_push(12, c.data());
    queue.clear();
    EXPECT_EQ(queue.held.load(), 0u);
    EXPECT_EQ(queue.bytes_used(), 0u);
    const std::string stats = stats_of(queue);
    EXPECT_NE(stats.find("      Contains 0 frames / 0 bytes (0.000000% full)\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("      Frame total: Contained 5 / Dropped 0 frames (0.000000% lost)\n"), std::string::npos)
        << stats;
    EXPECT_NE(stats.find("      Overflow is false\n"), std::string::npos) << stats;
}

TEST(RecordQueue, ACorruptRingIsTheDisconnectError)
{
    link_test::LogCapture log;
    SpoilableQueue queue(small_capacity, nullptr, nullptr);
    const Bytes a = pattern(10, 1);
    queue.data_push(10, a.data());
    queue.spoil_leading_length();
    Bytes out(16);
    try {
        queue.data_obtain(far_deadline(), out.data(), 16);
        ADD_FAILURE() << "no error";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.disconnect, 1);
    }
    EXPECT_NE(log.text().find("Buffer is hosed. nBytesInThisFrame=65535 but buffer had 18 bytes for us\r\n"),
              std::string::npos)
        << log.text();
}

// ---- the receive queue of J2534 messages

namespace {

struct NoticeCounter {
    static inline std::atomic<int> calls{0};
    static void notice(cPassThruChannel*) { ++calls; }
};

} // namespace

TEST(MessageQueue, ReadsWhatIsThereOrWaitsTheWholeTimeout)
{
    std::atomic<uint8_t> overflow{0};
    cVFrameFIFO_ptmsg queue(nullptr, &overflow, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[5] = {};
    EXPECT_EQ(queue.data_obtain(out, 5, 0), 0u) << "empty, no timeout";
    // Even the shortest Timeout is waited for.
    const auto empty_start = steady_clock::now();
    EXPECT_EQ(queue.data_obtain(out, 5, 1), 0u) << "empty, 1 ms";
    EXPECT_GE(steady_clock::now() - empty_start, std::chrono::milliseconds(1));

    queue.msg_push(received_message_of(3, 1));
    queue.msg_push(received_message_of(4128, 2));
    EXPECT_EQ(queue.data_obtain(out, 0, 100), 0u) << "count 0";
    EXPECT_EQ(queue.data_obtain(out, 5, 0), 2u);
    EXPECT_EQ(out[0].DataSize, 3u);
    EXPECT_EQ(out[0].Timestamp, 1235u);
    EXPECT_EQ(out[1].DataSize, 4128u);
    EXPECT_EQ(out[1].Data[4127], static_cast<uint8_t>(2 + 4127));

    queue.msg_push(received_message_of(3, 1));
    queue.msg_push(received_message_of(5, 2));
    const auto start = steady_clock::now();
    EXPECT_EQ(queue.data_obtain(out, 5, 100), 2u);
    const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(waited, 95) << "a timed read does not return after its first messages";
    EXPECT_LT(waited, 2000);
}

TEST(MessageQueue, TimedReadCollectsMessagesThatArriveWhileItWaits)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[2] = {};
    auto reader = std::async(std::launch::async, [&] { return queue.data_obtain(out, 2, 10000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    queue.msg_push(received_message_of(1, 1));
    queue.msg_push(received_message_of(2, 2));
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(reader.get(), 2u);
    EXPECT_EQ(out[1].DataSize, 2u);
}

TEST(MessageQueue, NoticeOnlyWhenTheQueueWasEmpty)
{
    NoticeCounter::calls = 0;
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, &NoticeCounter::notice, 64 * 1024);
    EXPECT_TRUE(queue.msg_push(received_message_of(2, 0)));
    EXPECT_FALSE(queue.msg_push(received_message_of(2, 0)));
    EXPECT_EQ(NoticeCounter::calls.load(), 1);
    PASSTHRU_MSG out[2];
    EXPECT_EQ(queue.data_obtain(out, 2, 0), 2u);
    queue.msg_push(received_message_of(2, 0));
    EXPECT_EQ(NoticeCounter::calls.load(), 2);
}

TEST(MessageQueue, RefusesAMessageLargerThanItsData)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG m = received_message_of(1, 0);
    m.DataSize = PASSTHRU_MSG_DATA_SIZE + 1;
    EXPECT_FALSE(queue.msg_push(m));
    EXPECT_EQ(queue.held.load(), 0u);
}

TEST(MessageQueue, StopWhileWaitingIsTheDisconnectError)
{
    link_test::LogCapture log;
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[1];
    auto reader = std::async(std::launch::async, [&] { return queue.data_obtain(out, 1, 10000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    queue.stop();
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_THROW(reader.get(), valdraErrorBase);
    EXPECT_NE(log.text().find("   data_obtain2 disconnect\r\n"), std::string::npos);
}

// A queue shut for its channel's removal lets its waiting reader go, and a reader that comes after
// goes at once: the removal waits for both, so neither may wait out its Timeout.
TEST(MessageQueue, AShutQueueLetsItsReadersGoAtOnce)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[1];
    auto waiting = std::async(std::launch::async, [&] { return queue.data_obtain(out, 1, 30000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    queue.shut();
    ASSERT_EQ(waiting.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0u);
    auto later = std::async(std::launch::async, [&] { return queue.data_obtain(out, 1, 30000); });
    ASSERT_EQ(later.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(later.get(), 0u);
}

namespace {

// A message whose first four data bytes carry its place in a stream, and `extra` more bytes after them.
PASSTHRU_MSG numbered(uint32_t number, uint32_t extra = 0)
{
    PASSTHRU_MSG m = received_message_of(4 + extra, static_cast<uint8_t>(number));
    m.Data[0] = static_cast<uint8_t>(number >> 24);
    m.Data[1] = static_cast<uint8_t>(number >> 16);
    m.Data[2] = static_cast<uint8_t>(number >> 8);
    m.Data[3] = static_cast<uint8_t>(number);
    return m;
}

uint32_t number_of(const PASSTHRU_MSG& m)
{
    return static_cast<uint32_t>(m.Data[0]) << 24 | m.Data[1] << 16 | m.Data[2] << 8 | m.Data[3];
}

} // namespace

// A reader that asks for five is not woken by the first four: they stay in the queue until the fifth
// comes, and then all five come out at once, long before its Timeout.
TEST(MessageQueue, AReaderSleepsUntilItsCountIsThere)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[5] = {};
    auto reader = std::async(std::launch::async, [&] { return queue.data_obtain(out, 5, 10000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    for (uint32_t i = 0; i < 4; ++i) {
        queue.msg_push(numbered(i));
        // A woken reader would have taken them.
        ASSERT_TRUE(eventually([&] { return queue.held.load() == i + 1 && queue.waiting_count() == 1; }))
            << "after message " << i;
    }
    const auto start = steady_clock::now();
    queue.msg_push(numbered(4));
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(reader.get(), 5u);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_EQ(queue.wakeups(), 1u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(number_of(out[i]), i);
    EXPECT_EQ(queue.held.load(), 0u);
}

// The bytes of data that make a message's record `share` of the queue's ring.
uint32_t data_for_share(const cVFrameFIFO& queue, double share)
{
    return static_cast<uint32_t>(queue.capacity() * share) - cVFrameFIFO_ptmsg::message_header_size - record_overhead;
}

// A reader short of its count is woken early once the ring is half full, so that it drains the ring
// before it overflows; not before.
TEST(MessageQueue, AReaderShortOfItsCountIsWokenOnceTheRingIsHalfFull)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 1200);
    PASSTHRU_MSG out[3] = {};
    auto reader = std::async(std::launch::async, [&] { return queue.data_obtain(out, 3, 10000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    // Well above a third of the ring and below half: the reader sleeps on.
    const uint32_t extra = data_for_share(queue, 0.42) - 4;
    queue.msg_push(numbered(0, extra));
    EXPECT_EQ(queue.broadcasts(), 0u) << "woken below half";
    // Past half: the reader takes both and waits for its third.
    queue.msg_push(numbered(1, extra));
    EXPECT_EQ(queue.broadcasts(), 1u);
    ASSERT_TRUE(eventually([&] { return queue.held.load() == 0 && queue.waiting_count() == 1; }));
    EXPECT_EQ(queue.wakeups(), 1u);
    queue.msg_push(numbered(2));
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(reader.get(), 3u);
    EXPECT_EQ(queue.wakeups(), 2u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(number_of(out[i]), i);
}

// A reader that comes to wait while one record already fills half the ring does not sleep: a pusher
// that filled it may have looked before the reader posted its count, and would not wake it.
TEST(MessageQueue, AWaitThatFindsTheRingHalfFullReturnsAtOnce)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 1200);
    ASSERT_TRUE(queue.msg_push(numbered(0, data_for_share(queue, 0.6) - 4)));
    const auto start = steady_clock::now();
    int rc = -1;
    {
        BufferLockGuard guard(queue);
        rc = queue.wait_for(queue_deadline_after_ms(5000), WakeRule{.count = 2});
    }
    EXPECT_EQ(rc, 0);
    EXPECT_LT(steady_clock::now() - start, seconds(2));
}

// Once its reader has left, the queue's pusher wakes nobody: it does not take the lock for a reader
// that is gone.
TEST(MessageQueue, AfterItsReaderLeftAPushWakesNobody)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[2] = {};
    EXPECT_EQ(queue.data_obtain(out, 2, 20), 0u);
    const uint32_t before = queue.broadcasts();
    queue.msg_push(numbered(0));
    queue.msg_push(numbered(1));
    EXPECT_EQ(queue.broadcasts(), before);
    EXPECT_EQ(queue.data_obtain(out, 2, 0), 2u);
}

// Of two readers, the one that leaves at its Timeout takes nothing from the other: the one still
// waiting wakes for its messages as they come, not at its own Timeout.
TEST(MessageQueue, AReaderThatLeavesLeavesTheOtherItsWakeUp)
{
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG staying_out[2] = {};
    PASSTHRU_MSG leaving_out[5] = {};
    auto staying = std::async(std::launch::async, [&] { return queue.data_obtain(staying_out, 2, 10000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    auto leaving = std::async(std::launch::async, [&] { return queue.data_obtain(leaving_out, 5, 50); });
    ASSERT_EQ(leaving.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(leaving.get(), 0u);
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    queue.msg_push(numbered(0));
    queue.msg_push(numbered(1));
    ASSERT_EQ(staying.wait_for(link_test::bound), std::future_status::ready) << "woken only at its Timeout";
    EXPECT_EQ(staying.get(), 2u);
}

// Short of its count, the reader sleeps through every push and wakes at its Timeout, once (the log
// counts its waits), with what came.
TEST(MessageQueue, AReaderShortOfItsCountWakesOnceAtItsTimeout)
{
    link_test::LogCapture log;
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 64 * 1024);
    PASSTHRU_MSG out[10] = {};
    const auto start = steady_clock::now();
    auto reader = std::async(std::launch::async, [&] { return queue.data_obtain(out, 10, 400); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    for (uint32_t i = 0; i < 3; ++i) {
        queue.msg_push(numbered(i));
        ASSERT_TRUE(eventually([&] { return queue.held.load() == i + 1; }));
    }
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(reader.get(), 3u);
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 395);
    EXPECT_NE(log.text().find("Timed out after 1 loops"), std::string::npos) << log.text();
}

// Messages come out oldest first, as many as asked, in one take that crosses the ring's end; the rest
// stay for the next read.
TEST(MessageQueue, ATakeKeepsTheOrderAcrossTheRingsEnd)
{
    // Records of 24 + 4 + 40 + 8 = 76 bytes; twelve fit.
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, nullptr, 12 * 76);
    PASSTHRU_MSG out[12] = {};
    uint32_t next_in = 0, next_out = 0;
    struct Step {
        uint32_t pushed, asked, read;
    };
    const Step steps[] = {{7, 5, 5}, {10, 3, 3}, {0, 12, 9}, {12, 12, 12}, {5, 2, 2}, {8, 12, 11}};
    for (const Step& step : steps) {
        for (uint32_t i = 0; i < step.pushed; ++i)
            ASSERT_FALSE(queue.msg_push(numbered(next_in++, 40)) && i > 0) << "only the first into an empty one";
        ASSERT_EQ(queue.dropped.load(), 0u);
        EXPECT_EQ(queue.data_obtain(out, step.asked, 0), step.read);
        for (uint32_t i = 0; i < step.read; ++i) {
            EXPECT_EQ(number_of(out[i]), next_out++);
            EXPECT_EQ(out[i].DataSize, 44u);
            EXPECT_EQ(out[i].Data[43], static_cast<uint8_t>(out[i].Data[3] + 43));
        }
        EXPECT_EQ(queue.held.load(), next_in - next_out);
    }
    EXPECT_EQ(queue.held.load(), 0u);
}

// A reader asking for more than the ring holds is woken when it is half full, so that a pusher that
// waits for room is never stuck behind a sleeping reader; nothing is lost, nothing reordered.
TEST(MessageQueue, AReaderAskingForMoreThanTheRingHoldsDrainsIt)
{
    std::atomic<uint8_t> overflow{0};
    constexpr uint32_t record = 24 + 4 + 100 + 8;
    cVFrameFIFO_ptmsg queue(nullptr, &overflow, nullptr, nullptr, 20 * record);
    constexpr uint32_t total = 500;
    std::vector<PASSTHRU_MSG> out(total);
    auto reader = std::async(std::launch::async, [&] { return queue.data_obtain(out.data(), total, 10000); });
    ASSERT_TRUE(eventually([&] { return queue.waiting_count() == 1; }));
    for (uint32_t i = 0; i < total; ++i) {
        ASSERT_TRUE(eventually([&] { return queue.capacity() - queue.held.load() * record >= record; }))
            << "no room for message " << i;
        queue.msg_push(numbered(i, 100));
    }
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(reader.get(), total);
    for (uint32_t i = 0; i < total; ++i)
        ASSERT_EQ(number_of(out[i]), i);
    EXPECT_EQ(queue.dropped.load(), 0u);
    EXPECT_EQ(overflow.load(), 0);
}

// One pusher and one reader at full speed: every message pushed is read once, in order, or counted as
// dropped when the ring was full; the flag tells the drop.
TEST(MessageQueue, APusherAndAReaderLoseNothingUncounted)
{
    std::atomic<uint8_t> overflow{0};
    // Enough to wrap the small ring many times and to overflow it, few enough for a sanitizer build on
    // a loaded machine to finish well within the bound.
    cVFrameFIFO_ptmsg queue(nullptr, &overflow, nullptr, nullptr, 64 * 1024);
    constexpr uint32_t total = 50000;
    auto pusher = std::async(std::launch::async, [&] {
        for (uint32_t i = 0; i < total; ++i)
            queue.msg_push(numbered(i, i % 61));
    });
    uint32_t received = 0, last = 0;
    bool ordered = true, intact = true;
    std::vector<PASSTHRU_MSG> out(100);
    const auto give_up = steady_clock::now() + link_test::bound;
    while (received + queue.dropped.load() < total && steady_clock::now() < give_up) {
        const uint32_t n = queue.data_obtain(out.data(), 100, 50);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t number = number_of(out[i]);
            ordered = ordered && (received + i == 0 || number > last);
            intact = intact && out[i].DataSize == 4 + number % 61 &&
                     (number % 61 == 0 || out[i].Data[3 + number % 61] == static_cast<uint8_t>(number + 3 + number % 61));
            last = number;
        }
        received += n;
    }
    pusher.get();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(intact);
    EXPECT_EQ(received + queue.dropped.load(), total);
    EXPECT_EQ(queue.accepted.load(), received);
    EXPECT_EQ(overflow.load() != 0, queue.dropped.load() != 0);
    EXPECT_EQ(queue.held.load(), 0u);
}

// A host that reads only when told: every message that enters an empty queue gives the notice, so a
// reader that drains the queue on each notice never misses one, whatever the interleaving.
TEST(MessageQueue, ANoticeReaderNeverMissesAMessage)
{
    static std::atomic<int> notices{0};
    notices = 0;
    cVFrameFIFO_ptmsg queue(nullptr, nullptr, nullptr, [](cPassThruChannel*) { ++notices; }, 1024 * 1024);
    constexpr uint32_t total = 20000;
    auto pusher = std::async(std::launch::async, [&] {
        for (uint32_t i = 0; i < total; ++i) {
            queue.msg_push(numbered(i));
            // Now and then the reader gets ahead and empties the queue; a yield on a loaded machine
            // can cost a whole time slice, so not too often.
            if (i % 97 == 0)
                std::this_thread::yield();
        }
    });
    uint32_t received = 0;
    int seen = 0;
    PASSTHRU_MSG out[3];
    const auto give_up = steady_clock::now() + link_test::bound;
    while (received < total && steady_clock::now() < give_up) {
        if (notices.load() == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = notices.load();
        for (uint32_t n; (n = queue.data_obtain(out, 3, 0)) > 0;) {
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(number_of(out[i]), received + i);
            received += n;
        }
    }
    pusher.get();
    EXPECT_EQ(received, total) << "a message entered the empty queue without its notice";
}

// ---- the loopback queue

TEST(LoopbackQueue, TakesWithoutWaitingAndAnEmptyQueueIsCorrupt)
{
    cVFrameFIFO_lbdata queue(nullptr, nullptr);
    const Bytes record = pattern(4156, 1);
    queue.data_push(4156, record.data());
    Bytes out(4156);
    EXPECT_EQ(queue.data_obtain(out.data(), 4156), 4156u);
    EXPECT_EQ(out, record);
    EXPECT_THROW(queue.data_obtain(out.data(), 4156), valdraErrorBase);
    queue.stop();
    EXPECT_EQ(queue.data_obtain(out.data(), 4156), 0u);
}

TEST(LoopbackQueue, DiscardsTheNewestOfATransactionAcrossTheRingsEnd)
{
    // A record's transaction number and its length words meet the ring's end at some start.
    const Bytes kept = pattern(13, 1);  // transaction 0x0401
    Bytes mine = pattern(10, 2);
    mine[0] = 0x34;
    mine[1] = 0x12;
    for (uint32_t start = 0; start < small_capacity; ++start) {
        SCOPED_TRACE(start);
        cVFrameFIFO_lbdata queue(nullptr, nullptr, small_capacity);
        move_start_to(queue, start);
        queue.data_push(13, kept.data());
        queue.data_push(10, mine.data());
        queue.data_push(10, mine.data());
        EXPECT_EQ(queue.discard_newest_of(0x1234, 5), 2u);
        EXPECT_EQ(queue.discard_newest_of(0x1234, 5), 0u) << "the older record is another transaction's";
        EXPECT_EQ(queue.bytes_used(), 21u);
        Bytes out(small_capacity);
        ASSERT_EQ(queue.try_take(out.data(), small_capacity), 13u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 13), kept);
    }
}
