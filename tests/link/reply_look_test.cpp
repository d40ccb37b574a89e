#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "link_test_support.h"
#include "passthru/common/timing.h"
#include "passthru/link/pt_vlenfifo.h"
#include "support/timing_scope.h"

namespace {

// A reader of an empty queue first looks for its record without the mutex: a record that comes while
// it looks is taken without a sleep and a wake-up on the condition. Such looks are never counted as
// misses, so a reader that finds its record each time goes on looking (looks that miss several times
// in a row stop for a while).
TEST(ReplyLook, ARecordThatComesWhileTheReaderLooksIsTakenWithoutASleep)
{
    const vz::test::TimingScope restored;
    timing().reply_spin_us = 3'000'000;
    cVFrameFIFO queue(64, nullptr, nullptr);
    constexpr int replies = 8;
    std::atomic<int> taken{0};
    // One reader thread for all replies: its looks' record is its own.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<int> lasts;
        for (int reply = 0; reply < replies; ++reply) {
            uint8_t out[16] = {};
            const int32_t n = queue.data_obtain(queue_deadline_after_ms(10000), out, sizeof out);
            lasts.push_back(n == 5 ? out[4] : -1);
            ++taken;
        }
        return lasts;
    });
    std::vector<int> sent;
    for (int reply = 0; reply < replies; ++reply) {
        const bool looked =
            link_test::eventually([&] { return taken.load() == reply && queue.looking_count() == 1; });
        EXPECT_TRUE(looked) << "the reader never looked without the mutex for reply " << reply;
        const uint8_t record[5] = {1, 2, 3, 4, static_cast<uint8_t>(reply)};
        queue.data_push(sizeof record, record);
        sent.push_back(reply);
    }
    ASSERT_EQ(reader.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(reader.get(), sent);
    EXPECT_EQ(queue.wakeups(), 0u) << "the reader slept instead of looking";
    EXPECT_EQ(queue.waiting_count(), 0);
}

} // namespace
