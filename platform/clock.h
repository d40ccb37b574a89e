// Clocks: a 32-bit millisecond tick, local time with milliseconds, the clock of condition deadlines.
#pragma once
#include <cstdint>
#include <ctime>

namespace vz::platform {

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t tick_count_ms();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time_now();

// The clock that condition waits measure their deadlines on. Monotonic, so that setting the system
// time (by hand, or a time service at start-up) neither ends a waiting read at once nor holds it for
// the length of the step.
inline constexpr clockid_t deadline_clock = CLOCK_MONOTONIC;

// Now on `deadline_clock` plus `ms` milliseconds, as an absolute deadline for condition waits.
struct timespec deadline_after_ms(uint32_t ms);

} // namespace vz::platform
