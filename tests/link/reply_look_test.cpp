#include <gtest/gtest.h>

#include <future>

#include "link_test_support.h"
#include "passthru/common/timing.h"
#include "passthru/link/pt_vlenfifo.h"

namespace {

// A reader of an empty queue first looks for its record without the mutex: a record that comes while
// it looks is taken without a sleep and a wake-up on the condition.
TEST(ReplyLook, ARecordThatComesWhileTheReaderLooksIsTakenWithoutASleep)
{
    const cTimingRecord saved = timing();
    timing().reply_spin_us = 3'000'000;
    cVFrameFIFO queue(64, nullptr, nullptr);
    uint8_t out[16] = {};
    auto reader = std::async(std::launch::async,
                             [&] { return queue.data_obtain(queue_deadline_after_ms(10000), out, sizeof out); });
    const bool looked = link_test::eventually([&] { return queue.looking_count() == 1; });
    const uint8_t record[5] = {1, 2, 3, 4, 5};
    queue.data_push(sizeof record, record);
    const bool done = reader.wait_for(link_test::bound) == std::future_status::ready;
    timing() = saved;
    ASSERT_TRUE(looked) << "the reader never looked without the mutex";
    ASSERT_TRUE(done);
    EXPECT_EQ(reader.get(), 5);
    EXPECT_EQ(queue.wakeups(), 0u) << "the reader slept instead of looking";
    EXPECT_EQ(queue.waiting_count(), 0);
}

} // namespace
