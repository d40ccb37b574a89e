/*
 * Reads the POSIX clocks. The monotonic clock gives the millisecond tick and the wait deadlines;
 * the real-time clock, turned into local time by localtime_r, gives the date and time.
 */
#include "platform/clock.h"

namespace vz::platform {

uint32_t tick_count_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is formed in 64 bits, and the cast then keeps its low 32 bits, so the tick wraps
    // after about 49.7 days.
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

LocalTime local_time_now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted here.
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1,  local.tm_mday,
                     local.tm_hour,        local.tm_min,      local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000)};
}

struct timespec deadline_after_ms(uint32_t ms) {
    struct timespec deadline {};
    clock_gettime(deadline_clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000u);
    deadline.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    // One carry is enough because both nanosecond parts are below a second. For example, s + 0.9 s
    // plus 1500 ms gives s + 1 and 1.4e9 ns, carried to s + 2 and 0.4e9 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

} // namespace vz::platform
