#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "link_test_support.h"
#include "passthru/common/timing.h"
#include "passthru/link/pt_vlenfifo.h"
#include "support/timing_scope.h"

namespace {

// One reader thread taking `replies` records in turn: its looks' record is its own, so the looks of
// one wait count with those of the waits before it.
class ReplyReader {
public:
    ReplyReader(cVFrameFIFO& queue, int replies)
        : lasts_(std::async(std::launch::async, [&queue, replies, this] {
              std::vector<int> lasts;
              for (int reply = 0; reply < replies; ++reply) {
                  uint8_t out[16] = {};
                  const int32_t n = queue.data_obtain(queue_deadline_after_ms(10000), out, sizeof out);
                  lasts.push_back(n == 5 ? out[4] : -1);
                  ++taken;
              }
              return lasts;
          }))
    {
    }
    // The last byte of each record it took, in order.
    std::vector<int> lasts()
    {
        return lasts_.wait_for(link_test::bound) == std::future_status::ready ? lasts_.get() : std::vector<int>{};
    }

    std::atomic<int> taken{0};

private:
    std::future<std::vector<int>> lasts_;
};

void push_reply(cVFrameFIFO& queue, int reply)
{
    const uint8_t record[5] = {1, 2, 3, 4, static_cast<uint8_t>(reply)};
    queue.data_push(sizeof record, record);
}

// A reader of an empty queue first looks for its record without the mutex: a record that comes while
// it looks is taken without a sleep and a wake-up on the condition, however many come so in a row.
TEST(ReplyLook, ARecordThatComesWhileTheReaderLooksIsTakenWithoutASleep)
{
    const vz::test::TimingScope restored;
    timing().reply_spin_us = 3'000'000;
    cVFrameFIFO queue(64, nullptr, nullptr);
    constexpr int replies = 8;
    ReplyReader reader(queue, replies);
    std::vector<int> sent;
    for (int reply = 0; reply < replies; ++reply) {
        const bool looked =
            link_test::eventually([&] { return reader.taken.load() == reply && queue.looking_count() == 1; });
        EXPECT_TRUE(looked) << "the reader never looked without the mutex for reply " << reply;
        push_reply(queue, reply);
        sent.push_back(reply);
    }
    EXPECT_EQ(reader.lasts(), sent);
    EXPECT_EQ(queue.wakeups(), 0u) << "the reader slept instead of looking";
    EXPECT_EQ(queue.waiting_count(), 0);
}

// Looks stop for a while only after several misses in a row: a look that finds its record ends the
// run, so misses between hits never make the reader stop looking.
TEST(ReplyLook, ALookThatFindsItsRecordEndsARunOfMisses)
{
    const vz::test::TimingScope restored;
    // Each look lasts long enough for this thread to see it and to push within it, even on a busy
    // machine; four misses in a row would make the reader rest.
    timing().reply_spin_us = 250'000;
    cVFrameFIFO queue(64, nullptr, nullptr);
    constexpr int pairs = 4;
    ReplyReader reader(queue, 2 * pairs);
    std::vector<int> sent;
    for (int reply = 0; reply < 2 * pairs; ++reply) {
        const bool looked =
            link_test::eventually([&] { return reader.taken.load() == reply && queue.looking_count() == 1; });
        EXPECT_TRUE(looked) << "the reader stopped looking before reply " << reply;
        // Every other record comes only once the look has missed and the reader sleeps.
        if (reply % 2 == 0) {
            EXPECT_TRUE(
                link_test::eventually([&] { return queue.looking_count() == 0 && queue.waiting_count() == 1; }));
        }
        push_reply(queue, reply);
        sent.push_back(reply);
    }
    EXPECT_EQ(reader.lasts(), sent);
}

} // namespace
