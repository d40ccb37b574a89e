/*
 * Tests three clock functions against the system clocks they read: tick_count_ms against
 * CLOCK_MONOTONIC, local_time_now against CLOCK_REALTIME in the local zone, and deadline_after_ms
 * as a monotonic offset. Each check reads the system clock around the call, so a reading taken
 * during it still passes.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vz::platform;

namespace {

// Widening before multiplying keeps a 32-bit tv_sec from overflowing; {2, 5} gives 2000000005.
int64_t nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

TEST(Clock, TickFollowsTheMonotonicClockInMilliseconds) {
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const uint32_t tick = tick_count_ms();
    // Truncated to 32 bits like the tick, so the unsigned difference below stays small across a
    // wrap: tick 3 against expected 0xFFFFFFFE gives 5.
    const auto expected = static_cast<uint32_t>(static_cast<uint64_t>(nanoseconds(mono)) / 1000000u);
    EXPECT_LE(static_cast<uint32_t>(tick - expected), 50u);  // modulo 2^32, as the tick wraps

    // It moves on: wait for the next millisecond, with a bound.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint32_t later = tick_count_ms();
    while (later == tick && std::chrono::steady_clock::now() < give_up)
        later = tick_count_ms();
    EXPECT_GE(static_cast<uint32_t>(later - tick), 1u);
    EXPECT_LE(static_cast<uint32_t>(later - tick), 100u);
}

TEST(Clock, LocalTimeIsTheWallClockInTheLocalZone) {
    // The clock local_time_now reads: time() follows a coarser one that may still be a second behind.
    const auto wall_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    };
    const time_t before = wall_seconds();
    const LocalTime now = local_time_now();
    const time_t after = wall_seconds();
    auto matches = [&](time_t t) {
        tm local{};
        localtime_r(&t, &local);
        return now.year == local.tm_year + 1900 && now.month == local.tm_mon + 1 && now.day == local.tm_mday &&
               now.hour == local.tm_hour && now.minute == local.tm_min && now.second == local.tm_sec;
    };
    // The second can roll over during the call, so either bracketing reading may match.
    EXPECT_TRUE(matches(before) || matches(after));
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

TEST(Clock, DeadlinesLieTheGivenTimeAheadOnTheMonotonicClockInNormalForm) {
    // 999 to 1001 and 1999 cross a second, checking the nanosecond carry; 0xFFFFFFFF is the
    // largest input.
    for (uint32_t ms : {0u, 1u, 999u, 1000u, 1001u, 1999u, 10000u, 86400000u, 0xFFFFFFFFu}) {
        timespec before{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        const timespec deadline = deadline_after_ms(ms);
        timespec after{};
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_GE(deadline.tv_nsec, 0) << ms;
        EXPECT_LT(deadline.tv_nsec, 1000000000) << ms;
        // The largest case, about 4.3e15 ns, still fits in int64_t.
        const int64_t offset = static_cast<int64_t>(ms) * 1000000;
        EXPECT_GE(nanoseconds(deadline) - nanoseconds(before), offset) << ms;
        EXPECT_LE(nanoseconds(deadline) - nanoseconds(after), offset) << ms;
    }
}

} // namespace
