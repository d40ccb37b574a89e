// Clocks: a 32-bit millisecond tick, local time with milliseconds, the system time for deadlines.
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

// The system (wall) time plus `ms` milliseconds, as an absolute deadline for condition waits.
struct timespec system_deadline_after_ms(uint32_t ms);

} // namespace vz::platform
