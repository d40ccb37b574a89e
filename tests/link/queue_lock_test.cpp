// The queue's operations hold its mutex: two pushers, a waiting reader and a third caller at once
// leave every record whole and in its pusher's order. The plain build sees a lost lock only now and
// then; ThreadSanitizer (the CI build of the `threaded` programs) reports it every time.
#include "passthru/link/pt_vlenfifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "link_test_support.h"

namespace {

constexpr uint32_t records_per_pusher = 5000;

// A record of pusher `who`, number `number`: its length and bytes follow from both.
std::vector<uint8_t> numbered_record(uint8_t who, uint32_t number)
{
    std::vector<uint8_t> record(5 + (number * 7 + who) % 50);
    record[0] = who;
    std::memcpy(&record[1], &number, 4);
    for (size_t i = 5; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(number + i + who);
    return record;
}

struct ThirdCaller {
    const char* name;
    std::function<void(cVFrameFIFO&)> call;
};

TEST(QueueLock, PushersAReaderAndAThirdCallerKeepEveryRecordWhole)
{
    const ThirdCaller callers[] = {
        {"none", [](cVFrameFIFO&) {}},
        {"clear", [](cVFrameFIFO& q) { q.clear(); }},
        {"discard_newest", [](cVFrameFIFO& q) { q.discard_newest(1); }},
        {"dump_stats",
         [](cVFrameFIFO& q) {
             std::wostringstream out;
             q.dump_stats(out);
         }},
    };
    for (const ThirdCaller& caller : callers) {
        SCOPED_TRACE(caller.name);
        // Small, so that the ring wraps often and is now and then full.
        cVFrameFIFO queue(2048, nullptr, nullptr);
        std::atomic<int> pushing{2};
        auto pusher = [&](uint8_t who) {
            for (uint32_t i = 0; i < records_per_pusher; ++i) {
                const std::vector<uint8_t> record = numbered_record(who, i);
                queue.data_push(static_cast<uint32_t>(record.size()), record.data());
            }
            --pushing;
        };
        auto first = std::async(std::launch::async, pusher, uint8_t{1});
        auto second = std::async(std::launch::async, pusher, uint8_t{2});
        // One call per record the reader took since the last: a caller that clears without pause would
        // leave a loaded machine's reader nothing to take.
        std::atomic<uint32_t> taken{0};
        auto third = std::async(std::launch::async, [&] {
            uint32_t seen = 0;
            while (pushing.load() > 0) {
                if (taken.load() == seen) {
                    std::this_thread::yield();
                    continue;
                }
                seen = taken.load();
                caller.call(queue);
            }
        });

        uint32_t next[3] = {0, 0, 0};
        uint32_t broken = 0;
        uint8_t out[64];
        const auto give_up = std::chrono::steady_clock::now() + link_test::bound;
        while ((pushing.load() > 0 || queue.held.load() > 0) && std::chrono::steady_clock::now() < give_up) {
            const int32_t n = queue.data_obtain(queue_deadline_after_ms(5), out, sizeof out);
            if (n <= 0)
                continue;
            uint32_t number = 0;
            const uint8_t who = out[0];
            if (n >= 5)
                std::memcpy(&number, &out[1], 4);
            const bool whole = n >= 5 && (who == 1 || who == 2) && number < records_per_pusher && number >= next[who] &&
                               numbered_record(who, number) == std::vector<uint8_t>(out, out + n);
            if (!whole) {
                ++broken;
                continue;
            }
            next[who] = number + 1;
            ++taken;
        }
        first.get();
        second.get();
        third.get();
        EXPECT_EQ(broken, 0u) << "records torn or out of their pusher's order";
        EXPECT_GT(taken.load(), 0u);
        EXPECT_EQ(queue.held.load(), 0u);
        EXPECT_EQ(queue.bytes_used(), 0u);
    }
}

} // namespace
